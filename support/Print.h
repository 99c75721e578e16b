// Formatted printing into a wide buffer: %c (CHAR16), %s (CHAR16 string; NULL prints
// nothing), %a (CHAR8 string), %d and %u (int / unsigned int; with 'l': INTN / UINTN), %x
// (hexadecimal, lower case), %% prints '%'. Flags: '-' aligns left, '0' pads numbers with
// zeros; a decimal width pads to that many characters.
#pragma once

#include <stdarg.h>

#include "uefi/Uefi.h"

// BufferSize is in bytes; the result is always NUL-terminated when BufferSize >= 2.
// Returns the number of characters written, NUL not counted.
UINTN UnicodeSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...);
UINTN UnicodeVSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, va_list Arguments);

// Value in decimal at At, padded with blanks to |Width| characters: before it for a positive
// Width, after it for a negative one (as "%*d" would). No NUL; returns the place after it.
CHAR16 *PutDecimal(CHAR16 *At, INT32 Value, INT32 Width);
