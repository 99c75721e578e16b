// Registration of the "Boot Priority Order" setup page when the platform's setup trigger
// protocol appears: the boot item table, the page's package list on its own driver handle, the
// row texts, the Config Access protocol and the SETUP_PAGE_RECORD that announces the page.
// Consumes the HII database, the boot manager (through the boot item table) and the variables;
// produces the page package list (SETUP_PAGE_GUID), EFI_HII_CONFIG_ACCESS_PROTOCOL and the
// SETUP_PAGE_RECORD on the page's driver handle.
#pragma once

#include "uefi/Uefi.h"

// Notify function of the setup trigger protocol: builds and registers the page at
// TPL_APPLICATION and closes Event once the page is in place. On a failure the level found at
// entry is restored and Event stays open, so that a later trigger tries again.
VOID EFIAPI OnSetupTriggerInstalled(EFI_EVENT Event, VOID *Context);

// The work of OnSetupTriggerInstalled, with its result.
// EFI_SUCCESS; the status of BuildBootItemTable, of the package construction, of NewPackageList
// (or UpdatePackageList on a retry); EFI_OUT_OF_RESOURCES for the package list or the record.
[[nodiscard]] EFI_STATUS InstallSetupPage(EFI_EVENT Event);

// Replaces the registered page's packages with new ones built from the current table, then
// rewrites the row texts. EFI_SUCCESS; the package construction's or UpdatePackageList's status;
// EFI_OUT_OF_RESOURCES for the package list.
[[nodiscard]] EFI_STATUS RebuildSetupPage(VOID);

// Config Access: ExtractConfig has nothing to extract: EFI_NOT_FOUND with *Progress at the start
// of the request and *Results NULL (EFI_INVALID_PARAMETER when either pointer is NULL).
// RouteConfig saves the order and rebuilds the page from what the platform then holds (unless
// the order was unchanged); it returns EFI_SUCCESS for a save that went through or had nothing
// to hand over, else the save's failure (the platform's status, EFI_OUT_OF_RESOURCES,
// EFI_NOT_READY for a page whose table could not be read back), so that the browser does not
// report a failed save as done.
EFI_STATUS EFIAPI PageExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request,
                                    EFI_STRING *Progress, EFI_STRING *Results);
EFI_STATUS EFIAPI PageRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Configuration,
                                  EFI_STRING *Progress);

// Sets the level to NewTpl (which may lower it) and returns the level that was current.
EFI_TPL SwitchTpl(EFI_TPL NewTpl);
