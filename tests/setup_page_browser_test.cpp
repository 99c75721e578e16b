// The "Boot Priority Order" page as a person uses it: the resident image builds the page when
// the platform installs its setup trigger, and the platform's setup browser shows its rows and
// hands every key to the page. What the platform holds afterwards is read back from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/BootManager.h"
#include "sim/HiiDatabase.h"
#include "sim/SetupBrowser.h"
#include "sim/UserManager.h"
#include "tests/support/AllocationSweep.h"
#include "tests/support/BootPlatform.h"

namespace {

using sim::BootDevice;
using sim::BootGroup;

constexpr EFI_GUID OperatorAccess = {0x6e1f0a3d, 0x2b4c, 0x4f1e, {0x8a, 0x90, 0x11, 0x5c, 0x3d, 0x7e, 0x20, 0x9b}};

std::vector<std::string> SplitLines(const std::string &Text) {
  std::vector<std::string> Lines;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    Lines.push_back(Line);
  }
  return Lines;
}

// One line of the browser's page as Render() gives it.
std::string Line(UINT16 QuestionId, const std::string &Text, bool Cursor = false, bool Grey = false) {
  char Id[8];
  std::snprintf(Id, sizeof Id, "%04X", (unsigned)QuestionId);
  return std::string(Id) + (Grey ? " grey " : "      ") + (Cursor ? "> " : "  ") + Text;
}

class SetupPageTest : public sim::BootImageTest {
protected:
  void SetUp() override {
    sim::BootImageTest::SetUp();
    ArrangePlatform();
  }
  void TearDown() override {
    Browser.reset();
    Users.reset();
    sim::BootImageTest::TearDown();
  }

  // Four top-level items: a group of two disks, a USB stick, a network group of three and an
  // optical group with one drive (shown as one row). The optical drive is protected.
  // The small platform has the disks and the USB stick only.
  void ArrangePlatform(bool Small = false) {
    if (Small) {
      Manager->BootOptions = {
          BootGroup(0x0001, u"Hard Drive", {BootDevice(0x0003, u"SATA0: Disk A"), BootDevice(0x0005, u"SATA1: Disk B")}),
          BootDevice(0x0002, u"USB Stick"),
      };
      Fw->SetUint16Variable(u"BootOrder", {0x0001, 0x0002});
      return;
    }
    Manager->BootOptions = {
        BootGroup(0x0001, u"Hard Drive", {BootDevice(0x0003, u"SATA0: Disk A"), BootDevice(0x0005, u"SATA1: Disk B")}),
        BootDevice(0x0002, u"USB Stick"),
        BootGroup(0x0004, u"Network", {BootDevice(0x0007, u"PXE IPv4"), BootDevice(0x0008, u"PXE IPv6"), BootDevice(0x0009, u"HTTP Boot")}),
        BootGroup(0x0006, u"Optical", {BootDevice(0x000A, u"SATA2: DVD")}),
    };
    Fw->SetUint16Variable(u"BootOrder", {0x0001, 0x0002, 0x0004, 0x0006});
    Fw->SetUint16Variable(u"BootOrderDefault", {0x0004, 0x0006, 0x0001, 0x0002});
    Fw->SetUint16Variable(u"ProtectedBootOptions", {0x0006});
  }

  void StartResident() {
    sim::StartResult Start = Fw->StartImage();
    ASSERT_TRUE(Start.Returned());
    ASSERT_EQ(Start.Status, EFI_SUCCESS);
  }

  void InstallUser(sim::SimUserKind Kind, const EFI_GUID &Access = EFI_GUID{}) {
    Users = std::make_unique<sim::SimUserManager>(Fw->BootServices());
    Users->SetUser(Kind, Access);
    ASSERT_EQ(Users->Install(), EFI_SUCCESS);
  }

  // The resident start, the platform's setup trigger, and the browser on the page.
  void OpenPage() {
    StartResident();
    ASSERT_EQ(sim::InstallSetupTriggerProtocol(Fw->BootServices()), EFI_SUCCESS);
    Browser = std::make_unique<sim::SetupBrowser>(Fw->SystemTable());
    ASSERT_EQ(Browser->Open(), EFI_SUCCESS);
  }

  std::vector<std::string> Page() const { return SplitLines(Browser->Render()); }

  void Press(const std::string &Keys) {
    std::istringstream In(Keys);
    for (std::string Key; In >> Key;) {
      ASSERT_EQ(Browser->Press(Key), EFI_SUCCESS) << Key;
    }
  }

  // A fresh platform, as between the rows of a table of cases.
  void FreshPlatform(bool Small = false) {
    Browser.reset();
    Users.reset();
    ResetFirmware();
    ArrangePlatform(Small);
  }

  // A fresh platform and a fresh resident image, as between the runs of a sweep.
  void Restart(bool Small) {
    FreshPlatform(Small);
    StartResident();
  }

  bool PageBuilt() const { return Fw->HandlesWith(SETUP_PAGE_GUID).size() == 1; }

  bool SetupTriggerArmed() const {
    for (const sim::EventInfo &Event : Fw->Events()) {
      for (const EFI_GUID &Guid : Event.NotifyProtocols) {
        if (Guid == SETUP_TRIGGER_PROTOCOL_GUID) {
          return true;
        }
      }
    }
    return false;
  }

  // Sizes of the live pool blocks (allocated after allocation number Since), sorted: what the
  // resident image holds.
  std::vector<UINTN> LiveSizes(uint64_t Since = 0) const {
    std::vector<UINTN> Sizes;
    for (const sim::PoolBlock &Block : Fw->LiveBlocks()) {
      if (Block.Number > Since) {
        Sizes.push_back(Block.Size);
      }
    }
    std::sort(Sizes.begin(), Sizes.end());
    return Sizes;
  }

  EFI_HII_HANDLE PageHandle() const {
    auto Handles = Fw->Hii().FindByGuid(SETUP_PAGE_GUID);
    return Handles.empty() ? nullptr : Handles.front();
  }

  std::u16string PageString(const std::string &Language, EFI_STRING_ID Id) const {
    return Fw->Hii().String(PageHandle(), Language, Id).value_or(u"<none>");
  }

  // The Boot Menu's rows as a later start of the image shows them in the pop-up menu.
  std::vector<std::string> MenuRows() {
    Manager->Applications = {sim::Application(0x0030, u"Setup Tool")};
    EXPECT_TRUE(Fw->StartImage().StoppedWaitingForKey);
    std::vector<std::string> Rows;
    for (UINTN Row = 7; Row < 17; ++Row) {
      const std::string Text = Fw->Console().Text(11, Row, 58);
      if (Text.find_last_not_of(' ') != std::string::npos) {
        Rows.push_back(Text.substr(0, Text.find_last_not_of(' ') + 1));
      }
    }
    return Rows;
  }

