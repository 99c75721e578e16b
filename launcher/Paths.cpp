// Device paths of the images beside the launcher, from its loaded image protocol: the volume it
// was loaded from (DeviceHandle) and its file path there.
#include "launcher/Paths.h"

#include "adapter/Runtime.h"

constexpr UINTN MaxPathChars = 260;

// The launcher's folder on its volume, with its closing backslash ("\EFI\BootMenu\"): the text
// of its file path nodes (a path may come split over several), up to the last backslash.
static UINTN OwnFolder(const EFI_LOADED_IMAGE_PROTOCOL *Loaded, CHAR16 Folder[MaxPathChars]) {
  UINTN Length = 0;
  const UINT8 *At = (const UINT8 *)Loaded->FilePath;
  UINTN Size = DevicePathSize(Loaded->FilePath);
  for (UINTN Offset = 0; Offset < Size;) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)(At + Offset);
    UINTN NodeLength = DevicePathNodeLength(Node);
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP) {
      const CHAR16 *Text = (const CHAR16 *)(Node + 1);
      UINTN Chars = (NodeLength - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
      if (Chars > 0 && Text[0] != u'\\' && Length > 0 && Folder[Length - 1] != u'\\' && Length < MaxPathChars) {
        Folder[Length++] = u'\\';
      }
      for (UINTN I = 0; I < Chars && Text[I] != 0 && Length < MaxPathChars; ++I) {
        Folder[Length++] = Text[I];
      }
    }
    Offset += NodeLength;
  }
  while (Length > 0 && Folder[Length - 1] != u'\\') {
    --Length;
  }
  if (Length == 0) {
    Folder[Length++] = u'\\';
  }
  return Length;
}

EFI_DEVICE_PATH_PROTOCOL *SiblingFilePath(const CHAR16 *File, BOOLEAN FromPartition, UINTN *Size) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Volume = NULL;
  if (EFI_ERROR(gPlatformBS->HandleProtocol(gPlatformImage, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID **)&Loaded)) ||
      EFI_ERROR(gPlatformBS->HandleProtocol(Loaded->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, (VOID **)&Volume))) {
    return NULL;
  }
  UINTN VolumeSize = DevicePathSize(Volume);
  if (VolumeSize == 0) {
    return NULL;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Prefix = Volume;
  for (UINTN Offset = 0; FromPartition && Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) < VolumeSize;) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Volume + Offset);
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_HARDDRIVE_DP) {
      Prefix = Node;
      break;
    }
    Offset += DevicePathNodeLength(Node);
  }

  CHAR16 Name[MaxPathChars];
  UINTN Length = OwnFolder(Loaded, Name);
  for (UINTN I = 0; File[I] != 0 && Length + 1 < MaxPathChars; ++I) {
    Name[Length++] = File[I];
  }
  Name[Length] = 0;
  EFI_DEVICE_PATH_PROTOCOL *Path = AppendFilePath(Prefix, Name);
  *Size = DevicePathSize(Path);
  return Path;
}
