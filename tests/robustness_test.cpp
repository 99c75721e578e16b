// Hostile platform data: boot option trees and application lists with odd descriptions, bad
// device paths and deep or wide shapes, and order and language variables of any length. The
// image is started resident and then again for the menu, a fixed sequence of keys is pressed,
// and every start must end normally: no sanitizer report (they abort the process), the expected
// status, and nothing left in the pool by the menu run.
//
// The platform's nodes come from the simulated boot manager; what a LoadOption cannot express
// (a description without NUL, a DescriptionSize or DevicePathSize that disagrees with the data,
// no device path at all) is patched into the handed-out nodes by a thin wrapper around its
// protocol.
#include <gtest/gtest.h>
#include <sanitizer/common_interface_defs.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/BootManager.h"
#include "sim/Firmware.h"
#include "sim/SetupBrowser.h"
#include "sim/UserManager.h"
#include "tests/support/BootPlatform.h"

namespace {

using sim::LoadOption;

// ---- Deterministic pseudo-random numbers (splitmix64) ----
class Random {
public:
  explicit Random(uint64_t Seed) : State(Seed) {}
  uint64_t Next() {
    uint64_t Z = (State += 0x9E3779B97F4A7C15ull);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    return Z ^ (Z >> 31);
  }
  // 0 to N - 1 (0 for N 0).
  uint32_t Below(uint32_t N) { return N == 0 ? 0 : (uint32_t)(Next() % N); }
  // Lo to Hi inclusive.
  uint32_t Between(uint32_t Lo, uint32_t Hi) { return Lo + Below(Hi - Lo + 1); }
  bool Percent(uint32_t P) { return Below(100) < P; }
  uint8_t Byte() { return (uint8_t)Next(); }

private:
  uint64_t State;
};

// ---- What the platform's nodes carry beyond a LoadOption ----
struct NodeQuirk {
  std::optional<std::vector<uint8_t>> DescriptionBytes;  // the whole Description block
  std::optional<uint32_t> DescriptionSize;               // at most the block's size
  bool NoDevicePath = false;                             // DevicePath NULL, DevicePathSize 0
  std::optional<uint16_t> DevicePathSize;                // at most the path's size
};

// The wrapper around the simulated boot manager's protocol. Its functions take no interface
// pointer, so the state is process-wide, as the simulated boot manager's is.
sim::Firmware *gFirmware = nullptr;
BOOT_OPTION_MANAGER_PROTOCOL gRealManager;
BOOT_OPTION_MANAGER_PROTOCOL gPatchedManager;
std::map<uint16_t, NodeQuirk> gQuirks;

void PatchNodes(BOOT_OPTION_NODE *Node) {
  for (; Node != nullptr; Node = Node->Next) {
    PatchNodes(Node->FirstChild);
    auto It = gQuirks.find(Node->OptionNumber);
    if (It == gQuirks.end()) {
      continue;
    }
    const NodeQuirk &Quirk = It->second;
    if (Quirk.DescriptionBytes) {
      if (Node->Description != nullptr) {
        gFirmware->FreePool(Node->Description);
      }
      const std::vector<uint8_t> &Bytes = *Quirk.DescriptionBytes;
      Node->Description = (CHAR16 *)gFirmware->AllocatePool(EfiBootServicesData, Bytes.size());
      std::memcpy(Node->Description, Bytes.data(), Bytes.size());
      Node->DescriptionSize = (UINT32)Bytes.size();
    }
    if (Quirk.DescriptionSize && Node->Description != nullptr) {
      Node->DescriptionSize = std::min(*Quirk.DescriptionSize, Node->DescriptionSize);
    }
    if (Quirk.NoDevicePath) {
      if (Node->DevicePath != nullptr) {
        gFirmware->FreePool(Node->DevicePath);
      }
      Node->DevicePath = nullptr;
      Node->DevicePathSize = 0;
    } else if (Quirk.DevicePathSize) {
      Node->DevicePathSize = std::min(*Quirk.DevicePathSize, Node->DevicePathSize);
    }
  }
}

EFI_STATUS EFIAPI PatchedGetBootOptionTree(const CHAR16 *OrderName, UINT32 *Output1, UINT32 *Output2, BOOT_OPTION_NODE **Tree) {
  EFI_STATUS Status = gRealManager.GetBootOptionTree(OrderName, Output1, Output2, Tree);
  if (!EFI_ERROR(Status) && Tree != nullptr) {
    PatchNodes(*Tree);
  }
  return Status;
}

EFI_STATUS EFIAPI PatchedGetApplicationList(BOOT_OPTION_NODE **List) {
  EFI_STATUS Status = gRealManager.GetApplicationList(List);
  if (!EFI_ERROR(Status) && List != nullptr) {
    PatchNodes(*List);
  }
  return Status;
}

// ---- One hostile platform ----
struct HostilePlatform {
  std::vector<LoadOption> BootOptions;
  std::vector<LoadOption> Applications;
  std::map<uint16_t, NodeQuirk> Quirks;
  // Global variables; a missing value is not set at all.
  std::vector<std::pair<std::u16string, std::vector<uint8_t>>> Variables;
  // The console's text modes, mode 0 in use; empty for the usual 80 x 25.
  std::vector<sim::TextMode> ConsoleModes;
};

// Printed when a sanitizer ends the process, so that the failing case can be found again.
char gCurrentCase[160] = "no case running";
void ReportCurrentCase() { std::fprintf(stderr, "\nrobustness_test: died in %s\n", gCurrentCase); }

std::vector<uint8_t> Bytes16(const std::u16string &Text) {
  std::vector<uint8_t> Bytes;
  for (char16_t Ch : Text) {
    Bytes.push_back((uint8_t)(Ch & 0xFF));
    Bytes.push_back((uint8_t)(Ch >> 8));
  }
  return Bytes;
}

std::vector<uint8_t> Uint16Bytes(const std::vector<uint16_t> &Values) {
  std::vector<uint8_t> Bytes;
  for (uint16_t V : Values) {
    Bytes.push_back((uint8_t)(V & 0xFF));
    Bytes.push_back((uint8_t)(V >> 8));
  }
  return Bytes;
}

// A device path node header followed by Body.
std::vector<uint8_t> PathNode(uint8_t Type, uint8_t SubType, uint16_t Length, const std::vector<uint8_t> &Body = {}) {
  std::vector<uint8_t> Bytes = {Type, SubType, (uint8_t)(Length & 0xFF), (uint8_t)(Length >> 8)};
  Bytes.insert(Bytes.end(), Body.begin(), Body.end());
  return Bytes;
}

const std::vector<uint8_t> EndNode = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

std::vector<uint8_t> HiddenVendorGuidBytes() {
  std::vector<uint8_t> Bytes(sizeof(EFI_GUID));
  std::memcpy(Bytes.data(), &HIDDEN_VENDOR_GUID, sizeof(EFI_GUID));
  return Bytes;
}

class Generator {
public:
  // Small: at most a dozen top-level options with few devices, for the setup page, whose every
  // key rewrites all row strings.
  Generator(uint64_t Seed, std::u16string OwnImagePath, bool Small = false)
      : R(Seed), OwnPath(std::move(OwnImagePath)), Small(Small) {}

