// The boot item table built from the simulated boot manager's option tree and the order
// variables, read through its readers and visibility rules.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boot/BootItemTable.h"
#include "menu/BootPanel.h"
#include "boot/AppItems.h"
#include "sim/BootManager.h"
#include "support/Globals.h"
#include "tests/support/AllocationSweep.h"
#include "tests/support/BootPlatform.h"

namespace {

using sim::BootDevice;
using sim::BootGroup;
using sim::LoadOption;

// One vendor node followed by an end node. The length goes in low byte first and counts the 4-byte
// header and the 16-byte GUID, so 36 leaves 16 zero bytes after the GUID. Length must be at least
// 20, or the resize cuts into the GUID.
std::vector<uint8_t> VendorPath(uint8_t Type, uint8_t SubType, uint16_t Length, const EFI_GUID &Guid) {
  std::vector<uint8_t> Bytes = {Type, SubType, (uint8_t)(Length & 0xFF), (uint8_t)(Length >> 8)};
  const uint8_t *G = (const uint8_t *)&Guid;
  Bytes.insert(Bytes.end(), G, G + 16);
  Bytes.resize(Length, 0);
  Bytes.insert(Bytes.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Bytes;
}

class BootItemTableTest : public sim::BootDriverTest {
protected:
  EFI_STATUS Build(std::vector<LoadOption> Options) {
    Manager->BootOptions = std::move(Options);
    return BuildBootItemTable(nullptr);
  }
  // "Name" for each item in table order, indented by two blanks per ancestor.
  std::vector<std::string> Outline() const {
    std::vector<std::string> Lines;
    for (INT32 I = 0; I < GetBootItemCount(); ++I) {
      BOOT_ITEM *Item = GetBootItem(I);
      std::string Indent;
      for (INT32 P = Item->ParentIndex; P != -1; P = GetBootItem(P)->ParentIndex) {
        Indent += "  ";
      }
      Lines.push_back(Indent + sim::ToUtf8(Item->Name != nullptr ? Item->Name : u""));
    }
    return Lines;
  }
};

TEST_F(BootItemTableTest, BuildsGroupsFoldsSingleDevicesAndSkipsHiddenOptions) {
  ASSERT_EQ(Build({
                BootGroup(1, u"Hard Drive", {BootDevice(0x11, u"Disk A"), BootDevice(0x12, u"Disk B")}),
                BootGroup(2, u"USB: ", {BootDevice(0x21, u"Stick")}),
                BootGroup(3, u"Optical", {BootDevice(0x31, u"DVD", 0)}),
                BootGroup(4, u"Hidden group", {BootDevice(0x41, u"Hidden child")}, LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN),
                BootGroup(5, u"App category", {BootDevice(0x51, u"App child")}, LOAD_OPTION_ACTIVE | 0x0100),
                [] {
                  LoadOption NoName = BootGroup(6, u"", {BootDevice(0x61, u"Orphan 1"), BootDevice(0x62, u"Orphan 2")});
                  NoName.Description.reset();
                  return NoName;
                }(),
                BootGroup(7, u"Bare: ", {[] {
                            LoadOption Child = BootDevice(0x71, u"");
                            Child.Description.reset();
                            return Child;
                          }()}),
            }),
            EFI_SUCCESS);
  EXPECT_EQ(Outline(), (std::vector<std::string>{"Hard Drive", "  Disk A", "  Disk B", "USB: Stick", "Optical", "  DVD",
                                                 "Orphan 1", "Orphan 2", "Bare: "}));
  BOOT_ITEM *Folded = GetBootItem(3);
  EXPECT_EQ(Folded->ChildCount, 0u);
  EXPECT_EQ(Folded->OptionNumber, 2);
  ASSERT_NE(Folded->Option, nullptr);
  EXPECT_NE(Folded->Option->FirstChild, nullptr) << "the item keeps the group node";
  EXPECT_EQ(GetBootItem(4)->ChildCount, 1u);
  EXPECT_EQ(GetBootItem(5)->Enabled, 0);
  EXPECT_EQ(GetBootItem(6)->ParentIndex, -1);
  for (INT32 I = 0; I < GetBootItemCount(); ++I) {
    EXPECT_EQ(GetBootItem(I)->LoadIndex, I);
  }
  EXPECT_EQ(CountTopLevelItems(), 6);
  EXPECT_EQ(GetTopLevelItemIndex(2), 4);
  EXPECT_EQ(GetTopLevelItemIndex(6), -1);
  EXPECT_EQ(GetBootItem(-1), nullptr);
  EXPECT_EQ(GetBootItem(GetBootItemCount()), nullptr);
  EXPECT_EQ(Fw->CallLog(), std::vector<std::string>{"QueryState"});
}

// Row 0 is the group, rows 1 to 12 are its devices, row 13 is the disabled option and row 14 the
// last one.
TEST_F(BootItemTableTest, VisibilityFollowsEnabledExpandedAndTheEightChildLimit) {
  std::vector<LoadOption> Twelve;
  for (uint16_t N = 1; N <= 12; ++N) Twelve.push_back(BootDevice((uint16_t)(0x100 + N), u"Device"));
  ASSERT_EQ(Build({BootGroup(1, u"Array", Twelve), BootDevice(2, u"Off", 0), BootDevice(3, u"Last")}), EFI_SUCCESS);
  EXPECT_TRUE(IsBootItemVisible(0));
  EXPECT_FALSE(IsBootItemVisible(1)) << "closed group";
  // From the closed group the search passes twelve devices and the disabled row 13.
  EXPECT_EQ(NextVisibleItem(0), 14);
  GetBootItem(0)->Expanded = 1;
  for (INT32 I = 1; I <= 8; ++I) EXPECT_TRUE(IsBootItemVisible(I)) << I;
  // Devices nine to twelve keep their rows in the table but stay invisible even in an open group.
  for (INT32 I = 9; I <= 12; ++I) EXPECT_FALSE(IsBootItemVisible(I)) << I;
  EXPECT_FALSE(IsBootItemVisible(13)) << "disabled";
  // The step from the eighth device skips rows 9 to 13, and the step back from 14 must land on the
  // same device.
  EXPECT_EQ(NextVisibleItem(8), 14);
  EXPECT_EQ(PrevVisibleItem(14), 8);
  EXPECT_EQ(LastVisibleItem(), 14);
  // Stepping past either end gives -1; the search does not wrap round.
  EXPECT_EQ(NextVisibleItem(14), -1);
  EXPECT_EQ(PrevVisibleItem(0), -1);
  EXPECT_EQ(FirstVisibleItem(), 0);
}

TEST_F(BootItemTableTest, HiddenVendorPathHidesOnlyTopLevelLeavesOfAtLeast36Bytes) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Path;
    bool WithChildren;
    bool Hidden;
  };
  // The first path matches, and each later case departs from it in one respect. Type 0x83 still
  // counts as 0x03, while a shorter node, another GUID, another node kind or child devices keep
  // the item visible.
  const Case Cases[] = {
      {"36-byte node", VendorPath(0x03, 0x0A, 36, HIDDEN_VENDOR_GUID), false, true},
      {"type with its high bit set", VendorPath(0x83, 0x0A, 36, HIDDEN_VENDOR_GUID), false, true},
      {"20-byte node", VendorPath(0x03, 0x0A, 20, HIDDEN_VENDOR_GUID), false, false},
      {"other vendor", VendorPath(0x03, 0x0A, 36, EFI_GLOBAL_VARIABLE_GUID), false, false},
      {"hardware vendor node", VendorPath(0x01, 0x04, 36, HIDDEN_VENDOR_GUID), false, false},
      {"group with devices", VendorPath(0x03, 0x0A, 36, HIDDEN_VENDOR_GUID), true, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Releases the table of the previous case, since each pass builds a new one.
    FreeBootItemTable();
    LoadOption Option = C.WithChildren ? BootGroup(1, u"G", {BootDevice(2, u"A"), BootDevice(3, u"B")}) : BootDevice(1, u"Leaf");
    Option.DevicePath = C.Path;
    ASSERT_EQ(Build({Option}), EFI_SUCCESS);
    // The flag and the visibility are checked separately, so a flag that is set but ignored by the
    // visibility rule would show up.
    EXPECT_EQ((GetBootItem(0)->Flags & BOOT_ITEM_MENU_HIDDEN) != 0, C.Hidden);
    EXPECT_EQ(IsBootItemVisible(0), !C.Hidden);
  }
}

TEST_F(BootItemTableTest, DefaultRanksAndProtectedOptionsComeFromTheVariables) {
  Fw->SetUint16Variable(u"BootOrderDefault", {7, 5, 3, 5});  // a repeated number ranks by its first place
  Fw->SetUint16Variable(u"ProtectedBootOptions", {3, 0x21});
  Fw->SetUint16Variable(u"BootOrder", {3, 5, 9});
  ASSERT_EQ(Build({BootDevice(3, u"Third"), BootDevice(9, u"Unlisted"), BootGroup(5, u"G", {BootDevice(0x21, u"A"), BootDevice(0x22, u"B")})}),
            EFI_SUCCESS);
  EXPECT_EQ(GetBootItem(0)->DefaultRank, 2u);
  EXPECT_EQ(GetBootItem(1)->DefaultRank, DefaultRankUnlisted);
  EXPECT_EQ(GetBootItem(2)->DefaultRank, 1u);
  EXPECT_NE(GetBootItem(0)->Flags & BOOT_ITEM_PROTECTED, 0);
  EXPECT_EQ(GetBootItem(1)->Flags & BOOT_ITEM_PROTECTED, 0);
  EXPECT_EQ(GetBootItem(3)->Flags & BOOT_ITEM_PROTECTED, 0) << "children are never protected";
  BOOT_ITEM_TABLE *Table = GetBootItemTable();
  ASSERT_EQ(Table->LoadedOrder.Size, 6u);
  EXPECT_EQ(Table->LoadedOrder.Entries[2], 9);

  // The two lists stay from their first read; the loaded order is read by every build.
  Fw->SetUint16Variable(u"BootOrderDefault", {3});
  Fw->SetUint16Variable(u"ProtectedBootOptions", {9});
  Fw->SetUint16Variable(u"BootOrder", {9});
  FreeBootItemTable();
  ASSERT_EQ(BuildBootItemTable(nullptr), EFI_SUCCESS);
  EXPECT_EQ(GetBootItem(0)->DefaultRank, 2u);
  EXPECT_EQ(GetBootItem(1)->Flags & BOOT_ITEM_PROTECTED, 0);
  EXPECT_EQ(Table->LoadedOrder.Size, 2u);
}

// A platform whose variable store refuses the two lists under the global GUID serves them
// through PLATFORM_VARIABLE_PROTOCOL; a list under the global GUID is read first, and the
// protocol is asked only for a list the store does not hold.
struct ServedLists {
  static inline std::map<std::u16string, std::vector<uint8_t>> Lists;
  static inline std::vector<std::u16string> Asked;
  static EFI_STATUS EFIAPI Get(const CHAR16 *Name, UINTN *Size, VOID *Data) {
    Asked.push_back(Name);
    auto It = Lists.find(Name);
    if (It == Lists.end()) {
      return EFI_NOT_FOUND;
    }
    const bool Fits = *Size >= It->second.size() && Data != nullptr;
    if (Fits) {
      std::copy(It->second.begin(), It->second.end(), (uint8_t *)Data);
    }
    *Size = It->second.size();
    return Fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
  }
};

TEST_F(BootItemTableTest, ListsTheStoreDoesNotHoldComeFromThePlatformsVariableProtocol) {
  static PLATFORM_VARIABLE_PROTOCOL Served = {ServedLists::Get};
  ServedLists::Lists = {{u"BootOrderDefault", {5, 0, 3, 0}}, {u"ProtectedBootOptions", {9, 0}}};
  ServedLists::Asked.clear();
  Fw->InstallProtocol(PLATFORM_VARIABLE_PROTOCOL_GUID, &Served);
  Fw->SetUint16Variable(u"ProtectedBootOptions", {3});
  Fw->SetUint16Variable(u"BootOrder", {3, 5, 9});
  ASSERT_EQ(Build({BootDevice(3, u"A"), BootDevice(5, u"B"), BootDevice(9, u"C")}), EFI_SUCCESS);
  EXPECT_EQ(GetBootItem(0)->DefaultRank, 1);
  EXPECT_EQ(GetBootItem(1)->DefaultRank, 0);
  EXPECT_NE(GetBootItem(0)->Flags & BOOT_ITEM_PROTECTED, 0) << "the global list counts";
  EXPECT_EQ(GetBootItem(2)->Flags & BOOT_ITEM_PROTECTED, 0) << "the served one is not read";
  EXPECT_EQ(ServedLists::Asked, (std::vector<std::u16string>{u"BootOrderDefault", u"BootOrderDefault"}));
}

TEST_F(BootItemTableTest, MissingOrShortListsRankNothingAndProtectNothing) {
  Fw->SetGlobalVariable(u"BootOrderDefault", {0x03});
  Fw->SetGlobalVariable(u"ProtectedBootOptions", {0x03});
  ASSERT_EQ(Build({BootDevice(3, u"A")}), EFI_SUCCESS);
  EXPECT_EQ(GetBootItem(0)->DefaultRank, DefaultRankUnlisted);
  EXPECT_EQ(GetBootItem(0)->Flags & BOOT_ITEM_PROTECTED, 0);
  EXPECT_EQ(GetBootItemTable()->LoadedOrder.Size, 0u) << "no BootOrder";
}

TEST_F(BootItemTableTest, FailuresOfTheBootManagerAreReturned) {
  Manager->Uninstall();
  EXPECT_EQ(Build({BootDevice(1, u"A")}), EFI_NOT_FOUND) << "no boot manager";
  Manager->Install();
  // The options set by the failed Build are still in the manager, so only the protocol had to come
  // back.
  EXPECT_EQ(BuildBootItemTable(nullptr), EFI_SUCCESS) << "a failed lookup is tried again";
  FreeBootItemTable();
  EXPECT_EQ(Build({}), EFI_NOT_FOUND) << "an empty tree";
  // Makes the simulated manager fail the tree request itself, and the build must pass that status
  // on unchanged.
  Manager->TreeStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Build({BootDevice(1, u"A")}), EFI_DEVICE_ERROR);
  EXPECT_EQ(GetBootItemCount(), 0);
}

