// The installer mode's variable work: load options and their orders under the EFI global
// variable GUID, the launcher's records under the adapter's vendor GUID (adapter/HotKey.h).
#include "launcher/Install.h"

#include "adapter/AdapterUefi.h"
#include "adapter/HotKey.h"
#include "launcher/Paths.h"

constexpr UINT32 NoNumber = 0x10000;
constexpr UINTN MaxVariableNameChars = 512;

// The lowest #### for which no Prefix#### variable exists, other than Taken.
static UINT32 FreeOptionNumber(const CHAR16 *Prefix, UINT32 Taken) {
  for (UINT32 Number = 0; Number <= 0xFFFF; ++Number) {
    CHAR16 Name[16];
    OptionVariableName(Prefix, (UINT16)Number, Name);
    UINTN Size = 0;
    if (Number != Taken && gPlatformRT->GetVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, NULL, &Size, NULL) == EFI_NOT_FOUND) {
      return Number;
    }
  }
  return NoNumber;
}

static EFI_STATUS DeleteVariable(const CHAR16 *Name, const EFI_GUID *Guid) {
  return gPlatformRT->SetVariable(Name, Guid, 0, 0, NULL);
}

static EFI_STATUS DeleteOption(const CHAR16 *Prefix, UINT16 Number) {
  CHAR16 Name[16];
  OptionVariableName(Prefix, Number, Name);
  return DeleteVariable(Name, &EFI_GLOBAL_VARIABLE_GUID);
}

// Prefix#### = an active load option named Description whose path is File beside the launcher,
// from the partition on; no optional data.
static EFI_STATUS WriteLoadOption(const CHAR16 *Prefix, UINT16 Number, const CHAR16 *Description, const CHAR16 *File) {
  UINTN PathSize;
  EFI_DEVICE_PATH_PROTOCOL *Path = SiblingFilePath(File, TRUE, &PathSize);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN DescriptionSize = (StrLen16(Description) + 1) * sizeof(CHAR16);
  UINTN Size = LOAD_OPTION_HEADER_SIZE + DescriptionSize + PathSize;
  UINT8 *Option = (UINT8 *)Alloc(Size);
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Option != NULL) {
    UINT32 Attributes = LOAD_OPTION_ACTIVE;
    UINT16 PathLength = (UINT16)PathSize;
    CopyBytes(Option, &Attributes, sizeof(Attributes));
    CopyBytes(Option + sizeof(Attributes), &PathLength, sizeof(PathLength));
    CopyBytes(Option + LOAD_OPTION_HEADER_SIZE, Description, DescriptionSize);
    CopyBytes(Option + LOAD_OPTION_HEADER_SIZE + DescriptionSize, Path, PathSize);
    CHAR16 Name[16];
    OptionVariableName(Prefix, Number, Name);
    Status = gPlatformRT->SetVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, Size, Option);
    Free(Option);
  }
  Free(Path);
  return Status;
}

// An order variable (BootOrder, DriverOrder) with Number taken out; deleted when nothing is
// left, untouched when Number was not in it.
static VOID RemoveFromOrder(const CHAR16 *OrderName, UINT16 Number) {
  UINT16 *Order;
  UINTN Size;
  if (EFI_ERROR(ReadVariable(OrderName, &EFI_GLOBAL_VARIABLE_GUID, (VOID **)&Order, &Size))) {
    return;
  }
  UINTN Kept = 0;
  for (UINTN I = 0; I < Size / sizeof(UINT16); ++I) {
    if (Order[I] != Number) {
      Order[Kept++] = Order[I];
    }
  }
  if (Kept != Size / sizeof(UINT16)) {
    // A failed write leaves an entry for an option that is gone, which the firmware skips.
    (void)(Kept == 0 ? DeleteVariable(OrderName, &EFI_GLOBAL_VARIABLE_GUID)
                     : gPlatformRT->SetVariable(OrderName, &EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, Kept * sizeof(UINT16), Order));
  }
  Free(Order);
}

// DriverOrder with the two numbers appended, the driver first: its resident start must come
// before the adapter installs the protocols it waits for.
static EFI_STATUS AppendToDriverOrder(const UINT16 Drivers[2]) {
  UINT16 *Order;
  UINTN Size;
  EFI_STATUS Status = ReadVariable(u"DriverOrder", &EFI_GLOBAL_VARIABLE_GUID, (VOID **)&Order, &Size);
  if (Status == EFI_NOT_FOUND) {
    Size = 0;
  } else if (EFI_ERROR(Status)) {
    return Status;
  }
  Size -= Size % sizeof(UINT16);
  UINT8 *NewOrder = (UINT8 *)Alloc(Size + 2 * sizeof(UINT16));
  if (NewOrder != NULL) {
    CopyBytes(NewOrder, Order, Size);
    CopyBytes(NewOrder + Size, Drivers, 2 * sizeof(UINT16));
    Status = gPlatformRT->SetVariable(u"DriverOrder", &EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, Size + 2 * sizeof(UINT16), NewOrder);
    Free(NewOrder);
  } else {
    Status = EFI_OUT_OF_RESOURCES;
  }
  Free(Order);
  return Status;
}

