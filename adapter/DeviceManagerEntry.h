// The page's entry in the firmware's front page. EDK2's Device Manager lists only the form sets
// whose class GUIDs include the platform-setup GUID, which the page's form set does not carry:
// the adapter registers a small form set of its own that does, titled "Boot Priority Order",
// whose one form holds a cross-reference to form 1 of the page's form set.
#pragma once

#include "adapter/Runtime.h"

// Registers the entry's package list on a new driver handle (once). The HII database's status;
// EFI_OUT_OF_RESOURCES.
[[nodiscard]] EFI_STATUS RegisterDeviceManagerEntry();
