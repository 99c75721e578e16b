// The simulated platform boot manager: hands out pool copies of the load options it holds,
// records the driver's calls and applies order changes, enable/disable and deletions.
#include "sim/BootManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

#include "sim/Firmware.h"

namespace sim {

namespace {
// Keeps the load options as trees of LoadOption and serves them through a table of static
// functions, which find their object through this one pointer because the calls carry no This
// argument. A fetch turns the held vectors into fresh pool nodes linked by Next and FirstChild, so
// edits to a fetched chain change nothing here until nodes are passed back. Order and deletion
// calls then change both the held vectors and the BootOrder variable, while enabling or disabling
// changes only an option's Attributes. The constructor sets the pointer, and Install puts the
// table on a handle.
SimBootManager *gActiveBootManager = nullptr;

// Pads to four digits, so 0x1A gives "0x001a". The longest result is 6 characters and a NUL, which
// fits in the 8 bytes.
std::string OptionText(uint16_t Number) {
  char Buffer[8];
  std::snprintf(Buffer, sizeof Buffer, "0x%04x", Number);
  return Buffer;
}

// Searches depth first: an option's children come before its next sibling, and the first match
// wins. The pointer leads into the vector, so it must be used before any option is added or
// erased.
LoadOption *FindOption(std::vector<LoadOption> &Options, uint16_t Number) {
  for (auto &Option : Options) {
    if (Option.Number == Number) {
      return &Option;
    }
    if (LoadOption *Found = FindOption(Option.Children, Number)) {
      return Found;
    }
  }
  return nullptr;
}

// Erases every match at every depth, not just the first. A matching group goes together with its
// children.
bool RemoveOption(std::vector<LoadOption> &Options, uint16_t Number) {
  bool Removed = false;
  for (auto It = Options.begin(); It != Options.end();) {
    if (It->Number == Number) {
      // erase returns the iterator of the following element, so this branch must not advance It as
      // well.
      It = Options.erase(It);
      Removed = true;
    } else {
      // The recursive call stands left of || so that it runs even when Removed is already true;
      // the other way round, later children would be skipped.
      Removed = RemoveOption(It->Children, Number) || Removed;
      ++It;
    }
  }
  return Removed;
}

// Where each number stands among the options, first to last (a hostile platform repeats numbers).
std::map<uint16_t, std::deque<size_t>> PositionsOf(const std::vector<LoadOption> &Options) {
  std::map<uint16_t, std::deque<size_t>> Where;
  for (size_t I = 0; I < Options.size(); ++I) {
    Where[Options[I].Number].push_back(I);
  }
  return Where;
}

// Puts the members of each option of the list in the order of the node's children; members the
// children do not name keep their order after them. A node applies to the first option of its
// number; each child takes the first member of its number not taken yet. Looked up, not searched:
// a save hands over thousands of nodes.
void OrderMembers(std::vector<LoadOption> &Options, const BOOT_OPTION_NODE *List) {
  const std::map<uint16_t, std::deque<size_t>> Where = PositionsOf(Options);
  for (const BOOT_OPTION_NODE *Node = List; Node != nullptr; Node = Node->Next) {
    auto It = Where.find(Node->OptionNumber);
    if (It == Where.end() || Node->FirstChild == nullptr) {
      continue;
    }
    std::vector<LoadOption> &Children = Options[It->second.front()].Children;
    std::map<uint16_t, std::deque<size_t>> Named = PositionsOf(Children);
    std::vector<bool> Taken(Children.size(), false);
    std::vector<LoadOption> Members;
    for (const BOOT_OPTION_NODE *Child = Node->FirstChild; Child != nullptr; Child = Child->Next) {
      auto Member = Named.find(Child->OptionNumber);
      if (Member != Named.end() && !Member->second.empty()) {
        Taken[Member->second.front()] = true;
        Members.push_back(std::move(Children[Member->second.front()]));
        Member->second.pop_front();
      }
    }
    OrderMembers(Members, Node->FirstChild);
    for (size_t I = 0; I < Children.size(); ++I) {
      if (!Taken[I]) {
        Members.push_back(std::move(Children[I]));
      }
    }
    Children = std::move(Members);
  }
}

// The whole structure is compared, so one nonzero field other than the two copied here makes the
// node an ordinary update. Number 5 with all else zero is a deletion; number 5 with Attributes 0
// but a description still attached only disables the option.
bool IsDeletionNode(const BOOT_OPTION_NODE *Node) {
  BOOT_OPTION_NODE Zero{};
  Zero.OptionNumber = Node->OptionNumber;
  Zero.Reserved0 = Node->Reserved0;  // not part of the record's meaning
  return std::memcmp(&Zero, Node, sizeof Zero) == 0;
}
}  // namespace

LoadOption BootDevice(uint16_t Number, std::u16string Description, uint32_t Attributes) {
  LoadOption Option;
  Option.Number = Number;
  Option.Description = std::move(Description);
  Option.Attributes = Attributes;
  return Option;
}

// A group is an ordinary option that has children; CopyChain hands them out as the node's
// FirstChild chain.
LoadOption BootGroup(uint16_t Number, std::u16string Description, std::vector<LoadOption> Children, uint32_t Attributes) {
  LoadOption Option = BootDevice(Number, std::move(Description), Attributes);
  Option.Children = std::move(Children);
  return Option;
}

// Differs from BootDevice only in the default Attributes, so a caller that passes its own value
// loses the application category unless it includes that bit.
LoadOption Application(uint16_t Number, std::u16string Description, uint32_t Attributes) {
  return BootDevice(Number, std::move(Description), Attributes);
}

// The result holds whole nodes only. A malformed or cut-off node ends the walk, and the nodes
// before it are still returned.
std::vector<uint8_t> DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit) {
  std::vector<uint8_t> Bytes;
  if (Path == nullptr) {
    return Bytes;
  }
  const uint8_t *At = (const uint8_t *)Path;
  size_t Offset = 0;
  // The 4-byte node header must lie within Limit before its type and length are read.
  while (Offset + 4 <= Limit) {
    uint8_t Type = At[Offset];
    uint8_t SubType = At[Offset + 1];
    // The length is stored low byte first and includes the header: bytes 2C 01 mean 300.
    size_t Length = At[Offset + 2] | (At[Offset + 3] << 8);
    // A length of 0 would keep the loop on the same node forever, and one beyond Limit would read
    // outside the block.
    if (Length < 4 || Offset + Length > Limit) {
      break;
    }
    Bytes.insert(Bytes.end(), At + Offset, At + Offset + Length);
    Offset += Length;
    // Only the end of the entire path stops the walk; an end node with another subtype is copied
    // and the walk goes on.
    if ((Type & 0x7F) == END_DEVICE_PATH_TYPE && SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      break;
    }
  }
  return Bytes;
}

