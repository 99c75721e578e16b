// Decimal numbers into a wide buffer.
#include "support/Print.h"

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
