// The menu frame, help band and key dispatch.
#include "menu/MenuFrame.h"

#include "menu/AppPanel.h"
#include "menu/BootPanel.h"
#include "menu/Console.h"
#include "menu/ScreenBuffer.h"
#include "menu/ScrollWindow.h"
#include "support/Globals.h"
#include "support/Pool.h"

constinit INT32 gActivePanel = BootPanelId;
constinit CHAR16 *gBootMenuTitle = NULL;
constinit CHAR16 *gAppMenuTitle = NULL;
constinit CHAR16 *gMenuHelpText = NULL;

// The frame and the panel area inside it are what the screen buffer holds.
constexpr SCREEN_RECT FrameRect = {(UINTN)MenuLeft - 1, (UINTN)MenuTop - 1, (UINTN)MenuWidth + 2, (UINTN)MenuRows + 2};
static_assert(FrameRect.Columns <= ScreenBufferColumns && FrameRect.Rows <= ScreenBufferRows, "the screen buffer holds the frame");
constexpr SCREEN_RECT gBufferedRect = FrameRect;

namespace {

// The titles start one column into the panel area; the help lines are centred over the panel
// area's width from the frame's left edge.
constexpr UINTN TitleColumn = (UINTN)MenuLeft + 1;
constexpr UINTN HelpTextLeft = (UINTN)MenuLeft - 1;

// A title over the frame's top edge from Column; what does not fit in the frame is cut.
VOID PaintTitle(UINTN Column, const CHAR16 *Title, UINTN Attribute) {
  for (const CHAR16 *At = Title; *At != 0; ++At) {
    Column += PaintCell(Column, (UINTN)MenuTop - 1, *At, Attribute);
  }
}

// Lines the help text wrapped into at the last fresh drawing.
constinit UINTN mHelpLines = 0;

// A cell of the help band: into the screen buffer where the band lies over the frame (a console
// with few rows), otherwise straight to the console, and there only onto a fresh screen (the
// band does not change while the menu is shown). Returns the cells Ch takes.
UINTN PaintBandCell(UINTN Column, UINTN Row, CHAR16 Ch, UINTN Attribute, BOOLEAN Fresh) {
  if (IsBufferedCell(Column, Row)) {
    return PaintCell(Column, Row, Ch, Attribute);
  }
  Ch = CellChar(Ch);
  if (Fresh && CellWidth(Ch) != 0) {
    WriteCellAt(Column, Row, Ch, Attribute);
  }
  return CellWidth(Ch);
}

// The help band: the last rows of the screen from column 1 to Columns - 2, solid, with the
// wrapped help text centred over the panels' width, one line per row.
VOID DrawHelpBand(UINTN Columns, UINTN Rows, BOOLEAN Fresh) {
  UINTN Offset = 0;
  CHAR16 *Line = NULL;
  UINTN LineCount = 0;
  if (!Fresh && Rows > (UINTN)(MenuTop + MenuRows) + mHelpLines) {
    return;  // the band lies below the frame and is on the screen already
  }
  while (NextWrappedLine(gMenuHelpText, (UINT16)MenuWidth, &Offset, &Line) != 0) {
    FreePool(Line);
    ++LineCount;
  }
  if (Fresh) {
    mHelpLines = LineCount;
  }
  if (LineCount == 0 || LineCount > Rows) {
    return;
  }
  Offset = 0;
  BOOLEAN MoreLines = TRUE;  // a line that cannot be wrapped (pool exhausted) ends the text
  for (UINTN Row = Rows - LineCount; Row < Rows; ++Row) {
    Line = NULL;
    UINTN Start = 0;
    MoreLines = MoreLines && NextWrappedLine(gMenuHelpText, (UINT16)MenuWidth, &Offset, &Line) != 0;
    if (MoreLines) {
      UINTN Width = DisplayWidth(Line);
      Start = HelpTextLeft + ((UINTN)MenuWidth - (Width < (UINTN)MenuWidth ? Width : (UINTN)MenuWidth)) / 2;
    }
    for (UINTN Column = 1; Column <= Columns - 2;) {
      if (Column != Start) {
        Column += PaintBandCell(Column, Row, BLOCKELEMENT_FULL_BLOCK, MenuBlankAttribute, Fresh);
        continue;
      }
      for (const CHAR16 *At = Line; *At != 0 && Column <= Columns - 2; ++At) {
        Column += PaintBandCell(Column, Row, *At, MenuHelpAttribute, Fresh);
      }
      Start = 0;
    }
    FreePool(Line);
  }
  EndCellRuns();
}

// The frame, the panel area, the arrow marks and the titles, into the screen buffer.
VOID PaintFrame(VOID) {
  const UINTN Left = (UINTN)MenuLeft - 1;
  const UINTN Right = (UINTN)(MenuLeft + MenuWidth);
  const UINTN Top = (UINTN)MenuTop - 1;
  const UINTN Bottom = (UINTN)(MenuTop + MenuRows);
  for (UINTN Column = Left; Column <= Right; ++Column) {
    BOOLEAN Edge = Column != Left && Column != Right;
    PaintCell(Column, Top, Edge ? BOXDRAW_DOUBLE_HORIZONTAL : Column == Left ? BOXDRAW_DOUBLE_DOWN_RIGHT : BOXDRAW_DOUBLE_DOWN_LEFT,
              MenuTextAttribute);
    PaintCell(Column, Bottom, Edge ? BOXDRAW_DOUBLE_HORIZONTAL : Column == Left ? BOXDRAW_DOUBLE_UP_RIGHT : BOXDRAW_DOUBLE_UP_LEFT,
              MenuTextAttribute);
    for (UINTN Row = Top + 1; Row < Bottom; ++Row) {
      PaintCell(Column, Row, Edge ? BLOCKELEMENT_FULL_BLOCK : BOXDRAW_DOUBLE_VERTICAL, Edge ? MenuBlankAttribute : MenuTextAttribute);
    }
  }
  PaintCell(Right, (UINTN)MenuTop, GEOMETRICSHAPE_UP_TRIANGLE, MenuTextAttribute);
  PaintCell(Right, Bottom - 1, GEOMETRICSHAPE_DOWN_TRIANGLE, MenuTextAttribute);

  UINTN Column = TitleColumn;
  if (gBootMenuTitle != NULL) {
    PaintTitle(Column, gBootMenuTitle, gActivePanel == BootPanelId ? MenuHighlightAttribute : MenuTextAttribute);
    Column += DisplayWidth(gBootMenuTitle);
  }
  if (gAppMenuTitle != NULL) {
    PaintTitle(Column, gAppMenuTitle, gActivePanel == BootPanelId ? MenuTextAttribute : MenuHighlightAttribute);
  }
}

// The scrolling window of the panel with the focus.
SCROLL_WINDOW *ActiveWindow(VOID) { return gActivePanel == BootPanelId ? GetBootWindow() : GetAppWindow(); }

// Draws the whole menu; Fresh when the console's contents are unknown (it was just reset), else
// only what differs from the menu on the screen is written.
VOID RedrawMenu(BOOLEAN Fresh) {
  UINTN Columns = 0;
  UINTN Rows = 0;
  if (EFI_ERROR(gST->ConOut->QueryMode(gST->ConOut, (UINTN)gST->ConOut->Mode->Mode, &Columns, &Rows))) {
    Columns = 0;
    Rows = 0;
  }
  (void)gST->ConOut->EnableCursor(gST->ConOut, FALSE);  // a console without a cursor is fine
  if (Fresh) {
    ForgetScreen(Columns, Rows);
  }
  PaintFrame();
  if (gMenuHelpText != NULL && Columns >= 3) {
    DrawHelpBand(Columns, Rows, Fresh);
  }
  if (gActivePanel == BootPanelId) {
    ShowBootPanel(-1);
  } else {
    ShowAppPanel(-1);
  }
  (void)WindowMoveToEnd(ActiveWindow(), FALSE);  // FALSE for an empty list: nothing is highlighted
  FlushScreen();
}

}  // namespace

