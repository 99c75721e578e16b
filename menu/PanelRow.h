// Pieces of a panel row shared by the Boot Menu and App Menu panels: runs of blanks and a name
// cut and padded to an exact number of screen columns.
#pragma once

#include "uefi/Uefi.h"

// Text attributes of the panels.
constexpr UINTN PanelBlankAttribute = 0x77;      // light grey on light grey
constexpr UINTN PanelTextAttribute = 0x79;       // light blue on light grey
constexpr UINTN PanelHighlightAttribute = 0x0F;  // white on black

// Prints Count blanks at the cursor in the current attribute.
VOID PrintBlanks(INTN Count);
// Prints Name cut to Columns screen columns (narrow characters one column, others two) and
// padded with blanks, so that exactly Columns columns are written. A wide character that does
// not fit leaves a blank; the glyph-width markers U+FFF0 and U+FFF1 are dropped. NULL prints
// blanks only. Assembled in a static buffer: drawing allocates nothing.
VOID PrintFittedName(const CHAR16 *Name, INTN Columns);
