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
// A group shows at most this many table positions after it as its children.
constexpr INT32 MaxVisibleGroupChildren = 8;

// The items the panel can show: an enabled top-level item not hidden from the menu, and an
// enabled item below an open, visible parent within MaxVisibleGroupChildren positions of it.
// Indexes are table indexes; -1 means none.
BOOLEAN IsBootItemVisible(INT32 Index);
INT32 NextVisibleItem(INT32 Index);
INT32 PrevVisibleItem(INT32 Index);
INT32 FirstVisibleItem(VOID);
INT32 LastVisibleItem(VOID);

// The panel's window, for the moves and letter jumps.
SCROLL_WINDOW *GetBootWindow(VOID);

VOID ExpandSelectedGroup(VOID);
VOID CollapseSelectedGroup(VOID);
// Boots the highlighted item; TRUE when the boot manager reported success.
BOOLEAN BootSelectedItem(VOID);
