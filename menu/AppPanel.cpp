// The App Menu panel over the app item list. A highlight move inside the window redraws the
// two rows concerned; scrolling redraws every row.
#include "menu/AppPanel.h"

#include "menu/AppItems.h"
#include "menu/Console.h"
#include "menu/PanelRow.h"
#include "support/Pool.h"
#include "support/Print.h"

namespace {

struct APP_PANEL {
  INT32 Column;
  INT32 Width;
  INT32 TopRow;
  INT32 RowCount;
  INT32 *Window;   // item index per row, -1 for an empty row
  INT32 Selection; // highlighted slot, or -1
};
constinit APP_PANEL mPanel = {0, 0, 0, 0, NULL, -1};

CHAR16 FoldCase(CHAR16 Ch) { return (Ch >= u'A' && Ch <= u'Z') ? (CHAR16)(Ch + 0x20) : Ch; }

VOID FillAppWindow(INT32 First) {
  INT32 Current = First;
  for (INT32 Slot = 0; Slot < mPanel.RowCount; ++Slot) {
    mPanel.Window[Slot] = Current;
    if (Current != -1) {
      Current = NextAppItem(Current);
    }
  }
}

VOID DrawAppItem(INT32 Index, BOOLEAN Highlighted, INT32 Row, INT32 Column, INT32 Width) {
  APP_ITEM *Item = GetAppItem(Index);
  if (Item == NULL) {
    return;
  }
  INT32 NameArea = Width - 6;
  if (NameArea < 0) {
    return;
  }
  CHAR16 Number[8];
  UnicodeSPrint(Number, sizeof Number, u"%-2d.", (int)(Index + 1));
  Number[3] = 0;
  SetCursor((UINTN)Column, (UINTN)Row);
  SetTextAttribute(PanelBlankAttribute);
  PrintChar(u' ');
  SetTextAttribute(PanelTextAttribute);
  PrintString(Number);
  SetTextAttribute(PanelBlankAttribute);
  PrintBlanks(1 + 3 - (INTN)DisplayWidth(Number));
  SetTextAttribute(Highlighted ? PanelHighlightAttribute : PanelTextAttribute);
  PrintFittedName(Item->Name, NameArea);
  SetTextAttribute(PanelBlankAttribute);
  PrintChar(u' ');
}

VOID DrawAppRows(INT32 FromSlot, INT32 ToSlot) {
  for (INT32 Slot = FromSlot; Slot <= ToSlot; ++Slot) {
    INT32 Item = GetAppSlotItem(Slot);
    if (Item == -1) {
      SetCursor((UINTN)mPanel.Column, (UINTN)(mPanel.TopRow + Slot));
      SetTextAttribute(PanelBlankAttribute);
      PrintBlanks(mPanel.Width);
    } else {
      DrawAppItem(Item, Slot == mPanel.Selection, mPanel.TopRow + Slot, mPanel.Column, mPanel.Width);
    }
  }
}

VOID SelectAppItem(INT32 Target) {
  INT32 Current = GetAppSlotItem(mPanel.Selection);
  if (Target == Current) {
    return;
  }
  INT32 CurrentSlot = FindAppSlot(Current);
  if (CurrentSlot != -1) {
    DrawAppItem(Current, FALSE, mPanel.TopRow + CurrentSlot, mPanel.Column, mPanel.Width);
  }
  if (Target == -1) {
    mPanel.Selection = -1;
    return;
  }
  INT32 TargetSlot = FindAppSlot(Target);
  if (TargetSlot != -1) {
    mPanel.Selection = TargetSlot;
    DrawAppItem(Target, TRUE, mPanel.TopRow + TargetSlot, mPanel.Column, mPanel.Width);
    return;
  }
  INT32 Top = GetAppSlotItem(0);
  BOOLEAN Down = Target > Current;
  while (FindAppSlot(Target) == -1) {
    INT32 Next = Down ? NextAppItem(Top) : PrevAppItem(Top);
    if (Next == -1) {
      FillAppWindow(Target);
      break;
    }
    Top = Next;
    FillAppWindow(Top);
  }
  mPanel.Selection = FindAppSlot(Target);
  DrawAppRows(0, mPanel.RowCount - 1);
}

}  // namespace