// All three order variables are set, so the reads of the lists take part in the sweep along with
// the tree and the table.
TEST_F(BootItemTableTest, EveryAllocationFailureGivesOutOfResourcesAndFreeingLeavesNothing) {
  const std::vector<LoadOption> Tree = {BootGroup(1, u"G", {BootDevice(0x11, u"A"), BootDevice(0x12, u"B")}),
                                        BootGroup(2, u"F: ", {BootDevice(0x21, u"One")})};
  std::vector<LoadOption> Many;
  for (uint16_t N = 3; N < 15; ++N) Many.push_back(BootDevice(N, u"Leaf"));
  std::vector<LoadOption> All = Tree;
  All.insert(All.end(), Many.begin(), Many.end());
  Fw->SetUint16Variable(u"BootOrder", {1, 2});
  Fw->SetUint16Variable(u"BootOrderDefault", {2, 1});
  Fw->SetUint16Variable(u"ProtectedBootOptions", {1});
  Manager->BootOptions = All;
  sim::SweepAllocationFailures(Fw, sim::AllocationSweep<EFI_STATUS>{
      .Operation = [] { return BuildBootItemTable(nullptr); },
      .Reference = [](EFI_STATUS Status, const sim::SweepRun &) { ASSERT_EQ(Status, EFI_SUCCESS); },
      .Check = [](EFI_STATUS Status, const sim::SweepRun &) { EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES); },
      .Release =
          [] {
            FreeBootItemTable();
            // The lists outlive the table. Without this call later runs would reuse them and never
            // reach the allocations made while reading them.
            FreeBootOptionLists();
          },
  });
}

