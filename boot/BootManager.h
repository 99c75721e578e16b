// The platform's boot manager as the driver reaches it: the one lookup of
// BOOT_OPTION_MANAGER_PROTOCOL, cached for the boot item table and the Boot Menu (retried on the
// next use while it fails), asked afresh by the app item list at each menu run.
#pragma once

#include "uefi/Uefi.h"

// Looks the boot manager protocol up, past the cache. Returns EFI_SUCCESS with *Manager set, or
// the LocateProtocol status with *Manager NULL.
[[nodiscard]] EFI_STATUS LocateBootManager(BOOT_OPTION_MANAGER_PROTOCOL **Manager);

// Finds the boot manager protocol (cached after the first success). Returns EFI_SUCCESS with
// *Manager set, or the LocateProtocol status with *Manager NULL.
[[nodiscard]] EFI_STATUS FindBootManager(BOOT_OPTION_MANAGER_PROTOCOL **Manager);