  std::unique_ptr<sim::SimUserManager> Users;
  std::unique_ptr<sim::SetupBrowser> Browser;
};

TEST_F(SetupPageTest, TriggerBuildsThePageWithOneRowPerTopLevelItem) {
  OpenPage();
  EXPECT_EQ(Browser->Subtitle(), u"Boot Priority Order");
  EXPECT_EQ(Page(), (std::vector<std::string>{
                        "1000      >    1.► Hard Drive",
                        Line(0x1009, "   2.  USB Stick"),
                        Line(0x1012, "   3.► Network"),
                        Line(0x101B, "   4.  Optical SATA2: DVD"),
                    }));
  // The strings live in the page's own package list, in every language's package.
  EXPECT_EQ(Fw->Hii().Languages(PageHandle()), (std::vector<std::string>{"en-US", "fr-FR", "ja-JP", "ko-KR"}));
  EXPECT_EQ(PageString("en-US", 0x1012), u"   3.► Network");
  EXPECT_EQ(PageString("fr-FR", 0x1012), u" <empty device>");
}

TEST_F(SetupPageTest, TriggerInstalledBeforeTheImageStartsBuildsNothing) {
  ASSERT_EQ(sim::InstallSetupTriggerProtocol(Fw->BootServices()), EFI_SUCCESS);
  StartResident();
  sim::SetupBrowser Early(Fw->SystemTable());
  EXPECT_EQ(Early.Open(), EFI_NOT_FOUND);
  // A later installation does build it.
  ASSERT_EQ(sim::InstallSetupTriggerProtocol(Fw->BootServices()), EFI_SUCCESS);
  EXPECT_EQ(Early.Open(), EFI_SUCCESS);
  EXPECT_EQ(Early.Rows().size(), 4u);
}

TEST_F(SetupPageTest, EnterOpensAGroupAndItsDevicesShowAsGreyRows) {
  OpenPage();
  Press("down down enter");
  EXPECT_EQ(Browser->QuestionValue(0x802), 3u);
  EXPECT_EQ(Page(), (std::vector<std::string>{
                        Line(0x1000, "   1.► Hard Drive"),
                        Line(0x1009, "   2.  USB Stick"),
                        Line(0x1012, "   3.▼ Network", true),
                        Line(0x1013, "         PXE IPv4", false, true),
                        Line(0x1014, "         PXE IPv6", false, true),
                        Line(0x1015, "         HTTP Boot", false, true),
                        Line(0x101B, "   4.  Optical SATA2: DVD"),
                    }));
  // Grey rows are passed over by the cursor.
  Press("down");
  EXPECT_EQ(Browser->CursorQuestion(), 0x101B);
  Press("up enter");
  EXPECT_EQ(Browser->QuestionValue(0x802), 0u);
  EXPECT_EQ(Browser->Rows().size(), 4u);
}

TEST_F(SetupPageTest, PlusMovesTheDeviceUpAndTheCursorFollows) {
  OpenPage();
  Press("down down +");
  EXPECT_EQ(Browser->LastNewQuestionId, 0x1009);
  EXPECT_EQ(Page(), (std::vector<std::string>{
                        Line(0x1000, "   1.► Hard Drive"),
                        "1009      >    2.► Network",
                        Line(0x1012, "   3.  USB Stick"),
                        Line(0x101B, "   4.  Optical SATA2: DVD"),
                    }));
}

TEST_F(SetupPageTest, MinusOnAChildRowMovesItsWholeGroup) {
  OpenPage();
  Press("enter");
  ASSERT_NE(Browser->FindRow(0x1002), nullptr);
  ASSERT_EQ(Browser->SendKey(0x1002, SCAN_NULL, u'-'), EFI_SUCCESS);
  EXPECT_EQ(Browser->LastNewQuestionId, 0x100B);
  EXPECT_EQ(Page(), (std::vector<std::string>{
                        Line(0x1000, "   1.  USB Stick"),
                        Line(0x1009, "   2.▼ Hard Drive", true),
                        Line(0x100A, "         SATA0: Disk A", false, true),
                        Line(0x100B, "         SATA1: Disk B", false, true),
                        Line(0x1012, "   3.► Network"),
                        Line(0x101B, "   4.  Optical SATA2: DVD"),
                    }));
}

TEST_F(SetupPageTest, PlusOnTheFirstRowAndMinusOnTheLastMoveNothing) {
  OpenPage();
  std::vector<std::string> Before = Page();
  Press("+");
  EXPECT_EQ(Browser->LastNewQuestionId, 0x1000);
  Press("down down down -");
  EXPECT_EQ(Browser->LastNewQuestionId, 0x101B);
  Before[0][10] = ' ';
  Before[3][10] = '>';
  EXPECT_EQ(Page(), Before);
}

TEST_F(SetupPageTest, ShiftOneAndDelFollowTheirGuards) {
  OpenPage();
  auto Text = [this](UINT16 Id) { return Browser->FindRow(Id) ? Browser->FindRow(Id)->Text : u"<hidden>"; };
  Press("enter down !");  // open the disks, disable the USB stick
  EXPECT_EQ(Text(0x1009), u"!  2.  USB Stick");
  Press("! up del");  // enable it again; marking the open group closes it
  EXPECT_EQ(Text(0x1009), u"   2.  USB Stick");
  EXPECT_EQ(Text(0x1000), u"x  1.► Hard Drive");
  EXPECT_EQ(Browser->Rows().size(), 4u);
  Press("!");  // a device marked for deletion cannot be enabled or disabled
  EXPECT_EQ(Text(0x1000), u"x  1.► Hard Drive");
  Press("del");  // Del again clears the mark
  EXPECT_EQ(Text(0x1000), u"   1.► Hard Drive");
  Press("down down down del");  // the optical drive is protected
  EXPECT_EQ(Text(0x101B), u"   4.  Optical SATA2: DVD");
  Press("!");  // but it can be disabled
  EXPECT_EQ(Text(0x101B), u"!  4.  Optical SATA2: DVD");
}

TEST_F(SetupPageTest, RequestsRestoreTheLoadedAndTheDefaultOrder) {
  OpenPage();
  Press("down + restore");
  EXPECT_EQ(Page()[0], "1000      >    1.► Hard Drive");
  Press("default");
  EXPECT_EQ(Browser->Rows()[0].Text, u"   1.► Network");
  EXPECT_EQ(Browser->Rows()[1].Text, u"   2.  Optical SATA2: DVD");
  EXPECT_EQ(Browser->Rows()[2].Text, u"   3.► Hard Drive");
  EXPECT_EQ(Browser->Rows()[3].Text, u"   4.  USB Stick");
}

