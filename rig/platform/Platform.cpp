// The reference platform's entry point and control commands. Started once (the shell's load
// command), it applies the scenario, switches the serial console to VT-UTF8, installs the boot
// manager, user manager, browser key and control protocols, logs every image that is loaded,
// and stays resident. The test application's "ctl" command forwards its words to RunCommand.
#include "rig/platform/Platform.h"

// After the entry point has set everything up, the code runs when called back: the control
// protocol's Command leads to RunCommand, and the loaded-image event leads to OnImageLoaded.
// RunCommand matches the first word of its line, then either calls a helper here that logs state
// or installs a trigger, or hands over to another part of the platform. Results go out as "RIG:"
// log records, built piece by piece with Log calls and closed by LogEnd, so a record must be
// finished before the next begins. The two variables below link the entry point, which fills them,
// to OnImageLoaded, which needs the registration to find new images.
static EFI_EVENT mImageEvent;
static VOID *mImageRegistration;

// Matches a whole word only: "page" does not match "page-info", because a '-' follows instead of a
// space or the end. The order of the tests in RunCommand therefore does not matter. A line shorter
// than Word mismatches at its NUL, so nothing past it is read.
static BOOLEAN WordIs(const CHAR16 *At, const char *Word) {
  UINTN I = 0;
  for (; Word[I] != 0; ++I) {
    if (At[I] != (CHAR16)Word[I]) {
      return FALSE;
    }
  }
  return At[I] == 0 || At[I] == ' ';
}

// At the last word this returns a pointer to the terminating NUL, not NULL, so the result can go
// straight to WordIs, which then finds no match.
static const CHAR16 *NextWord(const CHAR16 *At) {
  while (*At != 0 && *At != ' ') {
    ++At;
  }
  while (*At == ' ') {
    ++At;
  }
  return At;
}

// Prints just the file path and firmware file nodes; other nodes are stepped over by their length.
static VOID LogFilePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = DevicePathSize(Path);
  const UINT8 *Bytes = (const UINT8 *)Path;
  for (UINTN Offset = 0; Offset + 4 <= Size;) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)(Bytes + Offset);
    UINTN Length = DevicePathNodeLength(Node);
    // The top bit of Type is masked off before the comparison. A 30-byte file path node has 26
    // bytes after its header, so 13 CHAR16 units are passed on, the stored NUL among them.
    if ((Node->Type & 0x7F) == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP && Length > 4) {
      Log16((const CHAR16 *)(Bytes + Offset + 4), (Length - 4) / 2);
    } else if ((Node->Type & 0x7F) == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_PIWG_FW_FILE_DP && Length >= 20) {
      Log("FvFile(");
      // The GUID follows the 4-byte node header, hence the minimum length of 20 (4 + 16).
      LogGuid(*(const EFI_GUID *)(Bytes + Offset + 4));
      Log(")");
    }
    Offset += Length;
  }
}

// The module name an image carries in its debug directory (the CodeView record's file name,
// without folder and extension), as the firmware's own modules are built with one: the profile's
// names for the firmware's parts. Nothing for an image without one.
static VOID LogImageName(const EFI_LOADED_IMAGE_PROTOCOL *Loaded) {
  const UINT8 *Image = (const UINT8 *)Loaded->ImageBase;
  const UINT64 Size = Loaded->ImageSize;
  if (Image == NULL || Size < 0x40 || ReadU16(Image) != 0x5A4D) {
    return;
  }
  const UINT32 Pe = ReadU32(Image + 0x3C);
  if (Pe > Size - 24 - 112 - 8 * 7 || ReadU32(Image + Pe) != 0x4550) {
    return;
  }
  const UINT8 *Optional = Image + Pe + 24;
  const UINTN Directories = ReadU16(Optional) == 0x20B ? 112 : 96;
  const UINT32 DebugRva = ReadU32(Optional + Directories + 8 * 6);
  const UINT32 DebugSize = ReadU32(Optional + Directories + 8 * 6 + 4);
  for (UINT32 Entry = 0; Entry + 28 <= DebugSize && DebugRva <= Size - DebugSize; Entry += 28) {
    const UINT8 *Record = Image + DebugRva + Entry;
    const UINT32 DataSize = ReadU32(Record + 16);
    const UINT32 DataRva = ReadU32(Record + 20);
    if (ReadU32(Record + 12) != 2 || DataSize < 8 || DataRva > Size - DataSize) {
      continue;  // not CodeView
    }
    const UINT8 *Data = Image + DataRva;
    const UINT32 Signature = ReadU32(Data);
    const UINTN NameAt = Signature == 0x53445352 ? 24 : Signature == 0x3031424E ? 16 : Signature == 0x434F544D ? 20 : DataSize;
    UINTN Start = NameAt;
    UINTN End = NameAt;
    for (; End < DataSize && Data[End] != 0; ++End) {
      if (Data[End] == '/' || Data[End] == '\\') {
        Start = End + 1;
      }
    }
    for (UINTN Dot = End; Dot > Start; --Dot) {
      if (Data[Dot - 1] == '.') {
        End = Dot - 1;
        break;
      }
    }
    for (UINTN I = Start; I < End && I < Start + 48; ++I) {
      CHAR8 One[2] = {(CHAR8)(Data[I] > 0x20 && Data[I] < 0x7F ? Data[I] : '?'), 0};
      Log(One);
    }
    return;
  }
}

