// The launcher's installer mode and the adapter's hot key check over the simulated firmware's
// variable store: the load options, orders, key option and records an install writes, byte for
// byte as UEFI lays them out, an uninstall that leaves the store as it found it, and the key
// option mended after the firmware or a tool rewrote it or its Boot####.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "adapter/AdapterUefi.h"
#include "adapter/HotKey.h"
#include "launcher/Install.h"
#include "sim/BootManager.h"
#include "tests/support/DriverTest.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes &To, const void *Data, size_t Size) {
  To.insert(To.end(), (const uint8_t *)Data, (const uint8_t *)Data + Size);
}
template <typename T> void AppendValue(Bytes &To, T Value) { Append(To, &Value, sizeof(Value)); }

void AppendText(Bytes &To, std::u16string_view Text) {
  for (char16_t Ch : Text) {
    AppendValue<uint16_t>(To, Ch);
  }
  AppendValue<uint16_t>(To, 0);
}

// The ESP's hard drive node: partition 1 of a GPT disk, from LBA 2048, 79839 sectors.
Bytes HardDriveNode() {
  Bytes Node = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, 42, 0};
  AppendValue<uint32_t>(Node, 1);
  AppendValue<uint64_t>(Node, 2048);
  AppendValue<uint64_t>(Node, 79839);
  for (uint8_t I = 0; I < 16; ++I) {
    Node.push_back(0xA0 + I);
  }
  Node.push_back(2);  // GPT
  Node.push_back(2);  // GUID signature
  return Node;
}

// An active load option without optional data whose path is the partition, then File.
Bytes LoadOption(std::u16string_view Description, std::u16string_view File) {
  Bytes Path = HardDriveNode();
  Bytes FileNode = sim::FilePathDevicePath(File);  // the file node and the end node
  Append(Path, FileNode.data(), FileNode.size());
  Bytes Option;
  AppendValue<uint32_t>(Option, LOAD_OPTION_ACTIVE);
  AppendValue<uint16_t>(Option, (uint16_t)Path.size());
  AppendText(Option, Description);
  Append(Option, Path.data(), Path.size());
  return Option;
}

class LauncherInstallTest : public sim::DriverTest {
protected:
  sim::PlatformOptions Platform() const override {
    sim::PlatformOptions Options;
    Options.ImageFilePath = u"\\EFI\\BootMenu\\BootMenuLauncher.efi";
    return Options;
  }