  HostilePlatform Make() {
    HostilePlatform P;
    Platform = &P;
    uint32_t Shape = R.Below(100);
    uint32_t TopLevel = Shape < 3 ? 0 : Shape < 75 || Small ? R.Between(1, 12) : Shape < 93 ? R.Between(13, 40) : R.Between(100, 160);
    bool Deep = R.Percent(6);
    for (uint32_t I = 0; I < TopLevel; ++I) {
      P.BootOptions.push_back(Option(0, false));
    }
    if (Deep && !P.BootOptions.empty()) {
      // One chain of groups, each with a device and the next group below it.
      LoadOption *At = &P.BootOptions[R.Below((uint32_t)P.BootOptions.size())];
      uint32_t Depth = Small ? R.Between(4, 12) : R.Between(20, 60);
      for (uint32_t Level = 0; Level < Depth; ++Level) {
        At->Children.push_back(Option(3, false));
        LoadOption Group = Option(3, false);
        Group.Children.clear();
        At->Children.push_back(std::move(Group));
        At = &At->Children.back();
      }
    }
    uint32_t Apps = R.Percent(4) ? 0 : R.Percent(85) ? R.Between(1, 14) : R.Between(15, 60);
    for (uint32_t I = 0; I < Apps; ++I) {
      P.Applications.push_back(Option(0, true));
    }
    OrderVariable(u"BootOrder");
    OrderVariable(u"BootOrderDefault");
    OrderVariable(u"ProtectedBootOptions");
    LanguageVariable();
    if (R.Percent(15)) {
      // A console smaller than the menu, larger, or whose current mode cannot be queried.
      static const sim::TextMode Modes[] = {{40, 12}, {20, 5}, {0, 0}, {200, 60}, {58, 20}};
      P.ConsoleModes = {Modes[R.Below(sizeof Modes / sizeof Modes[0])], {80, 25}};
    }
    return P;
  }

private:
  uint16_t NewNumber() {
    uint16_t Number = R.Percent(5) && !Used.empty() ? Used[R.Below((uint32_t)Used.size())] : (uint16_t)R.Next();
    Used.push_back(Number);
    return Number;
  }

