// Boot order editing and saving over the boot item table, through its readers, setters and
// block re-layout. The table's items keep pointing at
// the option nodes the last build received. A save hands the platform a copy of every
// top-level option of the loaded tree: the ones with a row in the order of the rows, each one
// without a row right after the option that came before it when the tree was loaded; below a
// row, the devices of its child items in table order (a device without an item, hidden, is left
// out of that list). The tree itself stays as it was loaded.
#include "boot/BootOrder.h"

#include "boot/BootItemTable.h"
#include "boot/BootManager.h"
#include "support/KeyIndex.h"
#include "support/Memory.h"
#include "support/Pool.h"

namespace {

UINT32 DefaultRankKey(const BOOT_ITEM *Item) { return Item->DefaultRank; }
UINT32 LoadIndexKey(const BOOT_ITEM *Item) { return Item->LoadIndex; }

// The table index of the item whose Option is Node, or -1, through the save's index of the
// items' nodes.
INT32 ItemIndexOfNode(const KEY_INDEX *Nodes, const BOOT_OPTION_NODE *Node) { return FindKey(Nodes, (UINTN)Node); }

// The table index of the top-level item made from Node, or -1: a node without one has no row
// (skipped as hidden, past the rows, or without description and devices with rows). The save's
// index gives a node without description the first of its devices' rows, where it stands.
INT32 RowOfNode(const KEY_INDEX *Nodes, const BOOT_OPTION_NODE *Node) {
  const INT32 Index = ItemIndexOfNode(Nodes, Node);
  const BOOT_ITEM *Item = GetBootItem(Index);
  return Item != NULL && Item->ParentIndex == -1 ? Index : -1;
}

// The order to hand over, as nodes of the loaded tree's top-level chain, in a new array of
// *Count entries (NULL for an empty chain): the nodes that have a row, in the order of the rows
// (marked ones included: the deletion takes them out later), each followed by the nodes
// without a row that come after it in the loaded chain before the next row node that is not
// marked for deletion; nodes without a row before any such row node go first. Consecutive
// nodes without a row thus keep their loaded order; the nodes past the table's row limit go
// after every row, so that no row moves past the limit. The nodes are laid out in one pass per
// bucket: bucket 0 holds the nodes that go first, bucket I + 1 the row of table index I and
// the nodes that follow it. EFI_OUT_OF_RESOURCES when an array cannot be had.
EFI_STATUS OrderOfTopLevelNodes(const KEY_INDEX *Nodes, BOOT_OPTION_NODE *Loaded, BOOT_OPTION_NODE ***Order, UINTN *Count) {
  *Order = NULL;
  *Count = 0;
  const UINTN Total = CountOptionNodes(Loaded, FALSE);
  if (Total == 0) {
    return EFI_SUCCESS;
  }
  const INT32 Buckets = GetBootItemCount() + 1;
  auto *Fill = (UINTN *)AllocateZeroedPool((UINTN)Buckets * sizeof(UINTN));
  auto **Placed = (BOOT_OPTION_NODE **)AllocatePool(Total * sizeof(BOOT_OPTION_NODE *));
  if (Fill == NULL || Placed == NULL) {
    FreePool(Fill);
    FreePool(Placed);
    return EFI_OUT_OF_RESOURCES;
  }
  // Twice along the loaded chain: first each bucket's size, then every node into its bucket.
  for (int Pass = 0; Pass < 2; ++Pass) {
    INT32 Bucket = 0;
    for (BOOT_OPTION_NODE *Node = Loaded; Node != NULL; Node = Node->Next) {
      const INT32 Row = RowOfNode(Nodes, Node);
      if (Node == GetBootItemTable()->PastLimit) {
        Bucket = Buckets - 1;  // the options past the row limit, which the page does not show
      }
      INT32 Target = Bucket;
      if (Row >= 0) {
        Target = Row + 1;
        if ((GetBootItem(Row)->Flags & BOOT_ITEM_DELETED) == 0) {
          Bucket = Target;
        }
      }
      if (Pass == 0) {
        ++Fill[Target];
      } else {
        Placed[Fill[Target]++] = Node;
      }
    }
    if (Pass == 0) {
      // Sizes to starts, in the order of the rows.
      UINTN Start = 0;
      for (INT32 B = 0; B < Buckets; ++B) {
        const UINTN Size = Fill[B];
        Fill[B] = Start;
        Start += Size;
      }
    }
  }
  FreePool(Fill);
  *Order = Placed;
  *Count = Total;
  return EFI_SUCCESS;
}

// Unlinks the first node numbered Number from the chain at *Link and returns it, or NULL.
BOOT_OPTION_NODE *UnlinkOptionNode(BOOT_OPTION_NODE **Link, UINT16 Number) {
  for (; *Link != NULL; Link = &(*Link)->Next) {
    BOOT_OPTION_NODE *Node = *Link;
    if (Node->OptionNumber == Number) {
      *Link = Node->Next;
      Node->Next = NULL;
      return Node;
    }
  }
  return NULL;
}

// The same for the node of a row: rows made from the devices of a node without description
// stand at the top level of the table but below that node in the order, so such nodes are
// searched too.
BOOT_OPTION_NODE *UnlinkRowNode(BOOT_OPTION_NODE **Chain, UINT16 Number) {
  BOOT_OPTION_NODE *Found = UnlinkOptionNode(Chain, Number);
  for (BOOT_OPTION_NODE *Node = *Chain; Found == NULL && Node != NULL; Node = Node->Next) {
    if (Node->Description == NULL) {
      Found = UnlinkRowNode(&Node->FirstChild, Number);
    }
  }
  return Found;
}

// A copy of the Size bytes at Source in *Copy, left NULL for a size of 0 or no buffer; FALSE when
// the pool is exhausted.
BOOLEAN CopyBuffer(VOID **Copy, const VOID *Source, UINTN Size) {
  if (Size == 0 || Source == NULL) {
    return TRUE;
  }
  *Copy = AllocatePool(Size);
  if (*Copy == NULL) {
    return FALSE;
  }
  CopyMem(*Copy, Source, Size);
  return TRUE;
}

// One node's copy without links; NULL when an allocation fails (nothing then stays allocated).
BOOT_OPTION_NODE *CopyOneNode(const BOOT_OPTION_NODE *Node) {
  auto *Copy = (BOOT_OPTION_NODE *)AllocatePool(sizeof(BOOT_OPTION_NODE));
  if (Copy == NULL) {
    return NULL;
  }
  CopyMem(Copy, Node, sizeof(BOOT_OPTION_NODE));
  Copy->Next = NULL;
  Copy->FirstChild = NULL;
  Copy->Description = NULL;
  Copy->DevicePath = NULL;
  Copy->OptionalData = NULL;
  if (!CopyBuffer((VOID **)&Copy->Description, Node->Description, Node->DescriptionSize) ||
      !CopyBuffer((VOID **)&Copy->DevicePath, Node->DevicePath, Node->DevicePathSize) ||
      !CopyBuffer((VOID **)&Copy->OptionalData, Node->OptionalData, Node->OptionalDataSize)) {
    FreeOptionNodes(Copy);
    return NULL;
  }
  return Copy;
}

}  // namespace

