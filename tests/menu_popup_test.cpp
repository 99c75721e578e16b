// The pop-up menu as a person sees it: the image started once (resident) and again (menu run)
// in the simulated firmware, keys pushed, the console grid read.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "sim/BootManager.h"
#include "sim/HiiDatabase.h"
#include "tests/support/AllocationSweep.h"
#include "tests/support/BootPlatform.h"

namespace {

using sim::Application;
using sim::BootDevice;
using sim::BootGroup;
using sim::LoadOption;

// The frame's top edge lies on row 6 and its bottom edge on row 17, which leaves rows 7 to 16, ten
// in all, for a panel.
constexpr UINTN FirstRow = 7;   // screen row of the panels' first row
// A boot row has a blank in column 11, the number in 12 to 14, a blank, the marker in 16 and a
// blank. Devices of an open group start two columns later, at 20, and App Menu rows at 16.
constexpr UINTN NameColumn = 18; // first name column of a top-level boot row
// The low half of an attribute is the text colour and the high half the background: 0x0F is white
// on black and 0x79 light blue on light grey.
constexpr uint8_t Highlight = 0x0F;
constexpr uint8_t Plain = 0x79;

// Appends the end node (type 7F, subtype FF, length 4), so a caller gives just the node before it.
std::vector<uint8_t> Path(std::initializer_list<uint8_t> Node) {
  std::vector<uint8_t> Bytes(Node);
  Bytes.insert(Bytes.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Bytes;
}

// Changes a copy and returns it, so it can wrap an option inside an initializer list. Data left
// out stays empty, which the call log shows as "-".
LoadOption WithPath(LoadOption Option, std::vector<uint8_t> DevicePath, std::vector<uint8_t> Data = {}) {
  Option.DevicePath = std::move(DevicePath);
  Option.OptionalData = std::move(Data);
  return Option;
}

// Numbered leaves "Disk 1" ... "Disk N" (option numbers 0x100 + n).
std::vector<LoadOption> Disks(int Count) {
  std::vector<LoadOption> Options;
  for (int N = 1; N <= Count; ++N) {
    // The sum is an int and has to be narrowed to the 16-bit option number; disk 16, for example,
    // gets 0x110.
    Options.push_back(BootDevice((uint16_t)(0x100 + N), u"Disk " + sim::FromUtf8(std::to_string(N))));
  }
  return Options;
}

// Counterpart for the App Menu: "Tool n" with option number 0x1000 + n, apart from the numbers
// that Disks gives out.
std::vector<LoadOption> Apps(int Count) {
  std::vector<LoadOption> Options;
  for (int N = 1; N <= Count; ++N) {
    Options.push_back(Application((uint16_t)(0x1000 + N), u"Tool " + sim::FromUtf8(std::to_string(N))));
  }
  return Options;
}

// Drives the image through two starts on one simulated firmware and reads the result from the
// console grid. A test sets the options in Manager, calls OpenMenu with its keys and then checks
// cells, the call log or leaks. If the keys do not end the menu, the run stops at its next wait
// for a key and the last screen stays readable. Tests with several cases call ResetFirmware
// between runs, since OpenMenu expects an image that is not yet resident.
class PopupMenuTest : public sim::BootImageTest {
protected:
  void SetUp() override {
    // The base class has to go first, because it provides the Manager that is filled here.
    sim::BootImageTest::SetUp();
    // The standard platform of these tests.
    Manager->BootOptions = {
        BootGroup(0x0001, u"Hard Drive", {BootDevice(0x0101, u"SATA0 Disk"), BootDevice(0x0102, u"SATA1 Disk")}),
        WithPath(BootGroup(0x0002, u"USB: ", {BootDevice(0x0201, u"Stick")}), Path({0x03, 0x05, 0x06, 0x00, 0x02, 0x00}),
                 {0xAB, 0xCD}),
        BootDevice(0x0003, u"Floppy", 0),
        BootDevice(0x0004, u"Network Boot"),
        BootDevice(0x0005, u"boot from file"),
    };
    // The last entry is a boot device and no application, so the App Menu has to leave it out and
    // shows two rows.
    Manager->Applications = {Application(0x1001, u"Shell"), Application(0x1002, u"Setup"), BootDevice(0x0004, u"Network Boot")};
  }

  // Starts the image resident, then again with Keys queued: the menu run.
  sim::StartResult OpenMenu(std::initializer_list<sim::KeyInput> Keys = {}) {
    sim::StartResult Resident = Fw->StartImage();
    EXPECT_TRUE(Resident.Returned());
    EXPECT_EQ(Resident.Status, EFI_SUCCESS);
    // Taken between the two starts: what the resident image keeps lies before the mark, and the
    // leak checks cover the menu run alone.
    MenuStart = Fw->AllocationCount();
    // Keys pushed before OpenMenu is called also reach the menu, in front of these, because the
    // resident start reads none. Several tests rely on that.
    Fw->PushKeys(Keys);
    return Fw->StartImage();
  }

  std::u16string Row16(UINTN Row) const { return Fw->Console().RowText16(Row); }
  std::string Row(UINTN Row) const { return Fw->Console().RowText(Row); }
  std::string Text(UINTN Column, UINTN Row, UINTN Count) const { return Fw->Console().Text(Column, Row, Count); }
  uint8_t Attr(UINTN Column, UINTN Row) const { return Fw->Console().At(Column, Row).Attr; }
  // The name shown in a panel row (trailing blanks cut).
  std::string NameAt(UINTN Row, UINTN Column = NameColumn) const {
    // The name area ends at column 67 in both panels, so its width follows from its start: 50
    // columns from 18, 52 from 16.
    std::string Name = Text(Column, Row, 68 - Column);
    // For a blank row the search gives npos, and adding 1 wraps it to 0, so the name comes out
    // empty.
    return Name.substr(0, Name.find_last_not_of(' ') + 1);
  }
  // The screen row whose name is highlighted, or -1.
  int HighlightedRow(UINTN Column = NameColumn) const {
    int Found = -1;
    for (UINTN R = FirstRow; R < FirstRow + 10; ++R) {
      if (Attr(Column, R) == Highlight) {
        EXPECT_EQ(Found, -1) << "two rows highlighted\n" << Fw->Console().Dump();
        Found = (int)R;
      }
    }
    return Found;
  }
  // Judges characters alone; a cleared screen counts as blank whatever its colours are.
  bool ScreenIsBlank() const {
    for (UINTN R = 0; R < Fw->Console().Rows(); ++R) {
      if (Row(R).find_first_not_of(' ') != std::string::npos) {
        return false;
      }
    }
    return true;
  }

  // Allocation count just before the menu run, for ExpectNoLeaks.
  uint64_t MenuStart = 0;
};

TEST_F(PopupMenuTest, EnglishMenuOn80x25ShowsFrameTitlesHelpAndNumberedRows) {
  ASSERT_TRUE(OpenMenu().StoppedWaitingForKey);
  // The titles sit in the edge itself: corner and one edge character in columns 10 and 11, the
  // boot title in 12 to 22, the app title in 23 to 32, and the edge again from 33 to 68.
  const std::string Top = "╔═ Boot Menu  App Menu " + [] {
    std::string Edge;
    for (int I = 33; I <= 68; ++I) Edge += "═";
    return Edge;
  }() + "╗";
  EXPECT_EQ(Text(10, 6, 60), Top);
  // The title of the panel in use has the highlight colours and the other one the frame's.
  for (UINTN C = 12; C <= 22; ++C) EXPECT_EQ(Attr(C, 6), 0x0F) << C;
  for (UINTN C = 23; C <= 32; ++C) EXPECT_EQ(Attr(C, 6), 0x79) << C;
  EXPECT_EQ(Attr(10, 6), 0x79);
  EXPECT_EQ(Text(10, 17, 1), "╚");
  EXPECT_EQ(Text(69, 17, 1), "╝");
  // The scroll arrows are part of the frame: they show here although four rows need no scrolling.
  EXPECT_EQ(Text(69, 7, 1), "▲");
  EXPECT_EQ(Text(69, 16, 1), "▼");
  EXPECT_EQ(Text(10, 8, 1), "║");
  EXPECT_EQ(Text(69, 8, 1), "║");

  // Help band: rows 23 and 24, columns 1 to 78, the two lines centred.
  EXPECT_EQ(Text(10, 23, 57), "[↑↓]-Move [←→]-Collapse/Expand [Enter]-Select [ESC]-Exit ");
  EXPECT_EQ(Text(30, 24, 17), "[Tab]-Switch Menu");
  EXPECT_EQ(Text(1, 24, 1), "█");
  // The band is filled with solid blocks in grey on grey, while its text is black on grey; columns
  // 0 and 79 stay outside the band.
  EXPECT_EQ(Attr(1, 24), 0x77);
  EXPECT_EQ(Attr(78, 23), 0x77);
  EXPECT_EQ(Attr(30, 24), 0x70);
  EXPECT_EQ(Text(0, 24, 1), " ");
  EXPECT_EQ(Text(79, 24, 1), " ");
  EXPECT_EQ(Row(22).find_first_not_of(' '), std::string::npos);

  // Rows: numbers, group markers, the folded group, no disabled option; the first highlighted.
  EXPECT_EQ(Text(11, 7, 58), "  1. ► Hard Drive                                         ");
  // The group "USB: " has one device, so both names are joined in one row without a marker. The
  // disabled floppy takes no number, which makes Network Boot the third row.
  EXPECT_EQ(Text(11, 8, 58), "  2.   USB: Stick                                         ");
  EXPECT_EQ(Text(11, 9, 58), "  3.   Network Boot                                       ");
  EXPECT_EQ(Text(11, 10, 58), "  4.   boot from file                                     ");
  EXPECT_EQ(Text(11, 11, 58), std::string(58, ' '));
  EXPECT_EQ(HighlightedRow(), 7);
  // The highlight covers the whole name area up to column 67, not just the letters; number and
  // marker keep their plain colours.
  for (UINTN C = NameColumn; C <= 67; ++C) EXPECT_EQ(Attr(C, 7), Highlight) << C;
  EXPECT_EQ(Attr(12, 7), Plain);  // number
  EXPECT_EQ(Attr(16, 7), Plain);  // marker
  EXPECT_EQ(Attr(11, 7), 0x77);
  EXPECT_EQ(Attr(68, 7), 0x77);
  EXPECT_EQ(Attr(NameColumn, 8), Plain);
}

// Attributes of a row's cells from column 11 to 68, two hex digits per cell.
std::string RowAttributes(const sim::Screen &Screen, UINTN Row) {
  // Gives 58 cells as 116 digits, so that a whole row can be compared, and a mismatch read, as one
  // string.
  static const char Digits[] = "0123456789abcdef";
  std::string Line;
  for (UINTN C = 11; C <= 68; ++C) {
    uint8_t A = Screen.At(C, Row).Attr;
    Line += Digits[A >> 4];
    Line += Digits[A & 15];
  }
  return Line;
}

std::string Repeat(const std::string &Piece, int Count) {
  std::string Out;
  for (int I = 0; I < Count; ++I) Out += Piece;
  return Out;
}

TEST_F(PopupMenuTest, EveryCellOfARowHasItsAttribute) {
  // The literals are split by field and joined by the compiler. A top-level row adds up to 1 + 3 +
  // 1 + 1 + 1 + 50 + 1 = 58 cells.
  ASSERT_TRUE(OpenMenu({sim::Key::Right}).StoppedWaitingForKey);
  // Leading blank, number field, blank, (indent,) marker, blank, name area, trailing blank.
  EXPECT_EQ(RowAttributes(Fw->Console(), 7), "77" "797979" "77" "79" "77" + Repeat("0f", 50) + "77");
  // A device of an open group has no number, so its number field keeps the filler colour; two
  // cells of indent shorten the name area to 48.
  EXPECT_EQ(RowAttributes(Fw->Console(), 8), "77" "777777" "77" "7777" "79" "77" + Repeat("79", 48) + "77");
  EXPECT_EQ(RowAttributes(Fw->Console(), 10), "77" "797979" "77" "79" "77" + Repeat("79", 50) + "77");
  EXPECT_EQ(RowAttributes(Fw->Console(), 14), Repeat("77", 58)) << "an empty row";

  ResetFirmware();
  ASSERT_TRUE(OpenMenu({sim::Key::Tab}).StoppedWaitingForKey);
  // Leading blank, number text, blank, name area, trailing blank.
  EXPECT_EQ(RowAttributes(Fw->Console(), 7), "77" "797979" "77" + Repeat("0f", 52) + "77");
  EXPECT_EQ(RowAttributes(Fw->Console(), 8), "77" "797979" "77" + Repeat("79", 52) + "77");
  EXPECT_EQ(RowAttributes(Fw->Console(), 9), Repeat("77", 58));
}

// The panel shows ten of 25 items and scrolls just when the highlight would leave it. Nine times
// Down reaches row 16 with Disk 10, and the tenth moves the top to Disk 2. From the end, nine
// times Up climbs to Disk 16 on row 7, and the tenth makes Disk 15 the top. Down at the last item
// does not wrap.
TEST_F(PopupMenuTest, DownUpHomeEndScrollThroughTwentyFiveItems) {
  Manager->BootOptions = Disks(25);
  struct Case {
    const char *Keys;
    const char *TopName;
    int Highlighted;
  };
  const Case Cases[] = {
      {"", "Disk 1", 7},
      {"down down down down down down down down down", "Disk 1", 16},
      {"down down down down down down down down down down", "Disk 2", 16},  // scrolls by one
      {"up", "Disk 1", 7},                                                    // nothing above the first
      {"end", "Disk 16", 16},
      {"end down", "Disk 16", 16},
      {"end home", "Disk 1", 7},
      {"end up up up up up up up up up up", "Disk 15", 7},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Keys);
    ResetFirmware();
    Fw->PushKeys(std::string_view(C.Keys));
    ASSERT_TRUE(OpenMenu().StoppedWaitingForKey);
    EXPECT_EQ(NameAt(7), C.TopName);
    EXPECT_EQ(HighlightedRow(), C.Highlighted) << Fw->Console().Dump();
  }
  ResetFirmware();
  ASSERT_TRUE(OpenMenu({sim::Key::End}).StoppedWaitingForKey);
  // A two-digit number fills the field where a single digit has a blank before it, so the names
  // stay aligned.
  EXPECT_EQ(Text(11, 16, 14), " 25.   Disk 25");
}

TEST_F(PopupMenuTest, RightOpensAndLeftClosesAGroup) {
  // Its one device has attributes 0 and is not active. The group comes last, after the four rows
  // of the standard platform.
  Manager->BootOptions.push_back(BootGroup(0x0009, u"Empty Bay", {BootDevice(0x0901, u"Off", 0)}));
  ASSERT_TRUE(OpenMenu({sim::Key::Right}).StoppedWaitingForKey);
  EXPECT_EQ(Text(11, 7, 30), "  1. ▼ Hard Drive             ");
  EXPECT_EQ(Text(11, 8, 30), "         SATA0 Disk           ");  // no number, marker 2 columns in
  EXPECT_EQ(Text(11, 9, 30), "         SATA1 Disk           ");
  // The two opened devices take rows 8 and 9 and push the next option from row 8 to row 10.
  EXPECT_EQ(NameAt(10), "USB: Stick");
  EXPECT_EQ(HighlightedRow(), 7);

  ResetFirmware();
  // Left acts on the highlighted row alone: here that is SATA0 Disk and not its group, so nothing
  // closes and the highlight stays.
  ASSERT_TRUE(OpenMenu({sim::Key::Right, sim::Key::Down, sim::Key::Left}).StoppedWaitingForKey);
  EXPECT_EQ(NameAt(8, NameColumn + 2), "SATA0 Disk") << "Left on a device keeps its group open";
  EXPECT_EQ(HighlightedRow(NameColumn + 2), 8);

  ResetFirmware();
  ASSERT_TRUE(OpenMenu({sim::Key::Right, sim::Key::Left}).StoppedWaitingForKey);
  EXPECT_EQ(Text(11, 7, 30), "  1. ► Hard Drive             ");
  EXPECT_EQ(NameAt(8), "USB: Stick");

  // A group whose only device is disabled opens to no rows.
  ResetFirmware();
  // The disabled device still makes this a group with a marker that can be opened, unlike a group
  // whose one device is hidden, which shows as a plain row.
  ASSERT_TRUE(OpenMenu({sim::Key::End, sim::Key::Right}).StoppedWaitingForKey);
  EXPECT_EQ(Text(11, 11, 30), "  5. ▼ Empty Bay              ");
  EXPECT_EQ(Text(11, 12, 58), std::string(58, ' '));
}

// The group on row 7, eight of its twelve devices on rows 8 to 15 and the next option on row 16
// fill the panel exactly; the other four devices get no row.
TEST_F(PopupMenuTest, AnOpenGroupShowsAtMostEightDevices) {
  std::vector<LoadOption> Devices = Disks(12);
  Manager->BootOptions = {BootGroup(0x0001, u"Array", Devices), BootDevice(0x0002, u"After")};
  ASSERT_TRUE(OpenMenu({sim::Key::Right}).StoppedWaitingForKey);
  EXPECT_EQ(NameAt(8, NameColumn + 2), "Disk 1");
  EXPECT_EQ(NameAt(15, NameColumn + 2), "Disk 8");
  EXPECT_EQ(NameAt(16), "After");
}

TEST_F(PopupMenuTest, LettersJumpWithCaseFoldingAndWrapAroundInBothPanels) {
  // The highlight starts on Alpha, on row 7. The search begins after the highlighted item: b finds
  // beta on row 8, then Bravo on row 9, then wraps to beta again.
  const std::vector<std::pair<uint16_t, std::u16string>> Names = {
      {1, u"Alpha"}, {2, u"beta"}, {3, u"Bravo"}, {4, u"Charlie"}, {5, u"5 Five"}};
  Manager->BootOptions.clear();
  Manager->Applications.clear();
  for (const auto &[Number, Name] : Names) {
    // Both panels get the same names in the same order, so one table of expected rows serves both.
    Manager->BootOptions.push_back(BootDevice(Number, Name));
    Manager->Applications.push_back(Application((uint16_t)(0x1000 + Number), Name));
  }
  struct Case {
    const char *Name;
    std::vector<sim::KeyInput> Keys;
    int Highlighted;
  };
  const Case Cases[] = {
      {"b finds the lower-case name", {'b'}, 8},
      {"B finds it too", {'B'}, 8},
      {"b again goes to the next B", {'b', 'b'}, 9},
      {"a third b wraps around", {'b', 'b', 'b'}, 8},
      {"a letter only the highlighted item has changes nothing", {'a'}, 7},
      {"c then a wraps to the item before", {'c', 'a'}, 7},
      {"a letter no name starts with changes nothing", {'z'}, 7},
      {"digits are not letters", {'5'}, 7},
  };
  struct Panel {
    const char *Name;
    bool Tab;
    UINTN NameColumn;
  };
  for (const Panel &P : {Panel{"Boot Menu", false, NameColumn}, Panel{"App Menu", true, 16}}) {
    for (const Case &C : Cases) {
      SCOPED_TRACE(std::string(P.Name) + ": " + C.Name);
      ResetFirmware();
      // Tab has to come before the letters, because a letter searches the panel that is shown at
      // that moment.
      if (P.Tab) Fw->PushKey(sim::Key::Tab);
      for (const auto &Key : C.Keys) Fw->PushKey(Key.Value);
      ASSERT_TRUE(OpenMenu().StoppedWaitingForKey);
      EXPECT_EQ(HighlightedRow(P.NameColumn), C.Highlighted);
    }
  }
}

// The first run moves down in the Boot Menu before Tab, and the App Menu still starts on its own
// first row. The second run returns to the Boot Menu and finds the earlier move forgotten.
TEST_F(PopupMenuTest, TabSwitchesPanelsBothWays) {
  ASSERT_TRUE(OpenMenu({sim::Key::Down, sim::Key::Tab}).StoppedWaitingForKey);
  for (UINTN C = 12; C <= 22; ++C) EXPECT_EQ(Attr(C, 6), 0x79) << C;
  for (UINTN C = 23; C <= 32; ++C) EXPECT_EQ(Attr(C, 6), 0x0F) << C;
  // Here the number comes first in its field and the dot keeps its column, so one digit reads "1
  // ." and not " 1." as in the Boot Menu.
  EXPECT_EQ(Text(11, 7, 58), " 1 . Shell                                                ");
  EXPECT_EQ(Text(11, 8, 58), " 2 . Setup                                                ");
  EXPECT_EQ(Text(11, 9, 58), std::string(58, ' ')) << "boot options are not applications";
  EXPECT_EQ(HighlightedRow(16), 7);

  ResetFirmware();
  ASSERT_TRUE(OpenMenu({sim::Key::Down, sim::Key::Tab, sim::Key::Down, sim::Key::Tab}).StoppedWaitingForKey);
  for (UINTN C = 12; C <= 22; ++C) EXPECT_EQ(Attr(C, 6), 0x0F) << C;
  EXPECT_EQ(NameAt(7), "Hard Drive");
  EXPECT_EQ(HighlightedRow(), 7) << "each switch starts at the first row";
}

TEST_F(PopupMenuTest, AppMenuWithoutApplicationsShowsNoHighlightAndIgnoresEnter) {
  // The list is not empty, so the menu opens, but its one entry is no application and the App Menu
  // has no rows.
  Manager->Applications = {BootDevice(0x0004, u"Network Boot")};
  ASSERT_TRUE(OpenMenu({sim::Key::Tab, sim::Key::Down, sim::Key::End, sim::Key::Char(u'n'), sim::Key::Right,
                        sim::Key::Enter}).StoppedWaitingForKey);
  for (UINTN R = FirstRow; R < FirstRow + 10; ++R) EXPECT_EQ(Text(11, R, 58), std::string(58, ' '));
  // The log may hold queries but must not end in a boot call; the test for an empty log comes
  // first because back() needs an element.
  EXPECT_TRUE(Fw->CallLog().empty() || Fw->CallLog().back() == "QueryState");
}

// Three ways to boot. A group with several devices goes by its number. A folded group goes by its
// own number, path and optional data, 0x0002 and not the stick's 0x0201. A device in an open group
// goes by its path, here a bare end node without data.
TEST_F(PopupMenuTest, EnterBootsGroupsByNumberAndFoldedGroupsByPath) {
  ASSERT_TRUE(OpenMenu({sim::Key::Enter}).StoppedWaitingForKey);
  EXPECT_EQ(Fw->CallLog().back(), "BootOption 0x0001");

  ResetFirmware();
  ASSERT_TRUE(OpenMenu({sim::Key::Down, sim::Key::Enter}).StoppedWaitingForKey);
  EXPECT_EQ(Fw->CallLog().back(), "BootDevicePath 0x0002 030506000200" "7fff0400 abcd");

  ResetFirmware();
  ASSERT_TRUE(OpenMenu({sim::Key::Right, sim::Key::Down, sim::Key::Down, sim::Key::Enter}).StoppedWaitingForKey);
  EXPECT_EQ(Fw->CallLog().back(), "BootDevicePath 0x0102 7fff0400 -");
}

// A group whose one device is hidden is no folded group: a plain row under the group's name,
// booted as the group (by its path, as a row without devices is).
TEST_F(PopupMenuTest, AGroupWhoseOnlyDeviceIsHiddenIsAPlainRowOfItsOwn) {
  Manager->BootOptions = {WithPath(BootGroup(0x0007, u"Vault", {BootDevice(0x0701, u"Secret", LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN)}),
                                   Path({0x03, 0x05, 0x06, 0x00, 0x07, 0x00})),
                          BootDevice(0x0004, u"Network Boot")};
  // Right has nothing to open here, and Enter still boots the row.
  ASSERT_TRUE(OpenMenu({sim::Key::Right, sim::Key::Enter}).StoppedWaitingForKey);
  EXPECT_EQ(Fw->CallLog().back(), "BootDevicePath 0x0007 030506000700" "7fff0400 -");
  EXPECT_EQ(Text(11, 7, 58), "  1.   Vault" + std::string(46, ' '));
  EXPECT_EQ(Text(11, 8, 58), "  2.   Network Boot" + std::string(39, ' '));
}

// Names are the platform's data: control characters in them show as blanks, so a row keeps its
// width and no name moves the cursor over the frame.
TEST_F(PopupMenuTest, ControlCharactersInNamesShowAsBlanks) {
  // Covers the ranges below 0x20 and from 0x7F to 0x9F. Each character becomes one blank, so
  // "\r\n" leaves two; the folded group shows that both parts of a joined name are treated.
  Manager->BootOptions = {BootDevice(0x0001, u"Line\r\nBreak"), BootGroup(0x0002, u"Tab\tGroup", {BootDevice(0x0201, u"Esc\x1b[2J")}),
                          BootDevice(0x0003, u"Back\b\b\bspace\x7f\x85\x9f!")};
  Manager->Applications = {Application(0x1001, u"Bell\a\vTool\f")};
  ASSERT_TRUE(OpenMenu().StoppedWaitingForKey);
  EXPECT_EQ(NameAt(7), "Line  Break");
  EXPECT_EQ(NameAt(8), "Tab GroupEsc [2J");
  EXPECT_EQ(NameAt(9), "Back   space   !");
  // The left edge must be intact on each row. The right one holds corners, arrows or edges, so it
  // is enough that no cell there is blank.
  auto ExpectFrame = [this] {
    for (UINTN R = 6; R <= 17; ++R) {
      EXPECT_EQ(Text(10, R, 1), R == 6 ? "╔" : R == 17 ? "╚" : "║") << R;
      EXPECT_NE(Text(69, R, 1), " ") << R;
    }
  };
  ExpectFrame();
  // Row 10 follows the three options; text on it would mean that a line break in a name had moved
  // the cursor.
  EXPECT_EQ(Text(11, 10, 58), std::string(58, ' '));

  ResetFirmware();
  ASSERT_TRUE(OpenMenu({sim::Key::Tab}).StoppedWaitingForKey);
  EXPECT_EQ(Text(11, 7, 58), " 1 . Bell  Tool " + std::string(42, ' '));
  ExpectFrame();
}

TEST_F(PopupMenuTest, LaunchClearsTheScreenAndTheMenuComesBackOnTheSamePanel) {
  // A boot that fails returns to the image, and that is what brings the menu back.
  Manager->BootStatus = EFI_LOAD_ERROR;
  bool Checked = false;
  // Runs inside the boot call, the one moment when the screen handed to the booted option can be
  // seen. Checked proves that it ran at all.
  Manager->OnBoot = [&](uint16_t Number) {
    EXPECT_EQ(Number, 0x1002);
    EXPECT_TRUE(ScreenIsBlank());
    // The cells were cleared with attribute 0x00, while the console's current attribute is already
    // 0x0F for what the booted option prints.
    EXPECT_EQ(Attr(30, 10), 0x00);
    EXPECT_EQ(Fw->Console().Attribute(), 0x0F);
    Checked = true;
  };
  ASSERT_TRUE(OpenMenu({sim::Key::Tab, sim::Key::Down, sim::Key::Enter}).StoppedWaitingForKey);
  EXPECT_TRUE(Checked);
  EXPECT_EQ(Fw->CallLog().back(), "BootOption 0x1002");
  for (UINTN C = 23; C <= 32; ++C) EXPECT_EQ(Attr(C, 6), 0x0F) << C;
  // The panel is kept across the boot but the row is not: Setup was booted from row 8, and the
  // highlight is back on Shell.
  EXPECT_EQ(HighlightedRow(16), 7);
  EXPECT_EQ(NameAt(7, 16), "Shell");
}

// The keys open a group, switch panels and boot an application before Esc, so the leak check also
// covers what those steps allocate. The strings must be gone from the HII database too, since they
// were registered for this run.
TEST_F(PopupMenuTest, EscEndsTheRunAndLeavesNothingBehind) {
  sim::StartResult Result = OpenMenu({sim::Key::Right, sim::Key::Tab, sim::Key::Enter, sim::Key::Esc});
  ASSERT_TRUE(Result.Returned());
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_TRUE(Fw->Hii().FindByGuid(MENU_PACKAGE_LIST_GUID).empty());
  ExpectNoLeaks(MenuStart);
  EXPECT_TRUE(ScreenIsBlank());
}

// The app title starts where the boot title ends, measured in display columns: the French title
// has 19 characters and gives 12 + 19 = 31, the Japanese one has 8 wide characters and 2 blanks
// and gives 12 + 18 = 30.
TEST_F(PopupMenuTest, TitlesAndHelpFollowPlatformLang) {
  struct Case {
    const char *Language;
    std::string BootTitle, AppTitle;
    UINTN AppColumn;
    std::string HelpStart;
  };
  const Case Cases[] = {
      {"fr-FR", " Menu de démarrage ", " Menu des applications ", 31, "[↑↓]-Déplacer"},
      {"ja-JP", " ブート・メニュー ", " アプリケーション・メニュー ", 30, "[↑↓]- 移動"},
      {"ko-KR", " 부팅 메뉴 ", " 응용 프로그램 메뉴 ", 23, "[↑↓]-이동,"},
      {"en-US", " Boot Menu ", " App Menu ", 23, "[↑↓]-Move"},
      // Tags the packages do not hold name the built-in language of their primary subtag.
      {"en", " Boot Menu ", " App Menu ", 23, "[↑↓]-Move"},
      {"fr-CA", " Menu de démarrage ", " Menu des applications ", 31, "[↑↓]-Déplacer"},
      {"JA", " ブート・メニュー ", " アプリケーション・メニュー ", 30, "[↑↓]- 移動"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Language);
    ResetFirmware();
    Fw->SetAsciiVariable(u"PlatformLang", C.Language);
    ASSERT_TRUE(OpenMenu().StoppedWaitingForKey);
    EXPECT_EQ(Text(12, 6, C.AppColumn - 12), C.BootTitle);
    // The cut is made in bytes of UTF-8, the unit in which the expected title's size is counted,
    // and not in columns.
    EXPECT_EQ(Text(C.AppColumn, 6, 69 - C.AppColumn).substr(0, C.AppTitle.size()), C.AppTitle);
    EXPECT_EQ(Attr(C.AppColumn, 6), 0x79);
    // Both rows are joined, so the test does not depend on which of them the text begins on.
    std::string Help = Row(23) + Row(24);
    EXPECT_NE(Help.find(C.HelpStart), std::string::npos) << Help;
  }
}

// A language the driver has no texts for (German here) draws the English titles and help.
TEST_F(PopupMenuTest, AnUnknownLanguageDrawsTheEnglishTitlesAndHelp) {
  Fw->SetAsciiVariable(u"PlatformLang", "de-DE");
  ASSERT_TRUE(OpenMenu({sim::Key::Down}).StoppedWaitingForKey);
  EXPECT_NE(Row(6).find(" Boot Menu "), std::string::npos);
  EXPECT_NE(Row(6).find(" App Menu "), std::string::npos);
  EXPECT_NE((Row(23) + Row(24)).find("[Enter]-Select"), std::string::npos);
  EXPECT_EQ(HighlightedRow(), 8);
}

// Shows the difference from a normal end: the image exits with an error instead of returning. Had
// the menu opened, the queued Esc would have made it return with success.
TEST_F(PopupMenuTest, NoLoadOptionsShowsNothingAndEndsWithNotFound) {
  Manager->BootOptions.clear();
  Manager->Applications.clear();
  sim::StartResult Result = OpenMenu({sim::Key::Esc});
  EXPECT_TRUE(Result.Exited);
  EXPECT_EQ(Result.Status, EFI_NOT_FOUND);
  EXPECT_TRUE(ScreenIsBlank());
  ExpectNoLeaks(MenuStart);
  EXPECT_TRUE(Fw->Hii().FindByGuid(MENU_PACKAGE_LIST_GUID).empty());
}

// Each case breaks one step of the setup and expects the status of that step unchanged. Even with
// applications present, a missing boot option ends the run, and so does an empty option list with
// boot options present.
TEST_F(PopupMenuTest, AFailedStartEndsTheImageWithTheFailingStepsStatus) {
  struct Case {
    const char *Name;
    std::function<void(sim::SimBootManager &)> Break;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {"no boot manager", [](sim::SimBootManager &M) { M.Uninstall(); }, EFI_NOT_FOUND},
      {"the option tree cannot be had", [](sim::SimBootManager &M) { M.TreeStatus = EFI_DEVICE_ERROR; }, EFI_DEVICE_ERROR},
      {"no boot option at all", [](sim::SimBootManager &M) { M.BootOptions.clear(); }, EFI_NOT_FOUND},
      {"the option list cannot be had", [](sim::SimBootManager &M) { M.ListStatus = EFI_ACCESS_DENIED; }, EFI_ACCESS_DENIED},
      {"an empty option list", [](sim::SimBootManager &M) { M.Applications.clear(); }, EFI_NOT_FOUND},
  };
  // Copies, because two of the cases clear the lists; they are put back before each run.
  const std::vector<LoadOption> Boot = Manager->BootOptions, List = Manager->Applications;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ResetFirmware();
    Manager->BootOptions = Boot;
    Manager->Applications = List;
    ASSERT_TRUE(Fw->StartImage().Returned());
    // Comes after the resident start, which must succeed, so the failure falls into the menu run.
    C.Break(*Manager);
    MenuStart = Fw->AllocationCount();
    Fw->PushKeys({sim::Key::Esc});
    sim::StartResult Result = Fw->StartImage();
    EXPECT_TRUE(Result.Exited);
    EXPECT_EQ(Result.Status, C.Status);
    EXPECT_TRUE(ScreenIsBlank());
    // A blank screen could also have been drawn on and cleared again, so the output calls are
    // counted as well.
    EXPECT_EQ(Fw->Console().Calls.OutputString, 0u) << "nothing is drawn";
    ExpectNoLeaks(MenuStart);
    EXPECT_TRUE(Fw->Hii().FindByGuid(MENU_PACKAGE_LIST_GUID).empty());
  }
}