// Request codes go first, whatever the Action; an unknown code, or an Action other than
// CHANGING and RETRIEVE without a request, is unsupported and changes nothing.
TEST_F(SetupPageTest, RequestCodesComeFirstAndUnknownOnesAreUnsupported) {
  struct Case {
    const char *Name;
    EFI_BROWSER_ACTION Action;
    EFI_QUESTION_ID Question;
    UINT32 Request;
    EFI_STATUS Status;
    const char16_t *FirstRow;
  };
  const Case Cases[] = {
      {"0xC001", EFI_BROWSER_ACTION_CHANGING, 0x1000, 0xC001, EFI_SUCCESS, u"   1.  USB Stick"},
      {"0xC003", EFI_BROWSER_ACTION_CHANGING, 0x1000, 0xC003, EFI_SUCCESS, u"   1.  USB Stick"},
      {"unknown request", EFI_BROWSER_ACTION_CHANGING, 0x1000, 0xC004, EFI_UNSUPPORTED, u"   1.  USB Stick"},
      {"0xC002 under RETRIEVE", EFI_BROWSER_ACTION_RETRIEVE, 0x800, 0xC002, EFI_SUCCESS, u"   1.► Hard Drive"},
      {"0xE001 under FORM_OPEN", EFI_BROWSER_ACTION_FORM_OPEN, 0x1000, 0xE001, EFI_SUCCESS, u"   1.► Network"},
      {"CHANGED", EFI_BROWSER_ACTION_CHANGED, 0x1000, 0, EFI_UNSUPPORTED, u"   1.  USB Stick"},
      {"FORM_OPEN", EFI_BROWSER_ACTION_FORM_OPEN, 0x1000, 0, EFI_UNSUPPORTED, u"   1.  USB Stick"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    FreshPlatform();
    OpenPage();
    Press("down +");
    EXPECT_EQ(Browser->SendAction(C.Action, C.Question, C.Request), C.Status);
    EXPECT_EQ(Browser->Rows()[0].Text, C.FirstRow);
  }
}

// A group of ten devices shows eight of them; the strings of the next row stay its own.
TEST_F(SetupPageTest, AGroupOfTenShowsItsFirstEightDevices) {
  std::vector<sim::LoadOption> Devices;
  for (UINT16 N = 1; N <= 10; ++N) {
    Devices.push_back(BootDevice((UINT16)(0x10 + N), u"Disk " + std::u16string(1, (char16_t)(u'@' + N))));
  }
  Manager->BootOptions = {BootGroup(0x0001, u"Array", Devices), BootDevice(0x0002, u"USB Stick")};
  Fw->SetUint16Variable(u"BootOrder", {0x0001, 0x0002});
  OpenPage();
  Press("enter");
  std::vector<std::string> Expected = {Line(0x1000, "   1.▼ Array", true)};
  for (UINT16 K = 1; K <= 8; ++K) {
    Expected.push_back(Line((UINT16)(0x1000 + K), "         Disk " + std::string(1, (char)('@' + K)), false, true));
  }
  Expected.push_back(Line(0x1009, "   2.  USB Stick"));
  EXPECT_EQ(Page(), Expected);
  // The ninth and tenth devices write no string: not over the next block's child rows either.
  EXPECT_EQ(PageString("en-US", 0x100A), u" <empty device>");
  Press("enter");
  EXPECT_EQ(Page()[0], "1000      >    1.► Array");
}

// A group's child rows are its own devices: a device that is a group itself is one row, and its
// devices take no row of their parent's. A group whose one device is hidden shows that device
// nowhere. Control characters in the names show as blanks.
TEST_F(SetupPageTest, ChildRowsShowEveryOwnDeviceAndNoHiddenOne) {
  Manager->BootOptions = {
      BootGroup(0x0001, u"Storage",
                {BootDevice(0x0011, u"Disk"), BootGroup(0x0012, u"RAID", {BootDevice(0x0021, u"Member 1"), BootDevice(0x0022, u"Member 2")}),
                 BootDevice(0x0013, u"Tape\r\nDrive")}),
      BootGroup(0x0003, u"Vault", {BootDevice(0x0031, u"Secret", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN)}),
      BootDevice(0x0002, u"USB\tStick\x1b"),
  };
  Fw->SetUint16Variable(u"BootOrder", {0x0001, 0x0003, 0x0002});
  OpenPage();
  Press("enter");
  EXPECT_EQ(Browser->QuestionValue(0x800), 3u);
  EXPECT_EQ(Page(), (std::vector<std::string>{
                        Line(0x1000, "   1.▼ Storage", true),
                        Line(0x1001, "         Disk", false, true),
                        Line(0x1002, "         RAID", false, true),
                        Line(0x1003, "         Tape  Drive", false, true),
                        Line(0x1009, "   2.  Vault"),
                        Line(0x1012, "   3.  USB Stick "),
                    }));
}

// The firmware's browser (OVMF's, tried) shows the page in the first language of the package
// list that PlatformLang, or PlatformLang cut at a '-', begins, with case; else in the first
// language of the list. The page writes its rows in the built-in language PlatformLang names,
// so "en" and "fr-CA" show the rows; an unknown tag shows the English placeholders.
TEST_F(SetupPageTest, TheBrowserShowsTheLanguageThatPlatformLangNames) {
  struct {
    const char *PlatformLang;  // NULL: no variable
    const char *Shown;
    const char16_t *Subtitle;
    const char16_t *FirstRow;
  } const Cases[] = {
      {"en", "en-US", u"Boot Priority Order", u"   1.► Hard Drive"},
      {"fr-CA", "fr-FR", u"Ordre de priorité au démarrage", u"   1.► Hard Drive"},
      {"ko-KR", "ko-KR", u"부팅 우선 순위 순서", u"   1.► Hard Drive"},
      {nullptr, "en-US", u"Boot Priority Order", u"   1.► Hard Drive"},
      {"de-DE", "en-US", u"Boot Priority Order", u"   1.► Hard Drive"},
      {"zz", "en-US", u"Boot Priority Order", u"   1.► Hard Drive"},
      // The driver matches case aside (French); the browser, as OVMF's, with case (English).
      {"FR-fr", "en-US", u"Boot Priority Order", u" <empty device>"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.PlatformLang != nullptr ? Case.PlatformLang : "(none)");
    FreshPlatform();
    if (Case.PlatformLang != nullptr) {
      Fw->SetAsciiVariable(u"PlatformLang", Case.PlatformLang);
    }
    OpenPage();
    EXPECT_EQ(Browser->ShownLanguage(), Case.Shown);
    EXPECT_EQ(Browser->Subtitle(), Case.Subtitle);
    EXPECT_EQ(Browser->Rows()[0].Text, Case.FirstRow);
  }
}

// The page shows 2,048 top-level rows at most, so that every question id, string id and
// varstore offset of its form stays unique and in range. An option past them has no row, and a
// save keeps it after every row, so that the page shows the rows it saved.
TEST_F(SetupPageTest, APageAtTheRowCapAndOnePastItIsWellFormed) {
  OpenPage();
  std::map<std::pair<std::string, EFI_STRING_ID>, std::u16string> Own;  // the page's own strings, as a small page has them
  for (const char *Language : {"en-US", "fr-FR", "ja-JP", "ko-KR"}) {
    for (EFI_STRING_ID Id = 1; Id < 0x1000; ++Id) {
      Own[{Language, Id}] = PageString(Language, Id);
    }
  }
  for (const uint16_t Options : {2048, 2049}) {
    SCOPED_TRACE(std::to_string(Options) + " options");
    FreshPlatform();
    Manager->BootOptions.clear();
    std::vector<uint16_t> Order;
    for (uint16_t Number = 1; Number <= Options; ++Number) {
      Manager->BootOptions.push_back(BootDevice(Number, u"Device " + sim::FromUtf8(std::to_string(Number))));
      Order.push_back(Number);
    }
    Fw->SetUint16Variable(u"BootOrder", Order);
    Fw->SetUint16Variable(u"BootOrderDefault", {2048});
    OpenPage();
    EXPECT_EQ(Browser->FormProblems(), std::vector<std::string>{});
    ASSERT_EQ(Browser->Rows().size(), 2048u);
    const EFI_QUESTION_ID Last = 0x1000 + 9 * 2047;
    EXPECT_EQ(Browser->Rows().back().QuestionId, Last);
    EXPECT_EQ(Browser->Rows().back().Text, u"  2048.  Device 2048");
    for (const auto &[Key, Text] : Own) {
      ASSERT_EQ(PageString(Key.first, Key.second), Text) << Key.first << " string " << Key.second;
    }
    // Ids below the first row's and past the last row's act on nothing.
    const std::vector<std::string> Before = Page();
    for (const EFI_QUESTION_ID Id : {0x0FF8, 0x0FFF, Last + 9}) {
      EXPECT_EQ(Browser->SendKey((EFI_QUESTION_ID)Id, SCAN_DELETE, CHAR_NULL), EFI_SUCCESS);
    }
    EXPECT_EQ(Page(), Before);
    // The last row goes down nowhere (an option past it has no row), and up by one; F9 then
    // puts it first. Option 2049 stays after every row, where the page left it, though it
    // follows option 2048 in the order as loaded: the page shows the rows it saved.
    ASSERT_TRUE(Browser->MoveTo(Last));
    Press("- + default f10");
    Order.erase(Order.begin() + 2047);
    Order.insert(Order.begin(), 2048);
    EXPECT_EQ(Fw->GetUint16Variable(u"BootOrder"), Order);
    ASSERT_EQ(Browser->Rows().size(), 2048u);
    EXPECT_EQ(Browser->Rows().front().Text, u"   1.  Device 2048");
    EXPECT_EQ(Browser->Rows().back().Text, u"  2048.  Device 2047");
    EXPECT_EQ(Browser->FormProblems(), std::vector<std::string>{});
  }
}

TEST_F(SetupPageTest, AnotherUserOnlyOpensGroupsAndRestoresTheLoadedOrder) {
  InstallUser(sim::SimUserKind::Administrator);
  OpenPage();
  Press("down +");  // the administrator puts the USB stick first
  ASSERT_EQ(Browser->Rows()[0].Text, u"   1.  USB Stick");
  // Another user takes the console.
  Users->SetUser(sim::SimUserKind::OtherAccess, OperatorAccess);
  Press("down");
  std::vector<std::string> Before = Page();
  Press("+ - ! del default");
  EXPECT_EQ(Page(), Before);
  Press("down enter");
  EXPECT_EQ(Browser->QuestionValue(0x802), 3u);
  EXPECT_EQ(Browser->Rows().size(), 7u);
  Press("enter");
  EXPECT_EQ(Browser->QuestionValue(0x802), 0u);
  Press("restore");
  EXPECT_EQ(Browser->Rows()[0].Text, u"   1.► Hard Drive");
  EXPECT_EQ(Browser->Rows()[1].Text, u"   2.  USB Stick");
}

TEST_F(SetupPageTest, AdministratorsAreRecognisedByTheirAccessPolicy) {
  struct Case {
    const char *Name;
    bool Manager;
    sim::SimUserKind Kind;
  };
  const Case Cases[] = {
      {"no user manager", false, sim::SimUserKind::Administrator},
      {"no current user", true, sim::SimUserKind::NoCurrentUser},
      {"no access policy record", true, sim::SimUserKind::NoAccessPolicy},
      {"administrator", true, sim::SimUserKind::Administrator},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    FreshPlatform();
    if (C.Manager) {
      InstallUser(C.Kind);
    }
    OpenPage();
    Press("down +");
    EXPECT_EQ(Browser->Rows()[0].Text, u"   1.  USB Stick");
  }
}

// The devices of an option without a description show as rows of their own. They do not move,
// nor does a row move past them: the option has no row, and the order of its devices is its own.
// F9 moves them as one, ranked as the option, and F10 puts the option where they stand; the page,
// BootOrder and the menu then agree.
TEST_F(SetupPageTest, TheRowsOfANamelessOptionMoveOnlyWithItAndAreSavedWhereTheyStand) {
  sim::LoadOption Nameless = BootGroup(0x0005, u"", {BootDevice(0x0051, u"Disk One"), BootDevice(0x0052, u"Disk Two")});
  Nameless.Description.reset();
  Manager->BootOptions = {BootDevice(0x0001, u"DVD"), Nameless, BootDevice(0x0002, u"USB Stick")};
  Fw->SetUint16Variable(u"BootOrder", {1, 5, 2});
  Fw->SetUint16Variable(u"BootOrderDefault", {2, 5, 1});
  OpenPage();
  const std::vector<std::string> Opened = Page();
  ASSERT_EQ(Opened, (std::vector<std::string>{Line(0x1000, "   1.  DVD", true), Line(0x1009, "   2.  Disk One"),
                                               Line(0x1012, "   3.  Disk Two"), Line(0x101B, "   4.  USB Stick")}));
  for (const char *Keys : {"-", "down +", "-", "down +", "-", "down +"}) {
    Press(Keys);
    EXPECT_EQ(Browser->LastNewQuestionId, Browser->CursorQuestion()) << Keys << ": the highlight stays";
  }
  Browser->MoveTo(0x1000);
  EXPECT_EQ(Page(), Opened);
  Press("default");
  EXPECT_EQ(Page(), (std::vector<std::string>{Line(0x1000, "   1.  USB Stick", true), Line(0x1009, "   2.  Disk One"),
                                               Line(0x1012, "   3.  Disk Two"), Line(0x101B, "   4.  DVD")}));
  const std::vector<std::string> Shown = Page();
  Press("f10");
  EXPECT_EQ(Fw->GetUint16Variable(u"BootOrder"), (std::vector<uint16_t>{2, 5, 1}));
  EXPECT_EQ(Page(), Shown);
  EXPECT_EQ(MenuRows(), (std::vector<std::string>{"  1.   USB Stick", "  2.   Disk One", "  3.   Disk Two", "  4.   DVD"}));
}

// A group with exactly one device that is active and not hidden is folded into one row named by
// both, whatever the device's category bits: the menu and the page agree. A group whose one
// device is inactive stays a group on both.
TEST_F(SetupPageTest, AGroupOfOneActiveDeviceIsFoldedWhateverItsCategory) {
  Manager->BootOptions = {BootGroup(0x0001, u"USB: ", {BootDevice(0x0011, u"Stick", LOAD_OPTION_ACTIVE | 0x0100)}),
                          BootGroup(0x0002, u"SD: ", {BootDevice(0x0021, u"Card", 0)})};
  Fw->SetUint16Variable(u"BootOrder", {1, 2});
  OpenPage();
  Press("down enter");
  EXPECT_EQ(Page(), (std::vector<std::string>{Line(0x1000, "   1.  USB:  Stick"), Line(0x1009, "   2.▼ SD: ", true),
                                               Line(0x100A, "         Card", false, true)}));
  EXPECT_EQ(MenuRows(), (std::vector<std::string>{"  1.   USB: Stick", "  2. ► SD:"}));
}

// A protocol installed with a NULL interface (InstallProtocolInterface allows it, and the
// platform's triggers are installed so) counts as missing.
TEST_F(SetupPageTest, ProtocolsWithANullInterfaceCountAsMissing) {
  // The boot manager's, before the real one: no page, and the trigger stays armed.
  Manager->Uninstall();
  Fw->InstallProtocol(BOOT_OPTION_MANAGER_PROTOCOL_GUID, nullptr);
  Manager->Install();
  StartResident();
  ASSERT_EQ(sim::InstallSetupTriggerProtocol(Fw->BootServices()), EFI_SUCCESS);
  EXPECT_FALSE(PageBuilt());
  EXPECT_TRUE(SetupTriggerArmed());

  // The user manager's, before another user's: no user manager, so an administrator.
  FreshPlatform();
  Fw->InstallProtocol(PLATFORM_USER_MANAGER_PROTOCOL_GUID, nullptr);
  InstallUser(sim::SimUserKind::OtherAccess, OperatorAccess);
  OpenPage();
  Press("down +");
  EXPECT_EQ(Browser->Rows()[0].Text, u"   1.  USB Stick");

  // The browser key record's: every Callback fails with EFI_NOT_FOUND and changes nothing.
  FreshPlatform();
  Fw->InstallProtocol(BROWSER_KEY_PROTOCOL_GUID, nullptr);
  OpenPage();
  const std::vector<std::string> Before = Page();
  for (const char *Key : {"+", "enter", "default"}) {
    EXPECT_EQ(Browser->Press(Key), EFI_NOT_FOUND) << Key;
  }
  EXPECT_EQ(Page(), Before);
}

TEST_F(SetupPageTest, SavingAnUnchangedPageChangesNothing) {
  OpenPage();
  std::vector<std::string> Before = Page();
  Fw->ClearCallLog();
  Press("enter enter f10");
  EXPECT_EQ(Browser->RouteConfigCalls, 1u);
  for (const std::string &Call : Fw->CallLog()) {
    EXPECT_EQ(Call.rfind("SetBootOrder", 0), std::string::npos) << Call;
    EXPECT_EQ(Call.rfind("UpdateBootOption", 0), std::string::npos) << Call;
  }
  EXPECT_EQ(Page(), Before);
  EXPECT_EQ(Fw->GetUint16Variable(u"BootOrder"), (std::vector<uint16_t>{1, 2, 4, 6}));
}

TEST_F(SetupPageTest, SavingStoresTheOrderTheEnabledStatesAndTheDeletions) {
  OpenPage();
  Press("down down + down ! up up del f10");
  // The platform now holds the new order without the deleted disks.
  EXPECT_EQ(Fw->GetUint16Variable(u"BootOrder"), (std::vector<uint16_t>{4, 2, 6}));
  ASSERT_EQ(Manager->BootOptions.size(), 3u);
  EXPECT_EQ(Manager->BootOptions[1].Attributes & LOAD_OPTION_ACTIVE, 0u);
  // The page is built again from what the platform holds: one row less.
  EXPECT_EQ(Page(), (std::vector<std::string>{
                        Line(0x1000, "   1.► Network", true),
                        Line(0x1009, "!  2.  USB Stick"),
                        Line(0x1012, "   3.  Optical SATA2: DVD"),
                    }));
  EXPECT_FALSE(Fw->Hii().String(PageHandle(), "en-US", 0x101B).has_value());
}

TEST_F(SetupPageTest, RefreshWritesTheCurrentLanguageOnly) {
  OpenPage();
  Fw->SetAsciiVariable(u"PlatformLang", "fr-FR");
  ASSERT_EQ(sim::InstallRefreshTriggerProtocol(Fw->BootServices()), EFI_SUCCESS);
  EXPECT_EQ(PageString("fr-FR", 0x1000), u"   1.► Hard Drive");
  EXPECT_EQ(PageString("fr-FR", 0x101B), u"   4.  Optical SATA2: DVD");
  EXPECT_EQ(PageString("ja-JP", 0x1000), u" <empty device>");
  // The English strings keep what the build wrote, even after an edit in French.
  Browser->Reread();
  EXPECT_EQ(Browser->Subtitle(), u"Ordre de priorité au démarrage");
  Press("down +");
  EXPECT_EQ(PageString("fr-FR", 0x1000), u"   1.  USB Stick");
  EXPECT_EQ(PageString("en-US", 0x1000), u"   1.► Hard Drive");
}

// The row strings the page writes, in call order, through the platform's HII String protocol.
struct WRITTEN_ROW {
  EFI_STRING_ID Id;
  std::string Language;
  bool operator==(const WRITTEN_ROW &Other) const { return Id == Other.Id && Language == Other.Language; }
};
std::vector<WRITTEN_ROW> gWrittenRows;
EFI_HII_SET_STRING gPlatformSetString;
EFI_STRING_ID gRefusedRow;  // a row whose SetString the platform refuses, once

EFI_STATUS EFIAPI RecordSetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                  const CHAR8 *Language, const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo) {
  gWrittenRows.push_back({StringId, (const char *)Language});
  if (StringId == gRefusedRow) {
    gRefusedRow = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  return gPlatformSetString(This, PackageList, StringId, Language, String, StringFontInfo);
}

std::vector<WRITTEN_ROW> Rows(std::initializer_list<EFI_STRING_ID> Ids, const std::string &Language = "en-US") {
  std::vector<WRITTEN_ROW> Out;
  for (EFI_STRING_ID Id : Ids) {
    Out.push_back({Id, Language});
  }
  return Out;
}

// An edit writes only the rows whose text it changed, while a refresh, and an edit in another
// language than the strings were written in, write every row; a row the platform refuses does not
// keep the rows after it from being written.
TEST_F(SetupPageTest, AnEditWritesOnlyTheRowsWhoseTextItChanged) {
  const std::vector<WRITTEN_ROW> EveryRow = Rows({0x1000, 0x1001, 0x1002, 0x1009, 0x1012, 0x1013, 0x1014, 0x1015, 0x101B});
  struct Case {
    const char *Name;
    const char *Keys;  // "refresh": the refresh trigger; "fr": PlatformLang fr-FR
    std::vector<WRITTEN_ROW> Written;
    EFI_STRING_ID Refused = 0;  // a row whose string the platform refuses, once
  } Cases[] = {
      {"shift-one on a device", "down !", Rows({0x1009})},
      {"enter on a group, twice", "enter enter", Rows({0x1000, 0x1000})},
      // Network takes the second place: its row, its devices' rows there, and the USB stick's.
      {"plus on a group", "down down +", Rows({0x1009, 0x100A, 0x100B, 0x100C, 0x1012})},
      {"plus on the first row", "+", {}},
      {"del on a device, twice", "down del del", Rows({0x1009, 0x1009})},
      {"refresh", "refresh", EveryRow},
      {"refresh with the second row refused", "refresh", EveryRow, 0x1001},
      {"an edit in another language", "fr !", Rows({0x1000, 0x1001, 0x1002, 0x1009, 0x1012, 0x1013, 0x1014, 0x1015, 0x101B}, "fr-FR")},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    FreshPlatform();
    OpenPage();
    EFI_HII_STRING_PROTOCOL *Strings = Fw->Hii().StringProtocol();
    gPlatformSetString = Strings->SetString;
    Strings->SetString = RecordSetString;
    gWrittenRows.clear();
    gRefusedRow = C.Refused;
    std::istringstream In(C.Keys);
    for (std::string Key; In >> Key;) {
      if (Key == "refresh") {
        ASSERT_EQ(sim::InstallRefreshTriggerProtocol(Fw->BootServices()), EFI_SUCCESS);
      } else if (Key == "fr") {
        Fw->SetAsciiVariable(u"PlatformLang", "fr-FR");
      } else {
        ASSERT_EQ(Browser->Press(Key), EFI_SUCCESS) << Key;
      }
    }
    EXPECT_EQ(gWrittenRows, C.Written);
    Strings->SetString = gPlatformSetString;
  }
}

// A row string the platform refused keeps its old text; the next edit writes every row again,
// the refused one with it.
TEST_F(SetupPageTest, ARowThePlatformRefusedIsWrittenAgainByTheNextEdit) {
  OpenPage();
  EFI_HII_STRING_PROTOCOL *Strings = Fw->Hii().StringProtocol();
  gPlatformSetString = Strings->SetString;
  Strings->SetString = RecordSetString;
  gWrittenRows.clear();
  gRefusedRow = 0x1009;
  Press("down !");
  EXPECT_EQ(PageString("en-US", 0x1009), u"   2.  USB Stick");
  Press("up enter");
  EXPECT_EQ(gWrittenRows, Rows({0x1009, 0x1000, 0x1001, 0x1002, 0x1009, 0x1012, 0x1013, 0x1014, 0x1015, 0x101B}));
  EXPECT_EQ(PageString("en-US", 0x1009), u"!  2.  USB Stick");
  Strings->SetString = gPlatformSetString;
}

// The build and the rebuild after a save register the current language's rows with their texts in
// place, so no row string is written one at a time; a platform language the page has no package
// for reads as English, and its rows are registered in the en-US package the same way.
TEST_F(SetupPageTest, TheRowsAreRegisteredWithTheirTextsInTheCurrentLanguage) {
  struct Case {
    const char *PlatformLang;
    const char *Language;  // the package that holds the texts
  } Cases[] = {{"en-US", "en-US"}, {"fr", "fr-FR"}, {"zz", "en-US"}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.PlatformLang);
    FreshPlatform();
    Fw->SetAsciiVariable(u"PlatformLang", C.PlatformLang);
    StartResident();
    EFI_HII_STRING_PROTOCOL *Strings = Fw->Hii().StringProtocol();
    gPlatformSetString = Strings->SetString;
    Strings->SetString = RecordSetString;
    gWrittenRows.clear();
    ASSERT_EQ(sim::InstallSetupTriggerProtocol(Fw->BootServices()), EFI_SUCCESS);
    EXPECT_EQ(gWrittenRows, std::vector<WRITTEN_ROW>{});
    EXPECT_EQ(PageString(C.Language, 0x1000), u"   1.► Hard Drive");
    EXPECT_EQ(PageString(C.Language, 0x1012), u"   3.► Network");
    EXPECT_EQ(PageString(C.Language, 0x1013), u"         PXE IPv4");
    EXPECT_EQ(PageString("ja-JP", 0x1000), u" <empty device>");
    Browser = std::make_unique<sim::SetupBrowser>(Fw->SystemTable());
    ASSERT_EQ(Browser->Open(), EFI_SUCCESS);
    gWrittenRows.clear();
    Press("down + f10");  // the move writes its rows; the save's rebuild writes none
    EXPECT_EQ(gWrittenRows, Rows({0x1000, 0x1009, 0x100A, 0x100B}, C.Language));
    EXPECT_EQ(Browser->RouteConfigCalls, 1u);
    EXPECT_EQ(PageString(C.Language, 0x1000), u"   1.  USB Stick");
    EXPECT_EQ(PageString(C.Language, 0x1009), u"   2.► Hard Drive");
    Strings->SetString = gPlatformSetString;
  }
}