static VOID EFIAPI OnImageLoaded(EFI_EVENT Event, VOID *Context) {
  for (;;) {
    EFI_HANDLE Handle;
    UINTN Size = sizeof Handle;
    if (EFI_ERROR(gPlatformBS->LocateHandle(ByRegisterNotify, NULL, mImageRegistration, &Size, &Handle))) {
      return;
    }
    EFI_LOADED_IMAGE_PROTOCOL *Loaded;
    if (EFI_ERROR(gPlatformBS->HandleProtocol(Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID **)&Loaded))) {
      continue;
    }
    RIG_PROFILE_MARK('I');
    Log("RIG:image-loaded base=");
    LogHex((UINTN)Loaded->ImageBase, 2 * sizeof(UINTN));
    Log(" size=");
    LogHex((UINTN)Loaded->ImageSize, 8);
    Log(" name=");
    LogImageName(Loaded);
    Log(" path=");
    LogFilePath(Loaded->FilePath);
    LogEnd();
  }
}

static EFI_STATUS InstallOnNewHandle(const EFI_GUID *Protocol) {
  static UINT8 Interface;  // the triggers carry no data: only their installation counts
  EFI_HANDLE Handle = NULL;
  return gPlatformBS->InstallProtocolInterface(&Handle, Protocol, EFI_NATIVE_INTERFACE, &Interface);
}

static VOID LogPackageLists() {
  EFI_HII_DATABASE_PROTOCOL *Hii;
  if (EFI_ERROR(gPlatformBS->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, NULL, (VOID **)&Hii))) {
    return;
  }
  UINTN Size = 0;
  EFI_HII_HANDLE *Handles = NULL;
  if (Hii->ListPackageLists(Hii, EFI_HII_PACKAGE_TYPE_ALL, NULL, &Size, NULL) == EFI_BUFFER_TOO_SMALL) {
    Handles = (EFI_HII_HANDLE *)Alloc(Size);
  }
  if (Handles != NULL && !EFI_ERROR(Hii->ListPackageLists(Hii, EFI_HII_PACKAGE_TYPE_ALL, NULL, &Size, Handles))) {
    for (UINTN I = 0; I < Size / sizeof(EFI_HII_HANDLE); ++I) {
      EFI_HII_PACKAGE_LIST_HEADER Header;
      UINTN HeaderSize = sizeof Header;
      EFI_STATUS Status = Hii->ExportPackageLists(Hii, Handles[I], &HeaderSize, &Header);
      if (Status == EFI_BUFFER_TOO_SMALL) {
        UINT8 *List = (UINT8 *)Alloc(HeaderSize);
        if (List != NULL && !EFI_ERROR(Hii->ExportPackageLists(Hii, Handles[I], &HeaderSize, (EFI_HII_PACKAGE_LIST_HEADER *)List))) {
          CopyBytes(&Header, List, sizeof Header);
          Status = EFI_SUCCESS;
        }
        Free(List);
      }
      if (!EFI_ERROR(Status)) {
        Log("RIG:hii-list ");
        LogGuid(Header.PackageListGuid);
        LogEnd();
      }
    }
  }
  Free(Handles);
  Log("RIG:hii-end");
  LogEnd();
}