  std::u16string Text() {
    static const char16_t Odd[] = {0xFFF0, 0xFFF1, 0xFFFF, 0xD800, 0xDFFF, 0x25BC, 0x2588, 0x0001, 0x001B,
                                   0x007F, 0x00E9, 0x3000, 0xAC00, 0x4E00, 0xFF61, 0xFEFF, u'\n', u'\t'};
    uint32_t Length = R.Percent(10) ? 0 : R.Percent(80) ? R.Between(1, 24) : R.Between(50, 400);
    std::u16string Text;
    for (uint32_t I = 0; I < Length; ++I) {
      uint32_t Kind = R.Below(10);
      if (Kind < 6) {
        Text += (char16_t)(R.Percent(50) ? u'a' + R.Below(26) : u'A' + R.Below(26));
      } else if (Kind < 8) {
        Text += Odd[R.Below(sizeof Odd / sizeof Odd[0])];
      } else {
        char16_t Ch = (char16_t)R.Between(1, 0xFFFF);
        Text += Ch;
      }
    }
    return Text;
  }

  std::vector<uint8_t> DevicePath(bool App) {
    switch (R.Below(12)) {
      case 0:
        return {};  // the simulated boot manager hands out an end node
      case 1:
        return sim::FilePathDevicePath(u"\\EFI\\Tool\\Tool.efi");
      case 2: {
        // The driver's own file path, whole or cut, or followed by more.
        std::vector<uint8_t> Own = sim::FilePathDevicePath(OwnPath);
        uint32_t Cut = R.Below(3);
        if (Cut == 1) {
          Own.resize(R.Below((uint32_t)Own.size()));
        } else if (Cut == 2) {
          Own.insert(Own.end() - 4, EndNode.begin(), EndNode.end());
          Own[Own.size() - 7] = 1;  // the inner end node becomes an End Instance node
        }
        return Own;
      }
      case 3:
      case 4: {
        // A Messaging Vendor node with the hidden vendor GUID; its length and the bytes
        // actually there vary independently.
        static const uint16_t Lengths[] = {0, 3, 4, 19, 20, 35, 36, 37, 40, 200, 0xFFFF};
        uint16_t Length = Lengths[R.Below(sizeof Lengths / sizeof Lengths[0])];
        std::vector<uint8_t> Body = HiddenVendorGuidBytes();
        Body.resize(Body.size() + R.Below(40), 0x5A);
        std::vector<uint8_t> Path = PathNode(R.Percent(20) ? 0x83 : MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Length, Body);
        if (R.Percent(40)) {
          Path.insert(Path.end(), EndNode.begin(), EndNode.end());
        }
        Path.resize(R.Percent(50) ? Path.size() : R.Between(1, (uint32_t)Path.size()));
        return Path;
      }
      case 5: {
        std::vector<uint8_t> Path(R.Between(1, 3));
        for (uint8_t &B : Path) B = R.Byte();
        return Path;
      }
      case 6: {
        // Well-formed nodes but no end node.
        std::vector<uint8_t> Path;
        for (uint32_t N = R.Between(1, 4); N > 0; --N) {
          std::vector<uint8_t> Body(R.Below(12), 0x11);
          std::vector<uint8_t> Node = PathNode(R.Between(1, 5), R.Byte(), (uint16_t)(4 + Body.size()), Body);
          Path.insert(Path.end(), Node.begin(), Node.end());
        }
        return Path;
      }
      case 7: {
        // A node whose length is below a header (0 to 3) or runs far past the data.
        static const uint16_t Lengths[] = {0, 1, 2, 3, 0xFFFF, 0x1000};
        std::vector<uint8_t> Path = PathNode(R.Between(1, 5), R.Byte(), Lengths[R.Below(6)], std::vector<uint8_t>(R.Below(8), 0x22));
        if (R.Percent(50)) {
          Path.insert(Path.end(), EndNode.begin(), EndNode.end());
        }
        return Path;
      }
      case 8: {
        std::vector<uint8_t> Path(R.Between(1, 64));
        for (uint8_t &B : Path) B = R.Byte();
        return Path;
      }
      case 9:
        return {0xFF, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};  // end node type with its high bit
      default:
        (void)App;
        return sim::FilePathDevicePath(u"\\EFI\\Boot\\bootia32.efi");
    }
  }

