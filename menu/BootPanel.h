// The Boot Menu panel: the visible items of the boot item table in a window of fixed rows,
// numbered, with group markers; group opening and closing, and booting the highlighted item
// through the boot manager. Highlight moves and letter jumps are the window's.
#pragma once

#include "menu/ScrollWindow.h"
#include "uefi/Uefi.h"

// Stores the geometry and allocates the window. EFI_OUT_OF_RESOURCES when that fails.
[[nodiscard]] EFI_STATUS InitBootPanel(INT32 Column, INT32 Width, INT32 Row, INT32 Rows);
VOID FreeBootPanel(VOID);
// Refills the window from the first visible item and draws every row; Slot is highlighted.
VOID ShowBootPanel(INT32 Slot);
// The panel's window, for the moves and letter jumps.
SCROLL_WINDOW *GetBootWindow(VOID);

VOID ExpandSelectedGroup(VOID);
VOID CollapseSelectedGroup(VOID);
// Boots the highlighted item; TRUE when the boot manager reported success.
BOOLEAN BootSelectedItem(VOID);
