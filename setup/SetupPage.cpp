// The setup page's registration: waits for the page's form and callback pieces.
#include "setup/SetupPage.h"

EFI_HANDLE DriverHandle;
EFI_HII_HANDLE DriverHiiHandle;

VOID EFIAPI OnSetupTriggerInstalled(EFI_EVENT Event, VOID *Context) {}
