// The setup page's registration, rebuild after a save, and the Config Access functions.
#include "setup/SetupPage.h"

#include "boot/BootItemTable.h"
#include "boot/BootOrder.h"
#include "hii/MenuStrings.h"
#include "hii/PackageList.h"
#include "setup/PageCallback.h"
#include "setup/PageForm.h"
#include "setup/PageRows.h"
#include "support/Globals.h"
#include "support/Memory.h"
#include "support/Pool.h"
#include "support/ScopeGuard.h"

EFI_HANDLE DriverHandle;
EFI_HII_HANDLE DriverHiiHandle;

namespace {

constexpr EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {PageExtractConfig, PageRouteConfig, PageCallback};

// What an earlier, failed attempt already put in place; a later trigger reuses it instead of
// registering it a second time.
BOOLEAN mConfigAccessInstalled;

// The page's string packages then its form package, in a new array. With RowTexts, the package
// of Language holds the rows' texts in place of their placeholders.
EFI_STATUS BuildPagePackages(VOID ***Packages, UINT32 *PackageCount, CHAR16 *const *RowTexts, const CHAR8 *Language) {
  *Packages = NULL;
  *PackageCount = 0;
  ARMED_SCOPE_GUARD ReleaseArray([&] {
    FreePackageArray(*Packages, *PackageCount);
    *Packages = NULL;
    *PackageCount = 0;
  });
  EFI_STATUS Status = BuildPageStringPackages(Packages, PackageCount, RowTexts, Language);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = BuildBootPriorityFormPackage(STR_BOOT_MENU, 0, Packages, PackageCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ReleaseArray.disarm();
  return EFI_SUCCESS;
}

// The page's package list from the packages, which are released once it is assembled, then
// registered on the page's driver handle: new, or an update of the list registered before.
EFI_STATUS RegisterPagePackages(VOID **Packages, UINT32 PackageCount) {
  VOID *List = BuildPackageListFromArray(&SETUP_PAGE_GUID, PackageCount, Packages);
  FreePackageArray(Packages, PackageCount);
  EFI_STATUS Status = RegisterPackageList(List, DriverHandle, &DriverHiiHandle);
  if (!EFI_ERROR(Status)) {
    ForgetPageStrings();  // every row holds its placeholder again
  }
  return Status;
}

// Builds and registers the page's packages, the rows' texts in place in the current language's
// string package (a built-in one: an unknown platform language reads as English): written
// afterwards, each row's SetString would have the firmware's HII database find its string in
// the package and copy the whole package, so a page of a thousand rows took seconds. With an
// exhausted pool the rows are written one by one as before.
EFI_STATUS BuildAndRegisterPage(VOID) {
  CHAR16 **RowTexts = BuildPageRowSlots();
  const CHAR8 *Language = GetCurrentLanguage();
  VOID **Packages = NULL;
  UINT32 PackageCount = 0;
  EFI_STATUS Status = BuildPagePackages(&Packages, &PackageCount, RowTexts, Language);
  if (!EFI_ERROR(Status)) {
    if (DriverHandle == NULL) {
      (void)CreateDriverHandle(&DriverHandle);  // not detected: NewPackageList then decides
    }
    // A retry after a failed attempt updates the list an earlier attempt registered.
    Status = RegisterPagePackages(Packages, PackageCount);
  }
  if (!EFI_ERROR(Status)) {
    if (RowTexts != NULL) {
      NotePageStringsWritten(Language);
    } else {
      WritePageStrings(NULL, NULL);  // the texts built above, built and written again
    }
  }
  FreePool(RowTexts);
  return Status;
}

EFI_STATUS SetUpPage(VOID) {
  // A retry after a failed attempt starts from a fresh table; every build of the page's table
  // makes its rows at most.
  FreeBootItemTable();
  GetBootItemTable()->TopLevelLimit = MaxPageRows;
  EFI_STATUS Status = BuildBootItemTable(NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = BuildAndRegisterPage();
  if (EFI_ERROR(Status)) {
    return Status;
  }

  if (!mConfigAccessInstalled) {
    // Not detected: without it the browser cannot drive the page, nothing else breaks.
    mConfigAccessInstalled =
        !EFI_ERROR(InstallProtocol(&DriverHandle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, (VOID *)&mConfigAccess));
  }
  SETUP_PAGE_RECORD *Record = (SETUP_PAGE_RECORD *)AllocateZeroedBootServicesPool(sizeof(SETUP_PAGE_RECORD));
  if (Record == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record->Length = sizeof(SETUP_PAGE_RECORD);
  Record->Type = SETUP_PAGE_RECORD_TYPE;
  Record->HiiHandle = DriverHiiHandle;
  // Not detected: the record stays allocated for the image's life either way.
  (void)InstallProtocol(&DriverHandle, &SETUP_PAGE_GUID, Record);
  return EFI_SUCCESS;
}

}  // namespace

EFI_TPL SwitchTpl(EFI_TPL NewTpl) {
  EFI_TPL Previous = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(NewTpl);
  return Previous;
}

EFI_STATUS InstallSetupPage(EFI_EVENT Event) {
  EFI_TPL Previous = SwitchTpl(TPL_APPLICATION);
  // The refresh trigger may be dispatched while the level is low: it waits for the page.
  BeginPageUpdate();
  EFI_STATUS Status = SetUpPage();
  EndPageUpdate();
  (void)SwitchTpl(Previous);
  if (!EFI_ERROR(Status)) {
    (void)gBS->CloseEvent(Event);
  }
  return Status;
}

VOID EFIAPI OnSetupTriggerInstalled(EFI_EVENT Event, VOID *Context) {
  // A failure leaves the event armed; the status has nowhere else to go.
  (void)InstallSetupPage(Event);
}

EFI_STATUS RebuildSetupPage(VOID) {
  BeginPageUpdate();
  EFI_STATUS Status = BuildAndRegisterPage();
  EndPageUpdate();
  return Status;
}

EFI_STATUS EFIAPI PageExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request,
                                    EFI_STRING *Progress, EFI_STRING *Results) {
  // The page keeps no configuration of its own (its edits live in the boot item table): no
  // request matches. As the Config Access protocol asks of a failure in the first name/value
  // pair, Progress points at the start of the request; no results are allocated. EDK2's routing
  // reads both after any status.
  if (Progress == NULL || Results == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  *Results = NULL;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI PageRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Configuration,
                                  EFI_STRING *Progress) {
  BeginPageUpdate();
  EFI_STATUS Status = SaveBootOrder();
  if (Status == EFI_ABORTED) {
    Status = EFI_SUCCESS;  // nothing to hand over: the page stays as it is
  } else {
    // Saved or not, the table holds what the platform holds now, and so does the page. A failed
    // rebuild keeps the page registered as it was.
    (void)RebuildSetupPage();
  }
  EndPageUpdate();
  if (EFI_ERROR(Status) && Progress != NULL) {
    // A failure stands at the configuration's first name/value pair: EDK2's routing reads
    // Progress after a failed RouteConfig.
    *Progress = Configuration;
  }
  return Status;
}
