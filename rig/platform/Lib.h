// The reference platform's small runtime (also built into the rig's boot runner): pool, memory
// and string helpers, variables, device paths, files on the image's own volume, and the log
// (the rig's log channel) through which the rig's runner follows it.
#pragma once

#include "rig/common/Channel.h"
#include "rig/platform/RigUefi.h"

extern "C" void *memset(void *Buffer, int Value, size_t Size);
extern "C" void *memcpy(void *To, const void *From, size_t Size);

extern EFI_HANDLE gRigImage;
extern EFI_SYSTEM_TABLE *gRigST;
extern EFI_BOOT_SERVICES *gRigBS;
extern EFI_RUNTIME_SERVICES *gRigRT;
VOID InitRigLib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);  // first, in an entry point

VOID *Alloc(UINTN Size);  // zero-filled boot-services data, NULL when exhausted
VOID Free(VOID *Buffer);  // NULL is ignored
VOID CopyBytes(VOID *To, const VOID *From, UINTN Size);
BOOLEAN SameBytes(const VOID *A, const VOID *B, UINTN Size);
UINTN StrLen16(const CHAR16 *Text);
BOOLEAN StrEq16(const CHAR16 *A, const CHAR16 *B);
CHAR16 *StrDup16(const CHAR16 *Text);

// Reads a variable whole into a new buffer (NULL and size 0 when missing).
EFI_STATUS ReadVariable(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Data, UINTN *Size, UINT32 *Attributes = NULL);
EFI_STATUS WriteVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size, const VOID *Data);
constexpr UINT32 NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// "Boot0012" for 0x12.
VOID BootVariableName(UINT16 Number, CHAR16 Name[9]);

// Device paths: size through the end node (0 for a malformed path or one longer than Limit).
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Limit = 0x10000);
// A new path: Prefix (without its end node) followed by a file path node and an end node.
EFI_DEVICE_PATH_PROTOCOL *AppendFilePath(const EFI_DEVICE_PATH_PROTOCOL *Prefix, const CHAR16 *File);

// Files on the volume gRigImage was loaded from: one read whole into a new buffer, and the
// device path of one (a new buffer; NULL when exhausted or the volume has no path).
EFI_STATUS ReadOwnFile(const CHAR16 *Name, UINT8 **Data, UINTN *Size);
EFI_DEVICE_PATH_PROTOCOL *OwnVolumeFile(const CHAR16 *File);

// The log: one line per call of LogEnd, which also hands the line to the runner. Text arguments
// are written as UTF-8.
VOID Log(const char *Text);
VOID Log16(const CHAR16 *Text, UINTN MaxChars = 0xFFFF);
VOID LogHex(UINTN Value, UINTN Digits = 4);
// A status in 8 digits on every architecture: a 64-bit status keeps its error and OEM bits where
// IA32 has them (bits 31 and 30), so EFI_NOT_FOUND is 8000000e everywhere.
VOID LogStatus(EFI_STATUS Status);
VOID LogGuid(const EFI_GUID &Guid);
VOID LogEnd();