// The sweep over a menu run: the first draw then Esc, and a boot from it (Enter on a device, on
// a group, on an application, then Esc once the menu is back), with allocation 1, 2, ... failing
// until one run completes. A failure while setting up ends the image with nothing drawn and
// nothing booted; any later one leaves something undrawn, and the run boots what the keys chose.
// Either way the run leaves nothing behind and the platform's options stay as they were.
struct MenuSweepCase {
  const char *Name;
  std::vector<sim::KeyInput> Keys;  // Esc ends each
  const char *Boot;                 // the boot call, or NULL
};

// GoogleTest finds this overload through the parameter's namespace and prints the case by name in
// its messages.
void PrintTo(const MenuSweepCase &Case, std::ostream *Out) { *Out << Case.Name; }

// PopupMenuTest brings the platform and the screen helpers, the second base GetParam.
class MenuSweepTest : public PopupMenuTest, public ::testing::WithParamInterface<MenuSweepCase> {};

TEST_P(MenuSweepTest, EveryAllocationFailureEndsCleanlyAndBootsAtMostTheChosenRow) {
  std::string Platform;
  bool SawFatal = false;
  sim::SweepAllocationFailures(Fw, sim::AllocationSweep<sim::StartResult>{
      .Platform =
          [&] {
            // Each run gets a fresh platform with the image already resident, so the allocations
            // that are made to fail belong to the menu run. The snapshot and the cleared log are
            // taken after that start and describe the state the menu run finds.
            ResetFirmware();
            ASSERT_TRUE(Fw->StartImage().Returned());
            Platform = PlatformState();
            Fw->ClearCallLog();
          },
      .Arrange =
          [&] {
            for (const sim::KeyInput &Key : GetParam().Keys) Fw->PushKey(Key.Value);
          },
      .Operation = [&] { return Fw->StartImage(); },
      .Check =
          [&](const sim::StartResult &Result, const sim::SweepRun &) {
            std::vector<std::string> Boots;
            for (const std::string &Call : Fw->CallLog()) {
              // Tests for a leading "Boot", which covers boots by number and by path and leaves
              // out calls such as QueryState.
              if (Call.rfind("Boot", 0) == 0) Boots.push_back(Call);
            }
            // An exit marks a failure during setup; any other run must have returned, since the
            // keys of each case end in Esc.
            if (Result.Exited) {
              // A failure while setting up: nothing drawn, nothing booted, nothing kept.
              SawFatal = true;
              EXPECT_EQ(Result.Status, EFI_OUT_OF_RESOURCES);
              EXPECT_TRUE(ScreenIsBlank());
              EXPECT_TRUE(Boots.empty());
            } else {
              // A text, a help line or a row that could not be fetched, wrapped or drawn, or no
              // failure at all: the menu runs without it.
              EXPECT_TRUE(Result.Returned());
              EXPECT_EQ(Result.Status, EFI_SUCCESS);
              // Compares the whole list, so a second boot would fail as surely as a wrong one.
              EXPECT_EQ(Boots, GetParam().Boot != nullptr ? std::vector<std::string>{GetParam().Boot} : std::vector<std::string>{});
            }
            EXPECT_TRUE(Fw->Hii().FindByGuid(MENU_PACKAGE_LIST_GUID).empty());
            EXPECT_EQ(PlatformState(), Platform);
          },
      .UntilARunCompletes = true,
  });
  // Makes sure that at least one run took the setup branch; otherwise its checks would have passed
  // without being used.
  EXPECT_TRUE(SawFatal);
}