// Writes the high half of each byte first and keeps memory order, so the bytes 04 1F give "041f".
// With Size 0, Data is not read.
std::string HexBytes(const void *Data, size_t Size) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  const uint8_t *Bytes = (const uint8_t *)Data;
  for (size_t I = 0; I < Size; ++I) {
    Text += Digits[Bytes[I] >> 4];
    Text += Digits[Bytes[I] & 15];
  }
  return Text;
}

std::vector<uint8_t> FilePathDevicePath(std::u16string_view Path) {
  std::vector<uint8_t> Bytes;
  // Header, then two bytes per character and for the NUL: a path of 5 characters gives 4 + 6 * 2 =
  // 16. The length field has 16 bits, so Path can have at most 32764 characters.
  size_t Length = 4 + (Path.size() + 1) * 2;
  Bytes.push_back(MEDIA_DEVICE_PATH);
  Bytes.push_back(MEDIA_FILEPATH_DP);
  Bytes.push_back((uint8_t)(Length & 0xFF));
  Bytes.push_back((uint8_t)(Length >> 8));
  for (char16_t Ch : Path) {
    Bytes.push_back((uint8_t)(Ch & 0xFF));
    Bytes.push_back((uint8_t)(Ch >> 8));
  }
  Bytes.push_back(0);
  Bytes.push_back(0);
  Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Bytes;
}

SimBootManager::SimBootManager(Firmware &Firmware_) : Fw(Firmware_) {
  // The slots without a function of their own get DoUnused, so that a call to one is reported
  // instead of jumping through a null pointer.
  Proto.Reserved0 = DoUnused;
  Proto.BootOption = DoBootOption;
  Proto.BootDevicePath = DoBootDevicePath;
  Proto.Reserved3 = DoUnused;
  Proto.GetBootOptionTree = DoGetBootOptionTree;
  Proto.SetBootOrder = DoSetBootOrder;
  Proto.GetApplicationList = DoGetApplicationList;
  Proto.Reserved7 = DoUnused;
  Proto.UpdateBootOption = DoUpdateBootOption;
  Proto.QueryState = DoQueryState;
  gActiveBootManager = this;
}

SimBootManager::~SimBootManager() {
  // Only the current owner clears the pointer, so destroying an older object does not cut off a
  // newer one.
  if (gActiveBootManager == this) {
    gActiveBootManager = nullptr;
  }
}