// Every allocation of the page build fails in turn: the trigger stays armed, a later trigger
// builds the page, and the image then holds exactly what a build without failure leaves.
TEST_F(SetupPageTest, EveryAllocationFailureOfTheBuildLeavesTheTriggerArmed) {
  std::vector<UINTN> Reference;
  std::string Platform;
  unsigned Failed = 0;
  sim::SweepAllocationFailures(Fw, sim::AllocationSweep<EFI_STATUS>{
      .Platform =
          [&] {
            Restart(true);
            Platform = PlatformState();
          },
      .Operation = [&] { return sim::InstallSetupTriggerProtocol(Fw->BootServices()); },
      .Reference =
          [&](EFI_STATUS Status, const sim::SweepRun &) {
            ASSERT_EQ(Status, EFI_SUCCESS);
            ASSERT_TRUE(PageBuilt());
            ASSERT_FALSE(SetupTriggerArmed());
            Reference = LiveSizes();
          },
      .Check =
          [&](EFI_STATUS Status, const sim::SweepRun &) {
            ASSERT_EQ(Status, EFI_SUCCESS);
            if (!PageBuilt()) {
              ++Failed;
              EXPECT_TRUE(SetupTriggerArmed());
              EXPECT_EQ(Fw->CurrentTpl(), TPL_APPLICATION);
              ASSERT_EQ(sim::InstallSetupTriggerProtocol(Fw->BootServices()), EFI_SUCCESS);
              ASSERT_TRUE(PageBuilt());
              EXPECT_EQ(LiveSizes(), Reference);
            } else {
              // A failure the build goes on without (a language without placeholders, a driver
              // handle without its device path) holds at most what a good build holds.
              std::vector<UINTN> Live = LiveSizes();
              EXPECT_TRUE(std::includes(Reference.begin(), Reference.end(), Live.begin(), Live.end()));
            }
            EXPECT_FALSE(SetupTriggerArmed());
            EXPECT_EQ(PlatformState(), Platform);
            sim::SetupBrowser Shown(Fw->SystemTable());
            ASSERT_EQ(Shown.Open(), EFI_SUCCESS);
            ASSERT_EQ(Shown.Rows().size(), 2u);
            EXPECT_EQ(Shown.Rows()[1].QuestionId, 0x1009);
          },
      .ExpectNoLeaks = false,  // the resident image keeps its page; Check compares what it holds
  });
  EXPECT_GT(Failed, 0u);
}

