// The menu run: set-up, the loop of drawing and keys, and the release at the end. Everything it
// sets up it releases again, after Esc or after a failed set-up, so that a menu-run instance
// leaves nothing behind in the pool, the HII database or the handle database.
#include "core/MenuRun.h"

#include "boot/BootItemTable.h"
#include "hii/MenuStrings.h"
#include "hii/PackageList.h"
#include "boot/AppItems.h"
#include "menu/AppPanel.h"
#include "menu/BootPanel.h"
#include "menu/MenuFrame.h"
#include "support/Globals.h"
#include "support/Memory.h"
#include "support/Pool.h"
#include "support/ScopeGuard.h"

namespace {

constinit EFI_HANDLE mDriverHandle = NULL;
constinit EFI_HII_HANDLE mDriverHiiHandle = NULL;

// Removes the device path CreateDriverHandle put on the driver handle and releases it.
VOID ReleaseDriverHandle(VOID) {
  if (mDriverHandle == NULL) {
    return;
  }
  VOID *Path = NULL;
  if (!EFI_ERROR(gBS->HandleProtocol(mDriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path))) {
    if (!EFI_ERROR(gBS->UninstallProtocolInterface(mDriverHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path))) {
      FreePool(Path);
    }
  }
  mDriverHandle = NULL;
}

VOID ReleaseTexts(VOID) {
  FreePool(gBootMenuTitle);
  FreePool(gAppMenuTitle);
  FreePool(gMenuHelpText);
  gBootMenuTitle = NULL;
  gAppMenuTitle = NULL;
  gMenuHelpText = NULL;
}

// Everything a menu run may hold, in the order it was set up, undone.
VOID ReleaseMenuRun(VOID) {
  FreeBootPanel();
  FreeBootItemTable();
  FreeBootOptionLists();
  FreeAppPanel();
  (void)FreeAppItems();  // always EFI_SUCCESS
  if (mDriverHiiHandle != NULL) {
    (void)gHiiDatabase->RemovePackageList(gHiiDatabase, mDriverHiiHandle);  // nothing to do if it fails
    mDriverHiiHandle = NULL;
  }
  ReleaseDriverHandle();
  ReleaseTexts();
}

// The menu's package list: the four built-in string packages.
VOID *BuildMenuPackageList(VOID) {
  VOID **Packages = NULL;
  UINT32 Count = 0;
  VOID *List = NULL;
  if (!EFI_ERROR(AppendMenuPackages(&Packages, &Count, 0, 0, NULL))) {
    List = BuildPackageListFromArray(&MENU_PACKAGE_LIST_GUID, Count, Packages);
  }
  FreePackageArray(Packages, Count);
  return List;
}

// Fetches a text in the current language. A text that cannot be fetched stays NULL and is not
// drawn; a buffer GetHiiString left behind after a failed read is released.
VOID FetchText(EFI_STRING_ID Id, CHAR16 **Text) {
  FreePool(*Text);
  *Text = NULL;
  if (EFI_ERROR(GetHiiString(mDriverHiiHandle, Id, Text, NULL))) {
    FreePool(*Text);
    *Text = NULL;
  }
}

EFI_STATUS SetUpMenuRun(VOID) {
  EFI_STATUS Status = InitBootPanel(MenuLeft, MenuWidth, MenuTop, MenuRows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = BuildBootItemTable(NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = InitAppPanel(MenuLeft, MenuWidth, MenuTop, MenuRows);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = LoadAppItems();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = CreateDriverHandle(&mDriverHandle);
  if (EFI_ERROR(Status)) {
    mDriverHandle = NULL;
    return Status;
  }
  Status = RegisterPackageList(BuildMenuPackageList(), mDriverHandle, &mDriverHiiHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (gBootMenuTitle == NULL) {
    FetchText(STR_BOOT_MENU, &gBootMenuTitle);
  }
  if (gAppMenuTitle == NULL) {
    FetchText(STR_APP_MENU, &gAppMenuTitle);
  }
  FetchText(STR_MENU_HELP, &gMenuHelpText);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InitializeMenuRun(VOID) {
  ARMED_SCOPE_GUARD Release(ReleaseMenuRun);  // a failed set-up leaves nothing behind
  EFI_STATUS Status = SetUpMenuRun();
  if (!EFI_ERROR(Status)) {
    Release.disarm();
  }
  return Status;
}

VOID RunMenuLoop(VOID) {
  for (;;) {
    (void)SetTextMode(EfiConsoleControlScreenText);  // without console control: the current mode
    (void)gConOut->Reset(gConOut, FALSE);
    DrawMenu();
    if (HandleMenuKeys()) {
      break;
    }
  }
  (void)FreeMenuRun();
  (void)gConOut->Reset(gConOut, FALSE);
}

EFI_STATUS FreeMenuRun(VOID) {
  ReleaseMenuRun();
  return EFI_SUCCESS;
}

EFI_STATUS SetTextMode(UINT32 Mode) {
  VOID *Control = NULL;
  if (EFI_ERROR(FindProtocol(&EFI_CONSOLE_CONTROL_PROTOCOL_GUID, &Control))) {
    return EFI_UNSUPPORTED;
  }
  VOID *Gop = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleOutHandle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &Gop))) {
    return EFI_UNSUPPORTED;
  }
  auto *Console = (EFI_CONSOLE_CONTROL_PROTOCOL *)Control;
  (void)Console->SetMode(Console, (EFI_CONSOLE_CONTROL_SCREEN_MODE)Mode);  // its status is not used
  return EFI_SUCCESS;
}
