// In-memory editing of an HII string package before it is registered: adds strings under
// chosen string ids, filling ids that the package skips and ids after its last string. The
// strings the package already holds are never changed or removed.
#pragma once

#include "uefi/Uefi.h"

// Rebuilds the string package in *Package with a new string for every request that can be
// placed: Ids[i] is the wanted id (0 for the lowest free id, which is written back into Ids[i])
// and Strings[i] its text. Requests whose id the package already defines, that repeat an id
// placed before them, or that find no free id up to 0xFFFF are dropped without error; nothing
// is placed past id 0xFFFF, also when a block of the package runs past it.
// On success *Package is the new pool buffer and the old package has been released; on failure
// *Package and the old package are unchanged (ids already written back into Ids stay).
// Every read is bounded by the package's Header.Length.
// EFI_SUCCESS (also for Count 0, whatever the arrays); EFI_INVALID_PARAMETER for missing
// arguments, a StringInfoOffset below 47 or past the package, a refused or truncated block, or
// string information that does not end with an END block inside the package;
// EFI_OUT_OF_RESOURCES when the output cannot grow or be trimmed; EFI_LOAD_ERROR when a new
// string block cannot be appended.
[[nodiscard]] EFI_STATUS InsertPackageStrings(VOID **Package, UINT32 Count, UINT16 *Ids, const CHAR16 *const *Strings);
