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


namespace {

struct KNOWN_OPTION {
  EFI_STATUS Status;  // what ReadLoadOption gave: success, or there is no well-formed option
  PLATFORM_LOAD_OPTION Option;
};

KNOWN_OPTION **mKnown;  // by option number, allocated at the first read

// A copy of Option with buffers of its own; FALSE when the pool is exhausted.
BOOLEAN CopyLoadOption(const PLATFORM_LOAD_OPTION *Option, PLATFORM_LOAD_OPTION *Copy) {
  *Copy = *Option;
  Copy->Description = (CHAR16 *)Alloc(Option->DescriptionSize);
  Copy->DevicePath = (EFI_DEVICE_PATH_PROTOCOL *)Alloc(Option->DevicePathSize);
  Copy->OptionalData = Option->OptionalDataSize > 0 ? (UINT8 *)Alloc(Option->OptionalDataSize) : NULL;
  if (Copy->Description == NULL || Copy->DevicePath == NULL || (Option->OptionalDataSize > 0 && Copy->OptionalData == NULL)) {
    FreeLoadOption(Copy);
    return FALSE;
  }
  CopyBytes(Copy->Description, Option->Description, Option->DescriptionSize);
  CopyBytes(Copy->DevicePath, Option->DevicePath, Option->DevicePathSize);
  if (Option->OptionalDataSize > 0) {
    CopyBytes(Copy->OptionalData, Option->OptionalData, Option->OptionalDataSize);
  }
  return TRUE;
}

}  // namespace

VOID ForgetKnownLoadOption(const CHAR16 *Name, const EFI_GUID *Guid) {
  const INT32 Number = Name != NULL && Guid != NULL && *Guid == EFI_GLOBAL_VARIABLE_GUID ? BootOptionNumber(Name) : -1;
  if (Number >= 0 && mKnown != NULL && mKnown[Number] != NULL) {
    FreeLoadOption(&mKnown[Number]->Option);
    Free(mKnown[Number]);
    mKnown[Number] = NULL;
  }
}

EFI_STATUS ReadKnownLoadOption(UINT16 Number, PLATFORM_LOAD_OPTION *Option) {
  if (mKnown == NULL) {
    mKnown = (KNOWN_OPTION **)Alloc(0x10000 * sizeof(KNOWN_OPTION *));
  }
  if (mKnown != NULL && mKnown[Number] == NULL) {
    KNOWN_OPTION *Known = (KNOWN_OPTION *)Alloc(sizeof(KNOWN_OPTION));
    if (Known != NULL) {
      Known->Status = ReadLoadOption(Number, &Known->Option);
      if (Known->Status == EFI_OUT_OF_RESOURCES) {
        Free(Known);
        Known = NULL;  // not kept: read again next time
      }
      mKnown[Number] = Known;
    }
  }
  const KNOWN_OPTION *Known = mKnown != NULL ? mKnown[Number] : NULL;
  if (Known == NULL) {
    return ReadLoadOption(Number, Option);
  }
  memset(Option, 0, sizeof *Option);
  Option->Number = Number;
  if (EFI_ERROR(Known->Status)) {
    return Known->Status;
  }
  return CopyLoadOption(&Known->Option, Option) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
