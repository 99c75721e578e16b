// The Boot Menu panel over the boot item table. Only rows that change are redrawn: a highlight
// move inside the window draws two rows, opening or closing a group draws from the highlighted
// row down, scrolling draws every row.
#include "menu/BootPanel.h"

#include "boot/BootItemTable.h"
#include "boot/BootManager.h"
#include "menu/Console.h"
#include "menu/PanelRow.h"
#include "support/Pool.h"
#include "support/Print.h"

namespace {

struct BOOT_PANEL {
  INT32 Column;
  INT32 Row;
  INT32 Width;
  INT32 Rows;
  INT32 *Window;   // table index per row, -1 for an empty row
  INT32 Selection; // highlighted slot, or -1
};
constinit BOOT_PANEL mPanel = {0, 0, 0, 0, NULL, -1};

constexpr CHAR16 MarkerOpen = 0x25BC;    // ▼
constexpr CHAR16 MarkerClosed = 0x25BA;  // ►

CHAR16 FoldCase(CHAR16 Ch) { return (Ch >= u'A' && Ch <= u'Z') ? (CHAR16)(Ch + 0x20) : Ch; }

INT32 Depth(INT32 Index) {
  INT32 D = 0;
  BOOT_ITEM *Item = GetBootItem(Index);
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

VOID FillBootWindow(INT32 Item) {
  INT32 Current = IsBootItemVisible(Item) ? Item : NextVisibleItem(Item);
  for (INT32 Slot = 0; Slot < mPanel.Rows; ++Slot) {
    mPanel.Window[Slot] = Current;
    if (Current != -1) {
      Current = NextVisibleItem(Current);
    }
  }
}

VOID DrawBootItem(INT32 Index, BOOLEAN Highlighted, INT32 ScreenRow, INT32 ScreenColumn, INT32 Width) {
  BOOT_ITEM *Item = GetBootItem(Index);
  if (Item == NULL) {
    return;
  }
  INT32 D = Depth(Index);
  INT32 Indent = 2 * D;
  INT32 Room = Width - 8 - Indent;
  if (Room < 0) {
    return;
  }
  SetCursor((UINTN)ScreenColumn, (UINTN)ScreenRow);
  SetTextAttribute(PanelBlankAttribute);
  PrintChar(u' ');
  if (Item->ParentIndex == -1) {
    CHAR16 Number[8];
    UnicodeSPrint(Number, sizeof Number, u"%2d.", (int)TopLevelNumber(Index));
    Number[3] = 0;
    SetTextAttribute(PanelTextAttribute);
    PrintString(Number);
    SetTextAttribute(PanelBlankAttribute);
    PrintBlanks(3 - (INTN)DisplayWidth(Number));
  } else {
    PrintBlanks(3);
  }
  PrintBlanks(1 + Indent);
  SetTextAttribute(PanelTextAttribute);
  CHAR16 Marker = u' ';
  if (Item->ChildCount > 0) {
    Marker = Item->Expanded ? MarkerOpen : MarkerClosed;
  }
  PrintChar(Marker);
  SetTextAttribute(PanelBlankAttribute);
  PrintChar(u' ');
  SetTextAttribute(Highlighted ? PanelHighlightAttribute : PanelTextAttribute);
  PrintFittedName(Item->Name, Room);
  SetTextAttribute(PanelBlankAttribute);
  PrintChar(u' ');
}

VOID DrawBootRows(INT32 First, INT32 Last) {
  for (INT32 Slot = First; Slot <= Last; ++Slot) {
    INT32 Item = GetBootSlotItem(Slot);
    if (Item == -1) {
      SetCursor((UINTN)mPanel.Column, (UINTN)(mPanel.Row + Slot));
      SetTextAttribute(PanelBlankAttribute);
      PrintBlanks(mPanel.Width);
    } else {
      DrawBootItem(Item, Slot == mPanel.Selection, mPanel.Row + Slot, mPanel.Column, mPanel.Width);
    }
  }
}

VOID SelectBootItem(INT32 Target) {
  INT32 Current = GetBootSlotItem(mPanel.Selection);
  if (Target == Current) {
    return;
  }
  INT32 CurrentSlot = FindBootSlot(Current);
  if (CurrentSlot != -1) {
    DrawBootItem(Current, FALSE, mPanel.Row + CurrentSlot, mPanel.Column, mPanel.Width);
  }
  if (Target == -1) {
    mPanel.Selection = -1;
    return;
  }
  INT32 TargetSlot = FindBootSlot(Target);
  if (TargetSlot != -1) {
    mPanel.Selection = TargetSlot;
    DrawBootItem(Target, TRUE, mPanel.Row + TargetSlot, mPanel.Column, mPanel.Width);
    return;
  }
  // Scroll one item at a time until the target is in the window: at the bottom when it lies
  // further down, at the top when it lies further up.
  INT32 Top = GetBootSlotItem(0);
  BOOLEAN Down = Target > Current;
  while (FindBootSlot(Target) == -1) {
    INT32 Next = Down ? NextVisibleItem(Top) : PrevVisibleItem(Top);
    if (Next == -1) {
      // Target is not reachable by scrolling (it is not visible): start the window at it.
      FillBootWindow(Target);
      break;
    }
    Top = Next;
    FillBootWindow(Top);
  }
  mPanel.Selection = FindBootSlot(Target);
  DrawBootRows(0, mPanel.Rows - 1);
}

}  // namespace

EFI_STATUS InitBootPanel(INT32 Column, INT32 Width, INT32 Row, INT32 Rows) {
  mPanel.Column = Column;
  mPanel.Width = Width;
  mPanel.Row = Row;
  mPanel.Rows = Rows;
  mPanel.Selection = -1;
  mPanel.Window = (INT32 *)AllocatePool((UINTN)(Rows > 0 ? Rows : 1) * sizeof(INT32));
  if (mPanel.Window == NULL) {
    mPanel.Rows = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  for (INT32 Slot = 0; Slot < Rows; ++Slot) {
    mPanel.Window[Slot] = -1;
  }
  return EFI_SUCCESS;
}

VOID FreeBootPanel(VOID) {
  FreePool(mPanel.Window);
  mPanel.Window = NULL;
  mPanel.Rows = 0;
  mPanel.Selection = -1;
}

INT32 GetBootSelection(VOID) { return mPanel.Selection; }

INT32 GetBootSlotItem(INT32 Slot) {
  if (Slot < 0 || Slot >= mPanel.Rows || mPanel.Window == NULL) {
    return -1;
  }
  return mPanel.Window[Slot];
}

INT32 FindBootSlot(INT32 Item) {
  if (Item == -1) {
    return -1;
  }
  for (INT32 Slot = 0; Slot < mPanel.Rows; ++Slot) {
    if (mPanel.Window[Slot] == Item) {
      return Slot;
    }
  }
  return -1;
}

VOID ShowBootPanel(INT32 Slot) {
  if (mPanel.Window == NULL) {
    return;
  }
  FillBootWindow(0);
  mPanel.Selection = Slot;
  DrawBootRows(0, mPanel.Rows - 1);
}

BOOLEAN BootMoveToFirst(VOID) {
  SelectBootItem(FirstVisibleItem());
  return TRUE;
}

BOOLEAN BootMoveToLast(VOID) {
  SelectBootItem(LastVisibleItem());
  return TRUE;
}

BOOLEAN BootMoveUp(VOID) {
  INT32 Current = GetBootSlotItem(mPanel.Selection);
  if (mPanel.Selection == -1 || Current == FirstVisibleItem()) {
    return FALSE;
  }
  SelectBootItem(PrevVisibleItem(Current));
  return TRUE;
}

BOOLEAN BootMoveDown(VOID) {
  INT32 Current = GetBootSlotItem(mPanel.Selection);
  if (mPanel.Selection == -1 || Current == LastVisibleItem()) {
    return FALSE;
  }
  SelectBootItem(NextVisibleItem(Current));
  return TRUE;
}

namespace {
VOID SetSelectedGroupExpanded(UINT8 Expanded) {
  BOOT_ITEM *Item = GetBootItem(GetBootSlotItem(mPanel.Selection));
  if (Item == NULL || Item->ChildCount == 0 || Item->Expanded == Expanded) {
    return;
  }
  Item->Expanded = Expanded;
  FillBootWindow(GetBootSlotItem(0));
  DrawBootRows(mPanel.Selection, mPanel.Rows - 1);
}
}  // namespace

VOID ExpandSelectedGroup(VOID) { SetSelectedGroupExpanded(1); }

VOID CollapseSelectedGroup(VOID) { SetSelectedGroupExpanded(0); }

INT32 FindBootItemByLetter(INT32 From, CHAR16 Char) {
  CHAR16 Key = FoldCase(Char);
  auto Matches = [Key](INT32 Index) {
    BOOT_ITEM *Item = GetBootItem(Index);
    CHAR16 First = (Item != NULL && Item->Name != NULL) ? Item->Name[0] : 0;
    return FoldCase(First) == Key;
  };
  for (INT32 Index = NextVisibleItem(From); Index != -1; Index = NextVisibleItem(Index)) {
    if (Matches(Index)) {
      return Index;
    }
  }
  for (INT32 Index = FirstVisibleItem(); Index != -1 && Index != From; Index = NextVisibleItem(Index)) {
    if (Matches(Index)) {
      return Index;
    }
  }
  return -1;
}

VOID BootJumpToLetter(CHAR16 Char) {
  INT32 Found = FindBootItemByLetter(GetBootSlotItem(mPanel.Selection), Char);
  if (Found != -1) {
    SelectBootItem(Found);
  }
}

BOOLEAN BootSelectedItem(VOID) {
  BOOT_OPTION_MANAGER_PROTOCOL *Manager = NULL;
  if (EFI_ERROR(FindBootManager(&Manager))) {
    return FALSE;
  }
  if (mPanel.Selection == -1) {
    return FALSE;
  }
  BOOT_ITEM *Item = GetBootItem(GetBootSlotItem(mPanel.Selection));
  if (Item == NULL || Item->Enabled == 0) {
    return FALSE;
  }
  EFI_STATUS Status;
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
