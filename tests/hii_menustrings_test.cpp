// The built-in strings: the packages' byte layout, the four languages as the HII database serves
// them, and the access layer (current language, fetching and setting strings).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hii/MenuStrings.h"
#include "hii/PackageList.h"
#include "sim/HiiDatabase.h"
#include "support/Globals.h"
#include "support/Pool.h"
#include "tests/support/BuiltInPackages.h"
#include "tests/support/DriverTest.h"

namespace {

// Checks the built-in menu strings at three levels against one table of expected texts: the raw
// bytes of gMenuStrings, the package list registered with the HII database, and the helpers that
// read or change a string in the current language. Most fixture tests first call Register, which
// turns the array into a package list on a new driver handle, then set PlatformLang and fetch
// through that handle. Texts is indexed by string id minus one, and the order of the table must
// match the order of the packages in the array. Register also marks the allocation count from
// which TearDown looks for leaks, so a fetched text has to be freed before its test ends.
struct LanguageTexts {
  const char *Language;
  std::vector<std::u16string> Texts;  // ids 1 to 13
};

// The texts as the menu and the setup page show them.
const LanguageTexts Expected[] = {
    {"en-US",
     {u"English",
      u" Boot Menu ",
      u" App Menu ",
      u"Boot",
      u"[↑↓]-Move [←→]-Collapse/Expand [Enter]-Select [ESC]-Exit [Tab]-Switch Menu",
      u"[↑↓]-Move [←→]-Collapse/Expand [Enter]-Select [ESC]-Exit",
      u"Keys used to view or configure devices: ↑ and ↓ arrows Select a device. '+' and '-' move the device up or down. 'Shift + 1' enables or disables a device. 'Del' deletes an unprotected device.",
      u"Boot Priority Order",
      u"Ctrl",
      u"Alt",
      u"Shift",
      u"Logo",
      u"Menu"}},
    {"fr-FR",
     {u"Français",
      u" Menu de démarrage ",
      u" Menu des applications ",
      u"Démarrer",
      u"[↑↓]-Déplacer [←→]-Réduire/Développer [Enter]-Sélectionner [ESC]-Quitter [Tab]-Changer de menu",
      u"[↑↓]-Déplacer [←→]-Réduire/Développer [Enter]-Sélectionner [ESC]-Quitter",
      u"Touches utilisées pour afficher ou configurer les dispositifs : Flèches ↑ et ↓ pour sélectionner un périphérique. '+' et '-' déplacent le périphérique vers le haut ou vers le bas. 'Maj + 1' active ou désactive un périphérique. 'Suppr' supprime un périphérique non protégé.",
      u"Ordre de priorité au démarrage",
      u"Ctrl",
      u"Alt",
      u"Maj",
      u"Logo",
      u"Menu"}},
    {"ja-JP",
     {u"日本語",
      u" ブート・メニュー ",
      u" アプリケーション・メニュー ",
      u"ブート",
      u"[↑↓]- 移動 [←→]- 縮小/展開 [Enter]- 選択 [Esc]- 終了 [Tab]- メニューを切り替え",
      u"[↑↓]- 移動 [←→]- 縮小/展開 [Enter]- 選択 [Esc]- 終了",
      u"デバイスの表示または構成に使用するキー: ↑ and ↓ arrows Select a device.'+' および'-' でデバイスを上下に移動します。'Shift + 1' でデバイスを有効化または無効化できます。'Del' で保護されていないデバイスを削除します。",
      u"ブート優先順位",
      u"Ctrl",
      u"Alt",
      u"Shift",
      u"Logo",
      u"Menu"}},
    {"ko-KR",
     {u"한국말",
      u" 부팅 메뉴 ",
      u" 응용 프로그램 메뉴 ",
      u"부팅",
      u"[↑↓]-이동, [←→]-축소/확장, [Enter]-선택, [ESC]-종료, [Tab]-메뉴 전환",
      u"[↑↓]-이동, [←→]-축소/확장, [Enter]-선택, [ESC]-종료",
      u"장치를 보거나 구성하는 데 사용하는 키: ↑ 및 ↓ 화살표를 사용하여 장치를 선택합니다. '+' 및 '-'를 사용하면 장치를 위로 또는 아래로 이동할 수 있습니다. 'Shift + 1'을 사용하면 장치를 활성화 또는 비활성화할 수 있고, 'Del' 키를 사용하면 보호되지 않은 장치를 삭제할 수 있습니다.",
      u"부팅 우선 순위 순서",
      u"Ctrl",
      u"Alt",
      u"Shift",
      u"로고",
      u"메뉴"}},
};

// Copies the bytes instead of casting the pointer because packages are not aligned: the second one
// starts at offset 4 + 994 = 998, which is no multiple of 4.
UINT32 Uint32At(const UINT8 *Bytes) {
  UINT32 Value;
  std::memcpy(&Value, Bytes, 4);
  return Value;
}

TEST(MenuStringsLayoutTest, FourStringPackagesOfFixedSizesWithFiftyThreeUcs2Blocks) {
  const std::vector<std::vector<UINT8>> Packages = sim::BuiltInStringPackages();
  ASSERT_EQ(Packages.size(), 4u);
  const UINT32 Sizes[] = {994, 1300, 802, 844};
  size_t Total = 0;
  for (size_t P = 0; P < 4; ++P) {
    SCOPED_TRACE(Expected[P].Language);
    ASSERT_EQ(Packages[P].size(), Sizes[P]);
    const UINT8 *Package = Packages[P].data();
    ASSERT_EQ(Uint32At(Package), Sizes[P] | 0x04000000u);  // 24-bit length, type strings
    EXPECT_EQ(Uint32At(Package + 4), 52u);
    EXPECT_EQ(Uint32At(Package + 8), 52u);
    const UINT8 Zeros[32] = {};
    EXPECT_EQ(std::memcmp(Package + 12, Zeros, 32), 0);
    EXPECT_EQ(Package[44] | Package[45] << 8, 1);
    EXPECT_EQ(std::memcmp(Package + 46, Expected[P].Language, 6), 0);  // tag with its NUL

    size_t At = 52;
    for (EFI_STRING_ID Id = 1; Id <= 53; ++Id) {
      ASSERT_EQ(Package[At], 0x14) << "id " << Id;
      ++At;
      std::u16string Text;
      for (; Package[At] | Package[At + 1]; At += 2) {
        Text += (char16_t)(Package[At] | Package[At + 1] << 8);
      }
      At += 2;
      EXPECT_EQ(Text, Id <= 13 ? Expected[P].Texts[Id - 1] : u"") << "id " << Id;
    }
    EXPECT_EQ(Package[At], 0x00);  // end block, the package's last byte
    EXPECT_EQ(At + 1, Sizes[P]);
    Total += Sizes[P];
  }
  EXPECT_EQ(Total, 3940u);  // 3944 with the UINT32 total length of an array of them
}

class MenuStringsTest : public sim::DriverTest {
protected:
  // Registers the built-in packages as one package list on a new driver handle.
  EFI_HII_HANDLE Register() {
    EFI_HANDLE Driver = nullptr;
    EXPECT_EQ(CreateDriverHandle(&Driver), EFI_SUCCESS);
    VOID **Packages = nullptr;
    UINT32 Count = 0;
    EXPECT_EQ(AppendMenuPackages(&Packages, &Count, 0, 0, nullptr), EFI_SUCCESS);
    VOID *List = BuildPackageListFromArray(&MENU_PACKAGE_LIST_GUID, Count, Packages);
    FreePackageArray(Packages, Count);
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(gHiiDatabase->NewPackageList(gHiiDatabase, (EFI_HII_PACKAGE_LIST_HEADER *)List, Driver, &Handle),
              EFI_SUCCESS);
    FreePool(List);
    AllowLeaks();  // the driver handle's device path stays with the handle
    Since = Fw->AllocationCount();
    return Handle;
  }
  // Fetches a string in the current language; nullopt with the status on failure.
  std::u16string Fetch(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, EFI_STATUS *Status = nullptr) {
    CHAR16 *Text = nullptr;
    EFI_STATUS Result = GetHiiString(Handle, Id, &Text, nullptr);
    if (Status != nullptr) {
      *Status = Result;
    }
    std::u16string Out = Text != nullptr ? Text : u"<none>";
    FreePool(Text);
    return Out;
  }
  void TearDown() override {
    ExpectNoLeaks(Since);
    sim::DriverTest::TearDown();
  }
  uint64_t Since = 0;
};

// The database lists the languages in the order of the packages, and the count of 53 includes the
// 40 empty strings.
TEST_F(MenuStringsTest, DatabaseHoldsFourLanguagesOfFiftyThreeStrings) {
  EFI_HII_HANDLE Handle = Register();
  EXPECT_EQ(Fw->Hii().Languages(Handle), (std::vector<std::string>{"en-US", "fr-FR", "ja-JP", "ko-KR"}));
  for (const LanguageTexts &Language : Expected) {
    SCOPED_TRACE(Language.Language);
    EXPECT_EQ(Fw->Hii().StringCount(Handle, Language.Language), 53u);
  }
}

// One registration serves all four languages: changing the variable is enough for the next fetch
// to use another package.
TEST_F(MenuStringsTest, EveryTextComesBackInTheLanguageOfPlatformLang) {
  EFI_HII_HANDLE Handle = Register();
  for (const LanguageTexts &Language : Expected) {
    SCOPED_TRACE(Language.Language);
    Fw->SetAsciiVariable(u"PlatformLang", Language.Language);
    EXPECT_STREQ(GetCurrentLanguage(), Language.Language);
    for (EFI_STRING_ID Id = 1; Id <= 13; ++Id) {
      EFI_STATUS Status;
      EXPECT_EQ(Fetch(Handle, Id, &Status), Language.Texts[Id - 1]) << "id " << Id;
      EXPECT_EQ(Status, EFI_SUCCESS);
    }
  }
}

// Covers a value that is missing, too long for the 43-byte buffer, or of the right length but
// unterminated. The fetch shows that the fallback also reaches the string lookup, not just the
// returned tag.
TEST_F(MenuStringsTest, EnglishIsUsedWithoutAUsablePlatformLang) {
  EFI_HII_HANDLE Handle = Register();
  struct {
    const char *Name;
    std::optional<std::vector<uint8_t>> Value;
  } const Cases[] = {
      {"Absent", std::nullopt},
      {"FortyFourBytes", std::vector<uint8_t>(43, 'x')},  // plus the NUL below
      {"FortyThreeBytesWithoutNul", std::vector<uint8_t>(43, 'y')},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each case starts without the variable, so the value of the case before cannot stand in for
    // it.
    Fw->DeleteVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE_GUID);
    if (Case.Value) {
      std::vector<uint8_t> Value = *Case.Value;
      // Appending the terminator brings 43 characters to 44 bytes, one more than the buffer holds.
      if (std::string(Case.Name) == "FortyFourBytes") {
        Value.push_back(0);
      }
      Fw->SetGlobalVariable(u"PlatformLang", Value);
    }
    EXPECT_STREQ(GetCurrentLanguage(), "en-US");
    EXPECT_EQ(Fetch(Handle, STR_APP_MENU), u" App Menu ");
  }
}

