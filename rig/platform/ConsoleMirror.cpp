// A lossless record of what is drawn on the console, and a marker for each key wait. The
// platform puts its own Simple Text Output interface in the system table: every call goes to
// the firmware's console and is also written, as UTF-8 text with ANSI cursor and colour
// sequences, to a second debugcon port (0x403), where the runner rebuilds the screen with pyte.
// Images started after the platform (the driver, the firmware's browser) draw through it.
// WaitForEvent on the console's key event writes "RIG:key-wait" to the log first, so the
// runner sends a key only once someone is waiting for it.
#include "rig/platform/Platform.h"

static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *mReal;
static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL mMirror;
static EFI_WAIT_FOR_EVENT mRealWaitForEvent;

static VOID Out(UINT8 Value) { __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"((UINT16)0x403)); }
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

static EFI_STATUS EFIAPI MirrorOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  EFI_STATUS Status = mReal->OutputString(mReal, String);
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
  return Status;
}

static EFI_STATUS EFIAPI MirrorSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  static const UINT8 AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // UEFI colour order to ANSI's
  EFI_STATUS Status = mReal->SetAttribute(mReal, Attribute);
  OutText("\x1b[0m");
  if ((Attribute & 0x08) != 0) {
    OutText("\x1b[1m");
  }
  OutText("\x1b[3");
  Out((UINT8)('0' + AnsiColour[Attribute & 7]));
  OutText("m\x1b[4");
  Out((UINT8)('0' + AnsiColour[(Attribute >> 4) & 7]));
  OutText("m");
  return Status;
}

static EFI_STATUS EFIAPI MirrorSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  EFI_STATUS Status = mReal->SetCursorPosition(mReal, Column, Row);
  if (!EFI_ERROR(Status)) {
    OutText("\x1b[");
    OutNumber(Row + 1);
    OutText(";");
    OutNumber(Column + 1);
    OutText("H");
  }
  return Status;
}

static EFI_STATUS EFIAPI MirrorClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  EFI_STATUS Status = mReal->ClearScreen(mReal);
  OutText("\x1b[2J\x1b[H");
  return Status;
}

static EFI_STATUS EFIAPI MirrorReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended) {
  EFI_STATUS Status = mReal->Reset(mReal, Extended);
  OutText("\x1b[0m\x1b[37m\x1b[40m\x1b[2J\x1b[H");
  return Status;
}

static EFI_STATUS EFIAPI MirrorSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode) {
  EFI_STATUS Status = mReal->SetMode(mReal, Mode);
  OutText("\x1b[2J\x1b[H");
  return Status;
}

static EFI_STATUS EFIAPI MirrorTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) { return mReal->TestString(mReal, String); }
static EFI_STATUS EFIAPI MirrorQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns, UINTN *Rows) {
  return mReal->QueryMode(mReal, Mode, Columns, Rows);
}
static EFI_STATUS EFIAPI MirrorEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) { return mReal->EnableCursor(mReal, Visible); }

static EFI_STATUS EFIAPI LoggedWaitForEvent(UINTN Count, EFI_EVENT *Events, UINTN *Index) {
  for (UINTN I = 0; Events != NULL && I < Count; ++I) {
    if (Events[I] == gRigST->ConIn->WaitForKey) {
      Log("RIG:key-wait");
      LogEnd();
      break;
    }
  }
  return mRealWaitForEvent(Count, Events, Index);
}

VOID MirrorConsole() {
  if (mReal != NULL) {
    return;
  }
  mReal = gRigST->ConOut;
  mMirror.Reset = MirrorReset;
  mMirror.OutputString = MirrorOutputString;
  mMirror.TestString = MirrorTestString;
  mMirror.QueryMode = MirrorQueryMode;
  mMirror.SetMode = MirrorSetMode;
  mMirror.SetAttribute = MirrorSetAttribute;
  mMirror.ClearScreen = MirrorClearScreen;
  mMirror.SetCursorPosition = MirrorSetCursorPosition;
  mMirror.EnableCursor = MirrorEnableCursor;
  mMirror.Mode = mReal->Mode;
  gRigST->ConOut = &mMirror;
  gRigST->Hdr.CRC32 = 0;
  (void)gRigBS->CalculateCrc32(gRigST, gRigST->Hdr.HeaderSize, &gRigST->Hdr.CRC32);  // keeps the table consistent
  mRealWaitForEvent = gRigBS->WaitForEvent;
  gRigBS->WaitForEvent = LoggedWaitForEvent;
  gRigBS->Hdr.CRC32 = 0;
  (void)gRigBS->CalculateCrc32(gRigBS, gRigBS->Hdr.HeaderSize, &gRigBS->Hdr.CRC32);
}
