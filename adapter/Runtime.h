// The small runtime of the platform-side images (the adapter, and the rig's reference platform,
// which links it): the system table and services, pool, memory and string helpers, variables
// and device paths. Nothing here writes to a console or a log.
#pragma once

#include "uefi/Uefi.h"

extern "C" void *memset(void *Buffer, int Value, size_t Size);
extern "C" void *memcpy(void *To, const void *From, size_t Size);

extern EFI_HANDLE gPlatformImage;
extern EFI_SYSTEM_TABLE *gPlatformST;
extern EFI_BOOT_SERVICES *gPlatformBS;
extern EFI_RUNTIME_SERVICES *gPlatformRT;
VOID InitPlatformRuntime(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);  // first, in an entry point

VOID *Alloc(UINTN Size);  // zero-filled boot-services data, NULL when exhausted
VOID Free(VOID *Buffer);  // NULL is ignored
VOID CopyBytes(VOID *To, const VOID *From, UINTN Size);
BOOLEAN SameBytes(const VOID *A, const VOID *B, UINTN Size);
UINTN StrLen16(const CHAR16 *Text);
BOOLEAN StrEq16(const CHAR16 *A, const CHAR16 *B);
CHAR16 *StrDup16(const CHAR16 *Text);
UINT16 ReadU16(const UINT8 *At);  // little-endian, from any alignment
UINT32 ReadU32(const UINT8 *At);
VOID WriteU16(UINT8 *At, UINT16 Value);

// Reads a variable whole into a new buffer (NULL and size 0 when missing).
[[nodiscard]] EFI_STATUS ReadVariable(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Data, UINTN *Size, UINT32 *Attributes = NULL);
[[nodiscard]] EFI_STATUS WriteVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size, const VOID *Data);
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// "Boot0012" for 0x12.
VOID BootVariableName(UINT16 Number, CHAR16 Name[9]);

// Device paths: size through the end node (0 for a malformed path or one longer than Limit).
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Limit = 0x10000);
// A new path: Prefix (without its end node) followed by a file path node and an end node.
EFI_DEVICE_PATH_PROTOCOL *AppendFilePath(const EFI_DEVICE_PATH_PROTOCOL *Prefix, const CHAR16 *File);
