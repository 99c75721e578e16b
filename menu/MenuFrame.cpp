// The menu frame, help band and key dispatch.
#include "menu/MenuFrame.h"

#include "menu/AppPanel.h"
#include "menu/BootPanel.h"
#include "menu/Console.h"
#include "support/Globals.h"
#include "support/Pool.h"

constinit INT32 gActivePanel = BootPanelId;
constinit CHAR16 *gBootMenuTitle = NULL;
constinit CHAR16 *gAppMenuTitle = NULL;
constinit CHAR16 *gMenuHelpText = NULL;

namespace {

constexpr UINTN FrameAttribute = 0x79;
constexpr UINTN ActiveTitleAttribute = 0x0F;
constexpr UINTN AreaAttribute = 0x77;
constexpr UINTN HelpAttribute = 0x70;

constexpr CHAR16 CornerTopLeft = 0x2554;
constexpr CHAR16 CornerTopRight = 0x2557;
constexpr CHAR16 CornerBottomLeft = 0x255A;
constexpr CHAR16 CornerBottomRight = 0x255D;
constexpr CHAR16 EdgeHorizontal = 0x2550;
constexpr CHAR16 EdgeVertical = 0x2551;
constexpr CHAR16 ArrowUp = 0x25B2;
constexpr CHAR16 ArrowDown = 0x25BC;

constexpr UINTN TitleColumn = 12;

VOID DrawHelpBand(UINTN Columns, UINTN Rows) {
  UINTN Offset = 0;
  CHAR16 *Line = NULL;
  UINTN LineCount = 0;
  while (NextWrappedLine(gMenuHelpText, (UINT16)MenuWidth, &Offset, &Line) != 0) {
    FreePool(Line);
    ++LineCount;
  }
  if (LineCount == 0 || LineCount > Rows) {
    return;
  }
  SetTextAttribute(AreaAttribute);
  for (UINTN Row = Rows - LineCount; Row < Rows; ++Row) {
    for (UINTN Column = 1; Column <= Columns - 2; ++Column) {
      PutCharAt(Column, Row, BLOCK_ELEMENT_FULL);
    }
  }
  SetTextAttribute(HelpAttribute);
  Offset = 0;
  for (UINTN I = 0; I < LineCount; ++I) {
    if (NextWrappedLine(gMenuHelpText, (UINT16)MenuWidth, &Offset, &Line) == 0) {
      break;
    }
    UINTN Width = DisplayWidth(Line);
    UINTN Column = 10 + ((UINTN)MenuWidth - (Width < (UINTN)MenuWidth ? Width : (UINTN)MenuWidth)) / 2;
    SetCursor(Column, Rows - LineCount + I);
    PrintString(Line);
    FreePool(Line);
  }
}

}  // namespace