// For each line of \RigPaths.txt (ASCII device path texts): "RIG:path-text HEX TEXT", the
// bytes the firmware makes of the line and the text it prints for those bytes; "RIG:path-text
// none" when it makes nothing of the line.
static EFI_STATUS LogDevicePathTexts() {
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText;
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText;
  EFI_STATUS Status = gPlatformBS->LocateProtocol(&EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, NULL, (VOID **)&ToText);
  if (!EFI_ERROR(Status)) {
    Status = gPlatformBS->LocateProtocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, NULL, (VOID **)&FromText);
  }
  UINT8 *Data = NULL;
  UINTN Size = 0;
  if (!EFI_ERROR(Status)) {
    Status = ReadOwnFile(u"\\RigPaths.txt", &Data, &Size);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CHAR16 Line[256];
  for (UINTN Start = 0; Start < Size;) {
    UINTN End = Start;
    while (End < Size && Data[End] != '\n') {
      ++End;
    }
    UINTN N = 0;
    for (UINTN I = Start; I < End && N + 1 < sizeof Line / sizeof Line[0]; ++I) {
      Line[N++] = Data[I];
    }
    Line[N] = 0;
    Start = End + 1;
    EFI_DEVICE_PATH_PROTOCOL *Path = FromText->ConvertTextToDevicePath(Line);
    UINTN PathSize = Path != NULL ? DevicePathSize(Path) : 0;
    CHAR16 *Text = PathSize > 0 ? ToText->ConvertDevicePathToText(Path, FALSE, FALSE) : NULL;
    Log("RIG:path-text ");
    if (PathSize == 0 || Text == NULL) {
      Log("none");
    }
    for (UINTN B = 0; Text != NULL && B < PathSize; ++B) {
      LogHex(((const UINT8 *)Path)[B], 2);
    }
    if (Text != NULL) {
      Log(" ");
      Log16(Text);
    }
    LogEnd();
    Free(Text);
    Free(Path);
  }
  Free(Data);
  return EFI_SUCCESS;
}

static VOID LogLoadOptions() {
  UINT16 *Order;
  UINTN Count;
  Log("RIG:boot-order");
  if (!EFI_ERROR(ReadNumberList(u"BootOrder", &Order, &Count))) {
    for (UINTN I = 0; I < Count; ++I) {
      Log(" ");
      LogHex(Order[I]);
    }
    Free(Order);
  }
  LogEnd();
  PLATFORM_LOAD_OPTION *Options;
  UINTN OptionCount;
  if (!EFI_ERROR(ReadAllLoadOptions(&Options, &OptionCount))) {
    for (UINTN I = 0; I < OptionCount; ++I) {
      Log("RIG:option ");
      LogHex(Options[I].Number);
      Log(" attributes=");
      LogHex(Options[I].Attributes, 8);
      Log(" members=");
      for (UINTN M = 0; M < GroupMemberCount(&Options[I]); ++M) {
        Log(M == 0 ? "" : ",");
        LogHex(GroupMember(&Options[I], M));
      }
      Log(" path=");
      for (UINTN B = 0; B < Options[I].DevicePathSize; ++B) {
        LogHex(((const UINT8 *)Options[I].DevicePath)[B], 2);
      }
      Log(" description=");
      Log16(Options[I].Description);
      LogEnd();
    }
    FreeLoadOptions(Options, OptionCount);
  }
  Log("RIG:options-end");
  LogEnd();
}

// The firmware's Secure Boot state: the SecureBoot and SetupMode variables (UINT8 each).
static VOID LogSecureBootState() {
  Log("RIG:secure-boot");
  const CHAR16 *const Names[] = {u"SecureBoot", u"SetupMode"};
  for (const CHAR16 *Name : Names) {
    UINT8 Value = 0;
    UINTN Size = sizeof Value;
    EFI_STATUS Status = gPlatformRT->GetVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, NULL, &Size, &Value);
    Log(" ");
    Log16(Name);
    Log("=");
    if (EFI_ERROR(Status) || Size != sizeof Value) {
      Log("none");
    } else {
      LogHex(Value, 2);
    }
  }
  LogEnd();
}

// BootNext set to BootCurrent: the next boot with this variable store starts what started this
// one (the shell that runs startup.nsh), whatever order and enabled states this run saves.
static EFI_STATUS BootNextAsNow() {
  UINT16 Current = 0;
  UINTN Size = sizeof Current;
  EFI_STATUS Status = gPlatformRT->GetVariable(u"BootCurrent", &EFI_GLOBAL_VARIABLE_GUID, NULL, &Size, &Current);
  if (!EFI_ERROR(Status)) {
    Status = Size == sizeof Current ? WriteVariable(u"BootNext", &EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, sizeof Current, &Current)
                                    : EFI_NOT_FOUND;
  }
  Log("RIG:boot-next ");
  LogHex(Current);
  Log(" ");
  LogStatus(Status);
  LogEnd();
  return Status;
}

