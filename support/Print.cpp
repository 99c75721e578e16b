// Formatted printing into a wide buffer, cut at the buffer's end.
#include "support/Print.h"

namespace {

// Expands a printf-like format into CHAR16 text, with one record carrying the buffer, limit and
// fill level through the helpers. UnicodeVSPrint parses each conversion, gets digits from
// FormatDigits and passes most fields to PutField for sign and padding. Characters enter the
// buffer through Put, which silently drops the excess, so the returned length counts what was
// stored, not what the full text needed. PutDecimal works apart from this: it writes straight to
// the caller's pointer, knows no limit and adds no NUL.
struct OUTPUT {
  CHAR16 *Buffer;
  UINTN Capacity;  // characters, NUL excluded
  UINTN Length;
};

VOID Put(OUTPUT &Out, CHAR16 Ch) {
  if (Out.Length < Out.Capacity) {
    Out.Buffer[Out.Length++] = Ch;
  }
}

VOID Pad(OUTPUT &Out, UINTN Count, CHAR16 Ch) {
  for (UINTN I = 0; I < Count; ++I) {
    Put(Out, Ch);
  }
}

// Digits of Value in Base, most significant first, into Digits; returns their count.
UINTN FormatDigits(UINT64 Value, UINT32 Base, CHAR16 *Digits) {
  // A 64-bit value has at most 20 decimal digits, so 24 is enough for the bases used here, 10 and
  // 16; a base such as 2 would not fit.
  CHAR16 Reversed[24];
  UINTN Count = 0;
  // 32-bit arithmetic where the value fits: the image has no 64-bit division helpers.
  do {
    UINT32 Digit;
    if (Value <= 0xFFFFFFFFu) {
      UINT32 Small = (UINT32)Value;
      Digit = Small % Base;
      Value = Small / Base;
    } else {
      // Long division by a 32-bit base in two 32-bit halves.
      UINT32 High = (UINT32)(Value >> 32);
      UINT32 Low = (UINT32)Value;
      UINT32 HighQuotient = High / Base;
      UINT32 Remainder = High % Base;
      UINT32 LowQuotient = 0;
      // Brings down one bit of Low at a time, starting from the remainder of the high half. For
      // 4294967296 in base 10, High is 1 and Low is 0, which leaves quotient 429496729 and digit
      // 6.
      for (int Bit = 31; Bit >= 0; --Bit) {
        Remainder = (Remainder << 1) | ((Low >> Bit) & 1);
        LowQuotient <<= 1;
        if (Remainder >= Base) {
          Remainder -= Base;
          LowQuotient |= 1;
        }
      }
      Digit = Remainder;
      Value = ((UINT64)HighQuotient << 32) | LowQuotient;
    }
    Reversed[Count++] = (CHAR16)(Digit < 10 ? u'0' + Digit : u'a' + (Digit - 10));
  } while (Value != 0);
  for (UINTN I = 0; I < Count; ++I) {
    Digits[I] = Reversed[Count - 1 - I];
  }
  return Count;
}

VOID PutField(OUTPUT &Out, const CHAR16 *Text, UINTN TextLength, const CHAR16 *Sign, UINTN Width,
              BOOLEAN LeftAlign, BOOLEAN ZeroPad) {
  UINTN SignLength = Sign != NULL ? 1 : 0;
  UINTN Used = TextLength + SignLength;
  UINTN Padding = Width > Used ? Width - Used : 0;
  // Spaces go before the sign and zeros after it: -42 in width 6 becomes "   -42" or "-00042".
  // Left alignment overrides zero padding.
  if (!LeftAlign && !ZeroPad) {
    Pad(Out, Padding, u' ');
  }
  if (Sign != NULL) {
    Put(Out, *Sign);
  }
  if (!LeftAlign && ZeroPad) {
    Pad(Out, Padding, u'0');
  }
  for (UINTN I = 0; I < TextLength; ++I) {
    Put(Out, Text[I]);
  }
  if (LeftAlign) {
    Pad(Out, Padding, u' ');
  }
}

}  // namespace

