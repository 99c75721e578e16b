// Block fill, copy and compare, and the little-endian writer.
#pragma once

#include "uefi/Uefi.h"

VOID *SetMem(VOID *Buffer, UINTN Size, UINT8 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Size);
// Copies Length bytes; the blocks may overlap.
VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
// 0 when equal, otherwise the difference of the first differing bytes.
INTN CompareMem(const VOID *A, const VOID *B, UINTN Length);
// Value little-endian into the Count bytes at Out (Count 1, 2 or 4): the one writer of the
// packages' fields, also at compile time.
constexpr VOID WriteLittleEndian(UINT8 *Out, UINT32 Value, UINTN Count) {
  // Written out, not as a loop: a call with a constant Count then comes down to its stores.
  Out[0] = (UINT8)Value;
  if (Count > 1) {
    Out[1] = (UINT8)(Value >> 8);
  }
  if (Count > 2) {
    Out[2] = (UINT8)(Value >> 16);
    Out[3] = (UINT8)(Value >> 24);
  }
}