void SimBootManager::Install() {
  // The handle doubles as the installed flag; without this test a second call would install the
  // table again and lose the first handle.
  if (Handle == nullptr) {
    Handle = Fw.InstallProtocol(BOOT_OPTION_MANAGER_PROTOCOL_GUID, &Proto);
  }
}

void SimBootManager::Uninstall() {
  if (Handle != nullptr) {
    Fw.UninstallProtocol(Handle, BOOT_OPTION_MANAGER_PROTOCOL_GUID);
    // Makes a second Uninstall do nothing and lets Install work again.
    Handle = nullptr;
  }
}

SimBootManager *SimBootManager::Active() {
  // The failure is recorded only if there is a firmware to record it. The result is still null
  // then, so each caller tests it.
  if (gActiveBootManager == nullptr && Firmware::Current() != nullptr) {
    Firmware::Current()->Fail("boot manager called with no simulated boot manager alive");
  }
  return gActiveBootManager;
}

bool SimBootManager::CopyChain(const std::vector<LoadOption> &Options, BOOT_OPTION_NODE **Head) {
  *Head = nullptr;
  // Link is the place where the next node goes: first *Head, then the Next field of the node
  // before. This keeps the order of Options without a special case for the first node.
  BOOT_OPTION_NODE **Link = Head;
  for (const LoadOption &Option : Options) {
    auto *Node = (BOOT_OPTION_NODE *)Fw.AllocatePool(EfiBootServicesData, sizeof(BOOT_OPTION_NODE));
    if (Node == nullptr) {
      FreeChain(*Head);
      *Head = nullptr;
      return false;
    }
    // Zeroed before it is linked, because FreeChain follows the links and frees each pointer that
    // is not null. The node joins the chain before its buffers exist, so a later failure can
    // release it through *Head.
    std::memset(Node, 0, sizeof *Node);
    *Link = Node;
    Link = &Node->Next;
    Node->OptionNumber = Option.Number;
    Node->Attributes = Option.Attributes;
    bool Ok = true;
    std::vector<uint8_t> Description;
    // Raw bytes win over the text when both are set.
    if (Option.DescriptionBytes) {
      Description = *Option.DescriptionBytes;
    } else if (Option.Description) {
      const auto *Text = (const uint8_t *)Option.Description->c_str();
      // Includes the NUL: "Shell" becomes (5 + 1) * 2 = 12 bytes.
      Description.assign(Text, Text + (Option.Description->size() + 1) * sizeof(CHAR16));
    }
    // Tests whether a description was given, not whether it has bytes, so an empty
    // DescriptionBytes still asks for a block of size 0.
    if (Option.DescriptionBytes || Option.Description) {
      Node->Description = (CHAR16 *)Fw.AllocatePool(EfiBootServicesData, Description.size());
      if (Node->Description != nullptr) {
        std::copy(Description.begin(), Description.end(), (uint8_t *)Node->Description);
        // The override can only lower the reported size: for a 12-byte block, 6 reports 6 but 100
        // reports 12.
        Node->DescriptionSize = (UINT32)std::min<size_t>(Description.size(), Option.DescriptionSize.value_or(UINT32_MAX));
      } else {
        Ok = false;
      }
    }
    std::vector<uint8_t> Path = Option.DevicePath;
    if (Path.empty()) {
      Path = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
    }
    if (Ok && !Option.NoDevicePath) {
      Node->DevicePath = (EFI_DEVICE_PATH_PROTOCOL *)Fw.AllocatePool(EfiBootServicesData, Path.size());
      if (Node->DevicePath != nullptr) {
        std::memcpy(Node->DevicePath, Path.data(), Path.size());
        // The size field has 16 bits. The default limit makes a path of 70000 bytes report 65535
        // instead of wrapping to 4464.
        Node->DevicePathSize = (UINT16)std::min<size_t>(Path.size(), Option.DevicePathSize.value_or(UINT16_MAX));
      } else {
        Ok = false;
      }
    }
    if (Ok && !Option.OptionalData.empty()) {
      Node->OptionalData = (UINT8 *)Fw.AllocatePool(EfiBootServicesData, Option.OptionalData.size());
      if (Node->OptionalData != nullptr) {
        std::memcpy(Node->OptionalData, Option.OptionalData.data(), Option.OptionalData.size());
        Node->OptionalDataSize = (UINT32)Option.OptionalData.size();
      } else {
        Ok = false;
      }
    }
    // A failed inner call has already released its own chain and set FirstChild to null, so the
    // release below does not free the children twice.
    if (Ok && !CopyChain(Option.Children, &Node->FirstChild)) {
      Ok = false;
    }
    if (!Ok) {
      FreeChain(*Head);
      *Head = nullptr;
      return false;
    }
  }
  return true;
}

