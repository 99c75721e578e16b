// Pool allocation over the boot services: image data for the driver's own buffers,
// boot-services data where the name says so.
#include "support/Pool.h"

#include "support/Globals.h"
#include "support/Memory.h"

namespace {

VOID *AllocateOfType(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID *Buffer = NULL;
  if (gBS == NULL || EFI_ERROR(gBS->AllocatePool(Type, Size, &Buffer))) {
    return NULL;
  }
  return Buffer;
}

// The memory type of the image's own data; boot-services data until the loaded image is known.
EFI_MEMORY_TYPE ImageDataType(VOID) {
  return gLoadedImage != NULL ? gLoadedImage->ImageDataType : EfiBootServicesData;
}

VOID *AllocateZeroedOfType(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID *Buffer = AllocateOfType(Type, Size);
  if (Buffer != NULL) {
    ZeroMem(Buffer, Size);
  }
  return Buffer;
}

}  // namespace

VOID *AllocatePool(UINTN Size) { return AllocateOfType(ImageDataType(), Size); }

VOID *AllocateZeroedPool(UINTN Size) { return AllocateZeroedOfType(ImageDataType(), Size); }

VOID *AllocateZeroedBootServicesPool(UINTN Size) { return AllocateZeroedOfType(EfiBootServicesData, Size); }

VOID *ReallocatePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *Buffer = AllocatePool(NewSize);
  if (Buffer == NULL) {
    return NULL;
  }
  if (OldBuffer != NULL) {
    CopyMem(Buffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
    FreePool(OldBuffer);
  }
  return Buffer;
}

// Kept out of line: inlined, each of the sixty-odd releases carried its own NULL test, load of
// gBS (with a relocation) and stack call, about 12 bytes more than a call.
__attribute__((noinline)) VOID FreePool(VOID *Buffer) {
  if (Buffer != NULL) {
    (void)gBS->FreePool(Buffer);  // nothing to do about a pool that refuses its own block
  }
}
