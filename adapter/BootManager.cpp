// The adapter's boot manager. The option tree follows BootOrder: every option it lists once, in
// its order; the boot options of the devices of one kind (DeviceGroups.h) become the children of
// one group node that stands where the first of them stands. A save writes BootOrder back as a
// plain list, each group's members in place of the group. Every walk over the options is
// linear: options are found by number through a NUMBER_SET, never by a scan per option.
#include "adapter/BootManager.h"

#include "adapter/AdapterUefi.h"
#include "adapter/BootImage.h"
#include "adapter/DeviceGroups.h"
#include "adapter/NumberSet.h"
#include "adapter/OptionNodes.h"

namespace {

EFI_STATUS ReadOrder(const CHAR16 *Name, UINT16 **Order, UINTN *Count) {
  EFI_STATUS Status = ReadNumberList(Name, Order, Count);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

// BootOrder as this boot began, or as the adapter last wrote it (see KeepFirmwarePlaces).
UINT16 *mKnownOrder;
UINTN mKnownCount;
BOOLEAN mKnownOrderRead;

VOID RememberOrder(const UINT16 *Order, UINTN Count) {
  UINT16 *Copy = (UINT16 *)Alloc(Count * sizeof(UINT16));
  if (Copy == NULL) {
    return;  // the places are not kept this time
  }
  CopyBytes(Copy, Order, Count * sizeof(UINT16));
  Free(mKnownOrder);
  mKnownOrder = Copy;
  mKnownCount = Count;
  mKnownOrderRead = TRUE;
}

EFI_STATUS WriteOrder(const UINT16 *Order, UINTN Count) {
  EFI_STATUS Status = WriteVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, Count * sizeof(UINT16), Order);
  Status = Count == 0 && Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;  // no BootOrder to delete
  if (!EFI_ERROR(Status)) {
    RememberOrder(Order, Count);
  }
  return Status;
}

// EDK2's boot manager deletes the options it creates itself and creates them again, appended to
// BootOrder, whenever one no longer matches what its enumeration finds (at every boot on OVMF:
// after a disable, for one), so they lose their place. The adapter starts before that
// enumeration: it remembers BootOrder then, and afterwards (when the firmware signals that it
// boots, and before each tree) puts every option that kept its number back where it stood,
// the options new to the order after them. Linear in the order's length.
VOID KeepFirmwarePlaces() {
  if (!mKnownOrderRead) {
    return;
  }
  UINT16 *Order;
  UINTN Count;
  if (EFI_ERROR(ReadNumberList(u"BootOrder", &Order, &Count)) || Count == 0) {
    Free(Order);
    return;
  }
  NUMBER_SET Now;
  NUMBER_SET Kept;
  UINT16 *Placed = (UINT16 *)Alloc(Count * sizeof(UINT16));
  BOOLEAN Ready = Placed != NULL && CreateNumberSet(&Now, Count);
  if (Ready && !CreateNumberSet(&Kept, Count)) {
    FreeNumberSet(&Now);
    Ready = FALSE;
  }
  if (Ready) {
    for (UINTN I = 0; I < Count; ++I) {
      (void)AddNumber(&Now, Order[I]);
    }
    UINTN N = 0;
    for (UINTN I = 0; I < mKnownCount; ++I) {
      if (FindNumber(&Now, mKnownOrder[I]) >= 0 && AddNumber(&Kept, mKnownOrder[I])) {
        Placed[N++] = mKnownOrder[I];
      }
    }
    for (UINTN I = 0; I < Count; ++I) {
      if (AddNumber(&Kept, Order[I])) {
        Placed[N++] = Order[I];
      }
    }
    if (N != Count || !SameBytes(Placed, Order, Count * sizeof(UINT16))) {
      (void)WriteOrder(Placed, N);  // the firmware's order stays when it cannot be written
    }
    FreeNumberSet(&Now);
    FreeNumberSet(&Kept);
  }
  Free(Placed);
  Free(Order);
}

VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context) { KeepFirmwarePlaces(); }

// A node for a listed option that cannot be parsed: a number without a description, which the
// driver shows as no row and keeps in its place.
BOOT_OPTION_NODE *NewUnreadableNode(UINT16 Number) {
  PLATFORM_LOAD_OPTION Option = {};
  Option.Number = Number;
  return NewOptionNode(&Option);
}

