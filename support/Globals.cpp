// Module globals: zero until the entry point stores the tables and services.
#include "support/Globals.h"

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;
EFI_LOADED_IMAGE_PROTOCOL *gLoadedImage;
EFI_SIMPLE_TEXT_INPUT_PROTOCOL *gConIn;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *gConOut;
EFI_HII_DATABASE_PROTOCOL *gHiiDatabase;
