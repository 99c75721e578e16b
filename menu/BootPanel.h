// The Boot Menu panel: the visible items of the boot item table in a window of fixed rows,
// numbered, with group markers; highlight moves, group opening and closing, letter jumps, and
// booting the highlighted item through the boot manager.
#pragma once

#include "uefi/Uefi.h"

// Stores the geometry and allocates the window. EFI_OUT_OF_RESOURCES when that fails.
[[nodiscard]] EFI_STATUS InitBootPanel(INT32 Column, INT32 Width, INT32 Row, INT32 Rows);
VOID FreeBootPanel(VOID);
// Refills the window from the first visible item and draws every row; Slot is highlighted.
VOID ShowBootPanel(INT32 Slot);

BOOLEAN BootMoveToFirst(VOID);
BOOLEAN BootMoveToLast(VOID);
BOOLEAN BootMoveUp(VOID);
BOOLEAN BootMoveDown(VOID);
VOID ExpandSelectedGroup(VOID);
VOID CollapseSelectedGroup(VOID);
VOID BootJumpToLetter(CHAR16 Char);
// Boots the highlighted item; TRUE when the boot manager reported success.
BOOLEAN BootSelectedItem(VOID);

// The highlighted slot, or -1.
INT32 GetBootSelection(VOID);