// Firmware often sets a bare primary language ("en" on OVMF) or a region the packages do not
// hold: the current language is the built-in one it names, the same tag first, then the same
// primary subtag, without regard to case; any other language is English, the package a
// firmware's browser shows for a language it holds none of.
TEST_F(MenuStringsTest, PlatformLangIsMatchedToABuiltInLanguage) {
  EFI_HII_HANDLE Handle = Register();
  struct {
    const char *PlatformLang;
    const char *Current;
    const char16_t *BootTitle;
  } const Cases[] = {
      {"en", "en-US", u" Boot Menu "},
      {"fr-CA", "fr-FR", u" Menu de démarrage "},
      {"ja", "ja-JP", u" ブート・メニュー "},
      {"ko", "ko-KR", u" 부팅 메뉴 "},
      {"EN-us", "en-US", u" Boot Menu "},
      {"FR", "fr-FR", u" Menu de démarrage "},
      {"en-GB-oxendict", "en-US", u" Boot Menu "},
      {"de-DE", "en-US", u" Boot Menu "},
      {"zh-CN", "en-US", u" Boot Menu "},
      {"e", "en-US", u" Boot Menu "},
      {"english", "en-US", u" Boot Menu "},
      {"", "en-US", u" Boot Menu "},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.PlatformLang);
    Fw->SetAsciiVariable(u"PlatformLang", Case.PlatformLang);
    EXPECT_STREQ(GetCurrentLanguage(), Case.Current);
    EFI_STATUS Status;
    std::u16string Title = Fetch(Handle, STR_BOOT_MENU, &Status);
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Title, Case.BootTitle);
  }
}