static EFI_STATUS WriteRecords(const INSTALLED_OPTIONS *Options, UINT16 ScanCode) {
  UINT16 Drivers[2] = {Options->Driver, Options->Adapter};
  EFI_STATUS Status = gPlatformRT->SetVariable(INSTALLED_DRIVER_OPTIONS_VARIABLE, &ADAPTER_VENDOR_GUID, NV_BS_RT, sizeof(Drivers), Drivers);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gPlatformRT->SetVariable(LAUNCHER_BOOT_OPTION_VARIABLE, &ADAPTER_VENDOR_GUID, NV_BS_RT, sizeof(UINT16), &Options->Boot);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // UINT16 key option number, UINT32 key data (one key, no shift state), the key.
  UINT8 HotKey[sizeof(UINT16) + sizeof(UINT32) + sizeof(EFI_INPUT_KEY)];
  UINT32 KeyData = 1u << KEY_DATA_INPUT_KEY_COUNT_SHIFT;
  EFI_INPUT_KEY Key = {ScanCode, CHAR_NULL};
  CopyBytes(HotKey, &Options->Key, sizeof(UINT16));
  CopyBytes(HotKey + sizeof(UINT16), &KeyData, sizeof(KeyData));
  CopyBytes(HotKey + sizeof(UINT16) + sizeof(UINT32), &Key, sizeof(Key));
  return gPlatformRT->SetVariable(LAUNCHER_HOT_KEY_VARIABLE, &ADAPTER_VENDOR_GUID, NV_BS_RT, sizeof(HotKey), HotKey);
}

EFI_STATUS InstallLauncher(UINT16 ScanCode, INSTALLED_OPTIONS *Installed) {
  (void)UninstallLauncher();  // EFI_NOT_FOUND when there was none
  UINT32 Driver = FreeOptionNumber(u"Driver", NoNumber);
  UINT32 Adapter = FreeOptionNumber(u"Driver", Driver);
  UINT32 Boot = FreeOptionNumber(u"Boot", NoNumber);
  UINT32 Key = FreeOptionNumber(u"Key", NoNumber);
  if (Driver == NoNumber || Adapter == NoNumber || Boot == NoNumber || Key == NoNumber) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Installed = {(UINT16)Driver, (UINT16)Adapter, (UINT16)Boot, (UINT16)Key};
  UINT16 Drivers[2] = {Installed->Driver, Installed->Adapter};

  // The records first: an install that fails on the way is undone by the uninstall they guide.
  EFI_STATUS Status = WriteRecords(Installed, ScanCode);
  if (!EFI_ERROR(Status)) {
    Status = WriteLoadOption(u"Driver", Installed->Driver, u"Boot Menu", u"BootMenu.efi");
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteLoadOption(u"Driver", Installed->Adapter, u"Boot Menu Adapter", u"BootMenuAdapter.efi");
  }
  if (!EFI_ERROR(Status)) {
    Status = AppendToDriverOrder(Drivers);
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteLoadOption(u"Boot", Installed->Boot, u"Boot Menu", u"BootMenuLauncher.efi");
  }
  if (!EFI_ERROR(Status)) {
    Status = MendHotKeyOption();
  }
  if (EFI_ERROR(Status)) {
    (void)UninstallLauncher();  // removes what was written; the install's status is the one that counts
  }
  return Status;
}

// Finds a variable under the adapter's vendor GUID: EFI_SUCCESS with its name, or EFI_NOT_FOUND.
static EFI_STATUS FindAdapterVariable(CHAR16 Name[MaxVariableNameChars]) {
  Name[0] = 0;
  EFI_GUID Guid = {};
  for (;;) {
    UINTN Size = MaxVariableNameChars * sizeof(CHAR16);
    EFI_STATUS Status = gPlatformRT->GetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      return EFI_NOT_FOUND;  // not one of ours: our names are short; the walk cannot go past it
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (SameBytes(&Guid, &ADAPTER_VENDOR_GUID, sizeof(Guid))) {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS UninstallLauncher() {
  BOOLEAN Found = FALSE;
  UINT16 *Drivers;
  UINTN Size;
  if (!EFI_ERROR(ReadVariable(INSTALLED_DRIVER_OPTIONS_VARIABLE, &ADAPTER_VENDOR_GUID, (VOID **)&Drivers, &Size))) {
    Found = TRUE;
    for (UINTN I = 0; I < Size / sizeof(UINT16); ++I) {
      (void)DeleteOption(u"Driver", Drivers[I]);  // EFI_NOT_FOUND when a tool removed it already
      RemoveFromOrder(u"DriverOrder", Drivers[I]);
    }
    Free(Drivers);
  }
  UINT16 Boot;
  Size = sizeof(Boot);
  if (!EFI_ERROR(gPlatformRT->GetVariable(LAUNCHER_BOOT_OPTION_VARIABLE, &ADAPTER_VENDOR_GUID, NULL, &Size, &Boot)) &&
      Size == sizeof(Boot)) {
    Found = TRUE;
    (void)DeleteOption(u"Boot", Boot);  // as above
    RemoveFromOrder(u"BootOrder", Boot);
  }
  LAUNCHER_HOT_KEY HotKey;
  if (!EFI_ERROR(ReadLauncherHotKey(&HotKey))) {
    Found = TRUE;
    (void)DeleteOption(u"Key", HotKey.KeyOption);  // as above
  }
  // Every variable of the adapter's: the records and what the adapter wrote itself. The walk
  // starts again after each deletion, as a deletion may end it.
  CHAR16 Name[MaxVariableNameChars];
  while (!EFI_ERROR(FindAdapterVariable(Name)) && !EFI_ERROR(DeleteVariable(Name, &ADAPTER_VENDOR_GUID))) {
    Found = TRUE;
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}