TEST_F(BootItemTableTest, AppItemsKeepApplicationsInOrderAndLeaveOutOthers) {
  LoadOption Own = sim::Application(0x20, u"Boot Menu itself");
  Own.DevicePath = sim::DevicePathBytes(gLoadedImage->FilePath);
  LoadOption Longer = sim::Application(0x21, u"Longer path");
  Longer.DevicePath = Own.DevicePath;
  Longer.DevicePath.insert(Longer.DevicePath.end() - 4, {0x04, 0x04, 0x06, 0x00, 'x', 0});
  Manager->Applications = {sim::Application(0x10, u"Shell"), Own, BootDevice(0x11, u"Boot option"),
                           sim::Application(0x12, u"Hidden", LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP | LOAD_OPTION_HIDDEN),
                           Longer, sim::Application(0x13, u"Setup")};
  ASSERT_EQ(LoadAppItems(), EFI_SUCCESS);
  EXPECT_EQ(sim::ToUtf8(GetAppItem(0)->Name), "Shell");
  EXPECT_EQ(GetAppItem(1)->OptionNumber, 0x21) << "a longer path is not the driver's own";
  EXPECT_EQ(GetAppItem(2)->OptionNumber, 0x13);
  EXPECT_EQ(GetAppItem(3), nullptr);
  EXPECT_EQ(LastAppItem(), 2);
  EXPECT_EQ(NextAppItem(2), -1);
  (void)FreeAppItems();

  Manager->Applications = {BootDevice(0x11, u"Boot option")};
  EXPECT_EQ(LoadAppItems(), EFI_SUCCESS) << "an option list without applications";
  EXPECT_EQ(FirstAppItem(), -1);
  (void)FreeAppItems();
  Manager->Applications.clear();
  EXPECT_EQ(LoadAppItems(), EFI_NOT_FOUND);
}