TEST_F(MenuStringsTest, LanguageBufferIsTheSameAndRereadOnEveryCall) {
  Fw->SetAsciiVariable(u"PlatformLang", "ja-JP");
  CHAR8 *First = GetCurrentLanguage();
  EXPECT_STREQ(First, "ja-JP");
  Fw->SetAsciiVariable(u"PlatformLang", "ko-KR");
  EXPECT_EQ(GetCurrentLanguage(), First);
  EXPECT_STREQ(First, "ko-KR");
  // A 42-character tag with its NUL fills the buffer exactly and is read whole: its primary
  // subtag names French.
  Fw->SetAsciiVariable(u"PlatformLang", "fr-" + std::string(39, 'z'));
  EXPECT_STREQ(GetCurrentLanguage(), "fr-FR");
}

TEST_F(MenuStringsTest, JapaneseTitleAndEmptyStringOfUnusedId) {
  EFI_HII_HANDLE Handle = Register();
  Fw->SetAsciiVariable(u"PlatformLang", "ja-JP");
  EXPECT_EQ(Fetch(Handle, STR_BOOT_MENU), u" ブート・メニュー ");
  for (const LanguageTexts &Language : Expected) {
    Fw->SetAsciiVariable(u"PlatformLang", Language.Language);
    CHAR16 *Text = nullptr;
    // Id 20 lies in the empty range 14 to 53: the fetch succeeds with a buffer that holds just the
    // NUL, and that buffer has to be freed like any other.
    ASSERT_EQ(GetHiiString(Handle, 20, &Text, nullptr), EFI_SUCCESS) << Language.Language;
    ASSERT_NE(Text, nullptr);
    EXPECT_EQ(Text[0], 0);
    FreePool(Text);
  }
}

