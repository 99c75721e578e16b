// Wide (UCS-2) and narrow (ASCII) string routines; copies are boot-services data.
#include "support/String.h"

#include "support/Pool.h"

UINTN StrLen(const CHAR16 *String) {
  UINTN Length = 0;
  while (String[Length] != 0) {
    ++Length;
  }
  return Length;
}

UINTN StrSize(const CHAR16 *String) { return (StrLen(String) + 1) * sizeof(CHAR16); }

INTN StrCmp(const CHAR16 *A, const CHAR16 *B) {
  while (*A != 0 && *A == *B) {
    ++A;
    ++B;
  }
  // The sign comes from the first unit that differs. Where one string is a prefix of the other,
  // its NUL (0) is subtracted from or by a nonzero unit, so the shorter sorts first.
  return (INTN)*A - (INTN)*B;
}

VOID StrCpyS(CHAR16 *Destination, UINTN DestinationChars, const CHAR16 *Source) {
  if (DestinationChars == 0) {
    return;
  }
  UINTN I = 0;
  // I + 1 keeps one place for the NUL: with 4 characters, "Entry" becomes "Ent".
  for (; I + 1 < DestinationChars && Source[I] != 0; ++I) {
    Destination[I] = Source[I];
  }
  Destination[I] = 0;
}

CHAR16 *StrDuplicate(const CHAR16 *String) {
  return (CHAR16 *)AllocateCopyPool(StrSize(String), String);
}

CHAR16 CharToUpper(CHAR16 Ch) {
  if (Ch >= u'a' && Ch <= u'z') {
    return (CHAR16)(Ch - (u'a' - u'A'));
  }
  // Latin-1 lower-case letters U+00E0 to U+00FE, except the division sign U+00F7.
  if (Ch >= 0x00E0 && Ch <= 0x00FE && Ch != 0x00F7) {
    // For example U+00E9 becomes U+00C9. U+00F7 would become U+00D7, the multiplication sign, and
    // U+00FF has no upper case within Latin-1.
    return (CHAR16)(Ch - 0x20);
  }
  return Ch;
}

VOID CopyDisplayChars(CHAR16 *Destination, const CHAR16 *Source, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) {
    const CHAR16 Ch = Source[I];
    Destination[I] = (Ch < 0x20 || (Ch >= 0x7F && Ch <= 0x9F)) ? u' ' : Ch;
  }
}

UINTN AsciiStrLen(const CHAR8 *String) {
  UINTN Length = 0;
  while (String[Length] != 0) {
    ++Length;
  }
  return Length;
}

UINTN AsciiStrSize(const CHAR8 *String) { return AsciiStrLen(String) + 1; }

INTN AsciiStrCmp(const CHAR8 *A, const CHAR8 *B) {
  while (*A != 0 && *A == *B) {
    ++A;
    ++B;
  }
  // The casts make bytes from 0x80 up compare above ASCII even where CHAR8 is signed.
  return (INTN)(UINT8)*A - (INTN)(UINT8)*B;
}
