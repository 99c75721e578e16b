// The launcher: a small application that the firmware's boot manager starts from its Boot####
// option (bound to a key by a Key####). It starts the driver image beside it, BootMenu.efi,
// which finds its resident instance (loaded from Driver####) and shows the pop-up menu; when the
// menu is left, the launcher returns to the firmware so that it boots on. Started from the
// firmware's shell with "install [KEY]" or "uninstall", it installs or removes the product's
// options instead (Install.h).
#include "adapter/HotKey.h"
#include "launcher/Install.h"
#include "launcher/Paths.h"

static EFI_STATUS StartMenu() {
  // Without the resident instance a start would make this one resident: no menu.
  VOID *Marker;
  if (EFI_ERROR(gPlatformBS->LocateProtocol(&MENU_PACKAGE_LIST_GUID, NULL, &Marker))) {
    return EFI_NOT_FOUND;
  }
  UINTN Size;
  EFI_DEVICE_PATH_PROTOCOL *Path = SiblingFilePath(u"BootMenu.efi", FALSE, &Size);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = gPlatformBS->LoadImage(FALSE, gPlatformImage, Path, NULL, 0, &Image);
  Free(Path);
  if (EFI_ERROR(Status)) {
    if (Image != NULL) {
      (void)gPlatformBS->UnloadImage(Image);  // refused by the security policy: nothing of it may run
    }
    return Status;
  }
  // The menu's status: EFI_SUCCESS after Esc. OVMF and AAVMF go on with BootNext and BootOrder
  // after a hot key's option returns, whatever its status (only an option of BootOrder that
  // returns EFI_SUCCESS sends them to their front page); an error status would add a "failed to
  // start" line on their console, so it is kept for a menu that could not start.
  return gPlatformBS->StartImage(Image, NULL, NULL);
}

// The words of the load options, which the shell fills with the command line (the image's own
// name first) and a boot manager with the option's optional data (none for the launcher's).
struct COMMAND {
  const CHAR16 *Words[4];
  UINTN Lengths[4];
  UINTN Count;
};

static VOID SplitLoadOptions(const EFI_LOADED_IMAGE_PROTOCOL *Loaded, COMMAND *Command) {
  Command->Count = 0;
  const CHAR16 *Text = (const CHAR16 *)Loaded->LoadOptions;
  UINTN Chars = Text == NULL ? 0 : Loaded->LoadOptionsSize / sizeof(CHAR16);
  for (UINTN I = 0; I < Chars && Text[I] != 0 && Command->Count < 4;) {
    if (Text[I] == u' ' || Text[I] == u'\t') {
      ++I;
      continue;
    }
    UINTN Start = I;
    while (I < Chars && Text[I] != 0 && Text[I] != u' ' && Text[I] != u'\t') {
      ++I;
    }
    Command->Words[Command->Count] = Text + Start;
    Command->Lengths[Command->Count++] = I - Start;
  }
}

static CHAR16 Upper(CHAR16 Ch) { return Ch >= u'a' && Ch <= u'z' ? (CHAR16)(Ch - u'a' + u'A') : Ch; }

static BOOLEAN WordIs(const COMMAND *Command, UINTN Index, const CHAR16 *Word) {
  if (Index >= Command->Count || Command->Lengths[Index] != StrLen16(Word)) {
    return FALSE;
  }
  for (UINTN I = 0; I < Command->Lengths[Index]; ++I) {
    if (Upper(Command->Words[Index][I]) != Upper(Word[I])) {
      return FALSE;
    }
  }
  return TRUE;
}

// F1 to F12 (any case); SCAN_NULL for anything else.
static UINT16 FunctionKeyScanCode(const COMMAND *Command, UINTN Index) {
  static constexpr const CHAR16 *Names[] = {u"F1", u"F2", u"F3", u"F4", u"F5", u"F6", u"F7", u"F8", u"F9", u"F10", u"F11", u"F12"};
  for (UINT16 Key = 0; Key < 12; ++Key) {
    if (WordIs(Command, Index, Names[Key])) {
      return (UINT16)(SCAN_F1 + Key);
    }
  }
  return SCAN_NULL;
}

// One line on the console, from its pieces (NULL ends them).
static VOID Say(const CHAR16 *A, const CHAR16 *B = NULL, const CHAR16 *C = NULL, const CHAR16 *D = NULL,
                const CHAR16 *E = NULL) {
  const CHAR16 *Pieces[] = {A, B, C, D, E, u"\r\n"};
  for (const CHAR16 *Piece : Pieces) {
    if (Piece != NULL) {
      gPlatformST->ConOut->OutputString(gPlatformST->ConOut, (CHAR16 *)Piece);
    }
  }
}

static EFI_STATUS RunInstaller(const COMMAND *Command, UINTN Verb) {
  if (WordIs(Command, Verb, u"uninstall")) {
    EFI_STATUS Status = UninstallLauncher();
    Say(Status == EFI_NOT_FOUND ? u"BootMenu: nothing to uninstall" : u"BootMenu: uninstalled");
    return Status;
  }
  UINT16 ScanCode = Verb + 1 < Command->Count ? FunctionKeyScanCode(Command, Verb + 1) : SCAN_F12;
  if (ScanCode == SCAN_NULL) {
    Say(u"BootMenu: the key is one of F1 to F12");
    return EFI_INVALID_PARAMETER;
  }
  INSTALLED_OPTIONS Options;
  EFI_STATUS Status = InstallLauncher(ScanCode, &Options);
  if (EFI_ERROR(Status)) {
    CHAR16 Code[16];
    OptionVariableName(u"", (UINT16)Status, Code);  // the status's low 16 bits, in hex
    Say(u"BootMenu: install failed (EFI status code ", Code, u"); nothing is installed");
    return Status;
  }
  // "BootMenu: installed Driver0000 Driver0001 Boot0004 Key0002; F12 during the boot countdown opens the menu"
  CHAR16 Names[4][16];
  OptionVariableName(u"Driver", Options.Driver, Names[0]);
  OptionVariableName(u"Driver", Options.Adapter, Names[1]);
  OptionVariableName(u"Boot", Options.Boot, Names[2]);
  OptionVariableName(u"Key", Options.Key, Names[3]);
  CHAR16 Line[120];
  UINTN Length = 0;
  for (const CHAR16 *Name : Names) {
    Line[Length++] = u' ';
    for (UINTN I = 0; Name[I] != 0; ++I) {
      Line[Length++] = Name[I];
    }
  }
  Line[Length] = 0;
  UINTN Number = ScanCode - SCAN_F1 + 1;
  CHAR16 Key[4] = {u'F', (CHAR16)(Number >= 10 ? u'1' : u'0' + Number), (CHAR16)(Number >= 10 ? u'0' + Number % 10 : 0), 0};
  Say(u"BootMenu: installed", Line, u"; ", Key, u" during the boot countdown opens the menu");
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitPlatformRuntime(ImageHandle, SystemTable);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded;
  if (EFI_ERROR(gPlatformBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID **)&Loaded))) {
    return EFI_UNSUPPORTED;
  }
  COMMAND Command;
  SplitLoadOptions(Loaded, &Command);
  for (UINTN Word = 0; Word < Command.Count; ++Word) {
    if (WordIs(&Command, Word, u"install") || WordIs(&Command, Word, u"uninstall")) {
      return RunInstaller(&Command, Word);
    }
  }
  return StartMenu();
}
