// The App Menu panel: the app item list numbered from 1 in a window of fixed rows, and starting
// the highlighted application through the boot manager. Highlight moves and letter jumps are the
// window's.
#pragma once

#include "menu/ScrollWindow.h"
#include "uefi/Uefi.h"

// Stores the geometry and allocates the window. EFI_OUT_OF_RESOURCES when that fails.
[[nodiscard]] EFI_STATUS InitAppPanel(INT32 Column, INT32 Width, INT32 TopRow, INT32 RowCount);
VOID FreeAppPanel(VOID);
// Refills the window from the first item and draws every row; Selection is highlighted.
VOID ShowAppPanel(INT32 Selection);
// The panel's window, for the moves and letter jumps.
SCROLL_WINDOW *GetAppWindow(VOID);

// Starts the highlighted application; TRUE when the boot manager reported success.
BOOLEAN LaunchSelectedApp(VOID);
