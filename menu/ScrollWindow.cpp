// The scrolling window over an item source. Rows are painted into the screen buffer; the menu
// flushes it after each key, so a row painted twice within one key costs nothing extra.
#include "menu/ScrollWindow.h"

#include "menu/PanelRow.h"
#include "support/Pool.h"
#include "support/String.h"

namespace {

VOID DrawSlot(const SCROLL_WINDOW *Window, INT32 Slot) {
  INT32 Item = GetWindowSlotItem(Window, Slot);
  if (Item == -1) {
    PANEL_ROW Row = StartPanelRow(Window->Column, Window->Row + Slot, Window->Width);
    PutBlanks(&Row, Window->Width, MenuBlankAttribute);
  } else {
    Window->Source->DrawItem(Item, Slot == Window->Selection, Window->Row + Slot, Window->Column, Window->Width);
  }
}

}  // namespace

EFI_STATUS InitWindow(SCROLL_WINDOW *Window, const ITEM_SOURCE *Source, INT32 Column, INT32 Width, INT32 Row,
                      INT32 Rows) {
  Window->Source = Source;
  Window->Column = Column;
  Window->Width = Width;
  Window->Row = Row;
  Window->Rows = Rows;
  Window->Selection = -1;
  // At least one entry is requested, so a window of zero rows does not ask for an empty block.
  Window->Slots = (INT32 *)AllocatePool((UINTN)(Rows > 0 ? Rows : 1) * sizeof(INT32));
  if (Window->Slots == NULL) {
    // With no rows, the lookups and fill loops never touch the missing array.
    Window->Rows = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  for (INT32 Slot = 0; Slot < Rows; ++Slot) {
    Window->Slots[Slot] = -1;
  }
  return EFI_SUCCESS;
}

VOID FreeWindow(SCROLL_WINDOW *Window) {
  FreePool(Window->Slots);
  Window->Slots = NULL;
  Window->Rows = 0;
  Window->Selection = -1;
}

// Out of line: inlined copies cost more than the calls.
__attribute__((noinline)) INT32 GetWindowSlotItem(const SCROLL_WINDOW *Window, INT32 Slot) {
  if (Slot < 0 || Slot >= Window->Rows || Window->Slots == NULL) {
    return -1;
  }
  return Window->Slots[Slot];
}

INT32 FindWindowSlot(const SCROLL_WINDOW *Window, INT32 Item) {
  // -1 also marks empty rows, so searching for it would find one of those.
  if (Item == -1) {
    return -1;
  }
  for (INT32 Slot = 0; Slot < Window->Rows; ++Slot) {
    if (Window->Slots[Slot] == Item) {
      return Slot;
    }
  }
  return -1;
}

VOID FillWindow(SCROLL_WINDOW *Window, INT32 Item) {
  const ITEM_SOURCE *Source = Window->Source;
  INT32 Current = Source->IsShown(Item) ? Item : Source->Next(Item);
  for (INT32 Slot = 0; Slot < Window->Rows; ++Slot) {
    // Once the source runs out, Current stays -1 and the remaining rows become empty. Next is not
    // called with -1, which would give the first item again and wrap the list around.
    Window->Slots[Slot] = Current;
    if (Current != -1) {
      Current = Source->Next(Current);
    }
  }
}

VOID DrawWindowRows(const SCROLL_WINDOW *Window, INT32 First, INT32 Last) {
  for (INT32 Slot = First; Slot <= Last; ++Slot) {
    DrawSlot(Window, Slot);
  }
}

VOID ShowWindow(SCROLL_WINDOW *Window, INT32 Slot) {
  if (Window->Slots == NULL) {
    return;
  }
  FillWindow(Window, Window->Source->First());
  Window->Selection = Slot;
  DrawWindowRows(Window, 0, Window->Rows - 1);
}

VOID SelectWindowItem(SCROLL_WINDOW *Window, INT32 Target) {
  const ITEM_SOURCE *Source = Window->Source;
  INT32 Current = GetWindowSlotItem(Window, Window->Selection);
  if (Target == Current) {
    return;
  }
  INT32 CurrentSlot = FindWindowSlot(Window, Current);
  if (CurrentSlot != -1) {
    // Selection is cleared first so that the old row is repainted without the highlight.
    Window->Selection = -1;
    DrawSlot(Window, CurrentSlot);
  }
  if (Target == -1) {
    Window->Selection = -1;
    return;
  }
  INT32 TargetSlot = FindWindowSlot(Window, Target);
  if (TargetSlot != -1) {
    Window->Selection = TargetSlot;
    DrawSlot(Window, TargetSlot);
    return;
  }
  INT32 Top = GetWindowSlotItem(Window, 0);
  // Comparing item numbers gives the direction, which relies on the source numbering its items in
  // rising order. With nothing highlighted Current is -1, so a target from 0 up counts as down.
  BOOLEAN Down = Target > Current;
  // Each pass moves the top row by one item and refills the window. With three rows showing 4, 5,
  // 6 and consecutive items, target 8 gives tops 5 and 6 and ends in the bottom row; target 2
  // gives tops 3 and 2 and ends in the top row.
  while (FindWindowSlot(Window, Target) == -1) {
    INT32 Next = Down ? Source->Next(Top) : Source->Prev(Top);
    if (Next == -1) {
      // Target cannot be reached by scrolling (it is not shown): start the window at it.
      FillWindow(Window, Target);
      break;
    }
    Top = Next;
    FillWindow(Window, Top);
  }
  // If Target is not shown, the window was filled from the next shown item and this lookup gives
  // -1, so no row is highlighted.
  Window->Selection = FindWindowSlot(Window, Target);
  DrawWindowRows(Window, 0, Window->Rows - 1);
}

BOOLEAN WindowStep(SCROLL_WINDOW *Window, BOOLEAN Down) {
  const ITEM_SOURCE *Source = Window->Source;
  INT32 Current = GetWindowSlotItem(Window, Window->Selection);
  // The end is checked before stepping because Next or Prev would return -1 there, and
  // SelectWindowItem would take that as a request to remove the highlight.
  if (Window->Selection == -1 || Current == (Down ? Source->Last() : Source->First())) {
    return FALSE;
  }
  SelectWindowItem(Window, Down ? Source->Next(Current) : Source->Prev(Current));
  return TRUE;
}

BOOLEAN WindowMoveToEnd(SCROLL_WINDOW *Window, BOOLEAN Last) {
  INT32 Target = Last ? Window->Source->Last() : Window->Source->First();
  if (Target == -1) {
    return FALSE;
  }
  SelectWindowItem(Window, Target);
  return TRUE;
}

INT32 FindWindowItemByLetter(const SCROLL_WINDOW *Window, INT32 From, CHAR16 Char) {
  const ITEM_SOURCE *Source = Window->Source;
  CHAR16 Key = AsciiToLower(Char);
  auto Matches = [Source, Key](INT32 Item) {
    const CHAR16 *Name = Source->Name(Item);
    return AsciiToLower(Name != NULL ? Name[0] : 0) == Key;
  };
  for (INT32 Item = Source->Next(From); Item != -1; Item = Source->Next(Item)) {
    if (Matches(Item)) {
      return Item;
    }
  }
  for (INT32 Item = Source->First(); Item != -1 && Item != From; Item = Source->Next(Item)) {
    if (Matches(Item)) {
      return Item;
    }
  }
  return -1;
}

VOID WindowJumpToLetter(SCROLL_WINDOW *Window, CHAR16 Char) {
  INT32 Found = FindWindowItemByLetter(Window, GetWindowSlotItem(Window, Window->Selection), Char);
  if (Found != -1) {
    SelectWindowItem(Window, Found);
  }
}
