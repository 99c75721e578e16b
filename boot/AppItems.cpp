// The app item list: fetched once per menu run from the boot manager's application list.
#include "boot/AppItems.h"

#include "boot/BootItemTable.h"
#include "boot/BootManager.h"
#include "support/Globals.h"
#include "support/Memory.h"
#include "support/Pool.h"
#include "support/ScopeGuard.h"
#include "support/String.h"

namespace {

constexpr INT32 AppItemGrowth = 10;

struct APP_ITEM_LIST {
  INT32 Count;
  INT32 Capacity;
  APP_ITEM **Items;
  BOOT_OPTION_NODE *Options;
  BOOT_OPTION_MANAGER_PROTOCOL *Manager;  // the one LoadAppItems found
};
constinit APP_ITEM_LIST mApps = {};

constexpr UINTN NoLimit = ~(UINTN)0;
constexpr UINTN Malformed = ~(UINTN)0;

// Bytes from the start of Path through its End Entire node, never looking past Limit bytes; 0
// for an absent path, Malformed when a node is shorter than its header or the end node is not
// reached within Limit.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Limit) {
  if (Path == NULL) {
    return 0;
  }
  const UINT8 *Start = (const UINT8 *)Path;
  UINTN Offset = 0;
  while (Offset <= Limit && Limit - Offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)(Start + Offset);
    UINT16 Length = DevicePathNodeLength(Node);
    if ((Node->Type & 0x7F) == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL);
    }
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Limit - Offset) {
      return Malformed;
    }
    Offset += Length;
  }
  return Malformed;
}

BOOLEAN DevicePathsEqualWithin(const EFI_DEVICE_PATH_PROTOCOL *A, UINTN LimitA, const EFI_DEVICE_PATH_PROTOCOL *B, UINTN LimitB) {
  UINTN SizeA = DevicePathSize(A, LimitA);
  UINTN SizeB = DevicePathSize(B, LimitB);
  if (SizeA == Malformed || SizeB == Malformed || SizeA != SizeB) {
    return FALSE;
  }
  return SizeA == 0 || CompareMem(A, B, SizeA) == 0;
}

}  // namespace

APP_ITEM *NewAppItem(const CHAR16 *Name, UINT16 OptionNumber, BOOT_OPTION_NODE *Option) {
  APP_ITEM *Item = (APP_ITEM *)AllocateZeroedPool(sizeof(APP_ITEM));
  if (Item == NULL) {
    return NULL;
  }
  if (Name != NULL) {
    const UINTN Length = StrLen(Name);
    Item->Name = (CHAR16 *)AllocatePool((Length + 1) * sizeof(CHAR16));
    if (Item->Name == NULL) {
      FreePool(Item);
      return NULL;
    }
    CopyDisplayChars(Item->Name, Name, Length);
    Item->Name[Length] = 0;
  }
  Item->OptionNumber = OptionNumber;
  Item->Option = Option;
  return Item;
}

INT32 AppendAppItem(APP_ITEM *Item) {
  if (Item == NULL) {
    return -1;
  }
  if (mApps.Count >= mApps.Capacity) {
    INT32 NewCapacity = mApps.Capacity + AppItemGrowth;
    VOID *Grown = ReallocatePool((UINTN)mApps.Capacity * sizeof(APP_ITEM *), (UINTN)NewCapacity * sizeof(APP_ITEM *), mApps.Items);
    if (Grown == NULL) {
      return -1;
    }
    mApps.Items = (APP_ITEM **)Grown;
    mApps.Capacity = NewCapacity;
  }
  mApps.Items[mApps.Count] = Item;
  return mApps.Count++;
}

EFI_STATUS AddAppItems(BOOT_OPTION_NODE *Head) {
  const EFI_DEVICE_PATH_PROTOCOL *OwnPath = gLoadedImage != NULL ? gLoadedImage->FilePath : NULL;
  for (BOOT_OPTION_NODE *Node = Head; Node != NULL; Node = Node->Next) {
    if ((Node->Attributes & LOAD_OPTION_HIDDEN) != 0) {
      continue;
    }
    if ((Node->Attributes & LOAD_OPTION_CATEGORY) != LOAD_OPTION_CATEGORY_APP) {
      continue;
    }
    // The node's path and description are read only through the sizes the node gives; a path
    // that does not end within its DevicePathSize is not the driver's own.
    if (DevicePathsEqualWithin(OwnPath, NoLimit, Node->DevicePath, Node->DevicePathSize)) {
      continue;
    }
    APP_ITEM *Item = NewAppItem(NULL, Node->OptionNumber, Node);
    if (Item == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    POOL_BUFFER OwnedItem(Item);
    // The name as the boot item table makes it: read within DescriptionSize, control
    // characters shown as blanks.
    POOL_BUFFER Name(Node->Description != NULL ? JoinDescriptions(u"", Node, u"", NULL) : NULL);
    Item->Name = (CHAR16 *)Name.Get();
    Item->Detail = NULL;
    if ((Node->Description != NULL && Item->Name == NULL) || AppendAppItem(Item) < 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    (void)Name.Release();  // the list owns both now
    (void)OwnedItem.Release();
  }
  return EFI_SUCCESS;
}

EFI_STATUS LoadAppItems(VOID) {
  EFI_STATUS Status = LocateBootManager(&mApps.Manager);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOT_OPTION_MANAGER_PROTOCOL *const Manager = mApps.Manager;
  BOOT_OPTION_NODE *Head = NULL;
  Status = Manager->GetApplicationList(&Head);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Head == NULL) {
    return EFI_NOT_FOUND;
  }
  mApps.Options = Head;
  UINT32 State = 0;
  (void)Manager->QueryState(&State);  // called for the platform's sake; nothing is used
  return AddAppItems(Head);
}

EFI_STATUS FreeAppItems(VOID) {
  for (INT32 I = 0; I < mApps.Count; ++I) {
    FreePool(mApps.Items[I]->Name);
    FreePool(mApps.Items[I]);
  }
  FreePool(mApps.Items);
  FreeOptionNodes(mApps.Options);
  mApps.Items = NULL;
  mApps.Count = 0;
  mApps.Capacity = 0;
  mApps.Options = NULL;
  return EFI_SUCCESS;
}

BOOT_OPTION_MANAGER_PROTOCOL *GetAppBootManager(VOID) { return mApps.Manager; }

// Out of line: the panel's item source reaches it from a dozen places.
__attribute__((noinline)) APP_ITEM *GetAppItem(INT32 Index) {
  if (Index < 0 || Index >= mApps.Count) {
    return NULL;
  }
  return mApps.Items[Index];
}

INT32 NextAppItem(INT32 Index) { return GetAppItem(Index + 1) != NULL ? Index + 1 : -1; }

INT32 PrevAppItem(INT32 Index) { return GetAppItem(Index - 1) != NULL ? Index - 1 : -1; }

INT32 FirstAppItem(VOID) { return NextAppItem(-1); }

INT32 LastAppItem(VOID) { return PrevAppItem(mApps.Count); }
