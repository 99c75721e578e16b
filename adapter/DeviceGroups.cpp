// Device groups: sorting an option by its device path, and the group nodes.
#include "adapter/DeviceGroups.h"

#include "adapter/AdapterUefi.h"
#include "adapter/OptionNodes.h"

namespace {

// The group names: English, French, Japanese, Korean.
constexpr const CHAR16 *GroupNames[4][DeviceGroupCount] = {
    {u"Hard Disks: ", u"Optical Drives: ", u"USB: ", u"Network: "},
    {u"Disques durs : ", u"Lecteurs optiques : ", u"USB : ", u"Réseau : "},
    {u"ハードディスク: ", u"光学ドライブ: ", u"USB: ", u"ネットワーク: "},
    {u"하드 디스크: ", u"광학 드라이브: ", u"USB: ", u"네트워크: "},
};

CHAR8 Lower(CHAR8 C) { return C >= 'A' && C <= 'Z' ? (CHAR8)(C - 'A' + 'a') : C; }

// The language of PlatformLang by its primary subtag, case-insensitively: 1 French, 2 Japanese,
// 3 Korean, else (another language, or no variable) 0, English.
UINTN CurrentLanguage() {
  VOID *Data;
  UINTN Size;
  if (EFI_ERROR(ReadVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE_GUID, &Data, &Size))) {
    return 0;
  }
  const CHAR8 *Tag = (const CHAR8 *)Data;
  UINTN Language = 0;
  if (Size >= 2 && (Size == 2 || Tag[2] == '-' || Tag[2] == 0)) {
    const CHAR8 First = Lower(Tag[0]);
    const CHAR8 Second = Lower(Tag[1]);
    Language = First == 'f' && Second == 'r' ? 1 : First == 'j' && Second == 'a' ? 2 : First == 'k' && Second == 'o' ? 3 : 0;
  }
  Free(Data);
  return Language;
}

BOOLEAN BootVariableExists(UINT16 Number) {
  CHAR16 Name[9];
  BootVariableName(Number, Name);
  UINTN Size = 0;
  return gPlatformRT->GetVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, NULL, &Size, NULL) != EFI_NOT_FOUND;
}

// Connects the drivers along Path as far as they make it exist, as a boot manager does before it
// boots the path: the adapter may be asked about an option before the firmware has connected
// its devices (a Driver#### runs before that).
VOID ConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_HANDLE Previous = NULL;
  for (UINTN Step = 0; Step < 32; ++Step) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
    EFI_HANDLE Device = NULL;
    if (EFI_ERROR(gPlatformBS->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &Remaining, &Device)) ||
        (Remaining->Type & 0x7F) == END_DEVICE_PATH_TYPE || Device == Previous) {
      return;
    }
    Previous = Device;
    if (EFI_ERROR(gPlatformBS->ConnectController(Device, NULL, NULL, TRUE))) {
      return;
    }
  }
}

// Whether the device the whole of Path names has removable block media (an optical drive on a
// disk's bus: its path alone does not tell it from a disk).
BOOLEAN HasRemovableMedia(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  ConnectDevicePath(Path);
  EFI_DEVICE_PATH_PROTOCOL *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  EFI_HANDLE Device = NULL;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = NULL;
  if (EFI_ERROR(gPlatformBS->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &Remaining, &Device)) ||
      (Remaining->Type & 0x7F) != END_DEVICE_PATH_TYPE ||
      EFI_ERROR(gPlatformBS->HandleProtocol(Device, &EFI_BLOCK_IO_PROTOCOL_GUID, (VOID **)&BlockIo)) || BlockIo == NULL ||
      BlockIo->Media == NULL) {
    return FALSE;
  }
  return BlockIo->Media->RemovableMedia;
}

BOOLEAN HasBlockIo(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  ConnectDevicePath(Path);
  EFI_DEVICE_PATH_PROTOCOL *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  EFI_HANDLE Device = NULL;
  return !EFI_ERROR(gPlatformBS->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID, &Remaining, &Device));
}

}  // namespace