EFI_STATUS InitAppPanel(INT32 Column, INT32 Width, INT32 TopRow, INT32 RowCount) {
  mPanel.Column = Column;
  mPanel.Width = Width;
  mPanel.TopRow = TopRow;
  mPanel.RowCount = RowCount;
  mPanel.Selection = -1;
  mPanel.Window = (INT32 *)AllocatePool((UINTN)(RowCount > 0 ? RowCount : 1) * sizeof(INT32));
  if (mPanel.Window == NULL) {
    mPanel.RowCount = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  for (INT32 Slot = 0; Slot < RowCount; ++Slot) {
    mPanel.Window[Slot] = -1;
  }
  return EFI_SUCCESS;
}

VOID FreeAppPanel(VOID) {
  FreePool(mPanel.Window);
  mPanel.Window = NULL;
  mPanel.RowCount = 0;
  mPanel.Selection = -1;
}

INT32 GetAppSelection(VOID) { return mPanel.Selection; }

INT32 GetAppSlotItem(INT32 Slot) {
  if (Slot < 0 || Slot >= mPanel.RowCount || mPanel.Window == NULL) {
    return -1;
  }
  return mPanel.Window[Slot];
}

INT32 FindAppSlot(INT32 Item) {
  if (Item == -1) {
    return -1;
  }
  for (INT32 Slot = 0; Slot < mPanel.RowCount; ++Slot) {
    if (mPanel.Window[Slot] == Item) {
      return Slot;
    }
  }
  return -1;
}

VOID ShowAppPanel(INT32 Selection) {
  if (mPanel.Window == NULL) {
    return;
  }
  FillAppWindow(FirstAppItem());
  mPanel.Selection = Selection;
  DrawAppRows(0, mPanel.RowCount - 1);
}

BOOLEAN AppMoveUp(VOID) {
  INT32 Current = GetAppSlotItem(mPanel.Selection);
  if (mPanel.Selection == -1 || Current == FirstAppItem()) {
    return FALSE;
  }
  SelectAppItem(PrevAppItem(Current));
  return TRUE;
}

BOOLEAN AppMoveDown(VOID) {
  INT32 Current = GetAppSlotItem(mPanel.Selection);
  if (mPanel.Selection == -1 || Current == LastAppItem()) {
    return FALSE;
  }
  SelectAppItem(NextAppItem(Current));
  return TRUE;
}

BOOLEAN AppMoveToFirst(VOID) {
  INT32 First = FirstAppItem();
  if (First == -1) {
    return FALSE;
  }
  SelectAppItem(First);
  return TRUE;
}

BOOLEAN AppMoveToLast(VOID) {
  INT32 Last = LastAppItem();
  if (Last == -1) {
    return FALSE;
  }
  SelectAppItem(Last);
  return TRUE;
}

INT32 FindAppItemByLetter(INT32 From, CHAR16 Key) {
  CHAR16 Folded = FoldCase(Key);
  auto Matches = [Folded](INT32 Index) {
    APP_ITEM *Item = GetAppItem(Index);
    CHAR16 First = (Item != NULL && Item->Name != NULL) ? Item->Name[0] : 0;
    return FoldCase(First) == Folded;
  };
  for (INT32 Index = NextAppItem(From); Index != -1; Index = NextAppItem(Index)) {
    if (Matches(Index)) {
      return Index;
    }
  }
  INT32 Start = FirstAppItem();
  if (Start == From) {
    return -1;
  }
  for (INT32 Index = Start; Index != -1 && Index != From; Index = NextAppItem(Index)) {
    if (Matches(Index)) {
      return Index;
    }
  }
  return -1;
}

VOID AppJumpToLetter(CHAR16 Key) {
  INT32 Found = FindAppItemByLetter(GetAppSlotItem(mPanel.Selection), Key);
  if (Found != -1) {
    SelectAppItem(Found);
  }
}

BOOLEAN LaunchSelectedApp(VOID) {
  APP_ITEM *Item = GetAppItem(GetAppSlotItem(mPanel.Selection));
  BOOT_OPTION_MANAGER_PROTOCOL *Manager = GetAppBootManager();
  if (Item == NULL || Manager == NULL) {
    return FALSE;
  }
  return !EFI_ERROR(Manager->BootOption(Item->OptionNumber));
}