UINTN UnicodeVSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, va_list Arguments) {
  if (Buffer == NULL || BufferSize < sizeof(CHAR16)) {
    return 0;
  }
  // BufferSize is in bytes: 20 bytes hold 10 characters, so Capacity is 9 and one place remains
  // for the NUL.
  OUTPUT Out = {Buffer, BufferSize / sizeof(CHAR16) - 1, 0};
  static constexpr CHAR16 Minus = u'-';

  for (const CHAR16 *P = Format; *P != 0; ++P) {
    if (*P != u'%') {
      Put(Out, *P);
      continue;
    }
    ++P;
    BOOLEAN LeftAlign = FALSE;
    BOOLEAN ZeroPad = FALSE;
    // Flags may come in any order. A leading 0 is taken here, so "%08x" means zero padding with
    // width 8.
    for (;; ++P) {
      if (*P == u'-') {
        LeftAlign = TRUE;
      } else if (*P == u'0') {
        ZeroPad = TRUE;
      } else {
        break;
      }
    }
    UINTN Width = 0;
    while (*P >= u'0' && *P <= u'9') {
      Width = Width * 10 + (UINTN)(*P - u'0');
      ++P;
    }
    BOOLEAN Long = FALSE;
    if (*P == u'l') {
      Long = TRUE;
      ++P;
    }

    CHAR16 Digits[24];
    switch (*P) {
      case 0:
        --P;  // a lone '%' at the end: stop at the NUL
        break;
      case u'%':
        Put(Out, u'%');
        break;
      case u'c': {
        CHAR16 Ch = (CHAR16)va_arg(Arguments, int);
        PutField(Out, &Ch, 1, NULL, Width, LeftAlign, FALSE);
        break;
      }
      case u's': {
        const CHAR16 *Text = va_arg(Arguments, const CHAR16 *);
        // A NULL string counts as empty and still fills its width.
        UINTN Length = 0;
        if (Text != NULL) {
          while (Text[Length] != 0) {
            ++Length;
          }
        }
        PutField(Out, Text, Length, NULL, Width, LeftAlign, FALSE);
        break;
      }
      case u'a': {
        const CHAR8 *Text = va_arg(Arguments, const CHAR8 *);
        UINTN Length = 0;
        if (Text != NULL) {
          while (Text[Length] != 0) {
            ++Length;
          }
        }
        UINTN Padding = Width > Length ? Width - Length : 0;
        if (!LeftAlign) {
          Pad(Out, Padding, u' ');
        }
        for (UINTN I = 0; I < Length; ++I) {
          // Going through UINT8 prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
          Put(Out, (CHAR16)(UINT8)Text[I]);
        }
        if (LeftAlign) {
          Pad(Out, Padding, u' ');
        }
        break;
      }
      case u'd': {
        INT64 Value = Long ? (INT64)va_arg(Arguments, INTN) : (INT64)va_arg(Arguments, int);
        // Negating in unsigned arithmetic also works for the lowest INT64, whose magnitude has no
        // signed form.
        UINT64 Magnitude = Value < 0 ? (UINT64)0 - (UINT64)Value : (UINT64)Value;
        UINTN Count = FormatDigits(Magnitude, 10, Digits);
        PutField(Out, Digits, Count, Value < 0 ? &Minus : NULL, Width, LeftAlign, ZeroPad);
        break;
      }
      case u'u':
      case u'x': {
        UINT64 Value = Long ? (UINT64)va_arg(Arguments, UINTN) : (UINT64)va_arg(Arguments, unsigned int);
        UINTN Count = FormatDigits(Value, *P == u'x' ? 16 : 10, Digits);
        PutField(Out, Digits, Count, NULL, Width, LeftAlign, ZeroPad);
        break;
      }
      default:
        // An unknown conversion is printed as it stands.
        Put(Out, u'%');
        // Flags and width are not reproduced, so "%5q" prints "%q", and no argument is consumed.
        Put(Out, *P);
        break;
    }
  }
  Out.Buffer[Out.Length] = 0;
  return Out.Length;
}

UINTN UnicodeSPrint(CHAR16 *Buffer, UINTN BufferSize, const CHAR16 *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  UINTN Length = UnicodeVSPrint(Buffer, BufferSize, Format, Arguments);
  va_end(Arguments);
  return Length;
}

// The caller must provide room for the larger of the width and 11 characters. A positive Width
// aligns right, a negative one left; the result points just past the last character written.
CHAR16 *PutDecimal(CHAR16 *At, INT32 Value, INT32 Width) {
  CHAR16 Digits[10];
  UINT32 Magnitude = Value < 0 ? 0u - (UINT32)Value : (UINT32)Value;
  INT32 Count = 0;
  do {
    Digits[Count++] = (CHAR16)(u'0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  // For -7 in width 5 this gives 5 - 1 - 1 = 3 spaces. The first loop uses them up when Width is
  // positive, so the last loop pads just for a negative one.
  INT32 Pad = (Width < 0 ? -Width : Width) - Count - (Value < 0 ? 1 : 0);
  for (; Width > 0 && Pad > 0; --Pad) {
    *At++ = u' ';
  }
  if (Value < 0) {
    *At++ = u'-';
  }
  while (Count > 0) {
    *At++ = Digits[--Count];
  }
  for (; Pad > 0; --Pad) {
    *At++ = u' ';
  }
  return At;
}