  uint32_t Attributes(bool App) {
    uint32_t Kind = R.Below(10);
    if (App) {
      static const uint32_t Choices[] = {LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP, LOAD_OPTION_CATEGORY_APP,
                                         LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP | LOAD_OPTION_HIDDEN,
                                         LOAD_OPTION_ACTIVE, LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY};
      return Kind < 6 ? Choices[0] : Kind < 9 ? Choices[R.Below(5)] : (uint32_t)R.Next();
    }
    static const uint32_t Choices[] = {LOAD_OPTION_ACTIVE, 0, LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN,
                                       LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP, LOAD_OPTION_ACTIVE | 0x1000,
                                       LOAD_OPTION_ACTIVE | LOAD_OPTION_FORCE_RECONNECT | 0xFFFF0000u};
    return Kind < 6 ? Choices[0] : Kind < 9 ? Choices[R.Below(6)] : (uint32_t)R.Next();
  }

  LoadOption Option(uint32_t Depth, bool App) {
    LoadOption O;
    O.Number = NewNumber();
    if (!R.Percent(8)) {
      O.Description = Text();
    }
    O.Attributes = Attributes(App);
    O.DevicePath = DevicePath(App);
    if (R.Percent(40)) {
      O.OptionalData.resize(R.Between(1, 300));
      for (uint8_t &B : O.OptionalData) B = R.Byte();
    }
    NodeQuirk Quirk;
    bool Quirky = false;
    if (R.Percent(12)) {
      // A Description block of any size, often without a NUL anywhere.
      std::vector<uint8_t> Block(R.Between(1, 41));
      bool NoNul = R.Percent(70);
      for (size_t I = 0; I < Block.size(); ++I) {
        Block[I] = NoNul ? (uint8_t)R.Between(1, 255) : R.Byte();
      }
      Quirk.DescriptionBytes = std::move(Block);
      Quirky = true;
    }
    if (R.Percent(10)) {
      Quirk.DescriptionSize = R.Below(R.Percent(50) ? 4 : 100);
      Quirky = true;
    }
    if (R.Percent(6)) {
      Quirk.NoDevicePath = true;
      Quirky = true;
    } else if (R.Percent(10)) {
      Quirk.DevicePathSize = (uint16_t)R.Below(40);
      Quirky = true;
    }
    if (Quirky) {
      Platform->Quirks[O.Number] = Quirk;
    }
    if (!App && Depth < 3 && R.Percent(Depth == 0 ? 35 : 15)) {
      uint32_t Children = R.Percent(80) || Small ? R.Between(1, 4) : R.Between(5, 20);
      for (uint32_t I = 0; I < Children; ++I) {
        O.Children.push_back(Option(Depth + 1, false));
      }
    } else if (App && R.Percent(5)) {
      O.Children.push_back(Option(1, false));  // not read for an application, only released
    }
    return O;
  }

  void OrderVariable(const std::u16string &Name) {
    uint32_t Kind = R.Below(100);
    std::vector<uint8_t> Data;
    if (Kind < 25) {
      return;  // missing
    } else if (Kind < 35) {
      // empty
    } else if (Kind < 55) {
      Data.resize(R.Between(0, 3) * 2 + 1);  // 1, 3, 5 or 7 bytes
      for (uint8_t &B : Data) B = R.Byte();
    } else if (Kind < 90) {
      std::vector<uint16_t> Numbers;
      for (uint32_t N = R.Below(30); N > 0; --N) {
        Numbers.push_back(!Used.empty() && R.Percent(70) ? Used[R.Below((uint32_t)Used.size())] : (uint16_t)R.Next());
      }
      Data = Uint16Bytes(Numbers);
      if (R.Percent(30)) {
        Data.push_back(R.Byte());  // a stray odd byte at the end
      }
    } else {
      Data.resize(R.Between(4000, 20001));
      for (uint8_t &B : Data) B = R.Byte();
    }
    Platform->Variables.emplace_back(Name, std::move(Data));
  }

