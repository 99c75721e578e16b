// The app item list: the platform's application load options, in the boot manager's order,
// less hidden ones and the driver's own image. The data behind the App Menu panel.
#pragma once

#include "uefi/Uefi.h"

struct APP_ITEM {
  CHAR16 *Name;              // own copy of the option's description; NULL when it had none
  CHAR16 *Detail;            // always NULL; never shown
  UINT16 OptionNumber;       // Boot#### number handed to the boot manager to start the item
  BOOT_OPTION_NODE *Option;  // points into the option list, not owned
};

// Looks the boot manager up afresh (LocateBootManager), fetches the application list and builds
// the items. Returns the lookup's or GetApplicationList's status, EFI_NOT_FOUND for an empty list, EFI_OUT_OF_RESOURCES when the
// pool runs out.
[[nodiscard]] EFI_STATUS LoadAppItems(VOID);
// Releases the items, the array and the option list. Always EFI_SUCCESS.
EFI_STATUS FreeAppItems(VOID);
// The boot manager LoadAppItems found, or NULL.
BOOT_OPTION_MANAGER_PROTOCOL *GetAppBootManager(VOID);

APP_ITEM *GetAppItem(INT32 Index);
INT32 NextAppItem(INT32 Index);
INT32 PrevAppItem(INT32 Index);
INT32 FirstAppItem(VOID);
INT32 LastAppItem(VOID);

// Building blocks.
[[nodiscard]] APP_ITEM *NewAppItem(const CHAR16 *Name, UINT16 OptionNumber, BOOT_OPTION_NODE *Option);
[[nodiscard]] INT32 AppendAppItem(APP_ITEM *Item);
[[nodiscard]] EFI_STATUS AddAppItems(BOOT_OPTION_NODE *Head);
