// The pop-up menu's frame and key loop: the double-line frame around the panel area, the two
// panel titles in its top edge, the arrow marks, the help band at the bottom of the screen, and
// the dispatch of keys to the active panel.
#pragma once

#include "menu/MenuLayout.h"
#include "uefi/Uefi.h"

constexpr INT32 BootPanelId = 0;
constexpr INT32 AppPanelId = 1;

// State of the menu run that the frame draws: the panel with the focus, and the two titles and
// the help line in the current language (NULL when not fetched: then not drawn).
extern INT32 gActivePanel;
extern CHAR16 *gBootMenuTitle;
extern CHAR16 *gAppMenuTitle;
extern CHAR16 *gMenuHelpText;

// Draws the frame, titles, arrow marks, help band and the active panel with its first row
// highlighted, on a console whose contents are unknown (it was just reset): every cell of the
// menu is written once.
VOID DrawMenu(VOID);
// Reads keys until Esc (TRUE) or until Enter launched something and it came back (FALSE).
BOOLEAN HandleMenuKeys(VOID);
