// HII package list buffers in the layout NewPackageList takes, their registration with the HII
// database, and driver handles carrying a unique vendor device path for the package lists to be
// registered on.
#pragma once

#include "uefi/Uefi.h"

// A package list under Guid of the PackageCount packages the array Packages points to, each
// package's size from its header, followed by the end package; a pool buffer owned by the
// caller, or NULL when the pool is exhausted.
[[nodiscard]] VOID *BuildPackageListFromArray(const EFI_GUID *Guid, UINTN PackageCount, VOID **Packages);

// Grows the package array *Packages (Count entries, NULL when empty) by Extra entries. On failure
// the old array stays in place, so that the caller can still release what it holds:
// EFI_OUT_OF_RESOURCES.
[[nodiscard]] EFI_STATUS GrowPackageArray(VOID ***Packages, UINT32 Count, UINT32 Extra);
// Releases the packages of such an array, and the array.
VOID FreePackageArray(VOID **Packages, UINT32 PackageCount);

// Registers PackageList, a buffer the builder above just returned, and releases it (the
// HII database keeps its own copy): a new package list on DriverHandle when *HiiHandle is NULL,
// whose handle is then stored in *HiiHandle; otherwise an update of the list *HiiHandle names.
// EFI_SUCCESS; EFI_OUT_OF_RESOURCES for a NULL PackageList (the builder ran out of pool); the
// NewPackageList or UpdatePackageList status, *HiiHandle then unchanged.
[[nodiscard]] EFI_STATUS RegisterPackageList(VOID *PackageList, EFI_HANDLE DriverHandle, EFI_HII_HANDLE *HiiHandle);

// Installs a device path (hardware vendor node under the HII database GUID with the next monotonic
// count, then the end node) on a new handle, stored in *Handle.
// EFI_SUCCESS; EFI_OUT_OF_RESOURCES; the InstallProtocolInterface status.
[[nodiscard]] EFI_STATUS CreateDriverHandle(EFI_HANDLE *Handle);
