// BOOT_OPTION_MANAGER_PROTOCOL over the firmware's own load options, and the default order and
// protected options the adapter keeps for the driver (PLATFORM_VARIABLE_PROTOCOL).
#pragma once

#include "adapter/Runtime.h"

extern BOOT_OPTION_MANAGER_PROTOCOL gAdapterBootManager;
extern PLATFORM_VARIABLE_PROTOCOL gAdapterVariables;

// Remembers BootOrder as this boot begins and, once the firmware's own enumeration may have
// moved the options it made itself, puts them back in their places (at the ready-to-boot
// signal and before each tree).
VOID WatchFirmwarePlaces();
// Writes BootOrderDefault under the adapter's vendor GUID from the current BootOrder when there
// is none yet (the order the firmware had when the adapter was installed).
VOID RecordDefaultOrder();