DEVICE_GROUP ClassifyLoadOption(const PLATFORM_LOAD_OPTION *Option) {
  if ((Option->Attributes & (LOAD_OPTION_HIDDEN | LOAD_OPTION_CATEGORY)) != 0 || Option->DevicePath == NULL) {
    return DeviceGroupNone;
  }
  // The node kinds along the path (the parser has checked every node's length against the size).
  BOOLEAN Network = FALSE, Usb = FALSE, Optical = FALSE, DiskBus = FALSE, Partition = FALSE, FirmwareFile = FALSE;
  const UINT8 *Bytes = (const UINT8 *)Option->DevicePath;
  for (UINTN Offset = 0; Offset + 4 <= Option->DevicePathSize;) {
    const UINT8 Type = Bytes[Offset] & 0x7F;
    const UINT8 SubType = Bytes[Offset + 1];
    const UINTN Length = ReadU16(Bytes + Offset + 2);
    if (Type == END_DEVICE_PATH_TYPE || Length < 4) {
      break;
    }
    if (Type == MESSAGING_DEVICE_PATH) {
      Network = Network || SubType == MSG_MAC_ADDR_DP || SubType == MSG_IPV4_DP || SubType == MSG_IPV6_DP || SubType == MSG_URI_DP ||
                SubType == MSG_ISCSI_DP || SubType == MSG_WIFI_DP;
      Usb = Usb || SubType == MSG_USB_DP || SubType == MSG_USB_CLASS_DP || SubType == MSG_USB_WWID_DP;
      DiskBus = DiskBus || SubType == MSG_ATAPI_DP || SubType == MSG_SCSI_DP || SubType == MSG_FIBRECHANNEL_DP || SubType == MSG_1394_DP ||
                SubType == MSG_SATA_DP || SubType == MSG_FIBRECHANNELEX_DP || SubType == MSG_SASEX_DP || SubType == MSG_NVME_NAMESPACE_DP ||
                SubType == MSG_UFS_DP || SubType == MSG_SD_DP || SubType == MSG_EMMC_DP || SubType == MSG_NVMEOF_NAMESPACE_DP;
    } else if (Type == MEDIA_DEVICE_PATH) {
      Optical = Optical || SubType == MEDIA_CDROM_DP;
      Partition = Partition || SubType == MEDIA_HARDDRIVE_DP;
      FirmwareFile = FirmwareFile || SubType == MEDIA_PIWG_FW_FILE_DP;
    }
    Offset += Length;
  }
  if (Network) {
    return DeviceGroupNetwork;
  }
  if (Usb) {
    return DeviceGroupUsb;
  }
  if (FirmwareFile) {
    return DeviceGroupNone;  // an application in the firmware's own volume (the shell)
  }
  if (Optical || ((DiskBus && !Partition) && HasRemovableMedia(Option->DevicePath))) {
    return DeviceGroupOptical;
  }
  if (DiskBus || Partition || HasBlockIo(Option->DevicePath)) {
    return DeviceGroupDisk;
  }
  return DeviceGroupNone;
}

DEVICE_GROUP GroupOfPath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  const UINT8 *Bytes = (const UINT8 *)Path;
  if (Path == NULL || Size < sizeof(VENDOR_DEVICE_PATH) + 1 + 4 || (Bytes[0] & 0x7F) != HARDWARE_DEVICE_PATH || Bytes[1] != HW_VENDOR_DP ||
      ReadU16(Bytes + 2) != sizeof(VENDOR_DEVICE_PATH) + 1 || !SameBytes(Bytes + 4, &ADAPTER_GROUP_GUID, sizeof(EFI_GUID))) {
    return DeviceGroupNone;
  }
  const UINT8 Group = Bytes[sizeof(VENDOR_DEVICE_PATH)];
  return Group < DeviceGroupCount ? (DEVICE_GROUP)Group : DeviceGroupNone;
}

UINT16 GroupOptionNumber(DEVICE_GROUP Group) {
  UINT16 Number = (UINT16)(0xFF00 + Group);
  while (BootVariableExists(Number) && Number >= 4) {
    Number = (UINT16)(Number - 4);
  }
  return Number;
}

DEVICE_GROUP GroupOfNumber(UINT16 Number) {
  if ((Number & 3) >= DeviceGroupCount || BootVariableExists(Number)) {
    return DeviceGroupNone;
  }
  const DEVICE_GROUP Group = (DEVICE_GROUP)(Number & 3);
  return GroupOptionNumber(Group) == Number ? Group : DeviceGroupNone;
}

BOOT_OPTION_NODE *NewGroupNode(DEVICE_GROUP Group) {
  UINT8 Path[sizeof(VENDOR_DEVICE_PATH) + 1 + 4] = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH) + 1, 0};
  CopyBytes(Path + 4, &ADAPTER_GROUP_GUID, sizeof(EFI_GUID));
  Path[sizeof(VENDOR_DEVICE_PATH)] = Group;
  UINT8 *End = Path + sizeof(VENDOR_DEVICE_PATH) + 1;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = 4;
  const CHAR16 *Name = GroupNames[CurrentLanguage()][Group];
  PLATFORM_LOAD_OPTION Option = {};
  Option.Number = GroupOptionNumber(Group);
  Option.Attributes = LOAD_OPTION_ACTIVE;
  Option.Description = (CHAR16 *)Name;
  Option.DescriptionSize = (UINT32)((StrLen16(Name) + 1) * sizeof(CHAR16));
  Option.DevicePath = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  Option.DevicePathSize = sizeof Path;
  return NewOptionNode(&Option);
}
