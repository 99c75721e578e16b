// Formatted printing into a wide buffer: %c, %s (NULL prints nothing), %d and %u with an
// optional '-' (left alignment) and width, and %x; %% prints '%'.
#pragma once

#include "uefi/Uefi.h"

// BufferSize is in bytes; the result is always NUL-terminated when BufferSize >= 2.
// Returns the number of characters written, NUL not counted.
UINTN UnicodeSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...);