  void SetUp() override {
    DriverTest::SetUp();
    InitPlatformRuntime(ImageHandle, Fw->SystemTable());
    // The launcher's volume: a partition of a SATA disk.
    VolumePath = {ACPI_DEVICE_PATH, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
    Bytes Partition = HardDriveNode();
    Append(VolumePath, Partition.data(), Partition.size());
    VolumePath.insert(VolumePath.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    Fw->LoadedImage(ImageHandle)->DeviceHandle = Fw->InstallProtocol(EFI_DEVICE_PATH_PROTOCOL_GUID, VolumePath.data());
    // What the firmware made itself.
    Fw->SetGlobalVariable(u"Boot0000", LoadOption(u"UiApp", u"\\UiApp.efi"));
    Fw->SetGlobalVariable(u"Boot0001", LoadOption(u"Disk", u"\\EFI\\BOOT\\BOOTX64.EFI"));
    Fw->SetUint16Variable(u"BootOrder", {1, 0});
    Fw->SetGlobalVariable(u"Key0000", Bytes(14, 0x11));
  }

  std::vector<std::tuple<std::u16string, std::string, UINT32, Bytes>> Store() const {
    std::vector<std::tuple<std::u16string, std::string, UINT32, Bytes>> Items;
    for (const sim::Variable &V : Fw->Variables()) {
      Items.emplace_back(V.Name, std::string((const char *)&V.Guid, sizeof(V.Guid)), V.Attributes, V.Data);
    }
    std::sort(Items.begin(), Items.end());
    return Items;
  }

  Bytes Adapter(std::u16string_view Variable) const {
    return Fw->GetVariable(Variable, ADAPTER_VENDOR_GUID).value_or(Bytes{});
  }

  Bytes VolumePath;
};

TEST_F(LauncherInstallTest, InstallWritesTheOptionsKeyAndRecordsAtTheLowestFreeNumbers) {
  Fw->SetGlobalVariable(u"Driver0000", LoadOption(u"Other driver", u"\\Other.efi"));
  Fw->SetUint16Variable(u"DriverOrder", {0});
  INSTALLED_OPTIONS Installed;
  ASSERT_EQ(InstallLauncher(SCAN_F12, &Installed), EFI_SUCCESS);
  EXPECT_EQ(Installed.Driver, 1);
  EXPECT_EQ(Installed.Adapter, 2);
  EXPECT_EQ(Installed.Boot, 2);
  EXPECT_EQ(Installed.Key, 1);

  EXPECT_EQ(Fw->GetGlobalVariable(u"Driver0001"), LoadOption(u"Boot Menu", u"\\EFI\\BootMenu\\BootMenu.efi"));
  EXPECT_EQ(Fw->GetGlobalVariable(u"Driver0002"), LoadOption(u"Boot Menu Adapter", u"\\EFI\\BootMenu\\BootMenuAdapter.efi"));
  EXPECT_EQ(Fw->GetUint16Variable(u"DriverOrder"), (std::vector<uint16_t>{0, 1, 2}));
  Bytes Boot = LoadOption(u"Boot Menu", u"\\EFI\\BootMenu\\BootMenuLauncher.efi");
  EXPECT_EQ(Fw->GetGlobalVariable(u"Boot0002"), Boot);
  EXPECT_EQ(Fw->GetUint16Variable(u"BootOrder"), (std::vector<uint16_t>{1, 0}));

  // Key0001: KeyData with one key, the CRC32 of Boot0002's data, 0x0002, F12.
  uint32_t Crc = 0;
  ASSERT_EQ(Fw->BootServices()->CalculateCrc32(Boot.data(), Boot.size(), &Crc), EFI_SUCCESS);
  Bytes Key = {0x00, 0x00, 0x00, 0x40};
  AppendValue<uint32_t>(Key, Crc);
  Key.insert(Key.end(), {0x02, 0x00, 0x16, 0x00, 0x00, 0x00});
  EXPECT_EQ(Fw->GetGlobalVariable(u"Key0001"), Key);
  EXPECT_EQ(Fw->GetGlobalVariable(u"Key0000"), Bytes(14, 0x11));

  EXPECT_EQ(Adapter(u"InstalledDriverOptions"), (Bytes{0x01, 0x00, 0x02, 0x00}));
  EXPECT_EQ(Adapter(u"LauncherBootOption"), (Bytes{0x02, 0x00}));
  EXPECT_EQ(Adapter(u"LauncherHotKey"), (Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x40, 0x16, 0x00, 0x00, 0x00}));
  for (const sim::Variable &V : Fw->Variables()) {
    EXPECT_EQ(V.Attributes, NV_BS_RT) << sim::ToUtf8(V.Name);
  }
}

TEST_F(LauncherInstallTest, UninstallLeavesTheStoreAsItWasAndAReinstallReplacesTheFirst) {
  Fw->SetVariable(u"BootOrderDefault", ADAPTER_VENDOR_GUID, {0x01, 0x00});  // not the installer's: goes too
  auto Before = Store();
  Fw->DeleteVariable(u"BootOrderDefault", ADAPTER_VENDOR_GUID);
  Before.erase(std::remove_if(Before.begin(), Before.end(), [](const auto &V) { return std::get<0>(V) == u"BootOrderDefault"; }),
               Before.end());

  INSTALLED_OPTIONS First, Second;
  ASSERT_EQ(InstallLauncher(SCAN_F12, &First), EFI_SUCCESS);
  auto Installed = Store();
  ASSERT_EQ(InstallLauncher(SCAN_F12, &Second), EFI_SUCCESS);
  EXPECT_EQ(Store(), Installed);
  EXPECT_EQ(Second.Boot, First.Boot);

  Fw->SetVariable(u"BootOrderDefault", ADAPTER_VENDOR_GUID, {0x01, 0x00});  // the adapter's own
  Fw->SetUint16Variable(u"BootOrder", {1, First.Boot, 0});                  // a tool added the launcher
  ASSERT_EQ(UninstallLauncher(), EFI_SUCCESS);
  EXPECT_EQ(Store(), Before);
  EXPECT_EQ(UninstallLauncher(), EFI_NOT_FOUND);
}

TEST_F(LauncherInstallTest, AFailedInstallLeavesNothingBehind) {
  auto Before = Store();
  // Every allocation of the install in turn.
  for (uint64_t Failing = 1;; ++Failing) {
    SCOPED_TRACE(Failing);
    uint64_t Start = Fw->AllocationCount();
    Fw->FailAllocation(Failing);
    INSTALLED_OPTIONS Installed;
    EFI_STATUS Status = InstallLauncher(SCAN_F12, &Installed);
    Fw->FailAllocation(0);
    if (Status == EFI_SUCCESS) {
      ASSERT_GT(Failing, 1u);
      EXPECT_GE(Fw->AllocationCount() - Start, Failing - 1);
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Store(), Before);
    ExpectNoLeaks(Start);
  }
}

class HotKeyTest : public LauncherInstallTest {
protected:
  void SetUp() override {
    LauncherInstallTest::SetUp();
    // The standard CRC-32 check value: CRC32("123456789") = 0xCBF43926.
    Fw->SetGlobalVariable(u"Boot0004", Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'});
    Fw->SetVariable(u"LauncherBootOption", ADAPTER_VENDOR_GUID, {0x04, 0x00});
    Fw->SetVariable(u"LauncherHotKey", ADAPTER_VENDOR_GUID, {0x02, 0x00, 0x00, 0x00, 0x00, 0x40, 0x16, 0x00, 0x00, 0x00});
  }
  const Bytes Valid = {0x00, 0x00, 0x00, 0x40, 0x26, 0x39, 0xF4, 0xCB, 0x04, 0x00, 0x16, 0x00, 0x00, 0x00};
};

TEST_F(HotKeyTest, MendsAKeyOptionThatNoLongerMatches) {
  struct Case {
    const char *Name;
    std::optional<Bytes> Key;
    UINT32 Attributes;
  };
  Bytes StaleCrc = Valid;
  StaleCrc[4] ^= 1;
  Bytes OtherOption = Valid;
  OtherOption[8] = 0x01;
  Bytes OtherKey = Valid;
  OtherKey[10] = 0x0C;  // F2
  Bytes Longer = Valid;
  Longer.insert(Longer.end(), {0x17, 0x00, 0x00, 0x00});
  const Case Cases[] = {
      {"missing", std::nullopt, NV_BS_RT},
      {"a CRC of an earlier Boot####", StaleCrc, NV_BS_RT},
      {"bound to another Boot####", OtherOption, NV_BS_RT},
      {"another key", OtherKey, NV_BS_RT},
      {"a key more", Longer, NV_BS_RT},
      {"rewritten volatile", Valid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS},
      {"valid", Valid, NV_BS_RT},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Fw->DeleteVariable(u"Key0002", EFI_GLOBAL_VARIABLE_GUID);
    if (C.Key) {
      Fw->SetVariable(u"Key0002", EFI_GLOBAL_VARIABLE_GUID, *C.Key, C.Attributes);
    }
    EXPECT_EQ(MendHotKeyOption(), EFI_SUCCESS);
    EXPECT_EQ(Fw->GetGlobalVariable(u"Key0002"), Valid);
    auto Vars = Fw->Variables();
    auto Key = std::find_if(Vars.begin(), Vars.end(), [](const sim::Variable &V) { return V.Name == u"Key0002"; });
    ASSERT_NE(Key, Vars.end());
    EXPECT_EQ(Key->Attributes, NV_BS_RT);
  }
}

TEST_F(HotKeyTest, FollowsTheLaunchersBootOptionWhenItIsRewritten) {
  ASSERT_EQ(MendHotKeyOption(), EFI_SUCCESS);
  Bytes Rewritten = LoadOption(u"Boot Menu", u"\\EFI\\BootMenu\\BootMenuLauncher.efi");
  Fw->SetGlobalVariable(u"Boot0004", Rewritten);
  ASSERT_EQ(MendHotKeyOption(), EFI_SUCCESS);
  uint32_t Crc = 0;
  ASSERT_EQ(Fw->BootServices()->CalculateCrc32(Rewritten.data(), Rewritten.size(), &Crc), EFI_SUCCESS);
  Bytes Key = *Fw->GetGlobalVariable(u"Key0002");
  EXPECT_EQ(Bytes(Key.begin() + 4, Key.begin() + 8), Bytes((uint8_t *)&Crc, (uint8_t *)&Crc + 4));
}

TEST_F(HotKeyTest, WritesNothingWithoutUsableRecordsOrABootOption) {
  struct Case {
    const char *Name;
    const char16_t *Variable;
    std::optional<Bytes> Value;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {"no launcher Boot####", nullptr, std::nullopt, EFI_NOT_FOUND},
      {"no LauncherBootOption", u"LauncherBootOption", std::nullopt, EFI_NOT_FOUND},
      {"no LauncherHotKey", u"LauncherHotKey", std::nullopt, EFI_NOT_FOUND},
      {"LauncherBootOption of 3 bytes", u"LauncherBootOption", Bytes{4, 0, 0}, EFI_COMPROMISED_DATA},
      {"LauncherHotKey shorter than its key count", u"LauncherHotKey", Bytes{2, 0, 0, 0, 0, 0x80, 0x16, 0, 0, 0},
       EFI_COMPROMISED_DATA},
      {"LauncherHotKey without key data", u"LauncherHotKey", Bytes{2, 0, 0}, EFI_COMPROMISED_DATA},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    SetUp();
    if (C.Variable == nullptr) {
      Fw->DeleteVariable(u"Boot0004", EFI_GLOBAL_VARIABLE_GUID);
    } else if (C.Value) {
      Fw->SetVariable(C.Variable, ADAPTER_VENDOR_GUID, *C.Value);
    } else {
      Fw->DeleteVariable(C.Variable, ADAPTER_VENDOR_GUID);
    }
    EXPECT_EQ(MendHotKeyOption(), C.Status);
    EXPECT_FALSE(Fw->GetGlobalVariable(u"Key0002").has_value());
  }
}

// The adapter as the firmware starts it from its Driver####: the mend comes first.
class AdapterStartTest : public sim::FirmwareTest {
protected:
  void SetUp() override {
    sim::FirmwareTest::SetUp();
    AllowLeaks();  // the resident adapter's notifications and protocols stay
  }
};

TEST_F(AdapterStartTest, TheAdaptersStartMendsTheLaunchersKeyOption) {
  Fw->SetGlobalVariable(u"Boot0004", Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  Fw->SetVariable(u"LauncherBootOption", ADAPTER_VENDOR_GUID, {0x04, 0x00});
  Fw->SetVariable(u"LauncherHotKey", ADAPTER_VENDOR_GUID, {0x02, 0x00, 0x00, 0x00, 0x00, 0x40, 0x16, 0x00, 0x00, 0x00});
  Fw->SetGlobalVariable(u"Key0002", Bytes{0x00, 0x00, 0x00, 0x40, 0x11, 0x22, 0x33, 0x44, 0x04, 0x00, 0x16, 0x00, 0x00, 0x00});
  ASSERT_EQ(Fw->StartImage(BOOTMENU_ADAPTER_IMAGE_PATH).Status, EFI_SUCCESS);
  EXPECT_EQ(Fw->GetGlobalVariable(u"Key0002"),
            (Bytes{0x00, 0x00, 0x00, 0x40, 0x26, 0x39, 0xF4, 0xCB, 0x04, 0x00, 0x16, 0x00, 0x00, 0x00}));
}

}  // namespace