  void LanguageVariable() {
    static const char *Tags[] = {"en-US", "fr-FR", "ja-JP", "ko-KR", "de-DE", "en", "fr-FR;en-US"};
    uint32_t Kind = R.Below(100);
    std::vector<uint8_t> Data;
    if (Kind < 20) {
      return;
    } else if (Kind < 45) {
      std::string Tag = Tags[R.Below(sizeof Tags / sizeof Tags[0])];
      Data.assign(Tag.begin(), Tag.end());
      Data.push_back(0);
    } else if (Kind < 80) {
      Data.resize(R.Below(101));  // 0 to 100 printable bytes, no NUL
      for (uint8_t &B : Data) B = (uint8_t)R.Between(0x21, 0x7E);
    } else {
      Data.resize(R.Below(101));
      for (uint8_t &B : Data) B = R.Byte();
    }
    Platform->Variables.emplace_back(u"PlatformLang", std::move(Data));
  }

  Random R;
  std::u16string OwnPath;
  bool Small;
  HostilePlatform *Platform = nullptr;
  std::vector<uint16_t> Used;
};

// Keys pressed in every menu run: moves in both panels, groups opened and closed, letter
// jumps, and Esc to leave.
const std::vector<EFI_INPUT_KEY> MenuKeys = {
    sim::Key::Down, sim::Key::Down,  sim::Key::End,       sim::Key::Right,     sim::Key::Down,
    sim::Key::Right, sim::Key::Left, sim::Key::Char(u'a'), sim::Key::Char(u'B'), sim::Key::Char(u'z'),
    sim::Key::Home, sim::Key::Right, sim::Key::Down,      sim::Key::Up,        sim::Key::Char(0x4E00),
    sim::Key::Tab,  sim::Key::Down,  sim::Key::End,       sim::Key::Char(u'x'), sim::Key::Home,
    sim::Key::Up,   sim::Key::Tab,   sim::Key::End,       sim::Key::Right,     sim::Key::Left,
    sim::Key::Esc};

// Browser keys pressed on the page: moves, edits, group toggles, requests and saves.
const std::vector<std::string> PageKeys = {"down", "+", "-", "!", "del", "enter", "down", "enter", "up",
                                           "-", "restore", "default", "down", "del", "f10", "down",
                                           "+", "!", "f10", "up", "enter", "f10"};

class HostilePlatformTest : public sim::BootImageTest {
protected:
  // The patched protocol is installed instead of the boot manager's own.
  HostilePlatformTest() { InstallBootManager = false; }
  void SetUp() override {
    sim::BootImageTest::SetUp();
    __sanitizer_set_death_callback(ReportCurrentCase);
  }
  void TearDown() override {
    gQuirks.clear();
    gFirmware = nullptr;
    sim::BootImageTest::TearDown();
  }

  // A fresh firmware holding Platform, with the boot manager's protocol patched by its quirks.
  void Load(const HostilePlatform &Platform) {
    sim::PlatformOptions Options = FirmwareTest::Platform();
    if (!Platform.ConsoleModes.empty()) {
      Options.Modes = Platform.ConsoleModes;
      Options.StartMode = 0;
    }
    ResetFirmware(Options);
    gFirmware = Fw.get();
    Manager->BootOptions = Platform.BootOptions;
    Manager->Applications = Platform.Applications;
    gQuirks = Platform.Quirks;
    gRealManager = *Manager->Protocol();
    gPatchedManager = gRealManager;
    gPatchedManager.GetBootOptionTree = PatchedGetBootOptionTree;
    gPatchedManager.GetApplicationList = PatchedGetApplicationList;
    Fw->InstallProtocol(BOOT_OPTION_MANAGER_PROTOCOL_GUID, &gPatchedManager);
    for (const auto &[Name, Data] : Platform.Variables) {
      Fw->SetGlobalVariable(Name, Data);
    }
  }