VOID DrawMenu(VOID) { RedrawMenu(TRUE); }

BOOLEAN HandleMenuKeys(VOID) {
  for (;;) {
    FlushScreen();  // what the last key painted
    UINTN Index = 0;
    if (EFI_ERROR(gBS->WaitForEvent(1, &gConIn->WaitForKey, &Index))) {
      continue;
    }
    EFI_INPUT_KEY Key = {0, 0};
    if (EFI_ERROR(gConIn->ReadKeyStroke(gConIn, &Key))) {
      continue;
    }
    const BOOLEAN BootActive = gActivePanel == BootPanelId;
    SCROLL_WINDOW *Window = ActiveWindow();
    if (Key.UnicodeChar != 0) {
      CHAR16 Ch = Key.UnicodeChar;
      if (Ch == CHAR_TAB) {
        gActivePanel = BootActive ? AppPanelId : BootPanelId;
        (void)WindowMoveToEnd(ActiveWindow(), FALSE);
        RedrawMenu(FALSE);
      } else if (Ch == CHAR_CARRIAGE_RETURN) {
        if (Window->Selection == -1) {
          continue;
        }
        ClearWholeScreen(MenuHighlightAttribute);
        SetTextAttribute(MenuHighlightAttribute);
        // A failed start shows only as the menu coming back.
        (void)(BootActive ? BootSelectedItem() : LaunchSelectedApp());
        return FALSE;
      } else if ((Ch >= u'a' && Ch <= u'z') || (Ch >= u'A' && Ch <= u'Z')) {
        WindowJumpToLetter(Window, Ch);
      }
      continue;
    }
    switch (Key.ScanCode) {
    case SCAN_UP:
    case SCAN_DOWN:
      (void)WindowStep(Window, Key.ScanCode == SCAN_DOWN);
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
    case SCAN_END:
      (void)WindowMoveToEnd(Window, Key.ScanCode == SCAN_END);
      break;
    case SCAN_ESC:
      return TRUE;
    default:
      break;
    }
  }
}
