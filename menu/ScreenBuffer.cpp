// The frame rectangle as painted (back) and as the console shows it (front), and the flush that
// writes the difference through the console's cell runs.
#include "menu/ScreenBuffer.h"

#include "menu/Console.h"
#include "menu/MenuFrame.h"

namespace {

constexpr UINTN BufferLeft = (UINTN)MenuLeft - 1;
constexpr UINTN BufferTop = (UINTN)MenuTop - 1;
constexpr UINTN BufferColumns = (UINTN)MenuWidth + 2;
constexpr UINTN BufferRows = (UINTN)MenuRows + 2;

struct SCREEN_CELL {
  CHAR16 Ch;
  UINT8 Attribute;
};

// No painted cell has this attribute: a front cell that holds it is unknown.
constexpr UINT8 UnknownAttribute = 0xFF;

constinit SCREEN_CELL mBack[BufferRows][BufferColumns] = {};
constinit SCREEN_CELL mFront[BufferRows][BufferColumns] = {};
constinit UINTN mColumns = 0;
constinit UINTN mRows = 0;

BOOLEAN SameCell(const SCREEN_CELL &A, const SCREEN_CELL &B) { return A.Ch == B.Ch && A.Attribute == B.Attribute; }

BOOLEAN BeyondMode(UINTN Column, UINTN Row) {
  if (mColumns == 0 || mRows == 0) {
    return FALSE;
  }
  return Column >= mColumns || Row >= mRows || (Column == mColumns - 1 && Row == mRows - 1);
}

}  // namespace

VOID ForgetScreen(UINTN Columns, UINTN Rows) {
  mColumns = Columns;
  mRows = Rows;
  for (UINTN Row = 0; Row < BufferRows; ++Row) {
    for (UINTN Column = 0; Column < BufferColumns; ++Column) {
      mBack[Row][Column] = SCREEN_CELL{u' ', 0x07};
      mFront[Row][Column] = SCREEN_CELL{u' ', UnknownAttribute};
    }
  }
}

BOOLEAN IsBufferedCell(UINTN Column, UINTN Row) {
  return Column - BufferLeft < BufferColumns && Row - BufferTop < BufferRows;
}

UINTN PaintCell(UINTN Column, UINTN Row, CHAR16 Ch, UINTN Attribute) {
  Ch = CellChar(Ch);
  const UINTN Width = CellWidth(Ch);
  if (Width == 0 || !IsBufferedCell(Column, Row) || !IsBufferedCell(Column + Width - 1, Row)) {
    return Width;
  }
  SCREEN_CELL *Line = mBack[Row - BufferTop];
  const UINTN First = Column - BufferLeft;
  const UINTN Last = First + Width - 1;
  if (Line[First].Ch == WIDE_CHAR_TAIL && First > 0) {
    Line[First - 1].Ch = u' ';
  }
  if (Last + 1 < BufferColumns && Line[Last + 1].Ch == WIDE_CHAR_TAIL) {
    Line[Last + 1].Ch = u' ';
  }
  Line[First] = SCREEN_CELL{Ch, (UINT8)Attribute};
  if (Width == 2) {
    Line[Last] = SCREEN_CELL{WIDE_CHAR_TAIL, (UINT8)Attribute};
  }
  return Width;
}

VOID FlushScreen(VOID) {
  for (UINTN Row = 0; Row < BufferRows; ++Row) {
    const SCREEN_CELL *Back = mBack[Row];
    SCREEN_CELL *Front = mFront[Row];
    for (UINTN Column = 0; Column < BufferColumns; ++Column) {
      // The second cell of a wide character goes out with the first, and a cell beyond the
      // console's mode not at all.
      if (SameCell(Back[Column], Front[Column]) || Back[Column].Ch == WIDE_CHAR_TAIL ||
          BeyondMode(BufferLeft + Column, BufferTop + Row)) {
        continue;
      }
      WriteCellAt(BufferLeft + Column, BufferTop + Row, Back[Column].Ch, Back[Column].Attribute);
      Front[Column] = Back[Column];
      if (Column + 1 < BufferColumns && Back[Column + 1].Ch == WIDE_CHAR_TAIL) {
        Front[Column + 1] = Back[Column + 1];
      }
    }
  }
  EndCellRuns();
}