void SimBootManager::FreeChain(BOOT_OPTION_NODE *Head) {
  while (Head != nullptr) {
    // Next must be read before the node is freed. Siblings are handled by the loop and children by
    // recursion, so the call depth follows the nesting, not the length of a chain.
    BOOT_OPTION_NODE *Next = Head->Next;
    FreeChain(Head->FirstChild);
    if (Head->Description) Fw.BootServices()->FreePool(Head->Description);
    if (Head->DevicePath) Fw.BootServices()->FreePool(Head->DevicePath);
    if (Head->OptionalData) Fw.BootServices()->FreePool(Head->OptionalData);
    Fw.BootServices()->FreePool(Head);
    Head = Next;
  }
}

EFI_STATUS EFIAPI SimBootManager::DoBootOption(UINT16 OptionNumber) {
  SimBootManager *Self = Active();
  if (Self == nullptr) {
    return EFI_NOT_READY;
  }
  Self->Fw.Log("BootOption " + OptionText(OptionNumber));
  // Runs after the log entry and before BootStatus is read, so whatever the callback logs comes
  // later and a status it sets is the one returned.
  if (Self->OnBoot) {
    Self->OnBoot(OptionNumber);
  }
  return Self->BootStatus;
}

EFI_STATUS EFIAPI SimBootManager::DoBootDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT16 OptionNumber, VOID *OptionalData, UINT32 OptionalDataSize, UINT32 Zero) {
  SimBootManager *Self = Active();
  if (Self == nullptr) {
    return EFI_NOT_READY;
  }
  // Read the path only within the pool block it lies in.
  size_t Limit = 4096;
  if (const PoolBlock *Block = Self->Fw.BlockHolding(DevicePath)) {
    Limit = (size_t)((const uint8_t *)Block->Address + Block->Size - (const uint8_t *)DevicePath);
  }
  std::vector<uint8_t> Path = DevicePathBytes(DevicePath, Limit);
  std::string Data = (OptionalData == nullptr || OptionalDataSize == 0) ? "-" : HexBytes(OptionalData, OptionalDataSize);
  std::string Line = "BootDevicePath " + OptionText(OptionNumber) + " " + (Path.empty() ? "-" : HexBytes(Path.data(), Path.size())) + " " + Data;
  if (Zero != 0) {
    Line += " zero=" + std::to_string(Zero);
  }
  Self->Fw.Log(Line);
  if (Self->OnBoot) {
    Self->OnBoot(OptionNumber);
  }
  return Self->BootStatus;
}

