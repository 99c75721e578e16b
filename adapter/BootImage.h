// Starting a boot option's image as a boot manager does: a path that names a device (a disk, a
// removable medium) boots the default file of the file systems on it.
#pragma once

#include "adapter/Runtime.h"

// LoadImage and StartImage of Path with the given load options; returns when the image ends
// (its status), or the load's status.
[[nodiscard]] EFI_STATUS StartBootImage(EFI_DEVICE_PATH_PROTOCOL *Path, const VOID *Optional, UINT32 OptionalSize);