// The refresh trigger arriving at any moment of the build waits for the build to finish: no
// string is written while the table and the page are half made, and the refresh then runs.
namespace refresh_during_build {
sim::Firmware *gFw;
uint64_t gCountdown;
uint64_t gCalls;
bool gInsideHook;
unsigned gWritesInsideHook;
EFI_ALLOCATE_POOL gAllocatePool;
EFI_HII_SET_STRING gSetString;

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  ++gCalls;
  if (gCountdown != 0 && --gCountdown == 0) {
    gInsideHook = true;
    gFw->SetAsciiVariable(u"PlatformLang", "fr-FR");
    (void)sim::InstallRefreshTriggerProtocol(gFw->BootServices());
    gInsideHook = false;
  }
  return gAllocatePool(Type, Size, Buffer);
}

EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE List, EFI_STRING_ID Id,
                            const CHAR8 *Language, const CHAR16 *String, const EFI_FONT_INFO *Font) {
  if (gInsideHook) {
    ++gWritesInsideHook;
  }
  return gSetString(This, List, Id, Language, String, Font);
}
}  // namespace refresh_during_build

TEST_F(SetupPageTest, RefreshArrivingDuringTheBuildRunsOnceTheBuildIsDone) {
  namespace r = refresh_during_build;
  uint64_t Needed = 0;
  for (uint64_t K = 0; K == 0 || K <= Needed; ++K) {
    SCOPED_TRACE("refresh at allocation " + std::to_string(K));
    Restart(true);
    r::gFw = Fw.get();
    r::gCalls = 0;
    r::gWritesInsideHook = 0;
    r::gAllocatePool = Fw->BootServices()->AllocatePool;
    Fw->BootServices()->AllocatePool = r::AllocatePool;
    r::gSetString = Fw->Hii().StringProtocol()->SetString;
    Fw->Hii().StringProtocol()->SetString = r::SetString;
    r::gCountdown = K;
    ASSERT_EQ(sim::InstallSetupTriggerProtocol(Fw->BootServices()), EFI_SUCCESS);
    Fw->BootServices()->AllocatePool = r::gAllocatePool;
    Fw->Hii().StringProtocol()->SetString = r::gSetString;
    ASSERT_TRUE(PageBuilt());
    if (K == 0) {
      Needed = r::gCalls;  // the driver's allocations of a build: a refresh goes in at each
      ASSERT_GT(Needed, 0u);
      continue;
    }
    EXPECT_EQ(r::gWritesInsideHook, 0u);
    EXPECT_EQ(PageString("fr-FR", 0x1000), u"   1.► Hard Drive");
    EXPECT_EQ(PageString("fr-FR", 0x1009), u"   2.  USB Stick");
  }
}

