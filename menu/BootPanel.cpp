// The Boot Menu panel: the scrolling window over the visible items of the boot item table, and
// the rules of which items are visible.
// Rows are painted into the screen buffer, which the menu flushes after each key: a highlight
// move rewrites two name fields, opening or closing a group the rows that change below it.
#include "menu/BootPanel.h"

#include "boot/BootItemTable.h"
#include "boot/BootManager.h"
#include "menu/PanelRow.h"
#include "menu/ScrollWindow.h"

BOOLEAN IsBootItemVisible(INT32 Index) {
  BOOT_ITEM *Item = GetBootItem(Index);
  if (Item == NULL || Item->Enabled == 0) {
    return FALSE;
  }
  if (Item->ParentIndex == -1) {
    return (Item->Flags & BOOT_ITEM_MENU_HIDDEN) == 0;
  }
  BOOT_ITEM *Parent = GetBootItem(Item->ParentIndex);
  if (Parent == NULL || Parent->Expanded == 0 || Item->ParentIndex >= Index) {
    return FALSE;
  }
  if (!IsBootItemVisible(Item->ParentIndex)) {
    return FALSE;
  }
  return Index <= (INT32)Parent->LoadIndex + MaxVisibleGroupChildren;
}

INT32 NextVisibleItem(INT32 Index) {
  for (INT32 I = (Index < -1 ? 0 : Index + 1); I < GetBootItemCount(); ++I) {
    if (IsBootItemVisible(I)) {
      return I;
    }
  }
  return -1;
}

INT32 PrevVisibleItem(INT32 Index) {
  for (INT32 I = (Index > GetBootItemCount() ? GetBootItemCount() - 1 : Index - 1); I >= 0; --I) {
    if (IsBootItemVisible(I)) {
      return I;
    }
  }
  return -1;
}

INT32 FirstVisibleItem(VOID) { return NextVisibleItem(-1); }

INT32 LastVisibleItem(VOID) { return PrevVisibleItem(GetBootItemCount()); }

namespace {

// Columns a device is indented by per level below its top-level item.
constexpr INT32 IndentPerLevel = 2;

INT32 Depth(INT32 Index) {
  INT32 D = 0;
  BOOT_ITEM *Item = GetBootItem(Index);
  // The bound on D ends the walk even if parent links form a loop: with 3 items it stops at 4.
  while (Item != NULL && Item->ParentIndex != -1 && D <= GetBootItemCount()) {
    ++D;
    Item = GetBootItem(Item->ParentIndex);
  }
  return D;
}

// 1 plus the visible top-level items before Index in top-level order.
INT32 TopLevelNumber(INT32 Index) {
  INT32 Number = 1;
  for (INT32 Position = 0;; ++Position) {
    INT32 Top = GetTopLevelItemIndex(Position);
    if (Top == -1 || Top == Index) {
      return Number;
    }
    if (IsBootItemVisible(Top)) {
      ++Number;
    }
  }
}

const CHAR16 *BootItemName(INT32 Index) {
  BOOT_ITEM *Item = GetBootItem(Index);
  return Item != NULL ? Item->Name : NULL;
}

VOID DrawBootItem(INT32 Index, BOOLEAN Highlighted, INT32 ScreenRow, INT32 ScreenColumn, INT32 Width) {
  BOOT_ITEM *Item = GetBootItem(Index);
  if (Item == NULL) {
    return;
  }
  INT32 Indent = IndentPerLevel * Depth(Index);
  INT32 Room = Width - NumberFieldColumns - Indent - MarkerColumns - RowEndColumns;
  if (Room < 0) {
    return;
  }
  PANEL_ROW Row = StartPanelRow(ScreenColumn, ScreenRow, Width);
  if (Item->ParentIndex == -1) {
    PutNumberField(&Row, TopLevelNumber(Index), 2);
  } else {
    PutBlanks(&Row, NumberFieldColumns, MenuBlankAttribute);
  }
  PutBlanks(&Row, Indent, MenuBlankAttribute);
  CHAR16 Marker = u' ';
  if (Item->ChildCount > 0) {
    Marker = Item->Expanded ? GEOMETRICSHAPE_DOWN_TRIANGLE : GEOMETRICSHAPE_RIGHT_TRIANGLE;
  }
  PutChar(&Row, Marker, MenuTextAttribute);
  PutBlanks(&Row, MarkerColumns - 1, MenuBlankAttribute);
  PutFittedName(&Row, Item->Name, Room, Highlighted ? MenuHighlightAttribute : MenuTextAttribute);
  PutBlanks(&Row, RowEndColumns, MenuBlankAttribute);
}

constexpr ITEM_SOURCE mBootItems = {FirstVisibleItem, LastVisibleItem, NextVisibleItem, PrevVisibleItem,
                                    IsBootItemVisible, BootItemName, DrawBootItem};
constinit SCROLL_WINDOW mWindow = {};  // set up by InitBootPanel

INT32 GetBootSlotItem(INT32 Slot) { return GetWindowSlotItem(&mWindow, Slot); }

// Opens (Expanded 1) or closes the highlighted group and repaints the rows from it down.
VOID SetSelectedGroupExpanded(UINT8 Expanded) {
  const INT32 Index = GetBootSlotItem(mWindow.Selection);
  const BOOT_ITEM *Item = GetBootItem(Index);
  if (Item == NULL || Item->ChildCount == 0 || Item->Expanded == Expanded) {
    return;
  }
  (void)SetBootItemExpanded(Index, Expanded);  // the item exists
  FillWindow(&mWindow, GetBootSlotItem(0));
  DrawWindowRows(&mWindow, mWindow.Selection, mWindow.Rows - 1);
}

}  // namespace

EFI_STATUS InitBootPanel(INT32 Column, INT32 Width, INT32 Row, INT32 Rows) {
  return InitWindow(&mWindow, &mBootItems, Column, Width, Row, Rows);
}

VOID FreeBootPanel(VOID) { FreeWindow(&mWindow); }

SCROLL_WINDOW *GetBootWindow(VOID) { return &mWindow; }

VOID ShowBootPanel(INT32 Slot) { ShowWindow(&mWindow, Slot); }

VOID ExpandSelectedGroup(VOID) { SetSelectedGroupExpanded(1); }

VOID CollapseSelectedGroup(VOID) { SetSelectedGroupExpanded(0); }

BOOLEAN BootSelectedItem(VOID) {
  BOOT_OPTION_MANAGER_PROTOCOL *Manager = NULL;
  if (EFI_ERROR(FindBootManager(&Manager))) {
    return FALSE;
  }
  if (mWindow.Selection == -1) {
    return FALSE;
  }
  BOOT_ITEM *Item = GetBootItem(GetBootSlotItem(mWindow.Selection));
  // A disabled item can be highlighted but is refused here.
  if (Item == NULL || Item->Enabled == 0) {
    return FALSE;
  }
  EFI_STATUS Status;
  // A top-level group boots by its option number and needs no node. Everything else, including a
  // top-level item without children, boots by its node's device path and optional data.
  if (Item->ParentIndex == -1 && Item->ChildCount > 0) {
    Status = Manager->BootOption(Item->OptionNumber);
  } else {
    BOOT_OPTION_NODE *Node = Item->Option;
    if (Node == NULL) {
      return FALSE;
    }
    Status = Manager->BootDevicePath(Node->DevicePath, Item->OptionNumber, Node->OptionalData, Node->OptionalDataSize, 0);
  }
  return !EFI_ERROR(Status);
}
