// The life of one pop-up menu run: set-up of panels, tables and strings, the key loop, release.
#pragma once

#include "uefi/Uefi.h"

// Sets up the Boot Menu panel, the boot item table, the App Menu panel, the app item list, the
// menu's package list on a new driver handle, and fetches the titles and the help line. On a
// failure everything set up before is released again.
// EFI_SUCCESS; EFI_OUT_OF_RESOURCES; the status of BuildBootItemTable, LoadAppItems (EFI_NOT_FOUND
// with no load options), CreateDriverHandle or NewPackageList.
[[nodiscard]] EFI_STATUS InitializeMenuRun(VOID);
// Text mode, console reset, draw and key handling until Esc; then FreeMenuRun and a last reset.
VOID RunMenuLoop(VOID);
// Releases the panels, the tables, the menu's package list, the three texts and the driver
// handle's device path. Always EFI_SUCCESS.
EFI_STATUS FreeMenuRun(VOID);
// Switches the framework Console Control protocol to Mode when the console has Graphics Output.
// EFI_SUCCESS; EFI_UNSUPPORTED without either protocol.
EFI_STATUS SetTextMode(UINT32 Mode);