// The sweep over every page operation: the platform (a group of two disks, a USB stick, with
// BootOrderDefault, and for some rows a hidden option beside them and a hidden disk in the
// group), keys pressed before it, then one key, request or save through the browser with
// allocation 1, 2, ... failing until one run completes. Each run: no misuse of the firmware, the
// platform unchanged unless the operation went through, and the image holding what it held before
// the operation or what a good run leaves.
struct PageSweepCase {
  const char *Name;
  bool Hidden;         // hidden options on the platform
  const char *Before;  // keys pressed first, nothing failing
  const char *Key;     // a browser key, or "retrieve": RETRIEVE of the first row's child count
};

void PrintTo(const PageSweepCase &Case, std::ostream *Out) { *Out << Case.Name; }

class PageSweepTest : public SetupPageTest, public ::testing::WithParamInterface<PageSweepCase> {
protected:
  // What a run is judged by: the platform, the image's pool blocks and the page's rows (ids,
  // grey marks and texts; the cursor is the browser's), after a refresh has rewritten the texts
  // from the table.
  struct Snapshot {
    std::string Platform;
    std::vector<UINTN> Live;
    std::vector<std::string> Rows;
  };

  void Arrange() {
    FreshPlatform(true);
    if (GetParam().Hidden) {
      Manager->BootOptions[0].Children.push_back(BootDevice(0x0006, u"Service", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN));
      Manager->BootOptions.insert(Manager->BootOptions.begin() + 1, BootDevice(0x0007, u"Recovery", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN));
      Fw->SetUint16Variable(u"BootOrder", {0x0001, 0x0007, 0x0002});
    }
    Fw->SetUint16Variable(u"BootOrderDefault", {0x0002, 0x0001});
    OpenPage();
    Opened = Take();
    Press(GetParam().Before);
  }