  // The resident start, then the menu start with Keys. The menu start must end as the platform
  // lets it: EFI_SUCCESS after Esc, or EFI_NOT_FOUND through Exit when the boot manager hands
  // out no boot option or no application. The menu run leaves nothing in the pool.
  void StartBoth(const HostilePlatform &Platform, const std::vector<EFI_INPUT_KEY> &Keys) {
    sim::StartResult Resident = Fw->StartImage();
    ASSERT_TRUE(Resident.Returned());
    ASSERT_EQ(Resident.Status, EFI_SUCCESS);
    for (const EFI_INPUT_KEY &Key : Keys) {
      Fw->PushKey(Key);
    }
    uint64_t Before = Fw->AllocationCount();
    sim::StartResult Menu = Fw->StartImage();
    EXPECT_FALSE(Menu.StoppedWaitingForKey) << Fw->Console().Dump();
    if (Platform.BootOptions.empty() || Platform.Applications.empty()) {
      EXPECT_TRUE(Menu.Exited);
      EXPECT_EQ(Menu.Status, EFI_NOT_FOUND);
    } else {
      EXPECT_TRUE(Menu.Returned());
      EXPECT_EQ(Menu.Status, EFI_SUCCESS);
      EXPECT_EQ(Fw->PendingKeys(), 0u);  // Esc, the last key, ended the menu
    }
    ExpectNoLeaks(Before);
  }

