// BOOT_OPTION_MANAGER_PROTOCOL over the firmware's real load options: the option tree follows
// BootOrder with boot groups as parents (LoadOptions.h), the application list is every load
// option, boots go through LoadImage/StartImage and return when the image ends, and order,
// enabled state and deletion are written to the real variables. Every call is logged.
#include "adapter/BootImage.h"
#include "adapter/OptionNodes.h"
#include "rig/platform/Platform.h"

static EFI_STATUS ReadOrder(const CHAR16 *Name, UINT16 **Order, UINTN *Count) {
  EFI_STATUS Status = ReadNumberList(Name, Order, Count);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

static BOOLEAN IsMemberOfListedGroup(PLATFORM_LOAD_OPTION *Options, UINTN Count, const UINT16 *Order, UINTN OrderCount, UINT16 Number) {
  for (UINTN I = 0; I < OrderCount; ++I) {
    PLATFORM_LOAD_OPTION *Group = FindLoadOption(Options, Count, Order[I]);
    if (Group == NULL || Group->Number == Number) {
      continue;
    }
    for (UINTN M = 0; M < GroupMemberCount(Group); ++M) {
      if (GroupMember(Group, M) == Number) {
        return TRUE;
      }
    }
  }
  return FALSE;
}

static EFI_STATUS EFIAPI GetBootOptionTree(const CHAR16 *OrderName, UINT32 *Output1, UINT32 *Output2, BOOT_OPTION_NODE **Tree) {
  Log("RIG:get-boot-option-tree ");
  Log16(OrderName != NULL ? OrderName : u"(null)");
  LogEnd();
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
  UINT16 *Order;
  UINTN OrderCount;
  EFI_STATUS Status = ReadOrder(OrderName != NULL ? OrderName : u"BootOrder", &Order, &OrderCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PLATFORM_LOAD_OPTION *Options;
  UINTN Count;
  Status = ReadAllLoadOptions(&Options, &Count);
  if (EFI_ERROR(Status)) {
    Free(Order);
    return Status;
  }
  BOOT_OPTION_NODE **Link = Tree;
  for (UINTN I = 0; I < OrderCount && !EFI_ERROR(Status); ++I) {
    PLATFORM_LOAD_OPTION *Option = FindLoadOption(Options, Count, Order[I]);
    BOOLEAN Duplicate = FALSE;
    for (UINTN J = 0; J < I; ++J) {
      Duplicate = Duplicate || Order[J] == Order[I];
    }
    if (Option == NULL || Duplicate || IsMemberOfListedGroup(Options, Count, Order, OrderCount, Order[I])) {
      continue;
    }
    BOOT_OPTION_NODE *Node = NewOptionNode(Option);
    if (Node == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    *Link = Node;
    Link = &Node->Next;
    BOOT_OPTION_NODE **ChildLink = &Node->FirstChild;
    for (UINTN M = 0; M < GroupMemberCount(Option); ++M) {
      PLATFORM_LOAD_OPTION *Member = FindLoadOption(Options, Count, GroupMember(Option, M));
      if (Member == NULL || IsBootGroup(Member)) {
        continue;  // groups do not nest
      }
      BOOT_OPTION_NODE *Child = NewOptionNode(Member);
      if (Child == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      *ChildLink = Child;
      ChildLink = &Child->Next;
    }
  }
  Free(Order);
  FreeLoadOptions(Options, Count);
  if (EFI_ERROR(Status)) {
    ReleaseOptionNodes(*Tree);
    *Tree = NULL;
    return Status;
  }
  return *Tree == NULL ? EFI_NOT_FOUND : EFI_SUCCESS;
}

static EFI_STATUS EFIAPI GetApplicationList(BOOT_OPTION_NODE **List) {
  Log("RIG:get-application-list");
  LogEnd();
  if (List == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ReadOptionNodeList(List);
}

// Puts a group's members in the order of Children; members that are not among them keep their
// place after the ordered ones.
static VOID ReorderGroupMembers(const PLATFORM_LOAD_OPTION *Group, const BOOT_OPTION_NODE *Children) {
  UINTN Count = GroupMemberCount(Group);
  if (Count == 0 || Children == NULL) {
    return;
  }
  UINT8 *Members = (UINT8 *)Alloc(Count * 2);
  if (Members == NULL) {
    return;
  }
  UINTN Used = 0;
  for (const BOOT_OPTION_NODE *Child = Children; Child != NULL && Used < Count; Child = Child->Next) {
    for (UINTN M = 0; M < Count; ++M) {
      if (GroupMember(Group, M) == Child->OptionNumber) {
        WriteU16(Members + 2 * Used++, Child->OptionNumber);
        break;
      }
    }
  }
  for (UINTN M = 0; M < Count && Used < Count; ++M) {
    BOOLEAN Placed = FALSE;
    for (UINTN P = 0; P < Used; ++P) {
      Placed = Placed || (UINT16)(Members[2 * P] | (Members[2 * P + 1] << 8)) == GroupMember(Group, M);
    }
    if (!Placed) {
      WriteU16(Members + 2 * Used++, GroupMember(Group, M));
    }
  }
  if (!SameBytes(Members, Group->OptionalData, Count * 2)) {
    (void)WriteLoadOption(Group->Number, Group->Attributes, Group->Description, Group->DevicePath, Group->DevicePathSize, Members,
                          Count * 2);  // the top-level order is what the caller asked for
  }
  Free(Members);
}

static EFI_STATUS EFIAPI SetBootOrder(UINT32 Zero, BOOT_OPTION_NODE *List) {
  UINTN Count = 0;
  for (BOOT_OPTION_NODE *Node = List; Node != NULL; Node = Node->Next) {
    ++Count;
  }
  // The list's top-level order becomes BootOrder, exactly: an option the list leaves out is no
  // longer in the order.
  Log("RIG:set-boot-order");
  UINT16 *Order = (UINT16 *)Alloc(Count * 2 + 2);
  if (Order == NULL) {
    LogEnd();
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN I = 0;
  for (BOOT_OPTION_NODE *Node = List; Node != NULL; Node = Node->Next) {
    Order[I++] = Node->OptionNumber;
    Log(" ");
    LogHex(Node->OptionNumber);
  }
  LogEnd();
  EFI_STATUS Status = WriteVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, Count * 2, Order);
  Free(Order);
  if (Count == 0 && Status == EFI_NOT_FOUND) {
    Status = EFI_SUCCESS;  // no BootOrder to delete
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (BOOT_OPTION_NODE *Node = List; Node != NULL; Node = Node->Next) {
    PLATFORM_LOAD_OPTION Option;
    if (!EFI_ERROR(ReadLoadOption(Node->OptionNumber, &Option))) {
      ReorderGroupMembers(&Option, Node->FirstChild);
      FreeLoadOption(&Option);
    }
  }
  return EFI_SUCCESS;
}

// Removes Number from a UINT16 list held in place; returns the new count.
static UINTN RemoveNumber(UINT16 *List, UINTN Count, UINT16 Number) {
  UINTN Kept = 0;
  for (UINTN I = 0; I < Count; ++I) {
    if (List[I] != Number) {
      List[Kept++] = List[I];
    }
  }
  return Kept;
}

static EFI_STATUS DeleteLoadOption(UINT16 Number) {
  EFI_STATUS Status = DeleteLoadOptionVariable(Number);
  Log("RIG:delete-option ");
  LogHex(Number);
  Log(" ");
  LogStatus(Status);
  LogEnd();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 *Order;
  UINTN Count;
  if (!EFI_ERROR(ReadNumberList(u"BootOrder", &Order, &Count))) {
    UINTN Kept = RemoveNumber(Order, Count, Number);
    if (Kept != Count) {
      (void)WriteVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, Kept * 2, Order);  // best effort, as a boot manager would
    }
    Free(Order);
  }
  // Leaves the groups that held it.
  PLATFORM_LOAD_OPTION *Options;
  UINTN OptionCount;
  if (!EFI_ERROR(ReadAllLoadOptions(&Options, &OptionCount))) {
    for (UINTN I = 0; I < OptionCount; ++I) {
      PLATFORM_LOAD_OPTION *Group = &Options[I];
      UINTN Members = GroupMemberCount(Group);
      if (Members == 0) {
        continue;
      }
      UINT16 *List = (UINT16 *)Alloc(Members * 2);
      if (List == NULL) {
        continue;
      }
      for (UINTN M = 0; M < Members; ++M) {
        List[M] = GroupMember(Group, M);
      }
      UINTN Kept = RemoveNumber(List, Members, Number);
      if (Kept != Members) {
        (void)WriteLoadOption(Group->Number, Group->Attributes, Group->Description, Group->DevicePath, Group->DevicePathSize, List,
                              Kept * 2);  // best effort
      }
      Free(List);
    }
    FreeLoadOptions(Options, OptionCount);
  }
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI UpdateBootOption(BOOT_OPTION_NODE *Node) {
  if (Node == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsBlankNode(Node)) {
    return DeleteLoadOption(Node->OptionNumber);
  }
  EFI_STATUS Status = SetLoadOptionActive(Node->OptionNumber, (Node->Attributes & LOAD_OPTION_ACTIVE) != 0);
  Log("RIG:update-option ");
  LogHex(Node->OptionNumber);
  Log(" active=");
  LogHex(Node->Attributes & LOAD_OPTION_ACTIVE, 1);
  Log(" ");
  LogStatus(Status);
  LogEnd();
  return Status;
}

static EFI_STATUS EFIAPI QueryState(UINT32 *State) {
  if (State != NULL) {
    *State = 0;
  }
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI Unused() { return EFI_UNSUPPORTED; }

static EFI_STATUS BootLoadOption(const PLATFORM_LOAD_OPTION *Option, UINTN Depth) {
  if (!IsBootGroup(Option)) {
    return StartBootImage(Option->DevicePath, Option->OptionalData, Option->OptionalDataSize);
  }
  // A group boots its first active member that starts.
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (UINTN M = 0; M < GroupMemberCount(Option) && Depth == 0; ++M) {
    PLATFORM_LOAD_OPTION Member;
    if (EFI_ERROR(ReadLoadOption(GroupMember(Option, M), &Member))) {
      continue;
    }
    if ((Member.Attributes & LOAD_OPTION_ACTIVE) != 0) {
      Status = BootLoadOption(&Member, Depth + 1);
    }
    FreeLoadOption(&Member);
    if (!EFI_ERROR(Status)) {
      break;
    }
  }
  return Status;
}

static VOID LogBootResult(UINT16 Number, EFI_STATUS Status) {
  Log("RIG:boot-result ");
  LogHex(Number);
  Log(" ");
  LogStatus(Status);
  LogEnd();
}

static EFI_STATUS EFIAPI BootOption(UINT16 OptionNumber) {
  Log("RIG:boot-option ");
  LogHex(OptionNumber);
  LogEnd();
  DemoBootStarting(OptionNumber);
  PLATFORM_LOAD_OPTION Option;
  EFI_STATUS Status = ReadLoadOption(OptionNumber, &Option);
  if (!EFI_ERROR(Status)) {
    Status = BootLoadOption(&Option, 0);
    FreeLoadOption(&Option);
  }
  LogBootResult(OptionNumber, Status);
  DemoBootEnded(OptionNumber, Status);
  return Status;
}

static EFI_STATUS EFIAPI BootDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT16 OptionNumber, VOID *OptionalData, UINT32 OptionalDataSize,
                                        UINT32 Zero) {
  Log("RIG:boot-device-path ");
  LogHex(OptionNumber);
  LogEnd();
  DemoBootStarting(OptionNumber);
  if (DevicePath == NULL || DevicePathSize(DevicePath) == 0) {
    LogBootResult(OptionNumber, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  PLATFORM_LOAD_OPTION Probe;
  memset(&Probe, 0, sizeof Probe);
  Probe.DevicePath = DevicePath;
  Probe.DevicePathSize = (UINT16)DevicePathSize(DevicePath);
  EFI_STATUS Status;
  if (IsBootGroup(&Probe)) {
    PLATFORM_LOAD_OPTION Option;
    Status = ReadLoadOption(OptionNumber, &Option);
    if (!EFI_ERROR(Status)) {
      Status = BootLoadOption(&Option, 0);
      FreeLoadOption(&Option);
    }
  } else {
    Status = StartBootImage(DevicePath, OptionalData, OptionalDataSize);
  }
  LogBootResult(OptionNumber, Status);
  DemoBootEnded(OptionNumber, Status);
  return Status;
}

BOOT_OPTION_MANAGER_PROTOCOL gRigBootManager = {
    Unused, BootOption, BootDevicePath, Unused, GetBootOptionTree, SetBootOrder, GetApplicationList, Unused, UpdateBootOption, QueryState,
};
