// Cached lookup of the platform's boot manager protocol.
#include "boot/BootManager.h"

#include "support/Globals.h"

namespace {
// Stays NULL until a lookup yields a usable interface, and is never reset afterwards.
constinit BOOT_OPTION_MANAGER_PROTOCOL *mBootManager = NULL;
}

EFI_STATUS LocateBootManager(BOOT_OPTION_MANAGER_PROTOCOL **Manager) {
  VOID *Interface = NULL;
  const EFI_STATUS Status = FindProtocol(&BOOT_OPTION_MANAGER_PROTOCOL_GUID, &Interface);
  *Manager = EFI_ERROR(Status) ? NULL : (BOOT_OPTION_MANAGER_PROTOCOL *)Interface;
  return Status;
}

EFI_STATUS FindBootManager(BOOT_OPTION_MANAGER_PROTOCOL **Manager) {
  if (mBootManager == NULL) {
    EFI_STATUS Status = LocateBootManager(&mBootManager);
    if (EFI_ERROR(Status)) {
      *Manager = NULL;
      return Status;
    }
  }
  *Manager = mBootManager;
  return EFI_SUCCESS;
}
