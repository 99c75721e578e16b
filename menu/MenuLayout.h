// The pop-up menu's layout: where its frame stands on the screen, and the attributes the frame,
// the help band and both panels are drawn in.
#pragma once

#include "uefi/Uefi.h"

// The panel area: its first column and width, its first row and number of rows. The frame lies
// one cell around it.
constexpr INT32 MenuLeft = 11;
constexpr INT32 MenuWidth = 58;
constexpr INT32 MenuTop = 7;
constexpr INT32 MenuRows = 10;

// The frame, the inactive title, and the numbers, markers and names of the rows.
constexpr UINTN MenuTextAttribute = EFI_LIGHTBLUE | EFI_BACKGROUND_LIGHTGRAY;
// The panel area, solid in full blocks (foreground and background alike), and the blanks of the
// rows and of the help band.
constexpr UINTN MenuBlankAttribute = EFI_LIGHTGRAY | EFI_BACKGROUND_LIGHTGRAY;
// The highlighted name, the active title, and the screen a boot or an application starts on.
constexpr UINTN MenuHighlightAttribute = EFI_WHITE | EFI_BACKGROUND_BLACK;
// The help text.
constexpr UINTN MenuHelpAttribute = EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY;
