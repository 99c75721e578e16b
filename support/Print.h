// Decimal numbers into a wide buffer, for the menu's and the page's row numbers.
#pragma once

#include "uefi/Uefi.h"

// Value in decimal at At, padded with blanks to |Width| characters: before it for a positive
// Width, after it for a negative one (as "%*d" would). No NUL; returns the place after it.
CHAR16 *PutDecimal(CHAR16 *At, INT32 Value, INT32 Width);
