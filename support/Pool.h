// Pool allocation. The name says the memory type: ...Pool buffers are the image's own data type
// (gLoadedImage->ImageDataType), ...BootServicesPool buffers boot-services data (the buffers
// handed to the platform or fetched from it: HII strings, user records, the page's record, a
// console line). Every allocation failure returns NULL; FreePool releases either and ignores NULL.
#pragma once

#include "uefi/Uefi.h"

// Size bytes in gLoadedImage->ImageDataType, contents undefined.
[[nodiscard]] VOID *AllocatePool(UINTN Size);
// Size bytes in gLoadedImage->ImageDataType, zero-filled: the driver's own zeroed buffers.
[[nodiscard]] VOID *AllocateZeroedPool(UINTN Size);
// Size bytes of boot-services data, zero-filled.
[[nodiscard]] VOID *AllocateZeroedBootServicesPool(UINTN Size);
// A block of NewSize bytes (image data type) holding the old contents up to the smaller size;
// the old block is released. When the pool is exhausted, returns NULL and OldBuffer is kept.
[[nodiscard]] VOID *ReallocatePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
VOID FreePool(VOID *Buffer);
