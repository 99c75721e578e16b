// Wide (CHAR16) and narrow (CHAR8) string routines.
#pragma once

#include "uefi/Uefi.h"

UINTN StrLen(const CHAR16 *String);
INTN StrCmp(const CHAR16 *A, const CHAR16 *B);
// Copies Source into Destination of DestinationChars characters (NUL included), cutting it
// when it does not fit; the result is always terminated when DestinationChars > 0.
VOID StrCpyS(CHAR16 *Destination, UINTN DestinationChars, const CHAR16 *Source);
// Ch with an ASCII capital made small, every other character as it is: the one case fold (the
// menu's letter keys, language tags).
constexpr CHAR16 AsciiToLower(CHAR16 Ch) { return Ch >= u'A' && Ch <= u'Z' ? (CHAR16)(Ch + (u'a' - u'A')) : Ch; }
// Copies Count characters (no NUL), each control character (below U+0020, and U+007F to
// U+009F) as a blank: a text from the platform shown through the console then keeps its width
// and never moves the cursor.
VOID CopyDisplayChars(CHAR16 *Destination, const CHAR16 *Source, UINTN Count);

UINTN AsciiStrLen(const CHAR8 *String);
UINTN AsciiStrSize(const CHAR8 *String);
INTN AsciiStrCmp(const CHAR8 *A, const CHAR8 *B);