  Snapshot Opened;  // the page as it opened, showing what the platform holds

  EFI_STATUS Operate() {
    const std::string Key = GetParam().Key;
    return Key == "retrieve" ? Browser->SendAction(EFI_BROWSER_ACTION_RETRIEVE, 0x800) : Browser->Press(Key);
  }

  Snapshot Take() {
    EXPECT_EQ(sim::InstallRefreshTriggerProtocol(Fw->BootServices()), EFI_SUCCESS);
    Browser->Reread();
    Snapshot Now{PlatformState(), LiveSizes(), {}};
    for (const sim::SetupBrowser::Row &Row : Browser->Rows()) {
      char Id[8];
      std::snprintf(Id, sizeof Id, "%04X", (unsigned)Row.QuestionId);
      Now.Rows.push_back(Id + std::string(Row.Grey ? " grey " : " ") + sim::ToUtf8(Row.Text));
    }
    return Now;
  }

  // Whether the platform heard of anything but enabled states: an order or a deletion.
  bool OrderOrDeletionReachedThePlatform() const {
    for (const std::string &Call : Fw->CallLog()) {
      if (Call.rfind("SetBootOrder", 0) == 0 || Call.find(" delete") != std::string::npos) {
        return true;
      }
    }
    return false;
  }
};

TEST_P(PageSweepTest, NoAllocationFailureLosesAnOptionOrLeavesABlockBehind) {
  const bool Save = std::string(GetParam().Key) == "f10";
  Arrange();
  const Snapshot Before = Take();
  uint64_t OperationStart = Fw->AllocationCount();
  ASSERT_EQ(Operate(), EFI_SUCCESS);
  const Snapshot After = Take();
  const std::vector<UINTN> AfterKept = LiveSizes(OperationStart);
  ASSERT_NE(After.Rows, std::vector<std::string>{});
  if (Save) {
    ASSERT_NE(After.Platform, Before.Platform) << "the save writes something";
  }

  sim::SweepAllocationFailures(Fw, sim::AllocationSweep<EFI_STATUS>{
      .Platform =
          [&] {
            Arrange();
            Fw->ClearCallLog();
            OperationStart = Fw->AllocationCount();
          },
      .Operation = [&] { return Operate(); },
      .Check =
          [&](EFI_STATUS Status, const sim::SweepRun &) {
            const bool Reached = OrderOrDeletionReachedThePlatform();
            const Snapshot Now = Take();
            if (!Save) {
              // An edit stays on the page, and is made whole or not at all.
              EXPECT_EQ(Status, EFI_SUCCESS);
              EXPECT_EQ(Now.Platform, Before.Platform);
              EXPECT_FALSE(Reached);
              EXPECT_TRUE(Now.Rows == Before.Rows || Now.Rows == After.Rows) << testing::PrintToString(Now.Rows);
              EXPECT_EQ(Now.Live, Before.Live);
              return;
            }
            if (Now.Platform != After.Platform) {
              // The save stopped before the order went over: the platform holds what it held
              // (enabled states written are written back), the browser hears of the failure, and
              // the page shows the platform again.
              EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
              EXPECT_FALSE(Reached);
              EXPECT_EQ(Now.Platform, Before.Platform);
              EXPECT_EQ(Now.Rows, Opened.Rows);
              EXPECT_EQ(Now.Live, Opened.Live);
              return;
            }
            EXPECT_EQ(Status, EFI_SUCCESS);
            // The platform took the save. When the table or the page could not be read back, the
            // image keeps less of what the save made than a good save does; a later save changes
            // nothing (one from a table not read back whole says so and reads it again).
            if (Now.Rows == After.Rows) {
              EXPECT_EQ(Now.Live, After.Live);
            } else {
              const std::vector<UINTN> Kept = LiveSizes(OperationStart);
              EXPECT_TRUE(std::includes(AfterKept.begin(), AfterKept.end(), Kept.begin(), Kept.end())) << testing::PrintToString(Kept);
            }
            const EFI_STATUS Again = Browser->Press("f10");
            EXPECT_TRUE(Again == EFI_SUCCESS || Again == EFI_NOT_READY) << Again;
            EXPECT_EQ(PlatformState(), After.Platform) << "a save after a failed rebuild";
          },
      .ExpectNoLeaks = false,  // the resident image holds its page; Check compares what it holds
      .UntilARunCompletes = true,
  });
}

