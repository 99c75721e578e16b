// Module globals: the UEFI tables and services, set once at image entry and used by every
// subsystem. Each loaded instance of the image has its own copy.
#pragma once

#include "uefi/Uefi.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
extern EFI_LOADED_IMAGE_PROTOCOL *gLoadedImage;
extern EFI_SIMPLE_TEXT_INPUT_PROTOCOL *gConIn;
extern EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *gConOut;
extern EFI_HII_DATABASE_PROTOCOL *gHiiDatabase;
