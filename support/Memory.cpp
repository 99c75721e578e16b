// Block fill, copy and compare, byte by byte (the buffers are small).
#include "support/Memory.h"

VOID *SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  UINT8 *Bytes = (UINT8 *)Buffer;
  for (UINTN I = 0; I < Size; ++I) {
    Bytes[I] = Value;
  }
  return Buffer;
}

VOID *ZeroMem(VOID *Buffer, UINTN Size) { return SetMem(Buffer, Size, 0); }

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if (To == From || Length == 0) {
    return Destination;
  }
  if (To < From || To >= From + Length) {
    for (UINTN I = 0; I < Length; ++I) {
      To[I] = From[I];
    }
  } else {
    // The destination starts inside the source: copy from the end.
    for (UINTN I = Length; I > 0; --I) {
      To[I - 1] = From[I - 1];
    }
  }
  return Destination;
}

INTN CompareMem(const VOID *A, const VOID *B, UINTN Length) {
  const UINT8 *Left = (const UINT8 *)A;
  const UINT8 *Right = (const UINT8 *)B;
  for (UINTN I = 0; I < Length; ++I) {
    if (Left[I] != Right[I]) {
      return (INTN)Left[I] - (INTN)Right[I];
    }
  }
  return 0;
}
