// Text console primitives over gST->ConOut (colour, cursor, characters, strings, filled blocks,
// clearing, cells written as runs) and the display-width rules: narrow characters take one
// column, all others two.
#pragma once

#include "uefi/Uefi.h"

EFI_STATUS SetTextAttribute(UINTN Attribute);
EFI_STATUS SetCursor(UINTN Column, UINTN Row);
// A NULL String prints nothing.
VOID PrintString(const CHAR16 *String);
// Clears the screen in the background colour of Attribute (bits 4-7, also used as foreground) and
// restores the console's attribute. Always EFI_SUCCESS.
EFI_STATUS ClearWholeScreen(UINTN Attribute);

// Writes one cell at (Column, Row) in Attribute, as part of a run: cells that follow each other
// along a row go out as one string after one cursor move, and the attribute is set only where it
// changes. Ch is written as given (a wide character covers two cells). EndCellRuns sends what
// is held back; call it before any other console output.
VOID WriteCellAt(UINTN Column, UINTN Row, CHAR16 Ch, UINTN Attribute);
VOID EndCellRuns(VOID);

BOOLEAN IsNarrowChar(CHAR16 Ch);
// Cells Ch takes on the console: none for the glyph-width markers U+FFF0 and U+FFF1, one for a
// narrow character, two for any other.
UINTN CellWidth(CHAR16 Ch);
// Columns of String; the glyph-width markers U+FFF0 and U+FFF1 add nothing.
UINTN DisplayWidth(const CHAR16 *String);
// Cuts String in place from its end until it fits MaxWidth columns; returns the width left.
UINTN TruncateToWidth(CHAR16 *String, UINTN MaxWidth);
// Hands out the next line of Text, at most Width columns, broken between words where possible.
// Start with *Offset = 0; each call with a non-zero result (the line's length in characters)
// stores a new pool buffer in *Line that the caller releases. 0: no line left (or pool exhausted).
UINTN NextWrappedLine(const CHAR16 *Text, UINT16 Width, UINTN *Offset, CHAR16 **Line);
