// The reference platform's runtime: the platform-side runtime it shares with the adapter
// (adapter/Runtime.h), files on the image's own volume, and the log (the rig's log channel)
// through which the rig's runner follows it. Also built into the rig's boot runner.
#pragma once

#include "adapter/Runtime.h"
#include "rig/common/Channel.h"
#include "rig/platform/RigUefi.h"

// Files on the volume gPlatformImage was loaded from: one read whole into a new buffer, and the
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
