// Boot order editing and saving, acted out on the boot item table and the simulated boot
// manager: what the platform holds after a save (its BootOrder variable and its options), the
// calls it received, and the table rebuilt from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "boot/BootItemTable.h"
#include "boot/BootOrder.h"
#include "sim/BootManager.h"
#include "tests/support/AllocationSweep.h"
#include "tests/support/BootPlatform.h"

namespace {

using sim::BootDevice;
using sim::BootGroup;
using sim::LoadOption;

LoadOption WithoutDescription(LoadOption Option) {
  Option.Description.reset();
  return Option;
}

// A platform with a bit of everything a save has to deal with: a group with three devices
// (one of them hidden), a single device, a folded group, a hidden top-level option, a group
// without description whose devices show at the top level, and a disabled device.
std::vector<LoadOption> MixedPlatform() {
  return {
      BootGroup(1, u"Disks", {BootDevice(0x11, u"A"), BootDevice(0x12, u"B", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN),
                              BootDevice(0x13, u"C")}),
      BootDevice(2, u"Net"),
      BootGroup(3, u"USB: ", {BootDevice(0x31, u"Stick")}),
      BootDevice(4, u"Hidden", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN),
      WithoutDescription(BootGroup(5, u"", {BootDevice(0x51, u"Loose 1"), BootDevice(0x52, u"Loose 2")})),
      BootDevice(6, u"Off", 0),
  };
}

class BootOrderTest : public sim::BootDriverTest {
protected:
  // The platform holds Options with BootOrder; the table is built from it.
  void Build(std::vector<LoadOption> Options, std::vector<uint16_t> BootOrder) {
    Manager->BootOptions = std::move(Options);
    Fw->SetUint16Variable(u"BootOrder", BootOrder);
    ASSERT_EQ(BuildBootItemTable(nullptr), EFI_SUCCESS);
    Fw->ClearCallLog();
  }
  // Option numbers of the items in table order, children marked with '>' per ancestor.
  static std::vector<std::string> Outline() {
    std::vector<std::string> Lines;
    for (INT32 I = 0; I < GetBootItemCount(); ++I) {
      std::string Depth;
      for (INT32 P = GetBootItem(I)->ParentIndex; P != -1; P = GetBootItem(P)->ParentIndex) {
        Depth += ">";
      }
      char Number[8];
      std::snprintf(Number, sizeof Number, "%x", GetBootItem(I)->OptionNumber);
      Lines.push_back(Depth + Number);
    }
    return Lines;
  }
  std::vector<uint16_t> PlatformTopLevel() const {
    std::vector<uint16_t> Numbers;
    for (const LoadOption &O : Manager->BootOptions) {
      Numbers.push_back(O.Number);
    }
    return Numbers;
  }
  std::vector<uint16_t> BootOrderVariable() const { return Fw->GetUint16Variable(u"BootOrder").value_or(std::vector<uint16_t>{}); }
  std::vector<std::string> CallsStartingWith(const std::string &Prefix) const {
    std::vector<std::string> Calls;
    for (const std::string &Line : Fw->CallLog()) {
      if (Line.rfind(Prefix, 0) == 0) {
        Calls.push_back(Line);
      }
    }
    return Calls;
  }
  // Option numbers along the tree's top-level chain.
  static std::vector<uint16_t> TreeTopLevel() {
    std::vector<uint16_t> Numbers;
    for (BOOT_OPTION_NODE *N = GetBootItemTable()->OptionTree; N != nullptr; N = N->Next) {
      Numbers.push_back(N->OptionNumber);
    }
    return Numbers;
  }
};

using Lines = std::vector<std::string>;

TEST_F(BootOrderTest, MoveExchangesWholeBlocksAndRenumbersParents) {
  Build({BootGroup(1, u"G", {BootDevice(0x11, u"a"), BootDevice(0x12, u"b"), BootDevice(0x13, u"c")}, 1),
         BootDevice(2, u"D"), BootGroup(3, u"H", {BootDevice(0x31, u"x"), BootDevice(0x32, u"y")})},
        {1, 2, 3});
  ASSERT_EQ(MoveBootItem(0, 1), EFI_SUCCESS);
  EXPECT_EQ(Outline(), (Lines{"2", "1", ">11", ">12", ">13", "3", ">31", ">32"}));
  for (INT32 I = 2; I <= 4; ++I) {
    EXPECT_EQ(GetBootItem(I)->ParentIndex, 1);
  }
  EXPECT_EQ(GetBootItem(1)->LoadIndex, 0);  // travels with its item

  // Blocks of different sizes with one between them.
  ASSERT_EQ(MoveBootItem(2, 0), EFI_SUCCESS);
  EXPECT_EQ(Outline(), (Lines{"3", ">31", ">32", "1", ">11", ">12", ">13", "2"}));
  EXPECT_EQ(GetBootItem(1)->ParentIndex, 0);
  EXPECT_EQ(GetBootItem(4)->ParentIndex, 3);

  EXPECT_EQ(MoveBootItem(2, 2), EFI_SUCCESS);
  EXPECT_EQ(MoveBootItem(1, 3), EFI_INVALID_PARAMETER);
  EXPECT_EQ(MoveBootItem(-1, 0), EFI_INVALID_PARAMETER);
  Fw->FailAllocation(1);
  EXPECT_EQ(MoveBootItem(0, 1), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Outline(), (Lines{"3", ">31", ">32", "1", ">11", ">12", ">13", "2"}));
}

TEST_F(BootOrderTest, SettersChangeOnlyTheTableAndRefuseBadIndexes) {
  Build({BootGroup(1, u"G", {BootDevice(0x11, u"a"), BootDevice(0x12, u"b")}), BootDevice(2, u"D")}, {1, 2});
  ASSERT_EQ(SetBootItemExpanded(0, 1), EFI_SUCCESS);
  ASSERT_EQ(MarkBootItemDeleted(0, TRUE), EFI_SUCCESS);
  EXPECT_EQ(GetBootItem(0)->Flags & BOOT_ITEM_DELETED, BOOT_ITEM_DELETED);
  EXPECT_EQ(GetBootItem(0)->Expanded, 0);
  ASSERT_EQ(MarkBootItemDeleted(0, FALSE), EFI_SUCCESS);
  EXPECT_EQ(GetBootItem(0)->Flags & BOOT_ITEM_DELETED, 0);
  EXPECT_EQ(GetBootItem(0)->Expanded, 0);  // clearing the mark does not open it again
  ASSERT_EQ(SetBootItemEnabled(3, 0), EFI_SUCCESS);
  EXPECT_EQ(GetBootItem(3)->Enabled, 0);
  EXPECT_TRUE(Fw->CallLog().empty());

  for (INT32 Bad : {-1, 4}) {
    EXPECT_EQ(SetBootItemExpanded(Bad, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(SetBootItemEnabled(Bad, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(MarkBootItemDeleted(Bad, TRUE), EFI_INVALID_PARAMETER);
  }
}

TEST_F(BootOrderTest, RestoresTheDefaultAndTheLoadedOrder) {
  const std::vector<LoadOption> Options = {BootDevice(1, u"a"), BootGroup(2, u"b", {BootDevice(0x21, u"x"), BootDevice(0x22, u"y")}),
                                           BootDevice(3, u"c"), BootDevice(4, u"d"), BootDevice(5, u"e")};
  Build(Options, {1, 2, 3, 4, 5});
  RestoreDefaultBootOrder();  // no BootOrderDefault: every option is unlisted
  EXPECT_EQ(Outline(), (Lines{"1", "2", ">21", ">22", "3", "4", "5"}));

  FreeBootItemTable();
  FreeBootOptionLists();
  Fw->SetUint16Variable(u"BootOrderDefault", {4, 2});
  Build(Options, {1, 2, 3, 4, 5});
  RestoreDefaultBootOrder();  // the listed ones first in their order, the rest as they were
  EXPECT_EQ(Outline(), (Lines{"4", "2", ">21", ">22", "1", "3", "5"}));
  ASSERT_EQ(MoveBootItem(3, 4), EFI_SUCCESS);
  RestoreLoadedBootOrder();
  EXPECT_EQ(Outline(), (Lines{"1", "2", ">21", ">22", "3", "4", "5"}));
}

// A rank is a place in BootOrderDefault, whatever its length: with three hundred options listed,
// the one left out goes after all of them.
TEST_F(BootOrderTest, ThreeHundredListedOptionsGoBeforeAnUnlistedOne) {
  std::vector<LoadOption> Options;
  std::vector<uint16_t> Order, Default;
  for (uint16_t N = 1; N <= 301; ++N) {
    Options.push_back(BootDevice(N, u"d"));
    Order.push_back(N);
    if (N != 1) {
      Default.push_back(N);
    }
  }
  Fw->SetUint16Variable(u"BootOrderDefault", Default);
  Build(Options, Order);
  EXPECT_EQ(GetBootItem(0)->DefaultRank, DefaultRankUnlisted);
  EXPECT_EQ(GetBootItem(256)->DefaultRank, 255u);
  EXPECT_EQ(GetBootItem(300)->DefaultRank, 299u);
  RestoreDefaultBootOrder();
  for (INT32 I = 0; I < 300; ++I) {
    ASSERT_EQ(GetBootItem(I)->OptionNumber, I + 2) << I;
  }
  EXPECT_EQ(GetBootItem(300)->OptionNumber, 1);
}

// Both restores give the blocks in the order a stable sort by their key gives, on platforms of up
// to forty options with groups, many options the default order does not list (all unlisted)
// and the table shuffled by moves first; a restore without its scratch array changes nothing.
TEST_F(BootOrderTest, RestoresSortTheBlocksStablyByTheirKeys) {
  std::mt19937 Random(10);
  for (int Round = 0; Round < 60; ++Round) {
    SCOPED_TRACE(Round);
    FreeBootItemTable();
    FreeBootOptionLists();
    const uint16_t Count = 1 + Random() % 40;
    std::vector<LoadOption> Options;
    std::vector<uint16_t> Order, Default;
    for (uint16_t N = 1; N <= Count; ++N) {
      Options.push_back(Random() % 3 == 0 ? BootGroup(N, u"g", {BootDevice(0x100 + 2 * N, u"a"), BootDevice(0x101 + 2 * N, u"b")})
                                          : BootDevice(N, u"d"));
      Order.push_back(N);
      if (Random() % 2 == 0) {
        Default.push_back(N);
      }
    }
    std::shuffle(Default.begin(), Default.end(), Random);
    Fw->SetUint16Variable(u"BootOrderDefault", Default);
    Build(Options, Order);
    const Lines Loaded = Outline();
    for (int Move = 0; Move < 20; ++Move) {
      ASSERT_EQ(MoveBootItem(Random() % Count, Random() % Count), EFI_SUCCESS);
    }
    // The blocks of the shuffled table with their default ranks, stably sorted.
    std::vector<std::pair<UINT32, Lines>> Blocks;
    for (INT32 I = 0; I < GetBootItemCount(); ++I) {
      if (GetBootItem(I)->ParentIndex == -1) {
        Blocks.push_back({GetBootItem(I)->DefaultRank, {}});
      }
      Blocks.back().second.push_back(Outline()[I]);
    }
    std::stable_sort(Blocks.begin(), Blocks.end(), [](const auto &A, const auto &B) { return A.first < B.first; });
    Lines Expected;
    for (const auto &Block : Blocks) {
      Expected.insert(Expected.end(), Block.second.begin(), Block.second.end());
    }
    const Lines Shuffled = Outline();
    Fw->FailAllocation(1);
    RestoreDefaultBootOrder();
    EXPECT_EQ(Outline(), Shuffled);
    RestoreDefaultBootOrder();
    EXPECT_EQ(Outline(), Expected);
    for (INT32 I = 0, Top = -1; I < GetBootItemCount(); ++I) {
      const INT32 Parent = GetBootItem(I)->ParentIndex;
      Top = Parent == -1 ? I : Top;
      EXPECT_TRUE(Parent == -1 || Parent == Top) << I;  // every device names its group's new index
    }
    RestoreLoadedBootOrder();
    EXPECT_EQ(Outline(), Loaded);
  }
}

TEST_F(BootOrderTest, UnchangedSaveIsAbortedAndWritesOnlyChangedEnabledStates) {
  Build({BootDevice(1, u"a"), BootDevice(2, u"b"), BootDevice(3, u"c", 0),
         BootGroup(4, u"g", {BootDevice(0x41, u"x"), BootDevice(0x42, u"y")})},
        {1, 2, 3, 4});
  EXPECT_EQ(SaveBootOrder(), EFI_ABORTED);
  EXPECT_TRUE(Fw->CallLog().empty());

  ASSERT_EQ(SetBootItemEnabled(1, 0), EFI_SUCCESS);
  ASSERT_EQ(SetBootItemEnabled(2, 1), EFI_SUCCESS);
  ASSERT_EQ(SetBootItemEnabled(4, 0), EFI_SUCCESS);  // a child row: not written back
  EXPECT_EQ(SaveBootOrder(), EFI_ABORTED);
  EXPECT_EQ(Fw->CallLog(), (Lines{"UpdateBootOption 0x0002 inactive", "UpdateBootOption 0x0003 active"}));
  EXPECT_EQ(Manager->BootOptions[1].Attributes & LOAD_OPTION_ACTIVE, 0u);
  EXPECT_EQ(Manager->BootOptions[2].Attributes & LOAD_OPTION_ACTIVE, LOAD_OPTION_ACTIVE);
  EXPECT_EQ(BootOrderVariable(), (std::vector<uint16_t>{1, 2, 3, 4}));

  // The states are in the option nodes now: a second save has nothing to write.
  Fw->ClearCallLog();
  EXPECT_EQ(SaveBootOrder(), EFI_ABORTED);
  EXPECT_TRUE(Fw->CallLog().empty());
}

TEST_F(BootOrderTest, SavedMoveReachesThePlatformAndTheRebuiltTable) {
  Build(MixedPlatform(), {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(Outline(), (Lines{"1", ">11", ">13", "2", "3", "51", "52", "6"}));
  ASSERT_EQ(MoveBootItem(0, 1), EFI_SUCCESS);
  ASSERT_EQ(MoveBootItem(3, 4), EFI_ACCESS_DENIED);  // the loose devices: not top-level options
  ASSERT_EQ(SaveBootOrder(), EFI_SUCCESS);
  // Every top-level option is handed over: the hidden one and the nameless group after the
  // option before them, the nameless group's devices below it as they were.
  EXPECT_EQ(CallsStartingWith("SetBootOrder"), (Lines{"SetBootOrder 0x0002 0x0001 0x0003 0x0004 0x0005 0x0006"}));
  EXPECT_EQ(BootOrderVariable(), (std::vector<uint16_t>{2, 1, 3, 4, 5, 6}));
  EXPECT_EQ(PlatformTopLevel(), (std::vector<uint16_t>{2, 1, 3, 4, 5, 6}));
  EXPECT_EQ(Outline(), (Lines{"2", "1", ">11", ">13", "3", "51", "52", "6"}));
  for (INT32 I = 0; I < GetBootItemCount(); ++I) {
    EXPECT_EQ(GetBootItem(I)->LoadIndex, I);
  }
}

// The devices of an option without a description stand in its place: they do not move, nor
// does a row past them, F9 ranks them as the option, and a save puts the option where they
// stand.
TEST_F(BootOrderTest, TheDevicesOfANamelessOptionMoveOnlyWithIt) {
  Fw->SetUint16Variable(u"BootOrderDefault", {2, 5, 1});
  Build({BootDevice(1, u"a"), WithoutDescription(BootGroup(5, u"", {BootDevice(0x51, u"x"), BootDevice(0x52, u"y")})), BootDevice(2, u"b")},
        {1, 5, 2});
  ASSERT_EQ(Outline(), (Lines{"1", "51", "52", "2"}));
  for (const auto &[A, B] : std::vector<std::pair<INT32, INT32>>{{0, 1}, {1, 2}, {2, 3}}) {
    EXPECT_EQ(MoveBootItem(A, B), EFI_ACCESS_DENIED);
  }
  EXPECT_EQ(Outline(), (Lines{"1", "51", "52", "2"}));
  EXPECT_EQ(GetBootItem(2)->DefaultRank, 1u);
  RestoreDefaultBootOrder();
  EXPECT_EQ(Outline(), (Lines{"2", "51", "52", "1"}));
  ASSERT_EQ(SaveBootOrder(), EFI_SUCCESS);
  EXPECT_EQ(CallsStartingWith("SetBootOrder"), (Lines{"SetBootOrder 0x0002 0x0005 0x0001"}));
  EXPECT_EQ(Outline(), (Lines{"2", "51", "52", "1"}));
}

// Options without a row (hidden ones, nameless ones whose devices have none) are handed over
// too, each right after the option that came before it in the loaded order; a nameless option
// stands where its devices' rows stand. The order counts as changed only when that whole list
// differs from the loaded one. The platform takes the list as it is.
struct SaveCase {
  const char *Name;
  std::vector<LoadOption> Options;
  std::vector<uint16_t> BootOrder;
  std::vector<std::pair<INT32, INT32>> Moves;  // top-level positions exchanged, in turn
  std::vector<INT32> Deleted;                  // top-level positions marked after the moves
  const char *Handed;                          // the SetBootOrder call, or NULL for none
};

LoadOption Hidden(uint16_t Number) { return BootDevice(Number, u"Hidden", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN); }
LoadOption Nameless(uint16_t Number, std::vector<LoadOption> Devices) { return WithoutDescription(BootGroup(Number, u"", std::move(Devices))); }

const SaveCase SaveCases[] = {
    {"HiddenFollowsTheOptionBeforeIt", {BootDevice(1, u"a"), Hidden(7), BootDevice(2, u"b")}, {1, 7, 2}, {{0, 1}}, {},
     "SetBootOrder 0x0002 0x0001 0x0007"},
    {"UnchangedRowsWithAHiddenOptionAreNotHandedOver", {BootDevice(1, u"a"), Hidden(7), BootDevice(2, u"b")}, {1, 7, 2}, {}, {}, nullptr},
    {"HiddenFirstStaysFirst", {Hidden(7), BootDevice(1, u"a"), BootDevice(2, u"b")}, {7, 1, 2}, {{0, 1}}, {},
     "SetBootOrder 0x0007 0x0002 0x0001"},
    {"SeveralInARowKeepTheirLoadedOrder", {BootDevice(1, u"a"), Hidden(7), Hidden(8), BootDevice(2, u"b")}, {1, 7, 8, 2}, {{0, 1}}, {},
     "SetBootOrder 0x0002 0x0001 0x0007 0x0008"},
    {"ADeletedPredecessorPassesItToTheNearestEarlierOne",
     {BootDevice(1, u"a"), BootDevice(2, u"b"), Hidden(7), BootDevice(3, u"c")}, {1, 2, 7, 3}, {{0, 1}, {1, 2}}, {0},
     "SetBootOrder 0x0003 0x0001 0x0007"},
    {"NoKeptPredecessorPutsItFirst", {BootDevice(1, u"a"), Hidden(7), BootDevice(2, u"b")}, {1, 7, 2}, {{0, 1}}, {1},
     "SetBootOrder 0x0007 0x0002"},
    {"ANamelessGroupStandsWhereItsDevicesStand",
     {BootDevice(1, u"a"), Nameless(5, {BootDevice(0x51, u"x"), BootDevice(0x52, u"y")}), BootDevice(2, u"b"), BootDevice(3, u"c")},
     {1, 5, 2, 3}, {{3, 4}}, {}, "SetBootOrder 0x0001 0x0005 0x0003 0x0002"},
    // Its device deleted, the group's order of the rest is handed over unchanged for the deletion.
    {"ADeviceOfANamelessGroupIsDeleted",
     {BootDevice(1, u"a"), Nameless(5, {BootDevice(0x51, u"x"), BootDevice(0x52, u"y")}), BootDevice(2, u"b")}, {1, 5, 2}, {},
     {1}, "SetBootOrder 0x0001 0x0005 0x0002"},
    {"ANamelessGroupWithoutRowsFollowsTheOptionBeforeIt", {BootDevice(1, u"a"), Nameless(5, {Hidden(0x51)}), BootDevice(2, u"b")},
     {1, 5, 2}, {{0, 1}}, {}, "SetBootOrder 0x0002 0x0001 0x0005"},
    {"ATableWithoutRowsKeepsTheOrder", {Hidden(1), BootGroup(2, u"Apps", {BootDevice(0x21, u"x")}, LOAD_OPTION_ACTIVE | 0x0100)}, {1, 2},
     {}, {}, nullptr},
    {"EveryOptionDeletedHandsOverNoOrder", {BootDevice(1, u"a"), BootDevice(2, u"b")}, {1, 2}, {}, {0, 1}, "SetBootOrder -"},
};

TEST_F(BootOrderTest, EveryTopLevelOptionIsHandedOverInItsPlace) {
  for (const SaveCase &Case : SaveCases) {
    SCOPED_TRACE(Case.Name);
    Build(Case.Options, Case.BootOrder);
    for (const auto &[A, B] : Case.Moves) {
      ASSERT_EQ(MoveBootItem(A, B), EFI_SUCCESS);
    }
    for (INT32 Position : Case.Deleted) {
      ASSERT_EQ(MarkBootItemDeleted(GetTopLevelItemIndex(Position), TRUE), EFI_SUCCESS);
    }
    const EFI_STATUS Status = SaveBootOrder();
    if (Case.Handed == nullptr) {
      EXPECT_EQ(Status, EFI_ABORTED);
      EXPECT_TRUE(CallsStartingWith("SetBootOrder").empty());
      EXPECT_EQ(BootOrderVariable(), Case.BootOrder);
    } else {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(CallsStartingWith("SetBootOrder"), (Lines{Case.Handed}));
    }
    EXPECT_EQ(CallsStartingWith("UpdateBootOption").size(), Case.Deleted.size());
    FreeBootItemTable();
  }
}

TEST_F(BootOrderTest, DeletedItemIsRemovedFromThePlatformAndTheOrder) {
  Build(MixedPlatform(), {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(MarkBootItemDeleted(3, TRUE), EFI_SUCCESS);  // "Net"
  ASSERT_EQ(SaveBootOrder(), EFI_SUCCESS);
  EXPECT_EQ(CallsStartingWith("UpdateBootOption"), (Lines{"UpdateBootOption 0x0002 delete"}));
  EXPECT_EQ(CallsStartingWith("SetBootOrder"), (Lines{"SetBootOrder 0x0001 0x0003 0x0004 0x0005 0x0006"}));
  EXPECT_EQ(PlatformTopLevel(), (std::vector<uint16_t>{1, 3, 4, 5, 6}));
  EXPECT_EQ(Outline(), (Lines{"1", ">11", ">13", "3", "51", "52", "6"}));
  for (INT32 I = 0; I < GetBootItemCount(); ++I) {
    EXPECT_EQ(GetBootItem(I)->Flags & BOOT_ITEM_DELETED, 0);
  }
}

// Replacements for the boot manager's operations that fail for chosen options.
EFI_STATUS (*gRealUpdate)(BOOT_OPTION_NODE *) = nullptr;
UINT16 gFailUpdateOf = 0;
EFI_STATUS EFIAPI FailingUpdate(BOOT_OPTION_NODE *Node) {
  return Node->OptionNumber == gFailUpdateOf ? EFI_DEVICE_ERROR : gRealUpdate(Node);
}
EFI_STATUS EFIAPI FailingSetBootOrder(UINT32, BOOT_OPTION_NODE *) { return EFI_WRITE_PROTECTED; }

// A save that fails leaves the platform as it was: the enabled states it wrote before the
// failure are written back, and the table is read again from the platform.
TEST_F(BootOrderTest, AFailedEnabledStatePutsBackTheOnesWrittenBeforeIt) {
  Build({BootDevice(1, u"a"), BootDevice(2, u"b"), BootDevice(3, u"c")}, {1, 2, 3});
  gRealUpdate = Manager->Protocol()->UpdateBootOption;
  gFailUpdateOf = 2;
  Manager->Protocol()->UpdateBootOption = FailingUpdate;
  ASSERT_EQ(MoveBootItem(1, 2), EFI_SUCCESS);
  ASSERT_EQ(SetBootItemEnabled(0, 0), EFI_SUCCESS);
  ASSERT_EQ(SetBootItemEnabled(2, 0), EFI_SUCCESS);  // option 2, now at index 2

  EXPECT_EQ(SaveBootOrder(), EFI_DEVICE_ERROR);
  EXPECT_EQ(CallsStartingWith("UpdateBootOption"), (Lines{"UpdateBootOption 0x0001 inactive", "UpdateBootOption 0x0001 active"}));
  EXPECT_EQ(Manager->BootOptions[0].Attributes & LOAD_OPTION_ACTIVE, LOAD_OPTION_ACTIVE);
  EXPECT_TRUE(CallsStartingWith("SetBootOrder").empty());
  EXPECT_EQ(BootOrderVariable(), (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(Outline(), (Lines{"1", "2", "3"}));
  EXPECT_EQ(GetBootItem(0)->Enabled, 1);
}

TEST_F(BootOrderTest, ARefusedOrderDeletesNothingAndTheTableIsReadAgain) {
  Build(MixedPlatform(), {1, 2, 3, 4, 5, 6});
  Manager->Protocol()->SetBootOrder = FailingSetBootOrder;
  ASSERT_EQ(MoveBootItem(1, 2), EFI_SUCCESS);
  ASSERT_EQ(MarkBootItemDeleted(GetTopLevelItemIndex(3), TRUE), EFI_SUCCESS);  // "Loose 1"
  ASSERT_EQ(SetBootItemEnabled(0, 0), EFI_SUCCESS);

  EXPECT_EQ(SaveBootOrder(), EFI_WRITE_PROTECTED);
  EXPECT_EQ(CallsStartingWith("UpdateBootOption"), (Lines{"UpdateBootOption 0x0001 inactive", "UpdateBootOption 0x0001 active"}));
  EXPECT_EQ(Manager->BootOptions[4].Children.size(), 2u);
  EXPECT_EQ(Manager->BootOptions[0].Attributes & LOAD_OPTION_ACTIVE, LOAD_OPTION_ACTIVE);
  EXPECT_EQ(BootOrderVariable(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Outline(), (Lines{"1", ">11", ">13", "2", "3", "51", "52", "6"}));
  for (INT32 I = 0; I < GetBootItemCount(); ++I) {
    EXPECT_EQ(GetBootItem(I)->Flags & BOOT_ITEM_DELETED, 0);
  }
}

// Deletions come after the platform took the order that leaves them out. A refused one ends the
// save: the platform gets the loaded order back, less the options deleted before it (a deleted
// option cannot be stored again), the enabled states go back and the save fails.
TEST_F(BootOrderTest, ARefusedDeletionHandsTheLoadedOrderBack) {
  const struct {
    UINT16 Refused;
    std::vector<uint16_t> TopLevel;  // what the platform holds afterwards
    Lines Deleted;
  } Cases[] = {
      {2, {1, 2, 3, 4, 5, 6}, {}},
      {3, {1, 3, 4, 5, 6}, {"UpdateBootOption 0x0002 delete"}},
      {0x51, {1, 4, 5, 6}, {"UpdateBootOption 0x0002 delete", "UpdateBootOption 0x0003 delete"}},  // a device of option 5
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Refused);
    FreeBootItemTable();
    Manager->Unordered.clear();
    Build(MixedPlatform(), {1, 2, 3, 4, 5, 6});
    gRealUpdate = Manager->Protocol()->UpdateBootOption;
    gFailUpdateOf = C.Refused;
    Manager->Protocol()->UpdateBootOption = FailingUpdate;
    ASSERT_EQ(SetBootItemEnabled(0, 0), EFI_SUCCESS);
    for (INT32 Row : {1, 2, 3}) {  // "Net" (option 2), option 3, "Loose 1" (0x51)
      ASSERT_EQ(MarkBootItemDeleted(GetTopLevelItemIndex(Row), TRUE), EFI_SUCCESS);
    }
    EXPECT_EQ(SaveBootOrder(), EFI_DEVICE_ERROR);
    Lines Updates = {"UpdateBootOption 0x0001 inactive"};
    Updates.insert(Updates.end(), C.Deleted.begin(), C.Deleted.end());
    Updates.push_back("UpdateBootOption 0x0001 active");
    EXPECT_EQ(CallsStartingWith("UpdateBootOption"), Updates);
    std::string Back = "SetBootOrder";
    for (uint16_t Number : C.TopLevel) {
      char Text[8];
      std::snprintf(Text, sizeof Text, " 0x%04x", Number);
      Back += Text;
    }
    EXPECT_EQ(CallsStartingWith("SetBootOrder"), (Lines{"SetBootOrder 0x0001 0x0004 0x0005 0x0006", Back}));
    EXPECT_EQ(PlatformTopLevel(), C.TopLevel);
    EXPECT_EQ(BootOrderVariable(), C.TopLevel);
    EXPECT_EQ(Manager->BootOptions[0].Attributes & LOAD_OPTION_ACTIVE, LOAD_OPTION_ACTIVE);
    EXPECT_EQ(Manager->BootOptions[C.TopLevel.size() - 2].Children.size(), 2u) << "option 5 keeps both devices";
    EXPECT_EQ(GetBootItem(0)->Enabled, 1);
    Manager->Protocol()->UpdateBootOption = gRealUpdate;
  }
}

TEST_F(BootOrderTest, CopyHasItsOwnBuffersAndCountsFollowTheLinks) {
  Build(MixedPlatform(), {1, 2, 3, 4, 5, 6});
  BOOT_OPTION_NODE *Tree = GetBootItemTable()->OptionTree;
  EXPECT_EQ(CountOptionNodes(Tree, FALSE), 6u);
  EXPECT_EQ(CountOptionNodes(Tree, TRUE), 12u);
  BOOT_OPTION_NODE *Copy = nullptr;
  ASSERT_EQ(CopyOptionNodes(Tree, FALSE, &Copy), EFI_SUCCESS);
  EXPECT_EQ(CountOptionNodes(Copy, TRUE), 6u);
  EXPECT_EQ(Copy->FirstChild, nullptr);
  EXPECT_NE(Copy->Description, Tree->Description);
  EXPECT_EQ(std::u16string(Copy->Description), u"Disks");
  EXPECT_EQ(Copy->DevicePathSize, Tree->DevicePathSize);
  EXPECT_EQ(std::memcmp(Copy->DevicePath, Tree->DevicePath, Tree->DevicePathSize), 0);
  FreeOptionNodes(Copy);
  ASSERT_EQ(CopyOptionNodes(nullptr, TRUE, &Copy), EFI_SUCCESS);
  EXPECT_EQ(Copy, nullptr);
}

// Every allocation of a save fails in turn (the order copy, and the rebuild after the platform
// took the order): no option is lost, nothing leaks, and releasing the table frees every node
// once.
TEST_F(BootOrderTest, EveryAllocationFailureInASaveLosesNoOptionAndLeaksNothing) {
  const std::vector<uint16_t> Order = {1, 2, 3, 4, 5, 6};
  auto Edit = [&] {
    Build(MixedPlatform(), Order);
    ASSERT_EQ(MoveBootItem(0, 1), EFI_SUCCESS);
    ASSERT_EQ(MarkBootItemDeleted(GetTopLevelItemIndex(2), TRUE), EFI_SUCCESS);  // the folded group
  };
  std::vector<uint16_t> SavedOrder, SavedPlatform;
  bool SawCopyFailure = false, SawRebuildFailure = false;
  sim::SweepAllocationFailures(Fw, sim::AllocationSweep<EFI_STATUS>{
      .Arrange = Edit,
      .Operation = [] { return SaveBootOrder(); },
      .Reference =
          [&](EFI_STATUS Status, const sim::SweepRun &) {
            ASSERT_EQ(Status, EFI_SUCCESS);
            SavedOrder = BootOrderVariable();
            SavedPlatform = PlatformTopLevel();
            ASSERT_EQ(SavedPlatform, (std::vector<uint16_t>{2, 4, 1, 5, 6}));
          },
      .Check =
          [&](EFI_STATUS Status, const sim::SweepRun &) {
            if (Status == EFI_OUT_OF_RESOURCES) {
              // The copy failed: nothing was handed over or deleted.
              SawCopyFailure = true;
              EXPECT_TRUE(CallsStartingWith("SetBootOrder").empty());
              EXPECT_TRUE(CallsStartingWith("UpdateBootOption").empty());
              EXPECT_EQ(PlatformTopLevel(), Order);
              EXPECT_EQ(BootOrderVariable(), Order);
            } else {
              // The platform took the order; only the rebuild ran short. A table that could
              // not be read back whole is released and hands nothing over later.
              SawRebuildFailure = true;
              EXPECT_EQ(Status, EFI_SUCCESS);
              EXPECT_EQ(PlatformTopLevel(), SavedPlatform);
              EXPECT_EQ(BootOrderVariable(), SavedOrder);
              if (!GetBootItemTable()->Complete) {
                EXPECT_EQ(GetBootItemCount(), 0);
                Fw->ClearCallLog();
                EXPECT_EQ(SaveBootOrder(), EFI_NOT_READY);
                EXPECT_TRUE(CallsStartingWith("SetBootOrder").empty());
                EXPECT_TRUE(CallsStartingWith("UpdateBootOption").empty());
                EXPECT_EQ(BootOrderVariable(), SavedOrder);
              }
            }
          },
      .Release =
          [] {
            FreeBootItemTable();
            FreeBootOptionLists();
          },
  });
  EXPECT_TRUE(SawCopyFailure);
  EXPECT_TRUE(SawRebuildFailure);
}

// The platform takes the order, then cannot hand out the tree again: the table is empty, and a
// later save must not hand that emptiness over as the new order; it reads the tree again.
EFI_STATUS (*gRealSetBootOrder)(UINT32, BOOT_OPTION_NODE *) = nullptr;
sim::SimBootManager *gBreakTreeOf = nullptr;
EFI_STATUS EFIAPI SetBootOrderThenBreakTheTree(UINT32 Zero, BOOT_OPTION_NODE *List) {
  const EFI_STATUS Status = gRealSetBootOrder(Zero, List);
  gBreakTreeOf->TreeStatus = EFI_DEVICE_ERROR;
  return Status;
}

TEST_F(BootOrderTest, ASaveAfterARebuildThatFailedHandsNothingOver) {
  Build(MixedPlatform(), {1, 2, 3, 4, 5, 6});
  gRealSetBootOrder = Manager->Protocol()->SetBootOrder;
  gBreakTreeOf = Manager.get();
  Manager->Protocol()->SetBootOrder = SetBootOrderThenBreakTheTree;
  ASSERT_EQ(MoveBootItem(0, 1), EFI_SUCCESS);
  ASSERT_EQ(SaveBootOrder(), EFI_SUCCESS);
  ASSERT_EQ(BootOrderVariable(), (std::vector<uint16_t>{2, 1, 3, 4, 5, 6}));
  EXPECT_EQ(GetBootItemCount(), 0);
  EXPECT_EQ(GetBootItemTable()->OptionTree, nullptr);

  Manager->TreeStatus.reset();
  Fw->ClearCallLog();
  EXPECT_EQ(SaveBootOrder(), EFI_NOT_READY);
  EXPECT_TRUE(CallsStartingWith("SetBootOrder").empty());
  EXPECT_TRUE(CallsStartingWith("UpdateBootOption").empty());
  EXPECT_EQ(BootOrderVariable(), (std::vector<uint16_t>{2, 1, 3, 4, 5, 6}));
  EXPECT_EQ(PlatformTopLevel(), (std::vector<uint16_t>{2, 1, 3, 4, 5, 6}));
  EXPECT_TRUE(GetBootItemTable()->Complete);
  EXPECT_EQ(Outline()[0], "2");
}

// The save copies what it hands over: an unchanged save leaves the loaded tree as it was, the
// group's hidden device in it, and every node is released once.
TEST_F(BootOrderTest, UnchangedSavesLeaveTheTreeAsLoadedAndReleaseEveryNodeOnce) {
  Build(MixedPlatform(), {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(SaveBootOrder(), EFI_ABORTED);
  EXPECT_EQ(TreeTopLevel(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(GetBootItem(0)->Option->FirstChild->Next->OptionNumber, 0x12);
  EXPECT_EQ(SaveBootOrder(), EFI_ABORTED);
  FreeBootItemTable();
  FreeBootOptionLists();
  ExpectNoLeaks();
}

}  // namespace
