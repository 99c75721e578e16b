// HII package list buffers in the layout NewPackageList takes, and driver handles carrying a
// unique vendor device path for the package lists to be registered on.
#pragma once

#include "uefi/Uefi.h"

// A package list of the contiguous block of complete packages Packages (PackagesSize bytes) under
// Guid, followed by the end package; a pool buffer owned by the caller, or NULL.
[[nodiscard]] VOID *BuildPackageList(const EFI_GUID *Guid, const VOID *Packages, UINT32 PackagesSize);

// The same from an array of PackageCount package pointers; each package's size comes from its
// header. NULL when the pool is exhausted.
[[nodiscard]] VOID *BuildPackageListFromArray(const EFI_GUID *Guid, UINTN PackageCount, VOID **Packages);

// Installs a device path (hardware vendor node under the HII database GUID with the next monotonic
// count, then the end node) on a new handle, stored in *Handle.
// EFI_SUCCESS; EFI_OUT_OF_RESOURCES; the InstallProtocolInterface status.
[[nodiscard]] EFI_STATUS CreateDriverHandle(EFI_HANDLE *Handle);
