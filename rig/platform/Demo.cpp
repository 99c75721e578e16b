// What a person at ./run sees around a boot from the menu: the option being booted, how the
// boot ended, and a pause (a key, or five seconds) before the menu comes back. Only after the
// "demo" control word: the tests' boots stay silent and do not wait.
#include "rig/platform/Platform.h"

BOOLEAN gRigDemo = FALSE;

static VOID Say(const CHAR16 *Text) {
  (void)gPlatformST->ConOut->OutputString(gPlatformST->ConOut, (CHAR16 *)Text);  // nothing to do when the console fails
}

static VOID SayOption(UINT16 Number) {
  static const CHAR16 Digits[] = u"0123456789ABCDEF";
  CHAR16 Name[] = u"Boot0000";
  for (int I = 0; I < 4; ++I) {
    Name[4 + I] = Digits[(Number >> (12 - 4 * I)) & 15];
  }
  Say(Name);
  PLATFORM_LOAD_OPTION Option;
  if (!EFI_ERROR(ReadLoadOption(Number, &Option))) {
    Say(u" \"");
    Say(Option.Description);
    Say(u"\"");
    FreeLoadOption(&Option);
  }
}

VOID DemoBootStarting(UINT16 Number) {
  if (!gRigDemo) {
    return;
  }
  Say(u"The platform boots ");
  SayOption(Number);
  Say(u"\r\n");
}

VOID DemoBootEnded(UINT16 Number, EFI_STATUS Status) {
  if (!gRigDemo) {
    return;
  }
  struct Named {
    EFI_STATUS Status;
    const CHAR16 *Name;
  };
  static const Named Names[] = {{EFI_SUCCESS, u"EFI_SUCCESS"}, {EFI_NOT_FOUND, u"EFI_NOT_FOUND"}, {EFI_LOAD_ERROR, u"EFI_LOAD_ERROR"},
                                {EFI_INVALID_PARAMETER, u"EFI_INVALID_PARAMETER"}, {EFI_SECURITY_VIOLATION, u"EFI_SECURITY_VIOLATION"},
                                {EFI_ABORTED, u"EFI_ABORTED"}};
  Say(u"\r\n");
  SayOption(Number);
  Say(u" ended: ");
  const CHAR16 *Name = u"an error";
  for (const Named &Entry : Names) {
    Name = Entry.Status == Status ? Entry.Name : Name;
  }
  Say(Name);
  Say(u".\r\nThe menu comes back in 5 seconds, or at a key.");
  EFI_EVENT Events[2] = {gPlatformST->ConIn->WaitForKey, NULL};
  if (!EFI_ERROR(gPlatformBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, NULL, NULL, &Events[1]))) {
    UINTN Index = 0;
    if (!EFI_ERROR(gPlatformBS->SetTimer(Events[1], TimerRelative, 5 * 10000000ULL)) && !EFI_ERROR(gPlatformBS->WaitForEvent(2, Events, &Index)) &&
        Index == 0) {
      EFI_INPUT_KEY Key;
      (void)gPlatformST->ConIn->ReadKeyStroke(gPlatformST->ConIn, &Key);  // the key only ends the pause
    }
    (void)gPlatformBS->CloseEvent(Events[1]);
  }
}
