// The platform's boot manager as the driver reaches it: one cached lookup of
// BOOT_OPTION_MANAGER_PROTOCOL, retried on the next use while it fails.
#pragma once

#include "uefi/Uefi.h"

// Finds the boot manager protocol (cached after the first success). Returns EFI_SUCCESS with
// *Manager set, or the LocateProtocol status with *Manager NULL.
[[nodiscard]] EFI_STATUS FindBootManager(BOOT_OPTION_MANAGER_PROTOCOL **Manager);