TEST_F(BootItemTableTest, SimulatedBootManagerAppliesOrderUpdatesAndDeletions) {
  Fw->SetUint16Variable(u"BootOrder", {1, 2, 3});
  ASSERT_EQ(Build({BootDevice(1, u"A"), BootDevice(2, u"B"), BootGroup(3, u"G", {BootDevice(0x31, u"X"), BootDevice(0x32, u"Y")})}), EFI_SUCCESS);
  BOOT_OPTION_MANAGER_PROTOCOL *Protocol = Manager->Protocol();
  BOOT_OPTION_NODE *Tree = GetBootItemTable()->OptionTree;
  // New order 3, 1: 2, left out, is no longer in the order, but still an option to delete.
  BOOT_OPTION_NODE *Three = Tree->Next->Next;
  BOOT_OPTION_NODE *One = Tree;
  // The list for SetBootOrder is made by relinking the table's own nodes, so both links are kept
  // to be put back after the call.
  BOOT_OPTION_NODE *SavedNext1 = One->Next, *SavedNext3 = Three->Next;
  Three->Next = One;
  One->Next = nullptr;
  EXPECT_EQ(Protocol->SetBootOrder(0, Three), EFI_SUCCESS);
  // Until the links are back, the chain from the tree's head ends at option 1, and releasing the
  // table could not reach options 2 and 3.
  One->Next = SavedNext1;
  Three->Next = SavedNext3;
  // A copy on the stack is changed, so the table's node keeps its attributes and only the platform
  // learns that 0x31 is inactive.
  BOOT_OPTION_NODE Update = *Three->FirstChild;
  Update.Attributes &= ~LOAD_OPTION_ACTIVE;
  EXPECT_EQ(Protocol->UpdateBootOption(&Update), EFI_SUCCESS);
  // A node that is zero apart from its number asks for deletion, as the call log below confirms.
  BOOT_OPTION_NODE Delete{};
  Delete.OptionNumber = 2;
  EXPECT_EQ(Protocol->UpdateBootOption(&Delete), EFI_SUCCESS);
  EXPECT_EQ(Fw->GetUint16Variable(u"BootOrder"), (std::vector<uint16_t>{3, 1}));
  // Option 2 fell out of the order with SetBootOrder and was then deleted, so nothing is left
  // outside the order.
  EXPECT_TRUE(Manager->Unordered.empty());

  FreeBootItemTable();
  ASSERT_EQ(BuildBootItemTable(u"BootOrder"), EFI_SUCCESS);
  EXPECT_EQ(Outline(), (std::vector<std::string>{"G", "  X", "  Y", "A"}));
  // Row 1 is now device X, number 0x31: the update made through the copy has come back with the
  // rebuilt tree.
  EXPECT_EQ(GetBootItem(1)->Enabled, 0);
  EXPECT_EQ(Fw->CallLog(), (std::vector<std::string>{"QueryState", "SetBootOrder 0x0003 0x0001",
                                                     "UpdateBootOption 0x0031 inactive", "UpdateBootOption 0x0002 delete",
                                                     "QueryState"}));
}

}  // namespace
