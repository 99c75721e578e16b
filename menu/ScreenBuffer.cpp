// The frame rectangle as painted (back) and as the console shows it (front), and the flush that
// writes the difference through the console's cell runs.
#include "menu/ScreenBuffer.h"

#include "menu/Console.h"

namespace {

struct SCREEN_CELL {
  CHAR16 Ch;
  UINT16 Attribute;
};

// A cell of the rectangle as painted (Back) and as the console shows it (Front).
struct SCREEN_PLACE {
  SCREEN_CELL Back;
  SCREEN_CELL Front;
};

// No painted cell has this attribute: a front cell that holds it is unknown.
constexpr UINT16 UnknownAttribute = 0xFF;

// The cells of gBufferedRect, row by row.
constinit SCREEN_PLACE mScreen[ScreenBufferRows][ScreenBufferColumns] = {};
// The console's last column and the index of its bottom-right cell (Columns * Rows - 1); both
// the largest UINTN when its mode is unknown.
constinit UINTN mLastColumn = 0;
constinit UINTN mLastCell = 0;

// One comparison of the whole cell (it has no padding).
BOOLEAN SameCell(const SCREEN_CELL &A, const SCREEN_CELL &B) {
  return __builtin_bit_cast(UINT32, A) == __builtin_bit_cast(UINT32, B);
}

// TRUE beyond the console's mode and on its bottom-right cell (writing that one scrolls).
BOOLEAN BeyondMode(UINTN Column, UINTN Row) {
  return Column > mLastColumn || Row * (mLastColumn + 1) + Column >= mLastCell;
}

// What a serial terminal receives for a cursor move: ESC [ row ; col H, two digits each in the
// frame.
constexpr UINTN CursorMoveBytes = 8;

// Where the unchanged cells after the one just written at Place (in Column) end when writing
// them is cheaper than a cursor move over them, 0 when it is not: they end at a changed cell
// and take fewer bytes than the move. One attribute change among them can pay, to the
// attribute of that changed cell (the move would need that change too); a second never does.
// Out of line: inlined, it costs the image more than the call.
__attribute__((noinline)) UINTN GapEnd(const SCREEN_PLACE *Place, UINTN Column) {
  const UINT16 Written = Place->Back.Attribute;  // the console's after the written cell
  UINT16 Attribute = Written;  // the console's as the gap is written
  UINTN Bytes = 0;
  while (++Column < gBufferedRect.Columns) {
    const SCREEN_CELL Cell = (++Place)->Back;
    if (Cell.Ch == WIDE_CHAR_TAIL) {
      continue;  // it goes out with the first cell
    }
    if (!SameCell(Cell, Place->Front)) {
      return Attribute == Written || Cell.Attribute == Attribute ? Column : 0;
    }
    if (Cell.Attribute != Attribute) {
      if (Attribute != Written) {
        return 0;
      }
      Attribute = Cell.Attribute;
    }
    Bytes += 1 + (Cell.Ch >= 0x80) + (Cell.Ch >= 0x800);  // UTF-8
    if (Bytes >= CursorMoveBytes) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

VOID ForgetScreen(UINTN Columns, UINTN Rows) {
  const SCREEN_RECT &Rect = gBufferedRect;
  if (Rows == 0) {
    Columns = 0;
  }
  mLastColumn = Columns - 1;
  mLastCell = Columns * Rows - 1;
  for (UINTN Row = 0; Row < Rect.Rows; ++Row) {
    for (UINTN Column = 0; Column < Rect.Columns; ++Column) {
      mScreen[Row][Column] = SCREEN_PLACE{{u' ', (UINT16)(EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK)}, {u' ', UnknownAttribute}};
    }
  }
}

BOOLEAN IsBufferedCell(UINTN Column, UINTN Row) {
  return Column - gBufferedRect.Left < gBufferedRect.Columns && Row - gBufferedRect.Top < gBufferedRect.Rows;
}

UINTN PaintCell(UINTN Column, UINTN Row, CHAR16 Ch, UINTN Attribute) {
  Ch = CellChar(Ch);
  const UINTN Width = CellWidth(Ch);
  const UINTN First = Column - gBufferedRect.Left;
  if (Width == 0 || !IsBufferedCell(Column, Row) || First + Width > gBufferedRect.Columns) {
    return Width;
  }
  SCREEN_PLACE *Place = &mScreen[Row - gBufferedRect.Top][First];
  if (Place->Back.Ch == WIDE_CHAR_TAIL) {
    Place[-1].Back.Ch = u' ';  // a row's first cell never holds a second cell
  }
  if (First + Width < gBufferedRect.Columns && Place[Width].Back.Ch == WIDE_CHAR_TAIL) {
    Place[Width].Back.Ch = u' ';
  }
  Place->Back = SCREEN_CELL{Ch, (UINT16)Attribute};
  if (Width == 2) {
    Place[1].Back = SCREEN_CELL{WIDE_CHAR_TAIL, (UINT16)Attribute};
  }
  return Width;
}

VOID FlushScreen(VOID) {
  const SCREEN_RECT &Rect = gBufferedRect;
  for (UINTN Row = 0; Row < Rect.Rows; ++Row) {
    SCREEN_PLACE *Place = mScreen[Row];
    // Cells before this column go out whether they changed or not: a gap cheaper to write than
    // to skip.
    UINTN Through = 0;
    for (UINTN Column = 0; Column < Rect.Columns; ++Column, ++Place) {
      const SCREEN_CELL Cell = Place->Back;
      const BOOLEAN Same = SameCell(Cell, Place->Front);
      Place->Front = Cell;  // what the console shows after the flush (beyond its mode: never read)
      // The second cell of a wide character goes out with the first, and a cell beyond the
      // console's mode not at all.
      if ((Same && Column >= Through) || Cell.Ch == WIDE_CHAR_TAIL || BeyondMode(Rect.Left + Column, Rect.Top + Row)) {
        continue;
      }
      WriteCellAt(Rect.Left + Column, Rect.Top + Row, Cell.Ch, Cell.Attribute);
      Through = GapEnd(Place, Column);
    }
  }
  EndCellRuns();
}
