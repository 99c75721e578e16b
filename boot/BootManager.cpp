// Cached lookup of the platform's boot manager protocol.
#include "boot/BootManager.h"

#include "support/Globals.h"

namespace {
constinit BOOT_OPTION_MANAGER_PROTOCOL *mBootManager = nullptr;
}

EFI_STATUS FindBootManager(BOOT_OPTION_MANAGER_PROTOCOL **Manager) {
  if (mBootManager == nullptr) {
    VOID *Interface = nullptr;
    EFI_STATUS Status = gBS->LocateProtocol(&BOOT_OPTION_MANAGER_PROTOCOL_GUID, nullptr, &Interface);
    if (EFI_ERROR(Status)) {
      *Manager = nullptr;
      return Status;
    }
    if (Interface == nullptr) {
      *Manager = nullptr;
      return EFI_NOT_FOUND;
    }
    mBootManager = (BOOT_OPTION_MANAGER_PROTOCOL *)Interface;
  }
  *Manager = mBootManager;
  return EFI_SUCCESS;
}