// Looks the returned pointer up among the live pool blocks. The size must be exact, terminator
// included: four letters and the NUL give 5 * 2 = 10 bytes.
TEST_F(MenuStringsTest, FetchedTextIsABootServicesDataBufferOfTheStringsSize) {
  EFI_HII_HANDLE Handle = Register();
  CHAR16 *Text = nullptr;
  ASSERT_EQ(GetHiiString(Handle, STR_BOOT, &Text, nullptr), EFI_SUCCESS);
  std::vector<sim::PoolBlock> Blocks = Fw->LiveBlocks();
  auto Block = std::find_if(Blocks.begin(), Blocks.end(), [&](const sim::PoolBlock &B) { return B.Address == Text; });
  ASSERT_NE(Block, Blocks.end());
  EXPECT_EQ(Block->Type, EfiBootServicesData);
  EXPECT_EQ(Block->Size, sizeof(u"Boot"));
  FreePool(Text);
}

TEST_F(MenuStringsTest, ExhaustedPoolGivesOutOfResources) {
  EFI_HII_HANDLE Handle = Register();
  // Armed after Register, so the failure hits the buffer for the text and not the package list or
  // the driver handle.
  Fw->FailAllocation(1);
  CHAR16 *Text = nullptr;
  EXPECT_EQ(GetHiiString(Handle, STR_BOOT_MENU, &Text, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Text, nullptr);
}

// The language is an explicit argument here, independent of PlatformLang; the variable is then
// switched twice to read the changed and the unchanged package through the same handle.
TEST_F(MenuStringsTest, SetStringChangesOneLanguageOnly) {
  EFI_HII_HANDLE Handle = Register();
  CHAR8 French[] = "fr-FR";
  CHAR16 Text[] = u"Nouveau";
  ASSERT_EQ(SetHiiString(Handle, STR_BOOT, French, Text, nullptr), EFI_SUCCESS);
  Fw->SetAsciiVariable(u"PlatformLang", "fr-FR");
  EXPECT_EQ(Fetch(Handle, STR_BOOT), u"Nouveau");
  Fw->SetAsciiVariable(u"PlatformLang", "en-US");
  EXPECT_EQ(Fetch(Handle, STR_BOOT), u"Boot");
}

// Runs the same fixture on a platform that starts without the HII string protocol. Register still
// works because it goes through the database protocol.
class NoHiiStringTest : public MenuStringsTest {
protected:
  sim::PlatformOptions Platform() const override {
    sim::PlatformOptions Options;
    Options.HiiString = false;
    return Options;
  }
};

// The first lookup fails and must not be remembered: once the protocol is installed, the same
// handle delivers its strings without a new registration.
TEST_F(NoHiiStringTest, NotReadyUntilTheProtocolAppears) {
  EFI_HII_HANDLE Handle = Register();
  CHAR16 *Text = nullptr;
  CHAR8 English[] = "en-US";
  CHAR16 Value[] = u"x";
  EXPECT_EQ(GetHiiStringProtocol(), nullptr);
  EXPECT_EQ(GetHiiString(Handle, STR_BOOT, &Text, nullptr), EFI_NOT_READY);
  EXPECT_EQ(SetHiiString(Handle, STR_BOOT, English, Value, nullptr), EFI_NOT_READY);
  EXPECT_EQ(Text, nullptr);

  Fw->InstallProtocol(EFI_HII_STRING_PROTOCOL_GUID, Fw->Hii().StringProtocol());
  EXPECT_EQ(GetHiiStringProtocol(), Fw->Hii().StringProtocol());
  EXPECT_EQ(Fetch(Handle, STR_BOOT), u"Boot");
}

}  // namespace