const PageSweepCase PageSweepCases[] = {
    {"Plus", false, "down", "+"},
    {"Minus", false, "", "-"},
    {"ShiftOne", false, "down", "!"},
    {"Del", false, "enter", "del"},
    {"Enter", false, "", "enter"},
    {"RestoreTheLoadedOrder", false, "down +", "restore"},
    {"RestoreTheDefaultOrder", false, "", "default"},
    {"RetrieveTheChildCount", false, "enter", "retrieve"},
    {"SaveAMove", false, "down +", "f10"},
    {"SaveAMoveAndADeletion", false, "down + down del", "f10"},
    {"SaveEnabledStatesOnly", false, "! down !", "f10"},
    {"SaveWithHiddenOptions", true, "down + ! down del", "f10"},
};

INSTANTIATE_TEST_SUITE_P(Operations, PageSweepTest, ::testing::ValuesIn(PageSweepCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The platform's calls during a save (its stores of an enabled state, of the order, its
// deletions), each refused by the variable store in turn with each status a store gives, and a
// store that refuses every write: the platform then holds what it held (a refused deletion has
// the loaded order handed back), BootOrder is never left empty, the browser hears of the
// failure and the page shows the platform again.
class StoreSweepTest : public PageSweepTest {};

TEST_P(StoreSweepTest, EveryRefusedWriteOfASaveLeavesThePlatformAsItWas) {
  Arrange();
  const uint64_t Start = Fw->VariableWrites();
  ASSERT_EQ(Operate(), EFI_SUCCESS);
  const uint64_t Writes = Fw->VariableWrites() - Start;
  ASSERT_NE(Take().Platform, Opened.Platform) << "the save changes the platform";
  ASSERT_GT(Writes, 0u);
  for (const EFI_STATUS Refusal : {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR, EFI_WRITE_PROTECTED}) {
    for (uint64_t N = 1; N <= Writes + 1; ++N) {
      const bool Every = N == Writes + 1;
      SCOPED_TRACE((Every ? std::string("every write") : "write " + std::to_string(N)) + " refused with " + std::to_string(Refusal));
      Arrange();
      Fw->ClearCallLog();
      Fw->FailVariableWrite(Every ? 1 : N, Refusal, Every);
      const EFI_STATUS Status = Operate();
      Fw->FailVariableWrite(0);
      const Snapshot Now = Take();
      EXPECT_FALSE(Fw->GetUint16Variable(u"BootOrder").value_or(std::vector<uint16_t>{}).empty());
      EXPECT_EQ(Status, Refusal);
      EXPECT_EQ(Now.Platform, Opened.Platform);
      EXPECT_EQ(Now.Rows, Opened.Rows);
    }
  }
}

std::vector<PageSweepCase> SaveSweepCases() {
  std::vector<PageSweepCase> Saves;
  for (const PageSweepCase &Case : PageSweepCases) {
    if (std::string(Case.Key) == "f10") {
      Saves.push_back(Case);
    }
  }
  return Saves;
}

INSTANTIATE_TEST_SUITE_P(Saves, StoreSweepTest, ::testing::ValuesIn(SaveSweepCases()),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
