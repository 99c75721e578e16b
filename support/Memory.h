// Block fill, copy and compare.
#pragma once

#include "uefi/Uefi.h"

VOID *SetMem(VOID *Buffer, UINTN Size, UINT8 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Size);
// Copies Length bytes; the blocks may overlap.
VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);
// 0 when equal, otherwise the difference of the first differing bytes.
INTN CompareMem(const VOID *A, const VOID *B, UINTN Length);
