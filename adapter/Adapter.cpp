// BootMenuAdapter.efi: the platform side of the boot menu driver on EDK2-based firmware as it
// ships, from the firmware's own data. Loaded as a Driver#### after BootMenu.efi (whose resident
// start watches for the setup trigger), it installs the boot manager, the user manager (no user
// identity: an administrator), the browser key record and the driver's platform variables; it
// installs the setup trigger once the firmware's form browser exists, adapts the page to that
// browser and lists it in the front page once the page is registered, and installs the refresh
// trigger when the page is opened after PlatformLang changed. It stays resident.
#include "adapter/AdapterUefi.h"
#include "adapter/BootManager.h"
#include "adapter/BrowserAdapter.h"
#include "adapter/DeviceManagerEntry.h"
#include "adapter/HotKey.h"
#include "adapter/UserManager.h"

namespace {

VOID *mBrowserRegistration;
VOID *mPageRegistration;
EFI_EVENT mBrowserEvent;
EFI_EVENT mPageEvent;
BOOLEAN mSetupTriggered;
// PlatformLang when the page's rows were last written (at its build, or the last refresh).
UINT8 mRowLanguage[64];
UINTN mRowLanguageSize;

EFI_STATUS InstallOnNewHandle(const EFI_GUID *Protocol) {
  static UINT8 Interface;  // the triggers carry no data: only their installation counts
  EFI_HANDLE Handle = NULL;
  return gPlatformBS->InstallProtocolInterface(&Handle, Protocol, EFI_NATIVE_INTERFACE, &Interface);
}

// Reads PlatformLang into Value (its size in *Size; 0 when it is missing or too long).
VOID ReadPlatformLang(UINT8 (&Value)[64], UINTN *Size) {
  *Size = sizeof Value;
  if (EFI_ERROR(gPlatformRT->GetVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE_GUID, NULL, Size, Value))) {
    *Size = 0;
  }
}

// The page is about to be shown: when PlatformLang changed since its rows were written, the
// refresh trigger has the driver write them in the new language (the browser reads the strings
// as it draws the form).
VOID OnPageOpening() {
  UINT8 Now[64];
  UINTN Size;
  ReadPlatformLang(Now, &Size);
  if (Size == mRowLanguageSize && SameBytes(Now, mRowLanguage, Size)) {
    return;
  }
  CopyBytes(mRowLanguage, Now, Size);
  mRowLanguageSize = Size;
  (void)InstallOnNewHandle(&REFRESH_TRIGGER_PROTOCOL_GUID);  // without it the rows keep their language
}

const BROWSER_ADAPTER_HOOKS mHooks = {NULL, NULL, NULL, NULL, NULL, OnPageOpening};

// The firmware's form browser exists: the driver may build its page.
VOID EFIAPI OnBrowserInstalled(EFI_EVENT Event, VOID *Context) {
  VOID *Browser;
  if (mSetupTriggered || EFI_ERROR(gPlatformBS->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, NULL, &Browser))) {
    return;
  }
  mSetupTriggered = TRUE;
  ReadPlatformLang(mRowLanguage, &mRowLanguageSize);
  (void)InstallOnNewHandle(&SETUP_TRIGGER_PROTOCOL_GUID);  // a driver that is not loaded builds nothing
  (void)gPlatformBS->CloseEvent(Event);
}

// The page is registered: it is adapted to the firmware's browser and listed in its front page.
VOID EFIAPI OnPageInstalled(EFI_EVENT Event, VOID *Context) {
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  if (EFI_ERROR(AdaptSetupPage(&mHooks, &HiiHandle, &DriverHandle))) {
    return;  // no page yet
  }
  (void)RegisterDeviceManagerEntry();  // without it the page is reached only through SendForm
  (void)gPlatformBS->CloseEvent(Event);
}

// Calls Notify whenever Protocol is installed, and once now for an installation before.
EFI_STATUS WatchProtocol(const EFI_GUID *Protocol, EFI_EVENT_NOTIFY Notify, EFI_EVENT *Event, VOID **Registration) {
  EFI_STATUS Status = gPlatformBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, NULL, Event);
  if (!EFI_ERROR(Status)) {
    Status = gPlatformBS->RegisterProtocolNotify(Protocol, *Event, Registration);
  }
  if (!EFI_ERROR(Status)) {
    (void)gPlatformBS->SignalEvent(*Event);
  }
  return Status;
}

}  // namespace

extern "C" ADAPTER_ENTRY_POINT_EXPORT EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitPlatformRuntime(ImageHandle, SystemTable);
  RecordDefaultOrder();
  // The firmware has read its key options by now: a key option mended here works from the next
  // boot on. Not installed by the installers, or nothing to bind: nothing is written.
  (void)MendHotKeyOption();
  WatchFirmwarePlaces();
  EFI_HANDLE Handle = ImageHandle;
  EFI_STATUS Status = gPlatformBS->InstallProtocolInterface(&Handle, &BOOT_OPTION_MANAGER_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gAdapterBootManager);
  if (!EFI_ERROR(Status)) {
    Status = gPlatformBS->InstallProtocolInterface(&Handle, &PLATFORM_USER_MANAGER_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gPlatformUserManager);
  }
  if (!EFI_ERROR(Status)) {
    Status = gPlatformBS->InstallProtocolInterface(&Handle, &BROWSER_KEY_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gBrowserKey);
  }
  if (!EFI_ERROR(Status)) {
    Status = gPlatformBS->InstallProtocolInterface(&Handle, &PLATFORM_VARIABLE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gAdapterVariables);
  }
  if (!EFI_ERROR(Status)) {
    Status = WatchProtocol(&SETUP_PAGE_GUID, OnPageInstalled, &mPageEvent, &mPageRegistration);
  }
  if (!EFI_ERROR(Status)) {
    Status = WatchProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, OnBrowserInstalled, &mBrowserEvent, &mBrowserRegistration);
  }
  return Status;
}