// The case name becomes part of the test name and must therefore consist of letters and digits.
// Two times Down reaches Network Boot, since the disabled floppy has no row.
INSTANTIATE_TEST_SUITE_P(
    Runs, MenuSweepTest,
    ::testing::Values(MenuSweepCase{"FirstDraw", {sim::Key::Esc}, nullptr},
                      MenuSweepCase{"EnterOnADevice", {sim::Key::Down, sim::Key::Down, sim::Key::Enter, sim::Key::Esc}, "BootDevicePath 0x0004 7fff0400 -"},
                      MenuSweepCase{"EnterOnAGroup", {sim::Key::Enter, sim::Key::Esc}, "BootOption 0x0001"},
                      MenuSweepCase{"EnterOnAnApplication", {sim::Key::Tab, sim::Key::Enter, sim::Key::Esc}, "BootOption 0x1001"}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The cells of the whole screen, row after row.
std::vector<sim::Cell> Cells(const sim::Screen &Screen) {
  // Cell N lies in row N / Columns and column N % Columns, which the comparison of two screens
  // relies on.
  std::vector<sim::Cell> All;
  for (UINTN Row = 0; Row < Screen.Rows(); ++Row) {
    for (UINTN Column = 0; Column < Screen.Columns(); ++Column) {
      All.push_back(Screen.At(Column, Row));
    }
  }
  return All;
}

// Continuation belongs to the comparison because it marks the second half of a wide character,
// which the character and colour alone need not show.
bool SameCell(const sim::Cell &A, const sim::Cell &B) { return A.Ch == B.Ch && A.Attr == B.Attr && A.Continuation == B.Continuation; }

// The fewest bytes a serial terminal needs to turn the screen Before into After, its attribute
// Attribute at the start: each row's changed cells written in runs, one cursor move (8 bytes on
// 80 x 25) to the first; between two runs on a row a cursor move or the unchanged cells
// between them, whichever is cheaper; an attribute change (14 bytes) only where the attribute
// differs; characters in UTF-8. A wide character and its second cell count as changed together.
uint64_t FewestBytes(const std::vector<sim::Cell> &Before, const std::vector<sim::Cell> &After, uint8_t Attribute,
                     UINTN Columns) {
  constexpr uint64_t Move = 8, Recolour = 14;
  auto CharBytes = [](const sim::Cell &C) { return C.Continuation ? 0 : sim::ToUtf8(std::u16string(1, C.Ch)).size(); };
  uint64_t Total = 0;
  for (size_t Start = 0; Start < After.size(); Start += Columns) {
    std::vector<bool> Changed(Columns);
    for (UINTN C = 0; C < Columns; ++C) {
      Changed[C] = !SameCell(Before[Start + C], After[Start + C]);
      if (C > 0 && After[Start + C].Continuation && (Changed[C] || Changed[C - 1])) {
        Changed[C] = Changed[C - 1] = true;
      }
    }
    std::optional<UINTN> Written;  // the column after the last cell written in this row
    for (UINTN C = 0; C < Columns; ++C) {
      const sim::Cell &Cell = After[Start + C];
      if (!Changed[C] || Cell.Continuation) {
        continue;
      }
      uint64_t Crossing = Move;
      uint8_t AfterCrossing = Attribute;
      if (Written) {
        uint64_t Through = 0;
        uint8_t Current = Attribute;
        for (UINTN G = *Written; G < C; ++G) {
          const sim::Cell &Gap = After[Start + G];
          if (!Gap.Continuation) {
            Through += (Gap.Attr != Current ? Recolour : 0) + CharBytes(Gap);
            Current = Gap.Attr;
          }
        }
        // Both ways end with Cell's attribute set: compare them with it.
        if (Through + (Cell.Attr != Current ? Recolour : 0) < Move + (Cell.Attr != Attribute ? Recolour : 0)) {
          Crossing = Through;
          AfterCrossing = Current;
        }
      }
      Total += Crossing + (Cell.Attr != AfterCrossing ? Recolour : 0) + CharBytes(Cell);
      Attribute = Cell.Attr;
      Written = C + 1;
    }
  }
  return Total;
}

TEST_F(PopupMenuTest, EachKeySendsAtMostTheFewestBytesItsChangesNeed) {
  // The group is on the panel's second row; twelve devices let Down scroll.
  Manager->BootOptions.insert(Manager->BootOptions.begin(), BootDevice(0x0010, u"First Disk"));
  for (const LoadOption &Disk : Disks(6)) Manager->BootOptions.push_back(Disk);
  const std::vector<LoadOption> Boot = Manager->BootOptions;
  struct Case {
    const char *Name;
    std::vector<sim::KeyInput> Before;
    std::vector<sim::KeyInput> Keys;  // one key, or none for the first draw
  };
  const std::vector<sim::KeyInput> ToBottomRow(9, sim::Key::Down), Scrolled(10, sim::Key::Down);
  const Case Cases[] = {
      {"the first draw", {}, {}},
      {"Down in the Boot Menu", {}, {sim::Key::Down}},
      {"Up in the Boot Menu", {sim::Key::Down, sim::Key::Down}, {sim::Key::Up}},
      {"a letter in the Boot Menu", {}, {sim::KeyInput('n')}},
      {"Down that scrolls", ToBottomRow, {sim::Key::Down}},
      {"End that scrolls", {}, {sim::Key::End}},
      {"Home that scrolls back", Scrolled, {sim::Key::Home}},
      {"Right on a group", {sim::Key::Down}, {sim::Key::Right}},
      {"Left on an open group", {sim::Key::Down, sim::Key::Right}, {sim::Key::Left}},
      {"Tab to the App Menu", {}, {sim::Key::Tab}},
      {"Down in the App Menu", {sim::Key::Tab}, {sim::Key::Down}},
      {"End in the App Menu", {sim::Key::Tab}, {sim::Key::End}},
      {"Tab back", {sim::Key::Tab}, {sim::Key::Tab}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    auto Run = [&](bool WithKeys) {
      ResetFirmware();
      Manager->BootOptions = Boot;
      for (const auto &Key : C.Before) Fw->PushKey(Key.Value);
      if (WithKeys) {
        for (const auto &Key : C.Keys) Fw->PushKey(Key.Value);
      }
      EXPECT_TRUE(OpenMenu().StoppedWaitingForKey);
      return std::make_tuple(Fw->Console().Calls, Cells(Fw->Console()), (uint8_t)Fw->Console().Attribute());
    };
    sim::Screen::Counters CallsBefore{};
    std::vector<sim::Cell> Before;
    uint8_t Attribute = 0x07;  // what the console's reset leaves
    if (!C.Keys.empty()) {
      std::tie(CallsBefore, Before, Attribute) = Run(false);
    }
    auto [CallsAfter, After, Unused] = Run(true);
    if (C.Keys.empty()) {
      CallsBefore = Fw->Console().CallsAtReset;
      Before.assign(After.size(), sim::Cell{u' ', 0x07, false});  // what the reset left
    }
    const uint64_t Fewest = FewestBytes(Before, After, Attribute, Fw->Console().Columns());
    EXPECT_GT(Fewest, 0u);
    EXPECT_LE(CallsAfter.Bytes - CallsBefore.Bytes, Fewest + Fewest / 50);  // 1.02 times
  }
}

// The name area is measured in columns, and a wide character takes two. In a boot row x and 24 of
// them take 49 of the 50 columns, and the 25th would reach into column 68.
TEST_F(PopupMenuTest, WideNamesAreCutByDisplayWidthAndRowsKeepThePanelWidth) {
  std::u16string Kana(30, u'あ');
  std::u16string Hangul(30, u'가');
  Manager->BootOptions = {BootDevice(1, Kana), BootDevice(2, u"x" + Kana)};
  Manager->Applications = {Application(0x1001, Hangul), Application(0x1002, u"x" + Hangul)};
  ASSERT_TRUE(OpenMenu().StoppedWaitingForKey);
  // Boot rows: 50 name columns, 25 wide characters; after a narrow one only 24 fit and the
  // last cell is a blank.
  EXPECT_EQ(Text(NameColumn, 7, 50), sim::ToUtf8(std::u16string(25, u'あ')));
  EXPECT_EQ(Text(NameColumn, 8, 50), sim::ToUtf8(u"x" + std::u16string(24, u'あ') + u" "));
  for (UINTN R : {7u, 8u}) {
    EXPECT_EQ(Text(68, R, 2), R == 7 ? " ▲" : " ║") << R;
    EXPECT_EQ(Attr(68, R), 0x77);
    // Column 68 must be a cell of its own and not the right half of a character that began in
    // column 67.
    EXPECT_FALSE(Fw->Console().At(68, R).Continuation);
  }
  EXPECT_EQ(Attr(67, 8), Plain);  // the blank left by the wide character that did not fit

  ResetFirmware();
  ASSERT_TRUE(OpenMenu({sim::Key::Tab}).StoppedWaitingForKey);
  // Two more columns than in a boot row: 26 wide characters fill the 52 exactly, while x and 25 of
  // them take 51 and leave one blank.
  EXPECT_EQ(Text(16, 7, 52), sim::ToUtf8(std::u16string(26, u'가')));
  EXPECT_EQ(Text(16, 8, 52), sim::ToUtf8(u"x" + std::u16string(25, u'가') + u" "));
  EXPECT_EQ(Text(68, 8, 2), " ║");
}

TEST_F(PopupMenuTest, NarrowNamesAreCutAtTheNameArea) {
  std::u16string Long(60, u'n');
  Manager->BootOptions = {BootDevice(1, Long)};
  Manager->Applications = {Application(0x1001, Long)};
  ASSERT_TRUE(OpenMenu().StoppedWaitingForKey);
  // Reads one column past the name area, so a cut that came too late would show as a 51st letter.
  EXPECT_EQ(Text(NameColumn, 7, 51), std::string(50, 'n') + " ");
  ResetFirmware();
  ASSERT_TRUE(OpenMenu({sim::Key::Tab}).StoppedWaitingForKey);
  EXPECT_EQ(Text(16, 7, 53), std::string(52, 'n') + " ");
}

// The hidden application and the boot device stand between tools 3 and 5 and take no number, so
// Tool 7 is still the seventh row, on row 13. End shows the last ten of 42, from 33 to 42.
TEST_F(PopupMenuTest, AppRowsAreNumberedInListOrder) {
  std::vector<LoadOption> List = Apps(42);
  List.insert(List.begin() + 3, Application(0x2000, u"Hidden", LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP | LOAD_OPTION_HIDDEN));
  List.insert(List.begin() + 5, BootDevice(0x0004, u"Network Boot"));
  Manager->Applications = List;
  ASSERT_TRUE(OpenMenu({sim::Key::Tab}).StoppedWaitingForKey);
  EXPECT_EQ(Text(11, 13, 16), " 7 . Tool 7     ");
  ResetFirmware();
  ASSERT_TRUE(OpenMenu({sim::Key::Tab, sim::Key::End}).StoppedWaitingForKey);
  EXPECT_EQ(Text(11, 16, 16), " 42. Tool 42    ");
  EXPECT_EQ(Text(11, 7, 16), " 33. Tool 33    ");
  EXPECT_EQ(HighlightedRow(16), 16);
}

// Enter boots the first group and the menu is drawn again before Esc, so there are two drawings
// and, with both protocols, two calls with mode 0, the text mode. If either protocol is absent the
// list stays empty and the menu still runs to its end.
TEST_F(PopupMenuTest, TextModeIsSetThroughConsoleControlOnlyWithGraphicsOutput) {
  struct Case {
    const char *Name;
    bool ConsoleControl, GraphicsOutput;
    std::vector<UINT32> Modes;
  };
  const Case Cases[] = {
      {"both present: text mode before every drawing", true, true, {0, 0}},
      {"no graphics output on the console", true, false, {}},
      {"no console control", false, true, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::PlatformOptions Options;
    Options.ConsoleControl = C.ConsoleControl;
    Options.GraphicsOutput = C.GraphicsOutput;
    ResetFirmware(Options);
    sim::StartResult Result = OpenMenu({sim::Key::Enter, sim::Key::Esc});
    EXPECT_TRUE(Result.Returned());
    EXPECT_EQ(Fw->ConsoleControlModes, C.Modes);
  }
}

}  // namespace