EFI_STATUS EFIAPI SimBootManager::DoGetBootOptionTree(const CHAR16 *OrderName, UINT32 *Output1, UINT32 *Output2, BOOT_OPTION_NODE **Tree) {
  SimBootManager *Self = Active();
  if (Self == nullptr || Tree == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Tree = nullptr;
  // The outputs are cleared before TreeStatus is looked at, so a forced failure also leaves them
  // defined.
  if (Output1 != nullptr) *Output1 = 0;
  if (Output2 != nullptr) *Output2 = 0;
  if (Self->TreeStatus) {
    return *Self->TreeStatus;
  }
  // With no boot options this succeeds and leaves *Tree null.
  if (!Self->CopyChain(Self->BootOptions, Tree)) {
    return EFI_OUT_OF_RESOURCES;
  }
  Self->TreeFetches++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimBootManager::DoSetBootOrder(UINT32 Zero, BOOT_OPTION_NODE *List) {
  SimBootManager *Self = Active();
  if (Self == nullptr) {
    return EFI_NOT_READY;
  }
  std::string Line = "SetBootOrder";
  std::vector<uint16_t> Numbers;
  for (BOOT_OPTION_NODE *Node = List; Node != nullptr; Node = Node->Next) {
    Numbers.push_back(Node->OptionNumber);
    Line += " " + OptionText(Node->OptionNumber);
  }
  if (List == nullptr) {
    Line += " -";
  }
  if (Zero != 0) {
    Line += " zero=" + std::to_string(Zero);
  }
  // The order goes to the store first; a write it refuses changes nothing.
  const EFI_STATUS Stored = Self->Fw.StoreWrite();
  Self->Fw.Log(Line + (EFI_ERROR(Stored) ? " refused" : ""));
  if (EFI_ERROR(Stored)) {
    return Stored;
  }
  // The list's top-level order becomes the boot order, exactly: an option the list leaves out
  // is no longer in the order, so the next tree does not hold it. A node's children give its
  // members' order.
  // Each number takes the first option of that number not taken yet, from the order, then from
  // the options left out before; what the list does not name is left out now.
  std::vector<LoadOption> *Held[] = {&Self->BootOptions, &Self->Unordered};
  std::map<uint16_t, std::deque<std::pair<int, size_t>>> Where;
  for (int H = 0; H < 2; ++H) {
    for (size_t I = 0; I < Held[H]->size(); ++I) {
      Where[(*Held[H])[I].Number].push_back({H, I});
    }
  }
  std::vector<bool> Taken[2] = {std::vector<bool>(Held[0]->size()), std::vector<bool>(Held[1]->size())};
  std::vector<LoadOption> Reordered;
  for (uint16_t Number : Numbers) {
    auto It = Where.find(Number);
    if (It != Where.end() && !It->second.empty()) {
      const auto [H, I] = It->second.front();
      It->second.pop_front();
      Taken[H][I] = true;
      Reordered.push_back(std::move((*Held[H])[I]));
    }
  }
  std::vector<LoadOption> Unordered;
  for (int H : {1, 0}) {
    for (size_t I = 0; I < Held[H]->size(); ++I) {
      if (!Taken[H][I]) {
        Unordered.push_back(std::move((*Held[H])[I]));
      }
    }
  }
  Self->BootOptions = std::move(Reordered);
  Self->Unordered = std::move(Unordered);
  OrderMembers(Self->BootOptions, List);
  Self->Fw.SetUint16Variable(u"BootOrder", Numbers);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimBootManager::DoGetApplicationList(BOOT_OPTION_NODE **List) {
  SimBootManager *Self = Active();
  if (Self == nullptr || List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *List = nullptr;
  if (Self->ListStatus) {
    return *Self->ListStatus;
  }
  if (!Self->CopyChain(Self->Applications, List)) {
    return EFI_OUT_OF_RESOURCES;
  }
  Self->ListFetches++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimBootManager::DoUpdateBootOption(BOOT_OPTION_NODE *Node) {
  SimBootManager *Self = Active();
  if (Self == nullptr || Node == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Stored = Self->Fw.StoreWrite();
  if (IsDeletionNode(Node)) {
    Self->Fw.Log("UpdateBootOption " + OptionText(Node->OptionNumber) + (EFI_ERROR(Stored) ? " delete refused" : " delete"));
    if (EFI_ERROR(Stored)) {
      return Stored;
    }
    bool Removed = RemoveOption(Self->BootOptions, Node->OptionNumber);
    Removed = RemoveOption(Self->Unordered, Node->OptionNumber) || Removed;
    if (auto Order = Self->Fw.GetUint16Variable(u"BootOrder")) {
      Order->erase(std::remove(Order->begin(), Order->end(), Node->OptionNumber), Order->end());
      Self->Fw.SetUint16Variable(u"BootOrder", *Order);
    }
    return Removed ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  bool Active_ = (Node->Attributes & LOAD_OPTION_ACTIVE) != 0;
  Self->Fw.Log("UpdateBootOption " + OptionText(Node->OptionNumber) + (Active_ ? " active" : " inactive") +
               (EFI_ERROR(Stored) ? " refused" : ""));
  if (EFI_ERROR(Stored)) {
    return Stored;
  }
  LoadOption *Option = FindOption(Self->BootOptions, Node->OptionNumber);
  if (Option == nullptr) {
    Option = FindOption(Self->Unordered, Node->OptionNumber);
  }
  if (Option == nullptr) {
    return EFI_NOT_FOUND;
  }
  Option->Attributes = (Option->Attributes & ~LOAD_OPTION_ACTIVE) | (Active_ ? LOAD_OPTION_ACTIVE : 0);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimBootManager::DoQueryState(UINT32 *State) {
  SimBootManager *Self = Active();
  if (Self == nullptr) {
    return EFI_NOT_READY;
  }
  // Only the call is recorded; the caller's *State keeps its value.
  Self->Fw.Log("QueryState");
  (void)State;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimBootManager::DoUnused(VOID) {
  // Goes to the firmware directly instead of through Active, since no boot manager is needed to
  // report the call.
  if (Firmware::Current() != nullptr) {
    Firmware::Current()->Fail("boot manager slot 0, 3 or 7 called");
  }
  return EFI_UNSUPPORTED;
}

}  // namespace sim
