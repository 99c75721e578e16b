// Wide (UCS-2) and narrow (ASCII) string routines.
#include "support/String.h"

UINTN StrLen(const CHAR16 *String) {
  UINTN Length = 0;
  while (String[Length] != 0) {
    ++Length;
  }
  return Length;
}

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
