// memset and memcpy for the platform-side images (the adapter, the rig's platform, test app and
// runner): the compiler calls them for struct copies and zero-initialisation. They keep their own
// copy, apart from the driver's, because they never link driver code.
#include <stddef.h>

extern "C" {
void *memset(void *Buffer, int Value, size_t Size) {
  volatile unsigned char *Bytes = (volatile unsigned char *)Buffer;
  for (size_t I = 0; I < Size; ++I) {
    Bytes[I] = (unsigned char)Value;
  }
  return Buffer;
}
void *memcpy(void *To, const void *From, size_t Size) {
  volatile unsigned char *D = (volatile unsigned char *)To;
  const unsigned char *S = (const unsigned char *)From;
  for (size_t I = 0; I < Size; ++I) {
    D[I] = S[I];
  }
  return To;
}
}
