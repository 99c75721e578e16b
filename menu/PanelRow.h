// One row of a panel, painted cell by cell into the screen buffer from its left end: runs of
// blanks, the number field and a name cut and padded to an exact number of screen columns.
// Nothing is painted past the row's width.
#pragma once

#include "menu/MenuLayout.h"
#include "uefi/Uefi.h"

struct PANEL_ROW {
  INT32 Column;  // the next cell to paint
  INT32 Row;
  INT32 End;     // one past the row's last cell
};

// A row's columns around its name: the number field (or as many blanks) before it, the one blank
// that ends the row after it, and in the Boot Menu the marker and its blank between the field
// and the name.
constexpr INT32 NumberFieldColumns = 5;
constexpr INT32 RowEndColumns = 1;
constexpr INT32 MarkerColumns = 2;

constexpr PANEL_ROW StartPanelRow(INT32 Column, INT32 Row, INT32 Width) { return PANEL_ROW{Column, Row, Column + Width}; }

// Count blanks in Attribute.
VOID PutBlanks(PANEL_ROW *Row, INTN Count, UINTN Attribute);
// One character in Attribute.
VOID PutChar(PANEL_ROW *Row, CHAR16 Ch, UINTN Attribute);
// A blank, then Number in Columns columns (a negative count aligns it left) and a dot, cut to three
// characters, in the text attribute, blanks to three columns, and a blank: the NumberFieldColumns
// before a row's name or marker.
VOID PutNumberField(PANEL_ROW *Row, INT32 Number, INT32 Columns);
// Name cut to Columns screen columns (narrow characters one column, others two) and padded with
// blanks, so that exactly Columns columns are painted. A wide character that does not fit leaves
// a blank; the glyph-width markers U+FFF0 and U+FFF1 are dropped. NULL paints blanks only.
VOID PutFittedName(PANEL_ROW *Row, const CHAR16 *Name, INTN Columns, UINTN Attribute);
