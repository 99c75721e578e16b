// The boot item table: building it from the boot manager's option tree and the order
// variables, releasing it, and the readers and setters of its items and the re-layout of its
// blocks, through which the Boot Menu panel, the setup page and the save reach it.
#include "boot/BootItemTable.h"

#include "boot/BootManager.h"
#include "support/Globals.h"
#include "support/Memory.h"
#include "support/Pool.h"
#include "support/ScopeGuard.h"
#include "support/String.h"

namespace {

constinit BOOT_ITEM_TABLE mTable = {};

constexpr UINT32 HiddenOrCategory = LOAD_OPTION_HIDDEN | LOAD_OPTION_CATEGORY;
constexpr UINT16 HiddenVendorNodeMinLength = 36;

// A top-level leaf whose path starts with a Messaging Vendor node of the hidden vendor.
BOOLEAN IsMenuHiddenOption(const BOOT_OPTION_NODE *Node) {
  if (Node == NULL || Node->FirstChild != NULL || Node->DevicePath == NULL) {
    return FALSE;
  }
  if (Node->DevicePathSize < sizeof(VENDOR_DEVICE_PATH)) {
    return FALSE;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Path = Node->DevicePath;
  if ((Path->Type & 0x7F) != MESSAGING_DEVICE_PATH || Path->SubType != MSG_VENDOR_DP) {
    return FALSE;
  }
  if (DevicePathNodeLength(Path) < HiddenVendorNodeMinLength) {
    return FALSE;
  }
  return CompareMem((const UINT8 *)Path + sizeof(EFI_DEVICE_PATH_PROTOCOL), &HIDDEN_VENDOR_GUID, sizeof(EFI_GUID)) == 0;
}


// Reads a list variable into List, which holds nothing yet, through Read; a missing variable
// leaves it empty. Only an exhausted pool is an error.
EFI_STATUS ReadOptionList(const CHAR16 *Name, BOOT_OPTION_LIST *List, EFI_STATUS (*Read)(const CHAR16 *, VOID **, UINTN *) = ReadGlobalVariable) {
  const EFI_STATUS Status = Read(Name, (VOID **)&List->Entries, &List->Size);
  List->Read = !EFI_ERROR(Status);
  return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_SUCCESS;
}

// Reads the platform's list variable Name into List unless it has been read, and gives it its
// index, which the build looks up once per item. Only an exhausted pool is an error.
EFI_STATUS ReadIndexedList(const CHAR16 *Name, BOOT_OPTION_LIST *List) {
  if (!List->Read) {
    EFI_STATUS Status = ReadOptionList(Name, List, ReadPlatformVariable);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  const UINTN Entries = List->Size / sizeof(UINT16);
  if (List->Entries == NULL || List->Index.Slots != NULL) {
    return EFI_SUCCESS;
  }
  if (!CreateKeyIndex(&List->Index, Entries)) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN I = 0; I < Entries; ++I) {
    AddKey(&List->Index, (UINTN)List->Entries[I] + 1, (INT32)I);
  }
  return EFI_SUCCESS;
}

// Makes one item from Node below ParentIndex, named Name (a pool string the item takes over, or
// releases when no item is made); returns its index or -1. A top-level item from a device of
// Nameless ranks as Nameless.
INT32 AddItemForNode(CHAR16 *Name, INT32 ParentIndex, BOOT_OPTION_NODE *Node, const BOOT_OPTION_NODE *Nameless) {
  POOL_BUFFER OwnedName(Name);
  BOOT_ITEM *Item = Name != NULL ? CreateBootItem(NULL, ParentIndex, Node->OptionNumber, (UINT8)(Node->Attributes & LOAD_OPTION_ACTIVE), Node) : NULL;
  POOL_BUFFER OwnedItem(Item);
  const INT32 Index = Item != NULL ? AppendBootItem(Item) : -1;
  if (Index < 0) {
    return -1;
  }
  // The table owns both now.
  Item->Name = (CHAR16 *)OwnedName.Release();
  (void)OwnedItem.Release();
  Item->LoadIndex = (UINT16)Index;
  if (ParentIndex == -1) {
    Item->Nameless = Nameless;
  }
  Item->DefaultRank = GetDefaultRank((Item->Nameless != NULL ? Item->Nameless : Node)->OptionNumber);
  return Index;
}

}  // namespace

UINTN OptionDescriptionLength(const BOOT_OPTION_NODE *Node) {
  if (Node == NULL || Node->Description == NULL) {
    return 0;
  }
  UINTN Limit = Node->DescriptionSize / sizeof(CHAR16);
  UINTN Length = 0;
  while (Length < Limit && Node->Description[Length] != 0) {
    ++Length;
  }
  return Length;
}

CHAR16 *JoinDescriptions(const CHAR16 *Prefix, const BOOT_OPTION_NODE *First, const CHAR16 *Between,
                         const BOOT_OPTION_NODE *Second) {
  const UINTN PrefixLength = StrLen(Prefix);
  const UINTN FirstLength = OptionDescriptionLength(First);
  const UINTN BetweenLength = Second != NULL ? StrLen(Between) : 0;
  const UINTN SecondLength = OptionDescriptionLength(Second);
  CHAR16 *Text = (CHAR16 *)AllocatePool((PrefixLength + FirstLength + BetweenLength + SecondLength + 1) * sizeof(CHAR16));
  if (Text == NULL) {
    return NULL;
  }
  CHAR16 *At = Text;
  CopyMem(At, Prefix, PrefixLength * sizeof(CHAR16));
  At += PrefixLength;
  CopyDisplayChars(At, First->Description, FirstLength);
  At += FirstLength;
  CopyMem(At, Between, BetweenLength * sizeof(CHAR16));
  At += BetweenLength;
  if (SecondLength != 0) {
    CopyDisplayChars(At, Second->Description, SecondLength);
  }
  At[SecondLength] = 0;
  return Text;
}

const BOOT_OPTION_NODE *FoldedChild(const BOOT_OPTION_NODE *Node) {
  const BOOT_OPTION_NODE *Child = Node->FirstChild;
  if (Child == NULL || Child->Next != NULL || (Child->Attributes & (LOAD_OPTION_HIDDEN | LOAD_OPTION_ACTIVE)) != LOAD_OPTION_ACTIVE) {
    return NULL;
  }
  return Child;
}

BOOT_ITEM_TABLE *GetBootItemTable(VOID) { return &mTable; }

BOOT_OPTION_NODE *GetLoadedOptionTree(VOID) { return mTable.OptionTree; }

const BOOT_OPTION_LIST *GetLoadedBootOrder(VOID) { return &mTable.LoadedOrder; }

BOOLEAN IsBootItemTableComplete(VOID) { return mTable.Complete; }

namespace {

// Reads a variable whole through Get (size first, then the value) into a new zero-filled pool
// buffer.
EFI_STATUS ReadWholeVariable(PLATFORM_VARIABLE_GET Get, const CHAR16 *Name, VOID **Data, UINTN *Size) {
  *Data = NULL;
  *Size = 0;
  UINTN Needed = 0;
  EFI_STATUS Status = Get(Name, &Needed, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  VOID *Buffer = AllocateZeroedPool(Needed);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN ReadSize = Needed;
  Status = Get(Name, &ReadSize, Buffer);
  if (EFI_ERROR(Status)) {
    FreePool(Buffer);
    return Status;
  }
  *Data = Buffer;
  *Size = ReadSize;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ReadGlobalVariable(const CHAR16 *Name, VOID **Data, UINTN *Size) { return ReadWholeVariable(GetGlobalVariable, Name, Data, Size); }

EFI_STATUS ReadPlatformVariable(const CHAR16 *Name, VOID **Data, UINTN *Size) {
  EFI_STATUS Status = ReadGlobalVariable(Name, Data, Size);
  PLATFORM_VARIABLE_PROTOCOL *Variables = NULL;
  if (Status != EFI_NOT_FOUND || EFI_ERROR(FindProtocol(&PLATFORM_VARIABLE_PROTOCOL_GUID, (VOID **)&Variables))) {
    return Status;
  }
  return ReadWholeVariable(Variables->GetVariable, Name, Data, Size);
}

EFI_STATUS BuildBootItemTable(const CHAR16 *OrderName) {
  ++mTable.Changes;
  mTable.TopLevelCount = 0;
  mTable.PastLimit = NULL;
  mTable.Count = 0;
  mTable.Capacity = 0;
  mTable.Items = NULL;
  mTable.OptionTree = NULL;
  mTable.Complete = FALSE;

  BOOT_OPTION_MANAGER_PROTOCOL *Manager = NULL;
  EFI_STATUS Status = FindBootManager(&Manager);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = ReadIndexedList(u"ProtectedBootOptions", &mTable.ProtectedOptions);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = ReadIndexedList(u"BootOrderDefault", &mTable.DefaultOrder);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINT32 Unused1 = 0;
  UINT32 Unused2 = 0;
  BOOT_OPTION_NODE *Tree = NULL;
  Status = Manager->GetBootOptionTree(OrderName, &Unused1, &Unused2, &Tree);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Tree == NULL) {
    return EFI_NOT_FOUND;
  }
  mTable.OptionTree = Tree;

  FreePool(mTable.LoadedOrder.Entries);
  mTable.LoadedOrder = {};
  Status = ReadOptionList(OrderName != NULL ? OrderName : u"BootOrder", &mTable.LoadedOrder);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  Status = AddOptionNodes(Tree, -1);
  if (!EFI_ERROR(Status)) {
    mTable.Complete = TRUE;
    UINT32 State = 0;
    (void)Manager->QueryState(&State);  // called for the platform's sake; nothing is used
  }
  return Status;
}

EFI_STATUS AddOptionNodes(BOOT_OPTION_NODE *First, INT32 ParentIndex, const BOOT_OPTION_NODE *Nameless) {
  for (BOOT_OPTION_NODE *Node = First; Node != NULL; Node = Node->Next) {
    if (ParentIndex == -1 && (UINT32)mTable.TopLevelCount > (UINT32)(mTable.TopLevelLimit - 1)) {
      mTable.PastLimit = Node;  // at the limit (a limit of 0 wraps to none): the rest get no item
      return EFI_SUCCESS;
    }
    if ((Node->Attributes & HiddenOrCategory) != 0) {
      continue;
    }
    if (Node->Description == NULL) {
      // Its devices stand at its level; at the top they stand in its place of the order.
      EFI_STATUS Status = AddOptionNodes(Node->FirstChild, ParentIndex, Nameless != NULL ? Nameless : Node);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      continue;
    }
    // A group with its only device, active, shows as one item named by both, and nothing below
    // it is walked. A hidden device is no such device: the group then shows as one whose devices
    // are all hidden. Any other node is an item with its children below it.
    const BOOT_OPTION_NODE *Folded = FoldedChild(Node);
    INT32 Index = AddItemForNode(JoinDescriptions(u"", Node, u"", Folded), ParentIndex, Node, Nameless);
    if (Index < 0) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = Folded != NULL ? EFI_SUCCESS : AddOptionNodes(Node->FirstChild, Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

BOOT_ITEM *CreateBootItem(const CHAR16 *Name, INT32 ParentIndex, UINT16 OptionNumber, UINT8 Enabled, BOOT_OPTION_NODE *Option) {
  BOOT_ITEM *Item = (BOOT_ITEM *)AllocateZeroedPool(sizeof(BOOT_ITEM));
  if (Item == NULL) {
    return NULL;
  }
  if (Name != NULL) {
    UINTN Length = 0;
    while (Name[Length] != 0) {
      ++Length;
    }
    Item->Name = (CHAR16 *)AllocatePool((Length + 1) * sizeof(CHAR16));
    if (Item->Name == NULL) {
      FreePool(Item);
      return NULL;
    }
    CopyMem(Item->Name, Name, (Length + 1) * sizeof(CHAR16));
  }
  Item->ParentIndex = ParentIndex;
  Item->OptionNumber = OptionNumber;
  Item->Enabled = Enabled;
  Item->Option = Option;
  if (ParentIndex == -1) {
    if (IsMenuHiddenOption(Option)) {
      Item->Flags |= BOOT_ITEM_MENU_HIDDEN;
    }
    if (IsProtectedOption(OptionNumber)) {
      Item->Flags |= BOOT_ITEM_PROTECTED;
    }
  }
  return Item;
}

INT32 AppendBootItem(BOOT_ITEM *Item) {
  if (Item == NULL || Item->ParentIndex < -1 || Item->ParentIndex >= mTable.Count) {
    return -1;
  }
  if (mTable.Count >= mTable.Capacity) {
    if (mTable.Capacity > 0x1000000) {
      return -1;
    }
    INT32 NewCapacity = mTable.Capacity + (mTable.Capacity != 0 ? mTable.Capacity : BootItemTableGrowth);
    VOID *Grown = ReallocatePool((UINTN)mTable.Capacity * sizeof(BOOT_ITEM *), (UINTN)NewCapacity * sizeof(BOOT_ITEM *), mTable.Items);
    if (Grown == NULL) {
      return -1;
    }
    mTable.Items = (BOOT_ITEM **)Grown;
    mTable.Capacity = NewCapacity;
  }
  if (Item->ParentIndex >= 0) {
    mTable.Items[Item->ParentIndex]->ChildCount++;
  } else {
    ++mTable.TopLevelCount;
  }
  mTable.Items[mTable.Count] = Item;
  ++mTable.Changes;
  return mTable.Count++;
}

VOID FreeBootItemTable(VOID) {
  for (INT32 I = 0; I < mTable.Count; ++I) {
    if (mTable.Items[I] != NULL) {
      FreePool(mTable.Items[I]->Name);
      FreePool(mTable.Items[I]->RowText);
      FreePool(mTable.Items[I]);
    }
  }
  FreePool(mTable.Items);
  ++mTable.Changes;
  mTable.Items = NULL;
  mTable.TopLevelCount = 0;
  mTable.Count = 0;
  mTable.Capacity = 0;
  FreeOptionNodes(mTable.OptionTree);
  mTable.OptionTree = NULL;
  mTable.Complete = FALSE;
}

VOID FreeBootOptionLists(VOID) {
  FreePool(mTable.LoadedOrder.Entries);
  FreePool(mTable.DefaultOrder.Entries);
  FreePool(mTable.ProtectedOptions.Entries);
  FreeKeyIndex(&mTable.DefaultOrder.Index);
  FreeKeyIndex(&mTable.ProtectedOptions.Index);
  mTable.LoadedOrder = {};
  mTable.DefaultOrder = {};
  mTable.ProtectedOptions = {};
}

VOID FreeOptionNodes(BOOT_OPTION_NODE *First) {
  while (First != NULL) {
    BOOT_OPTION_NODE *Next = First->Next;
    FreeOptionNodes(First->FirstChild);
    FreePool(First->Description);
    FreePool(First->DevicePath);
    FreePool(First->OptionalData);
    FreePool(First);
    First = Next;
  }
}

// Out of line: inlined at each of its many callers, every copy carried an absolute address and
// its relocation, more bytes than the call.
__attribute__((noinline)) INT32 GetBootItemCount(VOID) { return mTable.Count; }

BOOT_ITEM *GetBootItem(INT32 Index) {
  if (Index < 0 || Index >= mTable.Count || mTable.Items == NULL) {
    return NULL;
  }
  return mTable.Items[Index];
}

namespace {

// The last top-level position looked up, while the table has not changed since: the page's
// browser asks for every row in turn, and the page and the save walk the rows in order, so each
// lookup goes on from the one before.
struct TOP_LEVEL_CACHE {
  UINT32 Changes;
  INT32 Position;  // -1: none yet
  INT32 Index;
};
// Zero, as the image starts, it describes the table as it starts: no change yet, no top-level
// item (so the position it holds is never used).
constinit TOP_LEVEL_CACHE mTopLevel = {};

}  // namespace

INT32 GetTopLevelItemIndex(INT32 Position) {
  if (mTopLevel.Changes != mTable.Changes) {
    mTopLevel = {mTable.Changes, -1, -1};
  }
  if (Position < 0 || Position >= mTable.TopLevelCount) {
    return -1;
  }
  INT32 Seen = 0;
  INT32 I = 0;
  if (mTopLevel.Position >= 0 && Position >= mTopLevel.Position) {
    Seen = mTopLevel.Position;
    I = mTopLevel.Index;
  }
  for (; I < mTable.Count; ++I) {
    if (mTable.Items[I]->ParentIndex == -1) {
      if (Seen == Position) {
        mTopLevel.Position = Position;
        mTopLevel.Index = I;
        return I;
      }
      ++Seen;
    }
  }
  return -1;
}

INT32 CountTopLevelItems(VOID) { return mTable.TopLevelCount; }

UINT32 GetDefaultRank(UINT16 OptionNumber) {
  const INT32 Position = FindKey(&mTable.DefaultOrder.Index, (UINTN)OptionNumber + 1);
  return Position >= 0 ? (UINT32)Position : DefaultRankUnlisted;
}

// Both lists are looked up through the index every build gives a list it has read (a build that
// cannot make it fails before any item is made; a list never read, or without a whole entry,
// has none).
BOOLEAN IsProtectedOption(UINT16 OptionNumber) { return FindKey(&mTable.ProtectedOptions.Index, (UINTN)OptionNumber + 1) >= 0; }

EFI_STATUS SetBootItemExpanded(INT32 Index, UINT8 Value) {
  BOOT_ITEM *Item = GetBootItem(Index);
  if (Item == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Item->Expanded = Value;
  return EFI_SUCCESS;
}

EFI_STATUS SetBootItemEnabled(INT32 Index, UINT8 Value) {
  BOOT_ITEM *Item = GetBootItem(Index);
  if (Item == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Item->Enabled = Value;
  return EFI_SUCCESS;
}

EFI_STATUS MarkBootItemDeleted(INT32 Index, BOOLEAN Set) {
  BOOT_ITEM *Item = GetBootItem(Index);
  if (Item == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Set) {
    Item->Flags |= BOOT_ITEM_DELETED;
    Item->Expanded = 0;
  } else {
    Item->Flags &= (UINT8)~BOOT_ITEM_DELETED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS LayOutBootItemBlocks(BOOT_ITEM_SORT_KEY Key, INT32 A, INT32 B) {
  BOOT_ITEM_TABLE *Table = &mTable;
  const INT32 Count = Table->Count;
  const INT32 Blocks = CountTopLevelItems();
  // The items in their new order; per old index its new index; per block its first index (then
  // the end of the table) and its key; the blocks in their new order and the merge's other array.
  auto **Items = (BOOT_ITEM **)AllocatePool((UINTN)Count * sizeof(BOOT_ITEM *) +
                                            ((UINTN)Count + 4 * (UINTN)Blocks + 1) * sizeof(INT32));
  if (Items == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  INT32 *Moved = (INT32 *)(Items + Count);
  INT32 *Start = Moved + Count;
  UINT32 *Keys = (UINT32 *)(Start + Blocks + 1);
  INT32 *Order = (INT32 *)(Keys + Blocks);
  INT32 *Merged = Order + Blocks;
  for (INT32 I = 0, Block = 0; I < Count; ++I) {
    BOOT_ITEM *Item = Table->Items[I];
    if (Item->ParentIndex == -1) {
      Keys[Block] = Key != NULL ? Key(Item) : 0;
      Order[Block] = Block;
      Start[Block++] = I;
    }
  }
  Start[Blocks] = Count;
  if (Key == NULL) {
    Order[A] = B;
    Order[B] = A;
  } else {
    // Runs of Width blocks merged in pairs; of two equal keys the left one goes first.
    for (INT32 Width = 1; Width < Blocks; Width *= 2) {
      for (INT32 Lo = 0; Lo < Blocks; Lo += 2 * Width) {
        const INT32 Mid = Lo + Width < Blocks ? Lo + Width : Blocks;
        const INT32 Hi = Mid + Width < Blocks ? Mid + Width : Blocks;
        for (INT32 Left = Lo, Right = Mid, At = Lo; At < Hi; ++At) {
          const BOOLEAN TakeLeft = Right == Hi || (Left < Mid && Keys[Order[Left]] <= Keys[Order[Right]]);
          Merged[At] = TakeLeft ? Order[Left++] : Order[Right++];
        }
      }
      INT32 *const Sorted = Merged;
      Merged = Order;
      Order = Sorted;
    }
  }
  for (INT32 Position = 0, At = 0; Position < Blocks; ++Position) {
    for (INT32 I = Start[Order[Position]]; I < Start[Order[Position] + 1]; ++I) {
      Moved[I] = At;
      Items[At++] = Table->Items[I];
    }
  }
  for (INT32 I = 0; I < Count; ++I) {
    if (Items[I]->ParentIndex != -1) {
      Items[I]->ParentIndex = Moved[Items[I]->ParentIndex];
    }
  }
  CopyMem(Table->Items, Items, (UINTN)Count * sizeof(BOOT_ITEM *));
  FreePool(Items);
  ++Table->Changes;
  return EFI_SUCCESS;
}
