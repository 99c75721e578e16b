// Device paths of the images beside the launcher, from its loaded image protocol: the volume it
// was loaded from (DeviceHandle) and its file path there.
#include "launcher/Paths.h"

#include "support/Globals.h"
#include "support/Memory.h"
#include "support/Pool.h"

constexpr UINTN MaxFolderChars = 260;

// Bytes of Path through its end node; 0 when no end node comes within Limit bytes.
static UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Limit = 0x10000) {
  UINTN Size = 0;
  while (Size + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Limit) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Path + Size);
    UINT16 Length = DevicePathNodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Size + Length > Limit) {
      return 0;
    }
    Size += Length;
    if (Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Size;
    }
  }
  return 0;
}

// The launcher's folder on its volume, with its closing backslash ("\EFI\BootMenu\"): the text
// of its file path nodes (a path may come split over several), up to the last backslash.
static UINTN OwnFolder(CHAR16 Folder[MaxFolderChars]) {
  UINTN Length = 0;
  const UINT8 *At = (const UINT8 *)gLoadedImage->FilePath;
  UINTN Size = At == NULL ? 0 : PathSize((const EFI_DEVICE_PATH_PROTOCOL *)At);
  for (UINTN Offset = 0; Offset < Size;) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)(At + Offset);
    UINTN NodeLength = DevicePathNodeLength(Node);
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP) {
      const CHAR16 *Text = (const CHAR16 *)(Node + 1);
      UINTN Chars = (NodeLength - sizeof(EFI_DEVICE_PATH_PROTOCOL)) / sizeof(CHAR16);
      if (Chars > 0 && Text[0] != u'\\' && Length > 0 && Folder[Length - 1] != u'\\' && Length < MaxFolderChars) {
        Folder[Length++] = u'\\';
      }
      for (UINTN I = 0; I < Chars && Text[I] != 0 && Length < MaxFolderChars; ++I) {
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
  EFI_DEVICE_PATH_PROTOCOL *Volume = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(gLoadedImage->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, (VOID **)&Volume)) ||
      Volume == NULL) {
    return NULL;
  }
  UINTN VolumeSize = PathSize(Volume);
  if (VolumeSize == 0) {
    return NULL;
  }
  VolumeSize -= sizeof(EFI_DEVICE_PATH_PROTOCOL);  // without its end node
  const UINT8 *Prefix = (const UINT8 *)Volume;
  UINTN PrefixSize = VolumeSize;
  for (UINTN Offset = 0; FromPartition && Offset < VolumeSize;) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)(Prefix + Offset);
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_HARDDRIVE_DP) {
      Prefix += Offset;
      PrefixSize = VolumeSize - Offset;
      break;
    }
    Offset += DevicePathNodeLength(Node);
  }

  CHAR16 Folder[MaxFolderChars];
  UINTN FolderChars = OwnFolder(Folder);
  UINTN FileChars = 0;
  while (File[FileChars] != 0) {
    ++FileChars;
  }
  UINTN NodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL) + (FolderChars + FileChars + 1) * sizeof(CHAR16);
  UINT8 *Path = (UINT8 *)AllocatePool(PrefixSize + NodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  if (Path == NULL) {
    return NULL;
  }
  CopyMem(Path, Prefix, PrefixSize);
  EFI_DEVICE_PATH_PROTOCOL *Node = (EFI_DEVICE_PATH_PROTOCOL *)(Path + PrefixSize);
  *Node = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {(UINT8)NodeSize, (UINT8)(NodeSize >> 8)}};
  CHAR16 *Text = (CHAR16 *)(Node + 1);
  CopyMem(Text, Folder, FolderChars * sizeof(CHAR16));
  CopyMem(Text + FolderChars, File, (FileChars + 1) * sizeof(CHAR16));
  EFI_DEVICE_PATH_PROTOCOL *End = (EFI_DEVICE_PATH_PROTOCOL *)(Path + PrefixSize + NodeSize);
  *End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
  *Size = PrefixSize + NodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  return (EFI_DEVICE_PATH_PROTOCOL *)Path;
}
