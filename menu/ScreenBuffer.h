// A picture of one rectangle of the screen (the menu's frame and the panel area inside it).
// Drawing paints cells here; FlushScreen writes to the console only the cells that differ from what it
// shows, as runs, and between two runs of a row the unchanged cells where that costs a serial
// terminal fewer bytes than the cursor move over them. A key that repaints a row with what it
// already shows writes nothing.
#pragma once

#include "uefi/Uefi.h"

// The second cell of a wide character.
constexpr CHAR16 WIDE_CHAR_TAIL = 0;

// The character a cell shows for Ch: a control character, which would move the cursor, shows as
// a blank.
constexpr CHAR16 CellChar(CHAR16 Ch) { return Ch < 0x20 ? u' ' : Ch; }

// A rectangle of the screen: its first column and row, and its size in cells.
struct SCREEN_RECT {
  UINTN Left;
  UINTN Top;
  UINTN Columns;
  UINTN Rows;
};
// The largest rectangle the buffer holds.
constexpr UINTN ScreenBufferColumns = 64;
constexpr UINTN ScreenBufferRows = 16;
// The rectangle the buffer holds, at most ScreenBufferColumns x ScreenBufferRows: defined by the
// image's one user of the buffer (the menu frame), a constant the build folds into the buffer's
// code.
extern const SCREEN_RECT gBufferedRect;

// The console's contents are unknown (it was reset or cleared): the next flush writes every cell
// of the rectangle. Columns and Rows are the console's mode, 0 when it could not be queried
// (nothing is then left out for lying beyond it).
VOID ForgetScreen(UINTN Columns, UINTN Rows);
// TRUE for a cell of the rectangle.
BOOLEAN IsBufferedCell(UINTN Column, UINTN Row);
// Paints CellChar(Ch) in Attribute at (Column, Row) as the console would put it there: a wide
// character takes this cell and the next, and a character that covers half of a wide one leaves
// a blank in its other half. Returns the cells Ch takes (CellWidth), painted or not: nothing is
// painted outside the rectangle, nor a wide character whose second cell would lie outside it,
// nor a glyph-width marker.
UINTN PaintCell(UINTN Column, UINTN Row, CHAR16 Ch, UINTN Attribute);
// Writes the cells that changed since the last flush (or every cell after ForgetScreen), and
// the unchanged ones between them that are cheaper to write than to skip, except those beyond
// the console's mode and its bottom-right cell (writing that one scrolls).
VOID FlushScreen(VOID);
