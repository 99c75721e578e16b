// Pool allocation. Buffers come from the pool in the image's own data memory type, except the
// zero-filled and copying allocations of the string routines, which are boot-services data.
// Every allocation failure returns NULL; FreePool ignores NULL.
#pragma once

#include "uefi/Uefi.h"

// Size bytes in gLoadedImage->ImageDataType, contents undefined.
[[nodiscard]] VOID *AllocatePool(UINTN Size);
// Size bytes in gLoadedImage->ImageDataType, zero-filled: the driver's own zeroed buffers.
[[nodiscard]] VOID *AllocateZeroedPool(UINTN Size);
// Size bytes of boot-services data, zero-filled (the string routines' buffers).
[[nodiscard]] VOID *AllocateZeroPool(UINTN Size);
// A block of NewSize bytes (image data type) holding the old contents up to the smaller size;
// the old block is released. When the pool is exhausted, returns NULL and OldBuffer is kept.
[[nodiscard]] VOID *ReallocatePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
VOID FreePool(VOID *Buffer);
