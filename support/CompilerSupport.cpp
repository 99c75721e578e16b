// The block routines the compiler calls by name inside the image (struct copies and
// initialisation). On the host the C library provides them. Volatile stores keep the compiler
// from turning these loops back into calls to themselves.
#include "uefi/Base.h"

#if UEFI_IMAGE

extern "C" {

void *memset(void *Buffer, int Value, size_t Size) {
  volatile unsigned char *Bytes = (volatile unsigned char *)Buffer;
  for (size_t I = 0; I < Size; ++I) {
    Bytes[I] = (unsigned char)Value;
  }
  return Buffer;
}

void *memmove(void *Destination, const void *Source, size_t Size) {
  volatile unsigned char *To = (volatile unsigned char *)Destination;
  const unsigned char *From = (const unsigned char *)Source;
  if ((const unsigned char *)To < From || (const unsigned char *)To >= From + Size) {
    for (size_t I = 0; I < Size; ++I) {
      To[I] = From[I];
    }
  } else {
    for (size_t I = Size; I > 0; --I) {
      To[I - 1] = From[I - 1];
    }
  }
  return Destination;
}

void *memcpy(void *Destination, const void *Source, size_t Size) {
  return memmove(Destination, Source, Size);
}

int memcmp(const void *A, const void *B, size_t Size) {
  const unsigned char *Left = (const unsigned char *)A;
  const unsigned char *Right = (const unsigned char *)B;
  for (size_t I = 0; I < Size; ++I) {
    if (Left[I] != Right[I]) {
      return Left[I] - Right[I];
    }
  }
  return 0;
}

}  // extern "C"

#endif
