// The launcher: a small application that the firmware's boot manager starts from its Boot####
// option (bound to a key by a Key####). It starts the driver image beside it, BootMenu.efi,
// which finds its resident instance (loaded from Driver####) and shows the pop-up menu; when the
// menu is left, the launcher returns to the firmware so that it boots on. Started from the
// firmware's shell with "install [KEY]" or "uninstall", it installs or removes the product's
// options instead (Install.h).
#include "adapter/HotKey.h"
#include "launcher/Install.h"
#include "launcher/Paths.h"
#include "support/Globals.h"
#include "support/Pool.h"
#include "support/Print.h"
#include "support/String.h"

static EFI_STATUS StartMenu() {
  // Without the resident instance a start would make this one resident: no menu.
  VOID *Marker;
  if (EFI_ERROR(LocateProtocol(&MENU_PACKAGE_LIST_GUID, &Marker))) {
    return EFI_NOT_FOUND;
  }
  UINTN Size;
  EFI_DEVICE_PATH_PROTOCOL *Path = SiblingFilePath(u"BootMenu.efi", FALSE, &Size);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = gBS->LoadImage(FALSE, gImageHandle, Path, NULL, 0, &Image);
  FreePool(Path);
  if (EFI_ERROR(Status)) {
    if (Image != NULL) {
      (void)gBS->UnloadImage(Image);  // refused by the security policy: nothing of it may run
    }
    return Status;
  }
  // The menu's status: EFI_SUCCESS after Esc. OVMF and AAVMF go on with BootNext and BootOrder
  // after a hot key's option returns, whatever its status (only an option of BootOrder that
  // returns EFI_SUCCESS sends them to their front page); an error status would add a "failed to
  // start" line on their console, so it is kept for a menu that could not start.
  return gBS->StartImage(Image, NULL, NULL);
}

// The words of the load options, which the shell fills with the command line (the image's own
// name first) and a boot manager with the option's optional data (none for the launcher's).
struct COMMAND {
  const CHAR16 *Words[4];
  UINTN Lengths[4];
  UINTN Count;
};

static VOID SplitLoadOptions(COMMAND *Command) {
  Command->Count = 0;
  const CHAR16 *Text = (const CHAR16 *)gLoadedImage->LoadOptions;
  UINTN Chars = Text == NULL ? 0 : gLoadedImage->LoadOptionsSize / sizeof(CHAR16);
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

static BOOLEAN WordIs(const COMMAND *Command, UINTN Index, const CHAR16 *Word) {
  if (Index >= Command->Count || Command->Lengths[Index] != StrLen(Word)) {
    return FALSE;
  }
  for (UINTN I = 0; I < Command->Lengths[Index]; ++I) {
    if (CharToUpper(Command->Words[Index][I]) != CharToUpper(Word[I])) {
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

static VOID Say(const CHAR16 *Format, ...) {
  CHAR16 Line[160];
  va_list Arguments;
  va_start(Arguments, Format);
  UnicodeVSPrint(Line, sizeof(Line), Format, Arguments);
  va_end(Arguments);
  gST->ConOut->OutputString(gST->ConOut, Line);
}

static EFI_STATUS RunInstaller(const COMMAND *Command, UINTN Verb) {
  if (WordIs(Command, Verb, u"uninstall")) {
    EFI_STATUS Status = UninstallLauncher();
    Say(Status == EFI_NOT_FOUND ? u"BootMenu: nothing to uninstall\r\n" : u"BootMenu: uninstalled\r\n");
    return Status;
  }
  UINT16 ScanCode = Verb + 1 < Command->Count ? FunctionKeyScanCode(Command, Verb + 1) : SCAN_F12;
  if (ScanCode == SCAN_NULL) {
    Say(u"BootMenu: the key is one of F1 to F12\r\n");
    return EFI_INVALID_PARAMETER;
  }
  INSTALLED_OPTIONS Options;
  EFI_STATUS Status = InstallLauncher(ScanCode, &Options);
  if (EFI_ERROR(Status)) {
    Say(u"BootMenu: install failed, status %lx; nothing is installed\r\n", (UINTN)Status);
    return Status;
  }
  CHAR16 Driver[16], Adapter[16], Boot[16], Key[16];
  OptionVariableName(u"Driver", Options.Driver, Driver);
  OptionVariableName(u"Driver", Options.Adapter, Adapter);
  OptionVariableName(u"Boot", Options.Boot, Boot);
  OptionVariableName(u"Key", Options.Key, Key);
  Say(u"BootMenu: installed %s %s %s %s; F%d during the boot countdown opens the menu\r\n", Driver, Adapter, Boot, Key,
      (int)(ScanCode - SCAN_F1 + 1));
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  gConOut = SystemTable->ConOut;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID **)&gLoadedImage))) {
    return EFI_UNSUPPORTED;
  }
  COMMAND Command;
  SplitLoadOptions(&Command);
  for (UINTN Word = 0; Word < Command.Count; ++Word) {
    if (WordIs(&Command, Word, u"install") || WordIs(&Command, Word, u"uninstall")) {
      return RunInstaller(&Command, Word);
    }
  }
  return StartMenu();
}
