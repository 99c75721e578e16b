// Boot option images: the load with the removable-media default file, and the start.
#include "adapter/BootImage.h"

#include "adapter/AdapterUefi.h"

namespace {

#if UEFI_IA32_IMAGE
#define DEFAULT_BOOT_FILE u"\\EFI\\BOOT\\BOOTIA32.EFI"
#elif UEFI_X64_IMAGE
#define DEFAULT_BOOT_FILE u"\\EFI\\BOOT\\BOOTX64.EFI"
#else
#define DEFAULT_BOOT_FILE u"\\EFI\\BOOT\\BOOTAA64.EFI"
#endif

EFI_STATUS LoadFile(EFI_DEVICE_PATH_PROTOCOL *Path, const CHAR16 *File, EFI_HANDLE *Image) {
  EFI_DEVICE_PATH_PROTOCOL *Full = AppendFilePath(Path, File);
  if (Full == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = gPlatformBS->LoadImage(TRUE, gPlatformImage, Full, NULL, 0, Image);
  Free(Full);
  return Status;
}

// Whether Prefix (its end node left out) begins Path.
BOOLEAN PathStartsWith(const EFI_DEVICE_PATH_PROTOCOL *Path, const EFI_DEVICE_PATH_PROTOCOL *Prefix) {
  UINTN PathSize = DevicePathSize(Path);
  UINTN PrefixSize = DevicePathSize(Prefix);
  return PrefixSize >= 4 && PathSize >= PrefixSize && SameBytes(Path, Prefix, PrefixSize - 4);
}

// Loads Path's image: the file it names, the default file of the file system it names, or that
// of the first file system below the device it names (a whole disk's partitions), once the
// device's drivers are connected.
EFI_STATUS LoadBootImage(EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HANDLE *Image) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Device = NULL;
  if (!EFI_ERROR(gPlatformBS->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Remaining, &Device)) &&
      (Remaining->Type & 0x7F) == END_DEVICE_PATH_TYPE) {
    return LoadFile(Path, DEFAULT_BOOT_FILE, Image);
  }
  EFI_STATUS Status = gPlatformBS->LoadImage(TRUE, gPlatformImage, Path, NULL, 0, Image);
  if (!EFI_ERROR(Status) || Status == EFI_ACCESS_DENIED || Status == EFI_SECURITY_VIOLATION) {
    return Status;
  }
  Remaining = Path;
  if (!EFI_ERROR(gPlatformBS->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Device))) {
    (void)gPlatformBS->ConnectController(Device, NULL, NULL, TRUE);  // a device without drivers has no file system to try
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gPlatformBS->LocateHandleBuffer(ByProtocol, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, NULL, &Count, &Handles))) {
    return Status;
  }
  for (UINTN I = 0; I < Count; ++I) {
    EFI_DEVICE_PATH_PROTOCOL *Volume;
    if (!EFI_ERROR(gPlatformBS->HandleProtocol(Handles[I], &EFI_DEVICE_PATH_PROTOCOL_GUID, (VOID **)&Volume)) && PathStartsWith(Volume, Path)) {
      Status = LoadFile(Volume, DEFAULT_BOOT_FILE, Image);
      if (!EFI_ERROR(Status)) {
        break;
      }
    }
  }
  Free(Handles);
  return Status;
}

}  // namespace

EFI_STATUS StartBootImage(EFI_DEVICE_PATH_PROTOCOL *Path, const VOID *Optional, UINT32 OptionalSize) {
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = LoadBootImage(Path, &Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  VOID *Options = NULL;
  if (OptionalSize > 0 && !EFI_ERROR(gPlatformBS->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID **)&Loaded))) {
    Options = Alloc(OptionalSize);
    if (Options != NULL) {
      CopyBytes(Options, Optional, OptionalSize);
      Loaded->LoadOptions = Options;
      Loaded->LoadOptionsSize = OptionalSize;
    }
  }
  // The watchdog a boot manager arms before starting an image, disarmed when it comes back.
  (void)gPlatformBS->SetWatchdogTimer(5 * 60, 0, 0, NULL);
  Status = gPlatformBS->StartImage(Image, NULL, NULL);
  (void)gPlatformBS->SetWatchdogTimer(0, 0, 0, NULL);
  Free(Options);
  return Status;
}
