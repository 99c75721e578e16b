// BOOT_OPTION_MANAGER_PROTOCOL over the firmware's real load options: the option tree follows
// BootOrder with boot groups as parents (LoadOptions.h), the application list is every load
// option, boots go through LoadImage/StartImage and return when the image ends, and order,
// enabled state and deletion are written to the real variables. Every call is logged.
#include "adapter/BootImage.h"
#include "adapter/NumberSet.h"
#include "adapter/OptionNodes.h"
#include "rig/platform/Platform.h"

// A missing variable counts as an empty order. GetBootOptionTree then links no node and reports
// EFI_NOT_FOUND at its end.
static EFI_STATUS ReadOrder(const CHAR16 *Name, UINT16 **Order, UINTN *Count) {
  EFI_STATUS Status = ReadNumberList(Name, Order, Count);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

// The load options a tree is made of, each read once by name: those the order lists (Top, by
// place in the order) and the members of its groups (Members). NUMBER_SETs find them by number,
// so the tree takes time linear in the options (the firmware's own lookups aside).
struct TREE_OPTIONS {
  PLATFORM_LOAD_OPTION *Top;  // one per place in the order; DevicePath NULL: none was read
  NUMBER_SET TopPlaces;       // number -> its first place in the order
  PLATFORM_LOAD_OPTION *Members;
  UINTN MemberCount;
  NUMBER_SET MemberPlaces;  // number -> index in Members, or NoOption: read, and there is none
};

constexpr INT32 NoOption = -2;

static VOID FreeTreeOptions(TREE_OPTIONS *Options, UINTN OrderCount) {
  for (UINTN I = 0; Options->Top != NULL && I < OrderCount; ++I) {
    FreeLoadOption(&Options->Top[I]);
  }
  for (UINTN I = 0; I < Options->MemberCount; ++I) {
    FreeLoadOption(&Options->Members[I]);
  }
  Free(Options->Top);
  Free(Options->Members);
  FreeNumberSet(&Options->TopPlaces);
  FreeNumberSet(&Options->MemberPlaces);
}

// The option of Number (NULL when there is none), read the first time it is asked for.
static PLATFORM_LOAD_OPTION *TreeOption(TREE_OPTIONS *Options, UINT16 Number) {
  const INT32 Place = FindNumber(&Options->TopPlaces, Number);
  if (Place >= 0) {
    return Options->Top[Place].DevicePath != NULL ? &Options->Top[Place] : NULL;
  }
  INT32 Index = FindNumber(&Options->MemberPlaces, Number);
  if (Index == -1) {
    Index = EFI_ERROR(ReadKnownLoadOption(Number, &Options->Members[Options->MemberCount])) ? NoOption : (INT32)Options->MemberCount++;
    (void)AddNumber(&Options->MemberPlaces, Number, Index);
  }
  return Index >= 0 ? &Options->Members[Index] : NULL;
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
  // The listed options, read once each (a number listed twice counts at its first place); then
  // the members of the listed groups, which appear only under their group.
  TREE_OPTIONS Options = {};
  NUMBER_SET Hidden = {};
  Options.Top = (PLATFORM_LOAD_OPTION *)Alloc(OrderCount * sizeof(PLATFORM_LOAD_OPTION));
  Status = Options.Top != NULL && CreateNumberSet(&Options.TopPlaces, OrderCount) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  UINTN MemberTotal = 0;
  for (UINTN I = 0; I < OrderCount && !EFI_ERROR(Status); ++I) {
    if (AddNumber(&Options.TopPlaces, Order[I], (INT32)I) && ReadKnownLoadOption(Order[I], &Options.Top[I]) == EFI_OUT_OF_RESOURCES) {
      Status = EFI_OUT_OF_RESOURCES;
    }
    MemberTotal += GroupMemberCount(&Options.Top[I]);
  }
  if (!EFI_ERROR(Status)) {
    Options.Members = (PLATFORM_LOAD_OPTION *)Alloc(MemberTotal * sizeof(PLATFORM_LOAD_OPTION));
    BOOLEAN Ready = Options.Members != NULL && CreateNumberSet(&Options.MemberPlaces, MemberTotal);
    Status = Ready && CreateNumberSet(&Hidden, MemberTotal) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  for (UINTN I = 0; I < OrderCount && !EFI_ERROR(Status); ++I) {
    const PLATFORM_LOAD_OPTION *Group = &Options.Top[I];
    for (UINTN M = 0; M < GroupMemberCount(Group); ++M) {
      if (GroupMember(Group, M) != Group->Number) {
        (void)AddNumber(&Hidden, GroupMember(Group, M));
      }
    }
  }
  BOOT_OPTION_NODE **Link = Tree;
  for (UINTN I = 0; I < OrderCount && !EFI_ERROR(Status); ++I) {
    PLATFORM_LOAD_OPTION *Option = &Options.Top[I];
    if (Option->DevicePath == NULL || FindNumber(&Hidden, Order[I]) >= 0) {
      continue;  // no such option, listed before, or a member of a listed group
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
      PLATFORM_LOAD_OPTION *Member = TreeOption(&Options, GroupMember(Option, M));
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
  FreeNumberSet(&Hidden);
  FreeTreeOptions(&Options, OrderCount);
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
  return ReadOptionNodeList(List, ReadKnownLoadOption);
}

// Puts a group's members in the order of Children; members that are not among them keep their
// place after the ordered ones. Linear in the members and the children.
static VOID ReorderGroupMembers(const PLATFORM_LOAD_OPTION *Group, const BOOT_OPTION_NODE *Children) {
  const UINTN Count = GroupMemberCount(Group);
  if (Count == 0 || Children == NULL) {
    return;
  }
  UINT8 *Members = (UINT8 *)Alloc(Count * 2);
  NUMBER_SET IsMember = {};
  NUMBER_SET Placed = {};
  if (Members != NULL && CreateNumberSet(&IsMember, Count) && CreateNumberSet(&Placed, Count)) {
    for (UINTN M = 0; M < Count; ++M) {
      (void)AddNumber(&IsMember, GroupMember(Group, M));
    }
    UINTN Used = 0;
    for (const BOOT_OPTION_NODE *Child = Children; Child != NULL && Used < Count; Child = Child->Next) {
      if (FindNumber(&IsMember, Child->OptionNumber) >= 0) {
        (void)AddNumber(&Placed, Child->OptionNumber);
        WriteU16(Members + 2 * Used++, Child->OptionNumber);
      }
    }
    for (UINTN M = 0; M < Count && Used < Count; ++M) {
      if (AddNumber(&Placed, GroupMember(Group, M))) {
        WriteU16(Members + 2 * Used++, GroupMember(Group, M));
      }
    }
    // Used < Count: a member the group lists twice and the children once is kept once.
    if (Used != Count || !SameBytes(Members, Group->OptionalData, Count * 2)) {
      (void)WriteLoadOption(Group->Number, Group->Attributes, Group->Description, Group->DevicePath, Group->DevicePathSize, Members,
                            Used * 2);  // the top-level order is what the caller asked for
    }
  }
  FreeNumberSet(&IsMember);
  FreeNumberSet(&Placed);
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
  // Only a node with children can reorder a group: the others' options are not read.
  for (BOOT_OPTION_NODE *Node = List; Node != NULL; Node = Node->Next) {
    PLATFORM_LOAD_OPTION Option;
    if (Node->FirstChild != NULL && !EFI_ERROR(ReadLoadOption(Node->OptionNumber, &Option))) {
      ReorderGroupMembers(&Option, Node->FirstChild);
      FreeLoadOption(&Option);
    }
  }
  return EFI_SUCCESS;
}

// Removes Number from a UINT16 list held in place; returns the new count.
static UINTN RemoveNumber(UINT16 *List, UINTN Count, UINT16 Number) {
  // Kept never runs ahead of I, so no entry is overwritten before it is read. Removing 5 from 5,
  // 2, 5, 7 leaves 2, 7 and returns 2.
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

// Answers for the protocol slots the rig does not implement, so a call to one gets an error status
// instead of going through a null pointer.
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

// The calls the benchmark's profile counts on their own: each between a 'b' and an 'e' mark (the
// i-th 'b' is the i-th of their log lines).
static EFI_STATUS EFIAPI ProfiledGetBootOptionTree(const CHAR16 *OrderName, UINT32 *Output1, UINT32 *Output2, BOOT_OPTION_NODE **Tree) {
  RIG_PROFILE_MARK('b');
  EFI_STATUS Status = GetBootOptionTree(OrderName, Output1, Output2, Tree);
  RIG_PROFILE_MARK('e');
  return Status;
}
static EFI_STATUS EFIAPI ProfiledSetBootOrder(UINT32 Zero, BOOT_OPTION_NODE *List) {
  RIG_PROFILE_MARK('b');
  EFI_STATUS Status = SetBootOrder(Zero, List);
  RIG_PROFILE_MARK('e');
  return Status;
}
static EFI_STATUS EFIAPI ProfiledGetApplicationList(BOOT_OPTION_NODE **List) {
  RIG_PROFILE_MARK('b');
  EFI_STATUS Status = GetApplicationList(List);
  RIG_PROFILE_MARK('e');
  return Status;
}
static EFI_STATUS EFIAPI ProfiledUpdateBootOption(BOOT_OPTION_NODE *Node) {
  RIG_PROFILE_MARK('b');
  EFI_STATUS Status = UpdateBootOption(Node);
  RIG_PROFILE_MARK('e');
  return Status;
}

BOOT_OPTION_MANAGER_PROTOCOL gRigBootManager = {
    Unused, BootOption, BootDevicePath, Unused, ProfiledGetBootOptionTree, ProfiledSetBootOrder, ProfiledGetApplicationList,
    Unused, ProfiledUpdateBootOption, QueryState,
};
