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
// LoadImage of a file on that volume, then StartImage with Args (CHAR16 text, "" for none) as
// its load options; logs "RIG:start FILE load=STATUS start=STATUS" (start=none when LoadImage
// gave no handle). An image refused with EFI_SECURITY_VIOLATION is still handed to StartImage,
// which must refuse it too, then unloaded. Prints nothing on the console.
EFI_STATUS StartOwnFile(const CHAR16 *File, const CHAR16 *Args);

// Powers the machine off at once (ResetSystem), printing nothing.
[[noreturn]] VOID PowerOff();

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