EFI_STATUS RunCommand(const CHAR16 *Line) {
  while (*Line == ' ') {
    ++Line;
  }
  Log("RIG:conout ");
  LogHex((UINTN)gPlatformST->ConOut, 2 * sizeof(UINTN));
  LogEnd();
  Log("RIG:command ");
  Log16(Line);
  LogEnd();
  RIG_PROFILE_MARK('C');
  EFI_STATUS Status = EFI_SUCCESS;
  if (WordIs(Line, "setup-trigger")) {
    Status = InstallOnNewHandle(&SETUP_TRIGGER_PROTOCOL_GUID);
  } else if (WordIs(Line, "refresh-trigger")) {
    Status = InstallOnNewHandle(&REFRESH_TRIGGER_PROTOCOL_GUID);
  } else if (WordIs(Line, "marker")) {
    VOID *Interface = (VOID *)1;
    Status = gPlatformBS->LocateProtocol(&MENU_PACKAGE_LIST_GUID, NULL, &Interface);
    Log(EFI_ERROR(Status) ? "RIG:marker absent" : Interface == NULL ? "RIG:marker present null" : "RIG:marker present non-null");
    LogEnd();
    Status = EFI_SUCCESS;
  } else if (WordIs(Line, "trace-strings")) {
    gRigTraceStrings = WordIs(NextWord(Line), "on");
  } else if (WordIs(Line, "trace-questions")) {
    gRigTraceQuestions = WordIs(NextWord(Line), "on");
  } else if (WordIs(Line, "hii")) {
    LogPackageLists();
  } else if (WordIs(Line, "page-info")) {
    Status = LogSetupPage();
  } else if (WordIs(Line, "page")) {
    Status = ShowSetupPage();
  } else if (WordIs(Line, "options")) {
    LogLoadOptions();
  } else if (WordIs(Line, "apply")) {
    Status = ApplyRecordFile(NextWord(Line));
  } else if (WordIs(Line, "secure-boot")) {
    LogSecureBootState();
  } else if (WordIs(Line, "store-refuses-writes")) {
    gRigStoreRefusesWrites = TRUE;
  } else if (WordIs(Line, "demo")) {
    gRigDemo = TRUE;
  } else if (WordIs(Line, "boot-next-current")) {
    Status = BootNextAsNow();
  } else if (WordIs(Line, "start")) {
    Status = StartOwnFile(NextWord(Line), u"");
  } else if (WordIs(Line, "power-off")) {
    PowerOff();
  } else if (WordIs(Line, "path-texts")) {
    Status = LogDevicePathTexts();
  } else if (WordIs(Line, "user")) {
    const CHAR16 *Kind = NextWord(Line);
    if (WordIs(Kind, "admin")) {
      SetCurrentUser(RigUserAdmin);
    } else if (WordIs(Kind, "normal")) {
      SetCurrentUser(RigUserNormal);
    } else if (WordIs(Kind, "none")) {
      SetCurrentUser(RigUserNone);
    } else {
      Status = EFI_INVALID_PARAMETER;
    }
  } else {
    Status = EFI_UNSUPPORTED;
  }
  RIG_PROFILE_MARK('D');
  Log("RIG:command-done ");
  LogStatus(Status);
  LogEnd();
  return Status;
}

// Gives RunCommand the EFIAPI calling convention that callers of the protocol use.
static EFI_STATUS EFIAPI ControlCommand(const CHAR16 *Line) { return RunCommand(Line); }
static RIG_CONTROL_PROTOCOL mControl = {ControlCommand};

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitPlatformRuntime(ImageHandle, SystemTable);
  Log("RIG:platform-start");
  LogEnd();
  LoadCurrentUser();
  HookPlatformVariables();
  ApplyScenario();
  SwitchSerialToUtf8();
  TraceHii();
  MirrorConsole();
  // Keys typed before now were meant for the shell's countdown; one that came too late for it
  // would reach the first key wait of a run. Drop them.
  (void)gPlatformST->ConIn->Reset(gPlatformST->ConIn, FALSE);
  EFI_HANDLE Handle = ImageHandle;
  EFI_STATUS Status = gPlatformBS->InstallProtocolInterface(&Handle, &BOOT_OPTION_MANAGER_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gRigBootManager);
  if (!EFI_ERROR(Status)) {
    Status = gPlatformBS->InstallProtocolInterface(&Handle, &BROWSER_KEY_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gBrowserKey);
  }
  if (!EFI_ERROR(Status)) {
    Status = gPlatformBS->InstallProtocolInterface(&Handle, &PLATFORM_USER_MANAGER_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &gPlatformUserManager);
  }
  if (!EFI_ERROR(Status)) {
    Status = gPlatformBS->InstallProtocolInterface(&Handle, &RIG_CONTROL_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &mControl);
  }
  if (!EFI_ERROR(Status) && !EFI_ERROR(gPlatformBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnImageLoaded, NULL, &mImageEvent))) {
    (void)gPlatformBS->RegisterProtocolNotify(&EFI_LOADED_IMAGE_PROTOCOL_GUID, mImageEvent, &mImageRegistration);  // only the log needs it
    OnImageLoaded(mImageEvent, NULL);  // the images loaded before the platform
  }
  Log("RIG:platform-ready ");
  LogStatus(Status);
  LogEnd();
  return Status;
}