EFI_STATUS MoveBootItem(INT32 A, INT32 B) {
  if (A == B) {
    return EFI_SUCCESS;
  }
  const BOOT_ITEM *First = GetBootItem(GetTopLevelItemIndex(A));
  const BOOT_ITEM *Second = GetBootItem(GetTopLevelItemIndex(B));
  if (First == NULL || Second == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (First->Nameless != NULL || Second->Nameless != NULL) {
    return EFI_ACCESS_DENIED;
  }
  return LayOutBootItemBlocks(NULL, A, B);
}

// A restore that cannot have its scratch array leaves the order as it is.
VOID RestoreDefaultBootOrder(VOID) { (void)LayOutBootItemBlocks(DefaultRankKey, 0, 0); }

VOID RestoreLoadedBootOrder(VOID) { (void)LayOutBootItemBlocks(LoadIndexKey, 0, 0); }

namespace {

// Writes the item's enabled state into its option node and the platform when they differ (top-
// level items only); on UpdateBootOption's failure the node's Attributes are restored. Every
// item has the node it was made from.
EFI_STATUS WriteState(BOOT_OPTION_MANAGER_PROTOCOL *Manager, BOOT_ITEM *Item) {
  Item->Flags &= (UINT8)~BOOT_ITEM_STATE_WRITTEN;
  BOOT_OPTION_NODE *Node = Item->Option;
  if (Item->ParentIndex != -1 || (Node->Attributes & LOAD_OPTION_ACTIVE) == (Item->Enabled != 0 ? LOAD_OPTION_ACTIVE : 0u)) {
    return EFI_SUCCESS;
  }
  Node->Attributes ^= LOAD_OPTION_ACTIVE;
  const EFI_STATUS Status = Manager->UpdateBootOption(Node);
  if (EFI_ERROR(Status)) {
    Node->Attributes ^= LOAD_OPTION_ACTIVE;
  } else {
    Item->Flags |= BOOT_ITEM_STATE_WRITTEN;
  }
  return Status;
}

}  // namespace

EFI_STATUS CopyOptionNodes(const BOOT_OPTION_NODE *First, BOOLEAN WithDescendants, BOOT_OPTION_NODE **Copy) {
  *Copy = NULL;
  BOOT_OPTION_NODE **Link = Copy;
  for (const BOOT_OPTION_NODE *Node = First; Node != NULL; Node = Node->Next) {
    BOOT_OPTION_NODE *NodeCopy = CopyOneNode(Node);
    if (NodeCopy == NULL) {
      FreeOptionNodes(*Copy);
      *Copy = NULL;
      return EFI_OUT_OF_RESOURCES;
    }
    *Link = NodeCopy;
    Link = &NodeCopy->Next;
    if (WithDescendants && Node->FirstChild != NULL) {
      if (EFI_ERROR(CopyOptionNodes(Node->FirstChild, TRUE, &NodeCopy->FirstChild))) {
        FreeOptionNodes(*Copy);
        *Copy = NULL;
        return EFI_OUT_OF_RESOURCES;
      }
    }
  }
  return EFI_SUCCESS;
}

UINT32 CountOptionNodes(const BOOT_OPTION_NODE *First, BOOLEAN WithDescendants) {
  UINT32 Count = 0;
  for (const BOOT_OPTION_NODE *Node = First; Node != NULL; Node = Node->Next) {
    ++Count;
    if (WithDescendants) {
      Count += CountOptionNodes(Node->FirstChild, TRUE);
    }
  }
  return Count;
}

namespace {

// A copy of Node for the order handed over, in new pool buffers; NULL when the pool runs out.
// The node of item Index (-1: none) gets the nodes of its child items as its children, in table
// order and each copied the same way; any other node, and one whose item has no child items (a
// folded group), keeps its own children.
BOOT_OPTION_NODE *CopyForOrder(const BOOT_OPTION_NODE *Node, INT32 Index) {
  const BOOT_ITEM *Item = GetBootItem(Index);
  BOOT_OPTION_NODE *Copy = CopyOneNode(Node);
  BOOLEAN Whole = Copy != NULL;
  if (Whole && (Item == NULL || Item->Option != Node || Item->ChildCount == 0)) {
    Whole = !EFI_ERROR(CopyOptionNodes(Node->FirstChild, TRUE, &Copy->FirstChild));
  } else if (Whole) {
    // The items with that parent stand in its block, which ends at the first item whose parent
    // comes before it.
    BOOT_OPTION_NODE **Link = &Copy->FirstChild;
    for (INT32 Child = Index + 1; Whole && Child < GetBootItemCount() && GetBootItem(Child)->ParentIndex >= Index; ++Child) {
      if (GetBootItem(Child)->ParentIndex == Index && (Whole = (*Link = CopyForOrder(GetBootItem(Child)->Option, Child)) != NULL)) {
        Link = &(*Link)->Next;
      }
    }
  }
  if (!Whole) {
    FreeOptionNodes(Copy);
    return NULL;
  }
  return Copy;
}

// The save after the enabled states are written, with the index of every item's option node.
EFI_STATUS SaveOrder(BOOT_OPTION_MANAGER_PROTOCOL *Manager, const KEY_INDEX *ItemNodes) {
  BOOT_OPTION_NODE **Nodes = NULL;
  UINTN NodeCount = 0;
  EFI_STATUS Status = OrderOfTopLevelNodes(ItemNodes, GetLoadedOptionTree(), &Nodes, &NodeCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOT_OPTION_NODE *Order = NULL;
  BOOT_OPTION_NODE **Link = &Order;
  for (UINTN I = 0; I < NodeCount; ++I) {
    if ((*Link = CopyForOrder(Nodes[I], RowOfNode(ItemNodes, Nodes[I]))) == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Link = &(*Link)->Next;
  }
  FreePool(Nodes);
  if (EFI_ERROR(Status)) {
    FreeOptionNodes(Order);
    return Status;
  }

  // The options marked for deletion leave the order; they are deleted once the platform took it.
  BOOT_OPTION_NODE *Deleted = NULL;
  Link = &Deleted;
  for (INT32 Index = 0; Index < GetBootItemCount(); ++Index) {
    const BOOT_ITEM *Item = GetBootItem(Index);
    if (Item->ParentIndex == -1 && (Item->Flags & BOOT_ITEM_DELETED) != 0 && (*Link = UnlinkRowNode(&Order, Item->OptionNumber)) != NULL) {
      Link = &(*Link)->Next;
    }
  }

  // The whole order, options without a row included, equal to the loaded one is not handed over,
  // unless a deletion waits for it (the device of an option without description leaves only
  // that option's list of devices).
  const BOOT_OPTION_LIST *LoadedOrder = GetLoadedBootOrder();
  const UINTN LoadedCount = LoadedOrder->Entries != NULL ? LoadedOrder->Size / sizeof(UINT16) : 0;
  BOOLEAN Unchanged = Deleted == NULL && CountOptionNodes(Order, FALSE) == LoadedCount;
  UINTN Position = 0;
  for (const BOOT_OPTION_NODE *Node = Order; Unchanged && Node != NULL; Node = Node->Next, ++Position) {
    Unchanged = Node->OptionNumber == LoadedOrder->Entries[Position];
  }
  Status = Unchanged ? EFI_ABORTED : Manager->SetBootOrder(0, Order);
  for (BOOT_OPTION_NODE *Node = Deleted; Node != NULL && !EFI_ERROR(Status); Node = Node->Next) {
    BOOT_OPTION_NODE Blank;
    ZeroMem(&Blank, sizeof(Blank));
    Blank.OptionNumber = Node->OptionNumber;
    Status = Manager->UpdateBootOption(&Blank);
    if (EFI_ERROR(Status)) {
      // A refused deletion ends the save: the platform gets the loaded order back, less the
      // options this save deleted before (a deleted option cannot be stored again).
      BOOT_OPTION_NODE *Loaded = NULL;
      if (!EFI_ERROR(CopyOptionNodes(GetLoadedOptionTree(), TRUE, &Loaded))) {
        for (const BOOT_OPTION_NODE *Gone = Deleted; Gone != Node; Gone = Gone->Next) {
          FreeOptionNodes(UnlinkRowNode(&Loaded, Gone->OptionNumber));
        }
        (void)Manager->SetBootOrder(0, Loaded);  // a platform that refuses this too keeps the new order
      }
      FreeOptionNodes(Loaded);
    }
  }
  FreeOptionNodes(Deleted);
  FreeOptionNodes(Order);
  return Status;
}

}  // namespace

EFI_STATUS SaveBootOrder(VOID) {
  BOOT_OPTION_MANAGER_PROTOCOL *Manager = NULL;
  EFI_STATUS Status = FindBootManager(&Manager);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // What a failed build left is not the platform's tree: an order made from it would leave
  // options out of the boot order. The save hands nothing over and reads the tree again.
  Status = EFI_NOT_READY;
  INT32 Written = 0;
  if (IsBootItemTableComplete()) {
    for (Status = EFI_SUCCESS; Written < GetBootItemCount() && !EFI_ERROR(Status); ++Written) {
      Status = WriteState(Manager, GetBootItem(Written));
    }
    // Which item each option node has, looked up for every node of the tree below; an option
    // without description has the first of its devices' items.
    KEY_INDEX ItemNodes;
    if (!EFI_ERROR(Status)) {
      Status = EFI_OUT_OF_RESOURCES;
      if (CreateKeyIndex(&ItemNodes, 2 * (UINTN)GetBootItemCount())) {
        for (INT32 I = 0; I < GetBootItemCount(); ++I) {
          AddKey(&ItemNodes, (UINTN)GetBootItem(I)->Option, I);
          AddKey(&ItemNodes, (UINTN)GetBootItem(I)->Nameless, I);  // a key of 0 is not added
        }
        Status = SaveOrder(Manager, &ItemNodes);
      }
      FreeKeyIndex(&ItemNodes);
    }
  }
  if (Status == EFI_ABORTED) {
    return Status;  // the enabled states written stay; the table keeps its edits
  }
  if (EFI_ERROR(Status)) {
    // The platform holds what it held: the enabled states written before the failure go back.
    while (Written-- > 0) {
      BOOT_ITEM *Item = GetBootItem(Written);
      if ((Item->Flags & BOOT_ITEM_STATE_WRITTEN) != 0) {
        Item->Enabled ^= 1;
        (void)WriteState(Manager, Item);  // a platform that refuses this too keeps the new state
      }
    }
  }
  // The table is read again from what the platform holds now, in the order just written or left
  // as it was; the rebuild's own result is not reported. A table that cannot be read back whole
  // is released, so that it hands nothing over later.
  FreeBootItemTable();
  if (EFI_ERROR(BuildBootItemTable(u"BootOrder"))) {
    FreeBootItemTable();
  }
  return Status;
}