  // The resident start, the setup trigger, then the browser opens the page, presses PageKeys
  // and saves; a refresh trigger rewrites the rows. The page appears unless the boot manager
  // hands out no boot option.
  void RunPage(const HostilePlatform &Platform, const std::vector<std::vector<UINT8>> &Records) {
    sim::SimUserManager Users(Fw->BootServices());
    Users.SetRecords(Records);
    ASSERT_EQ(Users.Install(), EFI_SUCCESS);
    sim::StartResult Resident = Fw->StartImage();
    ASSERT_TRUE(Resident.Returned());
    ASSERT_EQ(Resident.Status, EFI_SUCCESS);
    ASSERT_EQ(sim::InstallSetupTriggerProtocol(Fw->BootServices()), EFI_SUCCESS);
    sim::SetupBrowser Browser(Fw->SystemTable());
    EFI_STATUS Open = Browser.Open();
    if (Platform.BootOptions.empty()) {
      EXPECT_EQ(Open, EFI_NOT_FOUND);
      return;
    }
    ASSERT_EQ(Open, EFI_SUCCESS);
    for (const std::string &Key : PageKeys) {
      (void)Browser.Press(Key);  // refused edits are fine; only the page's survival matters
    }
    EXPECT_EQ(sim::InstallRefreshTriggerProtocol(Fw->BootServices()), EFI_SUCCESS);
    Browser.Reread();
    AllowLeaks();  // the resident instance keeps its page
  }
};

// ---- Generated platforms: 8 batches of 40 fixed seeds ----
class HostileRandomPlatformTest : public HostilePlatformTest, public ::testing::WithParamInterface<int> {};

constexpr int CasesPerBatch = 40;

TEST_P(HostileRandomPlatformTest, EveryStartEndsNormally) {
  for (int Case = 0; Case < CasesPerBatch; ++Case) {
    uint64_t Seed = 0x5EED0000u + (uint64_t)GetParam() * CasesPerBatch + (uint64_t)Case;
    std::snprintf(gCurrentCase, sizeof gCurrentCase, "generated platform, seed 0x%llx", (unsigned long long)Seed);
    SCOPED_TRACE(gCurrentCase);
    HostilePlatform Hostile = Generator(Seed, Platform().ImageFilePath).Make();
    Load(Hostile);
    StartBoth(Hostile, MenuKeys);
    if (HasFailure()) {
      return;  // the first failing seed says enough
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostileRandomPlatformTest, ::testing::Range(0, 8));

// ---- Hand-written cases ----

// A plain platform the hand-written cases start from: two devices, a group, two applications.
HostilePlatform PlainPlatform() {
  HostilePlatform P;
  P.BootOptions.push_back(sim::BootDevice(1, u"Disk"));
  P.BootOptions.push_back(sim::BootGroup(2, u"Network", {sim::BootDevice(3, u"IPv4"), sim::BootDevice(4, u"IPv6")}));
  P.BootOptions.push_back(sim::BootDevice(5, u"Bay"));
  P.Applications.push_back(sim::Application(0x10, u"Shell"));
  P.Applications.push_back(sim::Application(0x11, u"Setup"));
  return P;
}

// The start stops at its first key wait with the menu on the screen; the screen is returned and
// the run's buffers are thrown away.
class HostileMenuScreenTest : public HostilePlatformTest {
protected:
  std::string MenuScreen(const HostilePlatform &Platform) {
    Load(Platform);
    sim::StartResult Resident = Fw->StartImage();
    EXPECT_EQ(Resident.Status, EFI_SUCCESS);
    sim::StartResult Menu = Fw->StartImage();
    EXPECT_TRUE(Menu.StoppedWaitingForKey);
    std::string Screen = Fw->Console().Dump();
    Fw->DiscardLiveBlocks();
    return Screen;
  }
};

TEST_F(HostilePlatformTest, VendorNodeLongerThanItsDevicePathIsNeverReadPastThePath) {
  // The node says 36 bytes and carries the hidden vendor GUID, but the path holds only the
  // 20 bytes of header and GUID (or fewer); as a boot option and as an application.
  for (size_t Size : {20u, 19u, 8u, 4u}) {
    std::string Trace = "path of " + std::to_string(Size) + " bytes";
    SCOPED_TRACE(Trace);
    std::snprintf(gCurrentCase, sizeof gCurrentCase, "vendor node past DevicePathSize, %s", Trace.c_str());
    std::vector<uint8_t> Path = PathNode(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 36, HiddenVendorGuidBytes());
    Path.resize(Size);
    HostilePlatform Platform = PlainPlatform();
    Platform.BootOptions[0].DevicePath = Path;
    Platform.BootOptions[2].DevicePath = Path;
    Platform.BootOptions[2].Attributes = LOAD_OPTION_ACTIVE;
    Platform.Applications[0].DevicePath = Path;
    Load(Platform);
    StartBoth(Platform, MenuKeys);
  }
}

TEST_F(HostilePlatformTest, OneByteBootOrderDefaultAndOddProtectedListAreHarmless) {
  std::snprintf(gCurrentCase, sizeof gCurrentCase, "one-byte BootOrderDefault");
  HostilePlatform Platform = PlainPlatform();
  Platform.Variables.emplace_back(u"BootOrderDefault", std::vector<uint8_t>{0x01});
  Platform.Variables.emplace_back(u"ProtectedBootOptions", std::vector<uint8_t>{0x01, 0x00, 0x05});
  Platform.Variables.emplace_back(u"BootOrder", std::vector<uint8_t>{0x05});
  Load(Platform);
  StartBoth(Platform, MenuKeys);
}

TEST_F(HostileMenuScreenTest, PlatformLangThatFillsTheLanguageBufferWithoutNulFallsBackToEnglish) {
  // 43 bytes fill the language buffer with no room for a NUL; 44 and 100 do not fit. A tag of 42
  // bytes fits and is looked up as it is: no package has it, so no title is shown, but the menu
  // runs.
  struct Case {
    size_t Size;
    bool English;
  };
  for (Case C : {Case{43, true}, Case{44, true}, Case{100, true}, Case{42, false}}) {
    std::string Trace = "PlatformLang of " + std::to_string(C.Size) + " bytes without NUL";
    SCOPED_TRACE(Trace);
    std::snprintf(gCurrentCase, sizeof gCurrentCase, "%s", Trace.c_str());
    HostilePlatform Platform = PlainPlatform();
    std::vector<uint8_t> Lang(C.Size, 'x');
    std::memcpy(Lang.data(), "fr-FR", 5);
    Platform.Variables.emplace_back(u"PlatformLang", Lang);
    std::string Screen = MenuScreen(Platform);
    EXPECT_EQ(Screen.find("Boot Menu") != std::string::npos, C.English) << Screen;
    EXPECT_NE(Screen.find(" 1.   Disk "), std::string::npos) << Screen;
    Load(Platform);
    StartBoth(Platform, MenuKeys);
  }
}

TEST_F(HostileMenuScreenTest, DescriptionsWithoutNulAreCutAtTheirSize) {
  std::snprintf(gCurrentCase, sizeof gCurrentCase, "descriptions without NUL");
  HostilePlatform Platform = PlainPlatform();
  // "Disk" and "Shell" handed out as 4 and 5 characters with no NUL after them, and "Bay" with
  // an odd DescriptionSize of 5 bytes (two whole characters).
  Platform.Quirks[1].DescriptionBytes = Bytes16(u"Disk");
  Platform.Quirks[0x10].DescriptionBytes = Bytes16(u"Shell");
  Platform.Quirks[5].DescriptionSize = 5;
  std::string Screen = MenuScreen(Platform);
  EXPECT_NE(Screen.find(" 1.   Disk "), std::string::npos) << Screen;
  EXPECT_NE(Screen.find(" 3.   Ba "), std::string::npos) << Screen;
  Load(Platform);
  StartBoth(Platform, {sim::Key::Tab, sim::Key::Char(u's'), sim::Key::End, sim::Key::Esc});
}

TEST_F(HostilePlatformTest, ApplicationPathsWithoutEndNodeOrShorterThanAHeader) {
  // The App Menu compares every application's path with the driver's own file path.
  const std::vector<std::vector<uint8_t>> Paths = {
      {0x04},
      {0x04, 0x04, 0x20},
      PathNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 8, {u'a', 0, 0, 0}),
      PathNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0xFFFF, {u'a', 0, 0, 0}),
      PathNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0, {}),
  };
  for (size_t I = 0; I < Paths.size(); ++I) {
    SCOPED_TRACE("path " + std::to_string(I));
    std::snprintf(gCurrentCase, sizeof gCurrentCase, "application path %zu", I);
    HostilePlatform Platform = PlainPlatform();
    Platform.Applications[1].DevicePath = Paths[I];
    Load(Platform);
    StartBoth(Platform, MenuKeys);
  }
}

