// Boot groups of the reference platform (see LoadOptions.h).
#include "rig/platform/LoadOptions.h"

PLATFORM_LOAD_OPTION *FindLoadOption(PLATFORM_LOAD_OPTION *Options, UINTN Count, UINT16 Number) {
  for (UINTN I = 0; I < Count; ++I) {
    if (Options[I].Number == Number) {
      return &Options[I];
    }
  }
  return NULL;
}

BOOLEAN IsBootGroup(const PLATFORM_LOAD_OPTION *Option) {
  const UINT8 *Path = (const UINT8 *)Option->DevicePath;
  if (Path == NULL || Option->DevicePathSize < sizeof(VENDOR_DEVICE_PATH) + 4) {
    return FALSE;
  }
  const VENDOR_DEVICE_PATH *Vendor = (const VENDOR_DEVICE_PATH *)Path;
  return (Path[0] & 0x7F) == HARDWARE_DEVICE_PATH && Path[1] == HW_VENDOR_DP &&
         DevicePathNodeLength(&Vendor->Header) >= sizeof(VENDOR_DEVICE_PATH) && Vendor->Guid == RIG_BOOT_GROUP_GUID;
}

UINTN GroupMemberCount(const PLATFORM_LOAD_OPTION *Option) { return IsBootGroup(Option) ? Option->OptionalDataSize / 2 : 0; }

UINT16 GroupMember(const PLATFORM_LOAD_OPTION *Option, UINTN Index) { return ReadU16(Option->OptionalData + 2 * Index); }

