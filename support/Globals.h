// Module globals: the UEFI tables and services, set once at image entry and used by every
// subsystem (each loaded instance of the image has its own copy), and the service calls the
// subsystems make most often with the same arguments.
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

// gBS->LocateProtocol(Protocol, NULL, Interface), the lookup every subsystem makes; a protocol
// found with a NULL interface counts as absent (EFI_NOT_FOUND, *Interface NULL).
[[nodiscard]] EFI_STATUS FindProtocol(const EFI_GUID *Protocol, VOID **Interface);
// Whether some handle carries Protocol, whatever its interface (the marker's and the triggers'
// are never read; the marker's is NULL).
BOOLEAN HasProtocol(const EFI_GUID *Protocol);
// gBS->InstallProtocolInterface of a native interface.
[[nodiscard]] EFI_STATUS InstallProtocol(EFI_HANDLE *Handle, const EFI_GUID *Protocol, VOID *Interface);
// gRT->GetVariable of Name under the EFI global variable GUID, without its attributes.
[[nodiscard]] EFI_STATUS EFIAPI GetGlobalVariable(const CHAR16 *Name, UINTN *Size, VOID *Data);
