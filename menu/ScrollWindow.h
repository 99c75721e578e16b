// The scrolling window both panels are: a fixed number of rows showing consecutive items of an
// item source (the boot item table's visible items, or the app item list), a highlighted row,
// moves that scroll one item at a time, and letter jumps. The panels differ only in their item
// source, a table of functions.
#pragma once

#include "uefi/Uefi.h"

struct ITEM_SOURCE {
  INT32 (*First)(VOID);       // the first item, or -1 for none
  INT32 (*Last)(VOID);
  INT32 (*Next)(INT32 Item);  // the item after Item (after none: the first), or -1
  INT32 (*Prev)(INT32 Item);
  BOOLEAN (*IsShown)(INT32 Item);       // TRUE when Item is an item the window can show
  const CHAR16 *(*Name)(INT32 Item);    // the name a letter jump looks at, or NULL
  // Paints Item's row of Width columns from (Column, Row); an item whose row cannot be drawn
  // paints nothing, and the row keeps what it showed.
  VOID (*DrawItem)(INT32 Item, BOOLEAN Highlighted, INT32 Row, INT32 Column, INT32 Width);
};

struct SCROLL_WINDOW {
  const ITEM_SOURCE *Source;
  INT32 Column;     // screen column and row of the first row's left end
  INT32 Row;
  INT32 Width;
  INT32 Rows;
  INT32 *Slots;     // the item shown in each row, -1 for an empty row
  INT32 Selection;  // the highlighted row, or -1
};

// Stores the item source and the geometry and allocates the rows, all empty, nothing
// highlighted. EFI_OUT_OF_RESOURCES when the allocation fails.
[[nodiscard]] EFI_STATUS InitWindow(SCROLL_WINDOW *Window, const ITEM_SOURCE *Source, INT32 Column, INT32 Width, INT32 Row,
                                    INT32 Rows);
VOID FreeWindow(SCROLL_WINDOW *Window);

// The item in Slot, or -1 (also for a slot outside the window).
INT32 GetWindowSlotItem(const SCROLL_WINDOW *Window, INT32 Slot);
// The first slot showing Item, or -1 (always for -1).
INT32 FindWindowSlot(const SCROLL_WINDOW *Window, INT32 Item);
// Fills the rows from Item on (from the next shown item when Item is not shown).
VOID FillWindow(SCROLL_WINDOW *Window, INT32 Item);
// Paints the rows from slot First to slot Last: empty ones as blanks.
VOID DrawWindowRows(const SCROLL_WINDOW *Window, INT32 First, INT32 Last);
// Fills the window from the first item, highlights Slot (or nothing for -1), paints every row.
VOID ShowWindow(SCROLL_WINDOW *Window, INT32 Slot);
// Moves the highlight to Target (-1: no highlight), scrolling one item at a time until Target
// is in the window: in the bottom row when it lies further down, in the top row when further up.
VOID SelectWindowItem(SCROLL_WINDOW *Window, INT32 Target);

// Down (Down TRUE) or Up: FALSE when nothing is highlighted or the highlight is on the last
// (first) item, which has none after (before) it.
BOOLEAN WindowStep(SCROLL_WINDOW *Window, BOOLEAN Down);
// End (Last TRUE) or Home: FALSE when there is no item.
BOOLEAN WindowMoveToEnd(SCROLL_WINDOW *Window, BOOLEAN Last);
// Highlights the item FindWindowItemByLetter finds from the highlighted one, if any.
VOID WindowJumpToLetter(SCROLL_WINDOW *Window, CHAR16 Char);
// The next item after From (an item or -1) whose name begins with Char, A to Z folded to a to z,
// searching to the end and then from the first item; From itself is never the result. -1 when
// none.
INT32 FindWindowItemByLetter(const SCROLL_WINDOW *Window, INT32 From, CHAR16 Char);
