// Image entry: captures the UEFI tables into the module globals, finds the loaded image and
// starts the driver in resident mode (first start) or menu-run mode (marker already installed).
#include "core/Entry.h"

#include "core/MenuRun.h"
#include "setup/PageRows.h"
#include "setup/SetupPage.h"
#include "support/Globals.h"

namespace {

// Resident mode: the refresh trigger's event and registration, kept for the image's life.
EFI_EVENT mRefreshEvent;
VOID *mRefreshRegistration;

}  // namespace

extern "C" IMAGE_ENTRY_POINT_EXPORT EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;

  // The one start-up routine, called directly: this build has no other, and no exit routine.
  if (LoadedImageInitializer() != 0) {
    return EFI_UNSUPPORTED;
  }

  EFI_STATUS Status = DriverStart(ImageHandle, SystemTable);
  if (Status != EFI_SUCCESS) {
    ExitDriver(Status);
    return Status;  // reached only when the firmware's Exit returned
  }
  return EFI_SUCCESS;
}

INTN LoadedImageInitializer(VOID) {
  EFI_STATUS Status = gBS->HandleProtocol(gImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID **)&gLoadedImage);
  return (INTN)EFI_ERROR(Status) | (INTN)(gLoadedImage == NULL);
}

VOID ExitDriver(EFI_STATUS Status) {
  (void)gBS->Exit(gImageHandle, Status, 0, NULL);  // does not return in firmware
}

EFI_STATUS RegisterProtocolNotification(const EFI_GUID *Protocol, EFI_TPL NotifyTpl,
                                        EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                        EFI_EVENT *Event) {
  EFI_EVENT Created = NULL;
  VOID *Registration = NULL;
  // Failures are not detected: without the event the notification simply never fires.
  if (!EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Created))) {
    (void)gBS->RegisterProtocolNotify(Protocol, Created, &Registration);
  } else {
    Created = NULL;
  }
  if (Event != NULL) {
    *Event = Created;
  }
  return EFI_SUCCESS;
}

VOID EFIAPI OnRefreshTriggerInstalled(EFI_EVENT Event, VOID *Context) {
  if (HasProtocol(&REFRESH_TRIGGER_PROTOCOL_GUID)) {
    (void)RefreshPageStrings(NULL);  // a page that cannot be refreshed keeps its old texts
  }
}

EFI_STATUS DriverStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  VOID *Interface = NULL;
  EFI_STATUS Status = FindProtocol(&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = FindProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, (VOID **)&gHiiDatabase);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = FindProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gConIn = gST->ConIn;
  gConOut = gST->ConOut;

  if (HasProtocol(&MENU_PACKAGE_LIST_GUID)) {
    // A resident instance is loaded: run the pop-up menu now.
    Status = InitializeMenuRun();
    if (EFI_ERROR(Status)) {
      return Status;
    }
    RunMenuLoop();
    return EFI_SUCCESS;
  }

  // First start: stay resident and wait for the platform's setup browser.
  EFI_EVENT SetupTriggerEvent = NULL;
  (void)RegisterProtocolNotification(&SETUP_TRIGGER_PROTOCOL_GUID, TPL_CALLBACK, OnSetupTriggerInstalled,
                                     NULL, &SetupTriggerEvent);
  EFI_STATUS MarkerStatus = InstallProtocol(&ImageHandle, &MENU_PACKAGE_LIST_GUID, NULL);
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnRefreshTriggerInstalled, NULL,
                                 &mRefreshEvent))) {
    mRefreshEvent = NULL;
  }
  Status = gBS->RegisterProtocolNotify(&REFRESH_TRIGGER_PROTOCOL_GUID, mRefreshEvent, &mRefreshRegistration);
  if (EFI_ERROR(Status)) {
    // The image is about to be unloaded: leave nothing of it registered.
    if (!EFI_ERROR(MarkerStatus)) {
      (void)gBS->UninstallProtocolInterface(ImageHandle, &MENU_PACKAGE_LIST_GUID, NULL);
    }
    if (SetupTriggerEvent != NULL) {
      (void)gBS->CloseEvent(SetupTriggerEvent);
    }
    if (mRefreshEvent != NULL) {
      (void)gBS->CloseEvent(mRefreshEvent);
      mRefreshEvent = NULL;
    }
  }
  return Status;
}
