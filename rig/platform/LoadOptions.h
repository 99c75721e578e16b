// The firmware's load options as the reference platform reads and writes them: Boot####
// variables parsed with every length checked, the BootOrder list, and boot groups.
//
// Grouping rule: a load option whose device path starts with a hardware vendor node carrying
// RIG_BOOT_GROUP_GUID is a boot group; its optional data is its members' option numbers
// (UINT16 each, in order). BootOrder lists the top-level options; a member of a listed group
// appears only under its group.
#pragma once

#include "rig/platform/Lib.h"

struct RIG_LOAD_OPTION {
  UINT16 Number;
  UINT32 Attributes;
  CHAR16 *Description;  // NUL-terminated copy
  UINT32 DescriptionSize;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // copy of the first path instance, end node included
  UINT16 DevicePathSize;
  UINT8 *OptionalData;
  UINT32 OptionalDataSize;
};

// Parses the data of a Boot#### variable. EFI_VOLUME_CORRUPTED for a malformed option
// (nothing is read past Size); EFI_OUT_OF_RESOURCES.
EFI_STATUS ParseLoadOption(UINT16 Number, const UINT8 *Data, UINTN Size, RIG_LOAD_OPTION *Option);
EFI_STATUS ReadLoadOption(UINT16 Number, RIG_LOAD_OPTION *Option);
VOID FreeLoadOption(RIG_LOAD_OPTION *Option);
// Writes Boot#### from its parts.
EFI_STATUS WriteLoadOption(UINT16 Number, UINT32 Attributes, const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *Path,
                           UINTN PathSize, const VOID *Optional, UINTN OptionalSize);

// Every valid Boot#### variable, in option number order. Malformed ones are skipped.
EFI_STATUS ReadAllLoadOptions(RIG_LOAD_OPTION **Options, UINTN *Count);
VOID FreeLoadOptions(RIG_LOAD_OPTION *Options, UINTN Count);
RIG_LOAD_OPTION *FindLoadOption(RIG_LOAD_OPTION *Options, UINTN Count, UINT16 Number);

BOOLEAN IsBootGroup(const RIG_LOAD_OPTION *Option);
UINTN GroupMemberCount(const RIG_LOAD_OPTION *Option);
UINT16 GroupMember(const RIG_LOAD_OPTION *Option, UINTN Index);

// A UINT16 list variable (BootOrder and the like) read whole; odd trailing bytes are dropped.
EFI_STATUS ReadNumberList(const CHAR16 *Name, UINT16 **List, UINTN *Count);