// ---- The setup page over hostile platforms ----

// Records of the current user: too short for their InfoType byte or for an access control,
// headers whose InfoSize disagrees with the record, empty records.
std::vector<std::vector<UINT8>> HostileUserRecords(Random &R) {
  std::vector<std::vector<UINT8>> Records;
  for (uint32_t N = R.Below(5); N > 0; --N) {
    std::vector<UINT8> Record(R.Percent(50) ? R.Below(48) : R.Between(48, 80));
    for (UINT8 &B : Record) B = R.Byte();
    if (Record.size() > 16 && R.Percent(60)) {
      Record[16] = EFI_USER_INFO_ACCESS_POLICY_RECORD;
    }
    Records.push_back(std::move(Record));
  }
  return Records;
}

class HostileSetupPageTest : public HostilePlatformTest, public ::testing::WithParamInterface<int> {};

TEST_P(HostileSetupPageTest, PageSurvivesHostileOptionsVariablesAndUserRecords) {
  constexpr int PageCasesPerBatch = 12;
  for (int Case = 0; Case < PageCasesPerBatch; ++Case) {
    uint64_t Seed = 0x5E7F0000u + (uint64_t)GetParam() * PageCasesPerBatch + (uint64_t)Case;
    std::snprintf(gCurrentCase, sizeof gCurrentCase, "setup page, seed 0x%llx", (unsigned long long)Seed);
    SCOPED_TRACE(gCurrentCase);
    HostilePlatform Hostile = Generator(Seed, Platform().ImageFilePath, true).Make();
    Random R(Seed ^ 0xA5A5A5A5u);
    Load(Hostile);
    RunPage(Hostile, HostileUserRecords(R));
    if (HasFailure()) {
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostileSetupPageTest, ::testing::Range(0, 4));

TEST_F(HostilePlatformTest, SetupAccessCheckReadsOnlyTheRecordsItIsGiven) {
  // An empty record, one that ends inside its header before the InfoType byte, an access
  // policy record that ends before its first access control's GUID, and one whose header
  // claims more bytes than it has.
  std::vector<UINT8> Policy = sim::SimUserManager::AccessPolicyRecord(EFI_USER_INFO_ACCESS_SETUP_ADMIN_GUID);
  std::vector<UINT8> ShortPolicy(Policy.begin(), Policy.begin() + 40);
  std::vector<UINT8> Lying = Policy;
  Lying.resize(30);
  Lying[offsetof(EFI_USER_INFO, InfoSize)] = 200;
  const std::vector<std::vector<std::vector<UINT8>>> Cases = {
      {{}}, {std::vector<UINT8>(10, 0x0E)}, {std::vector<UINT8>(17, 0x0E)}, {ShortPolicy}, {Lying, Policy}};
  for (size_t I = 0; I < Cases.size(); ++I) {
    SCOPED_TRACE("records " + std::to_string(I));
    std::snprintf(gCurrentCase, sizeof gCurrentCase, "short user records %zu", I);
    HostilePlatform Platform = PlainPlatform();
    Load(Platform);
    RunPage(Platform, Cases[I]);
  }
}

}  // namespace
