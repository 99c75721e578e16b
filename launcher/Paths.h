// Device paths of the images beside the launcher: the launcher's own volume and folder, the
// file named after it.
#pragma once

#include "uefi/Uefi.h"

// A new pool block (the caller's, released with Free): the launcher's volume path, or with FromPartition that path
// from its hard drive node on (the short form a firmware expands on any disk holding that
// partition, as efibootmgr writes it; the whole path when there is no such node), then a file
// path node for File in the launcher's own folder, then the end node. NULL when the pool is
// exhausted or the volume has no device path. *Size: the path's bytes, end node included.
[[nodiscard]] EFI_DEVICE_PATH_PROTOCOL *SiblingFilePath(const CHAR16 *File, BOOLEAN FromPartition, UINTN *Size);