VOID DrawMenu(VOID) {
  UINTN Columns = 0;
  UINTN Rows = 0;
  if (EFI_ERROR(gST->ConOut->QueryMode(gST->ConOut, (UINTN)gST->ConOut->Mode->Mode, &Columns, &Rows))) {
    Columns = 0;
    Rows = 0;
  }
  (void)gST->ConOut->EnableCursor(gST->ConOut, FALSE);  // a console without a cursor is fine

  const UINTN Left = (UINTN)MenuLeft - 1;
  const UINTN Right = (UINTN)(MenuLeft + MenuWidth);
  const UINTN Top = (UINTN)MenuTop - 1;
  const UINTN Bottom = (UINTN)(MenuTop + MenuRows);

  SetTextAttribute(FrameAttribute);
  PutCharAt(Left, Top, CornerTopLeft);
  PutCharAt(Right, Top, CornerTopRight);
  PutCharAt(Left, Bottom, CornerBottomLeft);
  PutCharAt(Right, Bottom, CornerBottomRight);
  for (UINTN Column = (UINTN)MenuLeft; Column < Right; ++Column) {
    PutCharAt(Column, Top, EdgeHorizontal);
    PutCharAt(Column, Bottom, EdgeHorizontal);
  }
  for (UINTN Row = (UINTN)MenuTop; Row < Bottom; ++Row) {
    PutCharAt(Left, Row, EdgeVertical);
    PutCharAt(Right, Row, EdgeVertical);
  }
  FillBlock((UINTN)MenuLeft, (UINTN)MenuTop, Right - 1, Bottom - 1, AreaAttribute);
  PutCharAt(Right, (UINTN)MenuTop, ArrowUp);
  PutCharAt(Right, Bottom - 1, ArrowDown);

  if (gBootMenuTitle != NULL) {
    SetCursor(TitleColumn, Top);
    SetTextAttribute(gActivePanel == BootPanelId ? ActiveTitleAttribute : FrameAttribute);
    PrintString(gBootMenuTitle);
  }
  if (gAppMenuTitle != NULL) {
    UINTN Column = TitleColumn + (gBootMenuTitle != NULL ? DisplayWidth(gBootMenuTitle) : 0);
    SetCursor(Column, Top);
    SetTextAttribute(gActivePanel == BootPanelId ? FrameAttribute : ActiveTitleAttribute);
    PrintString(gAppMenuTitle);
  }
  if (gMenuHelpText != NULL && Columns >= 3) {
    DrawHelpBand(Columns, Rows);
  }
  SetTextAttribute(FrameAttribute);

  if (gActivePanel == BootPanelId) {
    ShowBootPanel(-1);
    (void)BootMoveToFirst();  // always TRUE
  } else {
    ShowAppPanel(-1);
    (void)AppMoveToFirst();  // FALSE for an empty list: nothing is highlighted
  }
}

BOOLEAN HandleMenuKeys(VOID) {
  for (;;) {
    UINTN Index = 0;
    if (EFI_ERROR(gBS->WaitForEvent(1, &gConIn->WaitForKey, &Index))) {
      continue;
    }
    EFI_INPUT_KEY Key = {0, 0};
    if (EFI_ERROR(gConIn->ReadKeyStroke(gConIn, &Key))) {
      continue;
    }
    const BOOLEAN BootActive = gActivePanel == BootPanelId;
    if (Key.UnicodeChar != 0) {
      CHAR16 Ch = Key.UnicodeChar;
      if (Ch == CHAR_TAB) {
        if (BootActive) {
          gActivePanel = AppPanelId;
          (void)AppMoveToFirst();
        } else {
          gActivePanel = BootPanelId;
          (void)BootMoveToFirst();
        }
        DrawMenu();
      } else if (Ch == CHAR_CARRIAGE_RETURN) {
        if ((BootActive ? GetBootSelection() : GetAppSelection()) == -1) {
          continue;
        }
        ClearWholeScreen(ActiveTitleAttribute);
        SetTextAttribute(ActiveTitleAttribute);
        if (BootActive) {
          (void)BootSelectedItem();  // a failed boot shows only as the menu coming back
        } else {
          (void)LaunchSelectedApp();
        }
        return FALSE;
      } else if ((Ch >= u'a' && Ch <= u'z') || (Ch >= u'A' && Ch <= u'Z')) {
        if (BootActive) {
          BootJumpToLetter(Ch);
        } else {
          AppJumpToLetter(Ch);
        }
      }
      continue;
    }
    switch (Key.ScanCode) {
    case SCAN_UP:
      (void)(BootActive ? BootMoveUp() : AppMoveUp());
      break;
    case SCAN_DOWN:
      (void)(BootActive ? BootMoveDown() : AppMoveDown());
      break;
    case SCAN_RIGHT:
      if (BootActive) {
        ExpandSelectedGroup();
      }
      break;
    case SCAN_LEFT:
      if (BootActive) {
        CollapseSelectedGroup();
      }
      break;
    case SCAN_HOME:
      (void)(BootActive ? BootMoveToFirst() : AppMoveToFirst());
      break;
    case SCAN_END:
      (void)(BootActive ? BootMoveToLast() : AppMoveToLast());
      break;
    case SCAN_ESC:
      return TRUE;
    default:
      break;
    }
  }
}