// The option tree of Order (see the file comment).
EFI_STATUS BuildTree(const UINT16 *Order, UINTN Count, BOOT_OPTION_NODE **Tree) {
  *Tree = NULL;
  NUMBER_SET Listed;
  if (!CreateNumberSet(&Listed, Count)) {
    return EFI_OUT_OF_RESOURCES;
  }
  BOOT_OPTION_NODE **Link = Tree;
  BOOT_OPTION_NODE *Groups[DeviceGroupCount] = {};
  BOOT_OPTION_NODE **GroupLinks[DeviceGroupCount] = {};
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN I = 0; I < Count && !EFI_ERROR(Status); ++I) {
    if (!AddNumber(&Listed, Order[I])) {
      continue;  // listed twice: the first place counts
    }
    PLATFORM_LOAD_OPTION Option;
    EFI_STATUS Read = ReadLoadOption(Order[I], &Option);
    if (Read == EFI_NOT_FOUND) {
      continue;  // a number without its option: the firmware skips it too
    }
    if (Read == EFI_OUT_OF_RESOURCES) {
      Status = Read;
      break;
    }
    BOOT_OPTION_NODE *Node = EFI_ERROR(Read) ? NewUnreadableNode(Order[I]) : NewOptionNode(&Option);
    const DEVICE_GROUP Group = EFI_ERROR(Read) ? DeviceGroupNone : ClassifyLoadOption(&Option);
    FreeLoadOption(&Option);
    if (Node == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    if (Group == DeviceGroupNone) {
      *Link = Node;
      Link = &Node->Next;
      continue;
    }
    if (Groups[Group] == NULL) {
      Groups[Group] = NewGroupNode(Group);
      if (Groups[Group] == NULL) {
        ReleaseOptionNodes(Node);
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      *Link = Groups[Group];
      Link = &Groups[Group]->Next;
      GroupLinks[Group] = &Groups[Group]->FirstChild;
    }
    *GroupLinks[Group] = Node;
    GroupLinks[Group] = &Node->Next;
  }
  FreeNumberSet(&Listed);
  // A group is enabled while one of its members is.
  for (BOOT_OPTION_NODE *Group : Groups) {
    UINT32 Active = 0;
    for (const BOOT_OPTION_NODE *Child = Group != NULL ? Group->FirstChild : NULL; Child != NULL; Child = Child->Next) {
      Active |= Child->Attributes & LOAD_OPTION_ACTIVE;
    }
    if (Group != NULL) {
      Group->Attributes = (Group->Attributes & ~LOAD_OPTION_ACTIVE) | Active;
    }
  }
  if (EFI_ERROR(Status)) {
    ReleaseOptionNodes(*Tree);
    *Tree = NULL;
  }
  return Status;
}

EFI_STATUS EFIAPI GetBootOptionTree(const CHAR16 *OrderName, UINT32 *Output1, UINT32 *Output2, BOOT_OPTION_NODE **Tree) {
  if (Tree == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Tree = NULL;
  if (Output1 != NULL) {
    *Output1 = 0;
  }
  if (Output2 != NULL) {
    *Output2 = 0;
  }
  KeepFirmwarePlaces();
  UINT16 *Order;
  UINTN Count;
  EFI_STATUS Status = ReadOrder(OrderName != NULL ? OrderName : u"BootOrder", &Order, &Count);
  if (!EFI_ERROR(Status)) {
    Status = BuildTree(Order, Count, Tree);
  }
  Free(Order);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return *Tree == NULL ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetApplicationList(BOOT_OPTION_NODE **List) {
  if (List == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ReadOptionNodeList(List);
}

// Appends Number to Order unless it is there already.
VOID AppendOnce(UINT16 *Order, UINTN *Count, NUMBER_SET *Written, UINT16 Number) {
  if (AddNumber(Written, Number)) {
    Order[(*Count)++] = Number;
  }
}

EFI_STATUS EFIAPI SetBootOrder(UINT32 Zero, BOOT_OPTION_NODE *List) {
  UINTN Capacity = 0;
  for (const BOOT_OPTION_NODE *Node = List; Node != NULL; Node = Node->Next) {
    ++Capacity;
    for (const BOOT_OPTION_NODE *Child = Node->FirstChild; Child != NULL; Child = Child->Next) {
      ++Capacity;
    }
  }
  UINT16 *Order = (UINT16 *)Alloc(Capacity * sizeof(UINT16));
  NUMBER_SET Written;
  if (Order == NULL || !CreateNumberSet(&Written, Capacity)) {
    Free(Order);
    return EFI_OUT_OF_RESOURCES;
  }
  // Each group's members in its place, in the list's order: the group itself is no option.
  UINTN Count = 0;
  for (const BOOT_OPTION_NODE *Node = List; Node != NULL; Node = Node->Next) {
    if (GroupOfPath(Node->DevicePath, Node->DevicePathSize) == DeviceGroupNone) {
      AppendOnce(Order, &Count, &Written, Node->OptionNumber);
      continue;
    }
    for (const BOOT_OPTION_NODE *Child = Node->FirstChild; Child != NULL; Child = Child->Next) {
      AppendOnce(Order, &Count, &Written, Child->OptionNumber);
    }
  }
  EFI_STATUS Status = WriteOrder(Order, Count);
  FreeNumberSet(&Written);
  Free(Order);
  return Status;
}

EFI_STATUS DeleteOption(UINT16 Number) {
  EFI_STATUS Status = DeleteLoadOptionVariable(Number);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 *Order;
  UINTN Count;
  if (!EFI_ERROR(ReadNumberList(u"BootOrder", &Order, &Count))) {
    UINTN Kept = 0;
    for (UINTN I = 0; I < Count; ++I) {
      if (Order[I] != Number) {
        Order[Kept++] = Order[I];
      }
    }
    if (Kept != Count) {
      (void)WriteOrder(Order, Kept);  // best effort, as a boot manager would: the option is gone either way
    }
    Free(Order);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UpdateBootOption(BOOT_OPTION_NODE *Node) {
  if (Node == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const BOOLEAN Active = (Node->Attributes & LOAD_OPTION_ACTIVE) != 0;
  if (IsBlankNode(Node)) {
    // A group is no option: it cannot be deleted (the driver is told it is protected).
    return GroupOfNumber(Node->OptionNumber) != DeviceGroupNone ? EFI_ACCESS_DENIED : DeleteOption(Node->OptionNumber);
  }
  if (GroupOfPath(Node->DevicePath, Node->DevicePathSize) == DeviceGroupNone) {
    return SetLoadOptionActive(Node->OptionNumber, Active);
  }
  // A group's state is its members': each is enabled or disabled with it.
  EFI_STATUS Status = EFI_SUCCESS;
  for (const BOOT_OPTION_NODE *Child = Node->FirstChild; Child != NULL && !EFI_ERROR(Status); Child = Child->Next) {
    Status = SetLoadOptionActive(Child->OptionNumber, Active);
  }
  return Status;
}

EFI_STATUS EFIAPI QueryState(UINT32 *State) {
  if (State != NULL) {
    *State = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unused() { return EFI_UNSUPPORTED; }

EFI_STATUS BootLoadOption(UINT16 Number) {
  PLATFORM_LOAD_OPTION Option;
  EFI_STATUS Status = ReadLoadOption(Number, &Option);
  if (!EFI_ERROR(Status)) {
    Status = StartBootImage(Option.DevicePath, Option.OptionalData, Option.OptionalDataSize);
    FreeLoadOption(&Option);
  }
  return Status;
}

// A group boots its first active member, in BootOrder, that starts.
EFI_STATUS BootGroup(DEVICE_GROUP Group) {
  UINT16 *Order;
  UINTN Count;
  EFI_STATUS Status = ReadNumberList(u"BootOrder", &Order, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = EFI_NOT_FOUND;
  for (UINTN I = 0; I < Count; ++I) {
    PLATFORM_LOAD_OPTION Option;
    if (EFI_ERROR(ReadLoadOption(Order[I], &Option))) {
      continue;
    }
    if ((Option.Attributes & LOAD_OPTION_ACTIVE) != 0 && ClassifyLoadOption(&Option) == Group) {
      Status = StartBootImage(Option.DevicePath, Option.OptionalData, Option.OptionalDataSize);
    }
    FreeLoadOption(&Option);
    if (!EFI_ERROR(Status)) {
      break;
    }
  }
  Free(Order);
  return Status;
}

EFI_STATUS EFIAPI BootOption(UINT16 OptionNumber) {
  const DEVICE_GROUP Group = GroupOfNumber(OptionNumber);
  return Group != DeviceGroupNone ? BootGroup(Group) : BootLoadOption(OptionNumber);
}

EFI_STATUS EFIAPI BootDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT16 OptionNumber, VOID *OptionalData, UINT32 OptionalDataSize,
                                 UINT32 Zero) {
  const UINTN Size = DevicePathSize(DevicePath);
  if (Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const DEVICE_GROUP Group = GroupOfPath(DevicePath, Size);
  return Group != DeviceGroupNone ? BootGroup(Group) : StartBootImage(DevicePath, OptionalData, OptionalDataSize);
}

// The lists the driver reads (PLATFORM_VARIABLE_PROTOCOL): BootOrderDefault and
// ProtectedBootOptions as kept under the adapter's vendor GUID, with the groups added, which are
// no options: a group ranks where its first member ranks in the default order, and is
// protected (it cannot be deleted).
EFI_STATUS ServeList(const CHAR16 *Name, BOOLEAN Protected, UINT16 **List, UINTN *Count) {
  UINT16 *Kept = NULL;
  UINTN KeptSize = 0;
  EFI_STATUS Status = ReadVariable(Name, &ADAPTER_VENDOR_GUID, (VOID **)&Kept, &KeptSize);
  if (EFI_ERROR(Status) && (Status != EFI_NOT_FOUND || !Protected)) {
    return Status;
  }
  const UINTN KeptCount = KeptSize / sizeof(UINT16);
  *List = (UINT16 *)Alloc((KeptCount + DeviceGroupCount) * sizeof(UINT16));
  if (*List == NULL) {
    Free(Kept);
    return EFI_OUT_OF_RESOURCES;
  }
  *Count = 0;
  BOOLEAN Placed[DeviceGroupCount] = {};
  for (UINTN I = 0; I < KeptCount; ++I) {
    PLATFORM_LOAD_OPTION Option;
    const DEVICE_GROUP Group = !Protected && !EFI_ERROR(ReadLoadOption(Kept[I], &Option)) ? ClassifyLoadOption(&Option) : DeviceGroupNone;
    if (!Protected) {
      FreeLoadOption(&Option);
    }
    if (Group != DeviceGroupNone && !Placed[Group]) {
      Placed[Group] = TRUE;
      (*List)[(*Count)++] = GroupOptionNumber(Group);
    }
    (*List)[(*Count)++] = Kept[I];
  }
  for (UINTN Group = 0; Protected && Group < DeviceGroupCount; ++Group) {
    (*List)[(*Count)++] = GroupOptionNumber((DEVICE_GROUP)Group);
  }
  Free(Kept);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetAdapterVariable(const CHAR16 *Name, UINTN *DataSize, VOID *Data) {
  if (Name == NULL || DataSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const BOOLEAN Default = StrEq16(Name, u"BootOrderDefault");
  if (!Default && !StrEq16(Name, u"ProtectedBootOptions")) {
    return EFI_NOT_FOUND;
  }
  UINT16 *List;
  UINTN Count;
  EFI_STATUS Status = ServeList(Name, !Default, &List, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN Size = Count * sizeof(UINT16);
  if (Size == 0) {
    Free(List);
    return EFI_NOT_FOUND;  // as a store answers for a variable without data
  }
  if (*DataSize < Size || Data == NULL) {
    Status = EFI_BUFFER_TOO_SMALL;
  } else {
    CopyBytes(Data, List, Size);
  }
  *DataSize = Size;
  Free(List);
  return Status;
}

}  // namespace

BOOT_OPTION_MANAGER_PROTOCOL gAdapterBootManager = {
    Unused, BootOption, BootDevicePath, Unused, GetBootOptionTree, SetBootOrder, GetApplicationList, Unused, UpdateBootOption, QueryState,
};

PLATFORM_VARIABLE_PROTOCOL gAdapterVariables = {GetAdapterVariable};

VOID WatchFirmwarePlaces() {
  UINT16 *Order;
  UINTN Count;
  if (EFI_ERROR(ReadNumberList(u"BootOrder", &Order, &Count))) {
    return;
  }
  RememberOrder(Order, Count);
  Free(Order);
  EFI_EVENT Event;
  (void)gPlatformBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, NULL, &EFI_EVENT_GROUP_READY_TO_BOOT,
                                   &Event);  // without it the places come back at the next tree
}

VOID RecordDefaultOrder() {
  UINTN Size = 0;
  if (gPlatformRT->GetVariable(u"BootOrderDefault", &ADAPTER_VENDOR_GUID, NULL, &Size, NULL) != EFI_NOT_FOUND) {
    return;
  }
  UINT16 *Order;
  UINTN Count;
  if (!EFI_ERROR(ReadNumberList(u"BootOrder", &Order, &Count))) {
    (void)WriteVariable(u"BootOrderDefault", &ADAPTER_VENDOR_GUID, NV_BS_RT, Count * sizeof(UINT16), Order);  // without it F9 keeps the order
    Free(Order);
  }
}
