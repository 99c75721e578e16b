// The image entry point and the choice between the resident mode (marker and notifications)
// and the menu-run mode (the pop-up menu at once).
#pragma once

#include "uefi/Uefi.h"

// The host build loads the image as a shared object whose only exported symbol is the entry point.
#if UEFI_IMAGE
#define IMAGE_ENTRY_POINT_EXPORT
#else
#define IMAGE_ENTRY_POINT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" IMAGE_ENTRY_POINT_EXPORT EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Locates the HII services and runs one of the two modes.
// EFI_SUCCESS; the LocateProtocol status of a missing HII Config Routing, HII Database or Form
// Browser2 protocol; the status of InitializeMenuRun; the RegisterProtocolNotify status of the
// refresh trigger.
[[nodiscard]] EFI_STATUS DriverStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Ends the image through gBS->Exit. Returns only when Exit does.
VOID ExitDriver(EFI_STATUS Status);

// Finds the image's own EFI_LOADED_IMAGE_PROTOCOL: 0 when found, 1 when not.
INTN LoadedImageInitializer(VOID);

// Creates a signal event for NotifyFunction and registers it for installations of Protocol.
// Statuses are ignored; always EFI_SUCCESS. When Event is given it receives the event (NULL
// when creation failed), so that the caller can close it again.
EFI_STATUS RegisterProtocolNotification(const EFI_GUID *Protocol, EFI_TPL NotifyTpl,
                                        EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                        EFI_EVENT *Event = NULL);

// Notify function of the refresh trigger: rewrites the setup page's row texts.
VOID EFIAPI OnRefreshTriggerInstalled(EFI_EVENT Event, VOID *Context);
