// Console text primitives, cell runs and display-width rules. Console statuses are ignored by
// the callers: a failing console simply shows less.
#include "menu/Console.h"

#include "support/Globals.h"
#include "support/Pool.h"
#include "support/String.h"

namespace {

struct CHAR_RANGE {
  CHAR16 First;
  CHAR16 Last;
};

// Code points that take one column; everything else takes two.
constexpr CHAR_RANGE mNarrowRanges[] = {
    {0x0000, 0x024F},  // Basic Latin to Latin Extended-B
    {0x2190, 0x21FF},  // Arrows
    {0x2500, 0x259F},  // Box Drawing, Block Elements
    {0x25A0, 0x25FF},  // Geometric Shapes
    {0x2C60, 0x2C7F},  // Latin Extended-C
    {0xA720, 0xA7FF},  // Latin Extended-D
};

constexpr CHAR16 WIDTH_MARKER_NARROW = 0xFFF0;
constexpr CHAR16 WIDTH_MARKER_WIDE = 0xFFF1;

constexpr bool IsLineBreak(CHAR16 Ch) { return Ch == CHAR_CARRIAGE_RETURN || Ch == CHAR_LINEFEED; }

// Width of one character when it is cut off a line (the width markers count two here).
UINTN CutWidth(CHAR16 Ch) { return IsNarrowChar(Ch) ? 1 : 2; }

// Skips one line break at Text[Index]: CR LF, CR or LF.
UINTN SkipLineBreak(const CHAR16 *Text, UINTN Index) {
  if (Text[Index] == CHAR_CARRIAGE_RETURN) {
    ++Index;
    if (Text[Index] == CHAR_LINEFEED) {
      ++Index;
    }
  } else if (Text[Index] == CHAR_LINEFEED) {
    ++Index;
  }
  return Index;
}

// The run WriteCellAt is building: where its next cell goes, and its characters not yet sent.
struct CELL_RUN {
  BOOLEAN Open;
  UINTN Column;
  UINTN Row;
  UINTN Length;
  CHAR16 Text[64 + 1];
};
constinit CELL_RUN mRun = {};

VOID SendRunText(VOID) {
  if (mRun.Length != 0) {
    mRun.Text[mRun.Length] = 0;
    PrintString(mRun.Text);
    mRun.Length = 0;
  }
}

}  // namespace

// Out of line: inlined copies cost more than the calls.
__attribute__((noinline)) EFI_STATUS SetTextAttribute(UINTN Attribute) {
  return gST->ConOut->SetAttribute(gST->ConOut, Attribute);
}

EFI_STATUS SetCursor(UINTN Column, UINTN Row) { return gST->ConOut->SetCursorPosition(gST->ConOut, Column, Row); }

VOID PrintString(const CHAR16 *String) {
  if (String != NULL) {
    (void)gST->ConOut->OutputString(gST->ConOut, (CHAR16 *)String);
  }
}

VOID WriteCellAt(UINTN Column, UINTN Row, CHAR16 Ch, UINTN Attribute) {
  const BOOLEAN Moves = !mRun.Open || Column != mRun.Column || Row != mRun.Row;
  const BOOLEAN Recolours = (UINTN)gST->ConOut->Mode->Attribute != Attribute;
  if (Moves || Recolours || mRun.Length == sizeof mRun.Text / sizeof mRun.Text[0] - 1) {
    SendRunText();
  }
  if (Moves) {
    mRun.Open = !EFI_ERROR(SetCursor(Column, Row));
    if (!mRun.Open) {
      return;  // a cell the console does not have: written nowhere else instead
    }
    mRun.Column = Column;
    mRun.Row = Row;
  }
  if (Recolours) {
    (void)SetTextAttribute(Attribute);
  }
  mRun.Text[mRun.Length++] = Ch;
  mRun.Column += CellWidth(Ch);
}

VOID EndCellRuns(VOID) {
  SendRunText();
  mRun.Open = FALSE;
}

EFI_STATUS ClearWholeScreen(UINTN Attribute) {
  UINTN Saved = (UINTN)gST->ConOut->Mode->Attribute;
  UINTN Background = (Attribute >> 4) & 0x0F;
  (void)SetTextAttribute(Background | (Background << 8));
  (void)gST->ConOut->ClearScreen(gST->ConOut);
  (void)SetTextAttribute(Saved);
  return EFI_SUCCESS;
}

BOOLEAN IsNarrowChar(CHAR16 Ch) {
  for (const CHAR_RANGE &Range : mNarrowRanges) {
    if (Ch >= Range.First && Ch <= Range.Last) {
      return TRUE;
    }
  }
  return FALSE;
}

UINTN CellWidth(CHAR16 Ch) {
  if (Ch == WIDTH_MARKER_NARROW || Ch == WIDTH_MARKER_WIDE) {
    return 0;
  }
  return IsNarrowChar(Ch) ? 1 : 2;
}

UINTN DisplayWidth(const CHAR16 *String) {
  UINTN Width = 0;
  for (; *String != 0; ++String) {
    Width += CellWidth(*String);
  }
  return Width;
}

UINTN TruncateToWidth(CHAR16 *String, UINTN MaxWidth) {
  UINTN Width = DisplayWidth(String);
  UINTN Length = StrLen(String);
  while (Width > MaxWidth && Length > 0) {
    --Length;
    UINTN Cut = CutWidth(String[Length]);
    String[Length] = 0;
    Width = Width > Cut ? Width - Cut : 0;
  }
  return Width;
}

// Line breaks, which the texts of this system do not contain, are handled like this: a line ends
// before its first CR or LF; after a line narrower than Width one CR, CR LF or bare LF is consumed;
// line breaks met at the start of a line (after a line that filled the width, or empty lines) are
// all skipped, so empty lines collapse and no visible character is lost.
UINTN NextWrappedLine(const CHAR16 *Text, UINT16 Width, UINTN *Offset, CHAR16 **Line) {
  if (Text == NULL || Offset == NULL || Line == NULL || Width == 0 || Text[0] == 0) {
    return 0;
  }
  UINTN Start = *Offset;
  while (IsLineBreak(Text[Start])) {
    Start = SkipLineBreak(Text, Start);
  }
  CHAR16 *Buffer = (CHAR16 *)AllocateZeroedBootServicesPool(((UINTN)Width + 1) * sizeof(CHAR16));
  if (Buffer == NULL) {
    return 0;
  }
  UINTN Copied = 0;
  while (Copied < Width && Text[Start + Copied] != 0 && !IsLineBreak(Text[Start + Copied])) {
    Buffer[Copied] = Text[Start + Copied];
    ++Copied;
  }

  UINTN LineWidth = TruncateToWidth(Buffer, Width);
  UINTN Length = StrLen(Buffer);
  UINTN Next = Start + Length;

  // A line that fills the width and would split a word: break after the last blank or wide
  // character instead (the end of the text counts as a narrow character).
  if (LineWidth == Width && Length > 0 && IsNarrowChar(Text[Next - 1]) && IsNarrowChar(Text[Next])) {
    for (UINTN I = Length >= 2 ? Length - 2 : 0; I >= 1; --I) {
      if (Buffer[I] == u' ' || !IsNarrowChar(Buffer[I])) {
        Buffer[I + 1] = 0;
        Length = I + 1;
        Next = Start + Length;
        break;
      }
    }
  }
  if (LineWidth < Width) {
    Next = SkipLineBreak(Text, Next);
  }

  if (Length == 0) {
    FreePool(Buffer);
    *Offset = Next;
    return 0;
  }
  *Offset = Next;
  *Line = Buffer;
  return Length;
}
