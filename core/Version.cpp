// The driver's version, as text an integrator finds in the image ("strings BootMenu.efi" shows
// "BootMenu 1.0.0"). The number comes from the VERSION file at the top of the tree, through
// the build; nothing in the driver reads it, so it is kept in the image explicitly.
#include "uefi/Uefi.h"

extern "C" __attribute__((used)) const char gBootMenuVersion[] = "BootMenu " BOOTMENU_VERSION;
