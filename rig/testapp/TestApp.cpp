// The rig's test application. Started as a load option it says on the console what it is and
// with which load options it was started, writes a marker with them to the rig's log
// channel and returns. Started from the shell as
// "RigTestApp.efi ctl WORDS" it hands WORDS to the reference platform's control protocol.
#include "rig/common/Channel.h"
#include "rig/platform/RigUefi.h"

static VOID Out(const char *Text) {
  for (; *Text != 0; ++Text) {
    RigChannelPut(RigChannelLog, (UINT8)*Text);
  }
}

// The load options as text: printable ASCII of a CHAR16 string, or '?' for anything else.
static VOID OutOptions(const CHAR16 *Text, UINTN Chars) {
  for (UINTN I = 0; I < Chars && Text[I] != 0; ++I) {
    char One[2] = {Text[I] >= 0x20 && Text[I] < 0x7F ? (char)Text[I] : '?', 0};
    Out(One);
  }
}

// The words after " ctl " in the command line, or NULL.
static const CHAR16 *ControlWords(const CHAR16 *Text, UINTN Chars) {
  for (UINTN I = 0; I + 4 < Chars && Text[I] != 0; ++I) {
    if ((I == 0 || Text[I - 1] == ' ') && Text[I] == 'c' && Text[I + 1] == 't' && Text[I + 2] == 'l' && Text[I + 3] == ' ') {
      return Text + I + 4;
    }
  }
  return NULL;
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BS = SystemTable->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = BS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID **)&Loaded);
  const CHAR16 *Options = NULL;
  UINTN Chars = 0;
  if (!EFI_ERROR(Status) && Loaded->LoadOptions != NULL && Loaded->LoadOptionsSize >= 2) {
    Options = (const CHAR16 *)Loaded->LoadOptions;
    Chars = Loaded->LoadOptionsSize / 2;
  }
  const CHAR16 *Words = Options != NULL ? ControlWords(Options, Chars) : NULL;
  if (Words != NULL) {
    RIG_CONTROL_PROTOCOL *Control = NULL;
    Status = BS->LocateProtocol(&RIG_CONTROL_PROTOCOL_GUID, NULL, (VOID **)&Control);
    if (EFI_ERROR(Status)) {
      Out("RIG:ctl no platform\n");
      RigChannelClose();
      return Status;
    }
    // The words are copied NUL-terminated: the command line need not end in a NUL.
    CHAR16 Line[128];
    UINTN N = 0;
    UINTN Left = Chars - (UINTN)(Words - Options);
    for (; N + 1 < sizeof Line / sizeof Line[0] && N < Left && Words[N] != 0; ++N) {
      Line[N] = Words[N];
    }
    Line[N] = 0;
    return Control->Command(Line);
  }
  (void)SystemTable->ConOut->OutputString(SystemTable->ConOut, (CHAR16 *)u"RigTestApp.efi, the rig's test app, runs with load options \"");
  if (Options != NULL) {
    CHAR16 Text[64];
    UINTN N = 0;
    for (; N + 1 < sizeof Text / sizeof Text[0] && N < Chars && Options[N] != 0; ++N) {
      Text[N] = Options[N] >= 0x20 ? Options[N] : u'?';
    }
    Text[N] = 0;
    (void)SystemTable->ConOut->OutputString(SystemTable->ConOut, Text);
  }
  (void)SystemTable->ConOut->OutputString(SystemTable->ConOut, (CHAR16 *)u"\" and returns.\r\n");
  Out("RIG:testapp ran options=");
  if (Options != NULL) {
    OutOptions(Options, Chars);
  }
  Out("\n");
  RigChannelClose();
  return EFI_SUCCESS;
}
