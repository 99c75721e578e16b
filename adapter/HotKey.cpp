// The launcher's key option checked against its Boot#### and written again when they no longer
// match (see HotKey.h). Reads the records under the adapter's vendor GUID and the two options
// under the EFI global variable GUID.
#include "adapter/HotKey.h"

#include "adapter/AdapterUefi.h"

VOID OptionVariableName(const CHAR16 *Prefix, UINT16 Number, CHAR16 Name[16]) {
  UINTN Length = 0;
  while (Prefix[Length] != 0 && Length < 11) {
    Name[Length] = Prefix[Length];
    ++Length;
  }
  for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
    UINT16 Digit = (Number >> Shift) & 0xF;
    Name[Length++] = (CHAR16)(Digit < 10 ? u'0' + Digit : u'A' + Digit - 10);
  }
  Name[Length] = 0;
}

EFI_STATUS ReadLauncherHotKey(LAUNCHER_HOT_KEY *Record) {
  // The record as stored: UINT16, UINT32, keys, packed.
  UINT8 Bytes[sizeof(UINT16) + sizeof(UINT32) + KEY_OPTION_MAX_KEYS * sizeof(EFI_INPUT_KEY)];
  UINTN Size = sizeof(Bytes);
  EFI_STATUS Status = gPlatformRT->GetVariable(LAUNCHER_HOT_KEY_VARIABLE, &ADAPTER_VENDOR_GUID, NULL, &Size, Bytes);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    return EFI_COMPROMISED_DATA;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Size < sizeof(UINT16) + sizeof(UINT32)) {
    return EFI_COMPROMISED_DATA;
  }
  CopyBytes(&Record->KeyOption, Bytes, sizeof(UINT16));
  CopyBytes(&Record->KeyData, Bytes + sizeof(UINT16), sizeof(UINT32));
  UINTN Keys = KeyDataInputKeyCount(Record->KeyData);
  if (Size != sizeof(UINT16) + sizeof(UINT32) + Keys * sizeof(EFI_INPUT_KEY)) {
    return EFI_COMPROMISED_DATA;
  }
  CopyBytes(Record->Keys, Bytes + sizeof(UINT16) + sizeof(UINT32), Keys * sizeof(EFI_INPUT_KEY));
  return EFI_SUCCESS;
}

EFI_STATUS MendHotKeyOption() {
  UINT16 BootOption;
  UINTN Size = sizeof(BootOption);
  EFI_STATUS Status = gPlatformRT->GetVariable(LAUNCHER_BOOT_OPTION_VARIABLE, &ADAPTER_VENDOR_GUID, NULL, &Size, &BootOption);
  if (Status == EFI_BUFFER_TOO_SMALL || (!EFI_ERROR(Status) && Size != sizeof(BootOption))) {
    return EFI_COMPROMISED_DATA;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  LAUNCHER_HOT_KEY Record;
  Status = ReadLauncherHotKey(&Record);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // The key option as it must be, with the CRC of the launcher's Boot#### as it is now.
  CHAR16 Name[16];
  OptionVariableName(u"Boot", BootOption, Name);
  VOID *BootData;
  UINTN BootSize;
  Status = ReadVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, &BootData, &BootSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 Expected[sizeof(EFI_KEY_OPTION) + KEY_OPTION_MAX_KEYS * sizeof(EFI_INPUT_KEY)];
  EFI_KEY_OPTION Header = {Record.KeyData, 0, BootOption};
  Status = gPlatformBS->CalculateCrc32(BootData, BootSize, &Header.BootOptionCrc);
  Free(BootData);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN ExpectedSize = sizeof(EFI_KEY_OPTION) + KeyDataInputKeyCount(Record.KeyData) * sizeof(EFI_INPUT_KEY);
  CopyBytes(Expected, &Header, sizeof(Header));
  CopyBytes(Expected + sizeof(Header), Record.Keys, ExpectedSize - sizeof(Header));

  // The key option as it is: one byte more than expected tells a longer one apart.
  UINT8 Current[sizeof(Expected) + 1];
  UINTN CurrentSize = ExpectedSize + 1;
  UINT32 Attributes = 0;
  OptionVariableName(u"Key", Record.KeyOption, Name);
  Status = gPlatformRT->GetVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, &Attributes, &CurrentSize, Current);
  if (!EFI_ERROR(Status) && CurrentSize == ExpectedSize && Attributes == NV_BS_RT &&
      SameBytes(Current, Expected, ExpectedSize)) {
    return EFI_SUCCESS;
  }
  if (Status != EFI_NOT_FOUND) {
    // A variable's attributes cannot change in place: delete it first.
    (void)gPlatformRT->SetVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, 0, 0, NULL);  // a failure shows in the write
  }
  return gPlatformRT->SetVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, ExpectedSize, Expected);
}
