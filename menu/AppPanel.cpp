// The App Menu panel: the scrolling window over the app item list. Rows are painted into the
// screen buffer, which the menu flushes after each key: a highlight move rewrites two name
// fields, a scroll the cells that change.
#include "menu/AppPanel.h"

#include "boot/AppItems.h"
#include "menu/PanelRow.h"
#include "menu/ScrollWindow.h"

namespace {

// Connects the shared scroll window to the app item list through a table of callbacks, by which
// the window walks the list, reads names and has rows painted. The window's selection is a slot on
// the panel, not a list index, so code that needs the item converts it with GetAppSlotItem first.
// InitAppPanel must run before the other panel calls, because it gives the window its table and
// geometry.
BOOLEAN IsAppItem(INT32 Index) { return GetAppItem(Index) != NULL; }

const CHAR16 *AppItemName(INT32 Index) {
  APP_ITEM *Item = GetAppItem(Index);
  // NULL can also mean an existing item without a description.
  return Item != NULL ? Item->Name : NULL;
}

VOID DrawAppItem(INT32 Index, BOOLEAN Highlighted, INT32 Row, INT32 Column, INT32 Width) {
  APP_ITEM *Item = GetAppItem(Index);
  INT32 NameArea = Width - NumberFieldColumns - RowEndColumns;
  if (Item == NULL || NameArea < 0) {
    return;
  }
  PANEL_ROW Cells = StartPanelRow(Column, Row, Width);
  PutNumberField(&Cells, Index + 1, -2);
  PutFittedName(&Cells, Item->Name, NameArea, Highlighted ? MenuHighlightAttribute : MenuTextAttribute);
  PutBlanks(&Cells, RowEndColumns, MenuBlankAttribute);
}

// The entries are positional, and First/Last and Next/Prev share signatures, so a swapped pair
// would still compile.
constexpr ITEM_SOURCE mAppItems = {FirstAppItem, LastAppItem, NextAppItem, PrevAppItem, IsAppItem, AppItemName, DrawAppItem};
constinit SCROLL_WINDOW mWindow = {};  // set up by InitAppPanel

}  // namespace

EFI_STATUS InitAppPanel(INT32 Column, INT32 Width, INT32 TopRow, INT32 RowCount) {
  return InitWindow(&mWindow, &mAppItems, Column, Width, TopRow, RowCount);
}

VOID FreeAppPanel(VOID) { FreeWindow(&mWindow); }

VOID ShowAppPanel(INT32 Selection) { ShowWindow(&mWindow, Selection); }

SCROLL_WINDOW *GetAppWindow(VOID) { return &mWindow; }

BOOLEAN LaunchSelectedApp(VOID) {
  APP_ITEM *Item = GetAppItem(GetWindowSlotItem(&mWindow, mWindow.Selection));
  BOOT_OPTION_MANAGER_PROTOCOL *Manager = GetAppBootManager();
  if (Item == NULL || Manager == NULL) {
    return FALSE;
  }
  return !EFI_ERROR(Manager->BootOption(Item->OptionNumber));
}
