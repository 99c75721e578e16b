// The block routines the compiler calls by name inside the image (struct copies and
// initialisation), over the driver's own SetMem, CopyMem and CompareMem. Their loops never turn
// back into calls to these: the image is compiled freestanding (-ffreestanding -fno-builtin), so
// the compiler knows no library routine to replace a loop with. On the host the C library
// provides them.
#include "support/Memory.h"

#if UEFI_IMAGE

extern "C" {

void *memset(void *Buffer, int Value, size_t Size) { return SetMem(Buffer, Size, (UINT8)Value); }

void *memmove(void *Destination, const void *Source, size_t Size) { return CopyMem(Destination, Source, Size); }

void *memcpy(void *Destination, const void *Source, size_t Size) { return CopyMem(Destination, Source, Size); }

int memcmp(const void *A, const void *B, size_t Size) { return (int)CompareMem(A, B, Size); }

}  // extern "C"

#endif
