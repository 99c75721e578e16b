// The pieces of a panel row, painted into the screen buffer.
#include "menu/PanelRow.h"

#include "menu/Console.h"
#include "menu/ScreenBuffer.h"
#include "support/Print.h"

namespace {

// The number and its dot, between the field's two blanks.
constexpr INTN NumberColumns = NumberFieldColumns - 2;

}  // namespace

// A character that would cross End also moves Column to End, so a narrower one after it is dropped
// too instead of landing in the gap: with Column 9 and End 10, a two-column character paints
// nothing and closes the row.
VOID PutChar(PANEL_ROW *Row, CHAR16 Ch, UINTN Attribute) {
  INT32 Width = (INT32)CellWidth(CellChar(Ch));
  if (Row->Column + Width > Row->End) {
    Row->Column = Row->End;
    return;
  }
  Row->Column += (INT32)PaintCell((UINTN)Row->Column, (UINTN)Row->Row, Ch, Attribute);
}

VOID PutBlanks(PANEL_ROW *Row, INTN Count, UINTN Attribute) {
  for (INTN I = 0; I < Count; ++I) {
    PutChar(Row, u' ', Attribute);
  }
}

VOID PutNumberField(PANEL_ROW *Row, INT32 Number, INT32 Columns) {
  CHAR16 Text[16];
  *PutDecimal(Text, Number, Columns) = u'.';
  Text[NumberColumns] = 0;
  PutBlanks(Row, 1, MenuBlankAttribute);
  INTN Width = 0;
  for (const CHAR16 *At = Text; *At != 0; ++At, ++Width) {
    PutChar(Row, *At, MenuTextAttribute);
  }
  PutBlanks(Row, NumberColumns - Width + 1, MenuBlankAttribute);
}

VOID PutFittedName(PANEL_ROW *Row, const CHAR16 *Name, INTN Columns, UINTN Attribute) {
  INTN Left = Columns;
  if (Name != NULL) {
    for (const CHAR16 *At = Name; *At != 0 && Left > 0; ++At) {
      INTN Width = (INTN)CellWidth(CellChar(*At));
      // With Columns 5 and three wide characters, two take 4 and the third finds Left at 1, so one
      // blank ends the field.
      if (Width > Left) {
        break;
      }
      PutChar(Row, *At, Attribute);
      Left -= Width;
    }
  }
  PutBlanks(Row, Left, Attribute);
}
