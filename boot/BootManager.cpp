// Cached lookup of the platform's boot manager protocol.
#include "boot/BootManager.h"

#include "support/Globals.h"

namespace {
constinit BOOT_OPTION_MANAGER_PROTOCOL *mBootManager = NULL;
}

EFI_STATUS FindBootManager(BOOT_OPTION_MANAGER_PROTOCOL **Manager) {
  if (mBootManager == NULL) {
    VOID *Interface = NULL;
    EFI_STATUS Status = FindProtocol(&BOOT_OPTION_MANAGER_PROTOCOL_GUID, &Interface);
    if (EFI_ERROR(Status)) {
      *Manager = NULL;
      return Status;
    }
    mBootManager = (BOOT_OPTION_MANAGER_PROTOCOL *)Interface;
  }
  *Manager = mBootManager;
  return EFI_SUCCESS;
}
