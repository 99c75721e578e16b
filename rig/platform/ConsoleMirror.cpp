// A lossless record of what is drawn on the console, and a marker for each key wait. The
// platform puts its own functions into the console's Simple Text Output interface (the one in
// the system table when it starts; the shell restores the table's pointers after each command,
// so the interface itself is changed): every call goes to the firmware's function and is also
// written, as UTF-8 text with ANSI cursor and colour sequences, to the rig's console channel
// (a second debugcon port, 0x403, on x86), where the runner rebuilds the screen with pyte. Each
// call hands its record to the runner before it returns.
// WaitForEvent on the console's key event writes "RIG:key-wait" to the log first, so the
// runner sends a key only once someone is waiting for it.
#include "rig/platform/Platform.h"

static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL mRealCopy;  // the firmware's functions
static BOOLEAN mMirrored;
static EFI_WAIT_FOR_EVENT mRealWaitForEvent;

static VOID Out(UINT8 Value) { RigChannelPut(RigChannelConsole, Value); }
static EFI_STATUS Recorded(EFI_STATUS Status) {
  RigChannelFlush(RigChannelConsole);
  return Status;
}
static VOID OutText(const char *Text) {
  for (; *Text != 0; ++Text) {
    Out((UINT8)*Text);
  }
}
static VOID OutNumber(UINTN Value) {
  char Digits[12];
  int N = 0;
  do {
    Digits[N++] = (char)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0 && N < 11);
  while (N > 0) {
    Out((UINT8)Digits[--N]);
  }
}

// A console call that failed: "RIG:conout-error NAME STATUS". The runner treats these as a broken
// screen record (the splitter reports a device's failure, e.g. a serial write that timed out, while
// the graphics console did the call, and a cursor move missing from the record misplaces what
// follows). A position outside the mode (EFI_UNSUPPORTED, the firmware's browser asks for some) moves
// nothing anywhere and is not logged.
static VOID LogFailure(const char *Name, EFI_STATUS Status) {
  if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
    Log("RIG:conout-error ");
    Log(Name);
    Log(" ");
    LogStatus(Status);
    LogEnd();
  }
}

static EFI_STATUS EFIAPI MirrorOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  EFI_STATUS Status = mRealCopy.OutputString(This, String);
  LogFailure("OutputString", Status);
  for (UINTN I = 0; String != NULL && String[I] != 0; ++I) {
    UINT32 C = String[I];
    if (C < 0x80) {
      Out((UINT8)C);
    } else if (C < 0x800) {
      Out((UINT8)(0xC0 | (C >> 6)));
      Out((UINT8)(0x80 | (C & 0x3F)));
    } else {
      Out((UINT8)(0xE0 | (C >> 12)));
      Out((UINT8)(0x80 | ((C >> 6) & 0x3F)));
      Out((UINT8)(0x80 | (C & 0x3F)));
    }
  }
  return Recorded(Status);
}

static EFI_STATUS EFIAPI MirrorSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  static const UINT8 AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // UEFI colour order to ANSI's
  EFI_STATUS Status = mRealCopy.SetAttribute(This, Attribute);
  LogFailure("SetAttribute", Status);
  OutText("\x1b[0m");
  if ((Attribute & 0x08) != 0) {
    OutText("\x1b[1m");
  }
  OutText("\x1b[3");
  Out((UINT8)('0' + AnsiColour[Attribute & 7]));
  OutText("m\x1b[4");
  Out((UINT8)('0' + AnsiColour[(Attribute >> 4) & 7]));
  OutText("m");
  return Recorded(Status);
}

static EFI_STATUS EFIAPI MirrorSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  EFI_STATUS Status = mRealCopy.SetCursorPosition(This, Column, Row);
  LogFailure("SetCursorPosition", Status);
  if (!EFI_ERROR(Status)) {
    OutText("\x1b[");
    OutNumber(Row + 1);
    OutText(";");
    OutNumber(Column + 1);
    OutText("H");
  }
  return Recorded(Status);
}

static EFI_STATUS EFIAPI MirrorClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  EFI_STATUS Status = mRealCopy.ClearScreen(This);
  OutText("\x1b[2J\x1b[H");
  return Recorded(Status);
}

static EFI_STATUS EFIAPI MirrorReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended) {
  EFI_STATUS Status = mRealCopy.Reset(This, Extended);
  OutText("\x1b[0m\x1b[37m\x1b[40m\x1b[2J\x1b[H");
  return Recorded(Status);
}

static EFI_STATUS EFIAPI MirrorSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode) {
  EFI_STATUS Status = mRealCopy.SetMode(This, Mode);
  OutText("\x1b[2J\x1b[H");
  return Recorded(Status);
}

static EFI_STATUS EFIAPI MirrorTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) { return mRealCopy.TestString(This, String); }
static EFI_STATUS EFIAPI MirrorQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns, UINTN *Rows) {
  return mRealCopy.QueryMode(This, Mode, Columns, Rows);
}
static EFI_STATUS EFIAPI MirrorEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) { return mRealCopy.EnableCursor(This, Visible); }

static EFI_STATUS EFIAPI LoggedWaitForEvent(UINTN Count, EFI_EVENT *Events, UINTN *Index) {
  // A wait that a key of the platform's own ends at once is no wait for a person.
  BOOLEAN KeyWait = FALSE;
  for (UINTN I = 0; Events != NULL && I < Count && !BrowserKeysQueued() && !KeyWait; ++I) {
    KeyWait = Events[I] == gPlatformST->ConIn->WaitForKey;
  }
  if (!KeyWait) {
    return mRealWaitForEvent(Count, Events, Index);
  }
  Log("RIG:key-wait");
  LogEnd();
  RIG_PROFILE_MARK('W');  // the profile leaves the wait out: it is a person's time
  EFI_STATUS Status = mRealWaitForEvent(Count, Events, Index);
  RIG_PROFILE_MARK('K');
  return Status;
}

VOID MirrorConsole() {
  if (mMirrored) {
    return;
  }
  mMirrored = TRUE;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = gPlatformST->ConOut;
  Log("RIG:mirror conout=");
  LogHex((UINTN)Console, 2 * sizeof(UINTN));
  Log(" handle-conout=");
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *OnHandle = NULL;
  (void)gPlatformBS->HandleProtocol(gPlatformST->ConsoleOutHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, (VOID **)&OnHandle);
  LogHex((UINTN)OnHandle, 2 * sizeof(UINTN));
  LogEnd();
  mRealCopy = *Console;
  Console->Reset = MirrorReset;
  Console->OutputString = MirrorOutputString;
  Console->TestString = MirrorTestString;
  Console->QueryMode = MirrorQueryMode;
  Console->SetMode = MirrorSetMode;
  Console->SetAttribute = MirrorSetAttribute;
  Console->ClearScreen = MirrorClearScreen;
  Console->SetCursorPosition = MirrorSetCursorPosition;
  Console->EnableCursor = MirrorEnableCursor;
  mRealWaitForEvent = gPlatformBS->WaitForEvent;
  gPlatformBS->WaitForEvent = LoggedWaitForEvent;
  gPlatformBS->Hdr.CRC32 = 0;
  (void)gPlatformBS->CalculateCrc32(gPlatformBS, gPlatformBS->Hdr.HeaderSize, &gPlatformBS->Hdr.CRC32);
}
