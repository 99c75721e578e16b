// The launcher's installer mode, run from the firmware's shell (install.nsh, uninstall.nsh):
// writes the options that make the firmware load the driver and the adapter at every boot and
// start the launcher on a key, with the records that name them (adapter/HotKey.h), or removes
// them all. The images are those in the launcher's own folder.
#pragma once

#include "uefi/Uefi.h"

// What an install wrote: the driver's and the adapter's Driver####, the launcher's Boot#### and
// its Key####.
struct INSTALLED_OPTIONS {
  UINT16 Driver;
  UINT16 Adapter;
  UINT16 Boot;
  UINT16 Key;
};

// Removes a previous install (UninstallLauncher), then writes Driver#### for BootMenu.efi and
// then for BootMenuAdapter.efi, appended to DriverOrder in that order; a Boot#### for the
// launcher, kept out of BootOrder; the records under the adapter's vendor GUID; and the Key####
// binding the key ScanCode (no shift state) to the launcher, with its CRC. Each option takes the
// lowest free number. On a failure everything written is removed again and the status returned.
[[nodiscard]] EFI_STATUS InstallLauncher(UINT16 ScanCode, INSTALLED_OPTIONS *Installed);

// Removes what the records name: the Driver#### options (and their DriverOrder entries; an
// order left empty is deleted), the launcher's Boot#### (and a BootOrder entry for it, should a
// tool have added one) and its Key####; then every variable under the adapter's vendor GUID.
// BootOrder keeps every other entry as it is. EFI_NOT_FOUND when there was no install.
[[nodiscard]] EFI_STATUS UninstallLauncher();
