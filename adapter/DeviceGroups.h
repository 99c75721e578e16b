// The device groups the adapter sorts the firmware's boot options into, after their device
// paths: disks, optical drives, USB, network. Groups live in the adapter only: each is a node of
// the option tree with a hardware vendor path of the adapter's and an option number no Boot####
// uses; BootOrder stays a plain list of options.
#pragma once

#include "adapter/LoadOption.h"

enum DEVICE_GROUP : UINT8 { DeviceGroupDisk, DeviceGroupOptical, DeviceGroupUsb, DeviceGroupNetwork, DeviceGroupCount, DeviceGroupNone = 0xFF };

// The group of a boot option (DeviceGroupNone for a hidden one, one of a category, or one whose
// path names no such device: the shell, a firmware application).
DEVICE_GROUP ClassifyLoadOption(const PLATFORM_LOAD_OPTION *Option);
// The group a path of the adapter's names, or DeviceGroupNone.
DEVICE_GROUP GroupOfPath(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size);
// The option number of a group: the first of 0xFF00 + Group, 0xFEFC + Group, ... that no
// Boot#### variable uses (the same while the variables do not change).
UINT16 GroupOptionNumber(DEVICE_GROUP Group);
// The group whose number Number is, or DeviceGroupNone.
DEVICE_GROUP GroupOfNumber(UINT16 Number);
// A group node: its name in the language of PlatformLang (followed by ": ", so that a folded group
// reads "Hard Disks: DEVICE"), its path and number; no children yet. NULL when exhausted.
BOOT_OPTION_NODE *NewGroupNode(DEVICE_GROUP Group);
