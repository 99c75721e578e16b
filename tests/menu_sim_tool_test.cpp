// bootmenu-sim as an integrator uses it: platform descriptions, keys, and what it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ToolTest.h"

namespace {

// Run, WritePlatform and Dir come from ToolTest; the empty subclass only gives these tests a suite
// name of their own.
class SimToolTest : public ToolTest {};

// BootOrder puts option 2 before option 1, the reverse of BootOrderDefault, whose hex holds 16-bit
// little-endian numbers (01000200 is 1, 2), so the row order on screen shows which variable was
// followed. Option 3 lacks the active bit in its attributes. The failing boot_status makes a boot
// return, so the menu can be examined afterwards.
const char Platform[] = R"({
  "variables": {"PlatformLang": "fr-FR", "BootOrder": [2, 1], "BootOrderDefault": {"hex": "01000200"}},
  "boot_options": [
    {"number": 2, "description": "USB: ", "device_path": "0305060002007fff0400", "optional_data": "abcd",
     "children": [{"number": 33, "description": "Stick"}]},
    {"number": 1, "description": "Disk", "attributes": 1},
    {"number": 3, "description": "Off", "attributes": 0}
  ],
  "applications": [{"number": 4096, "description": "Shell"}],
  "boot_status": "EFI_LOAD_ERROR",
  "console": {"columns": 100, "rows": 31}
})";

// The rows the firmware rig pins for the same sample on OVMF (rig/test_firmware.py).
const std::vector<std::string> SampleRows = {"  1. ► Hard Disks", "  2.   Network PXE IPv4", "  3.   UEFI QEMU HARDDISK QM00001",
                                             "  4.   UEFI QEMU DVD-ROM QM00005", "  5.   EFI Internal Shell"};

std::string PanelRow(const std::string &Line) {
  // Columns 11 to 68 of the screen line; the frame's "║" is three bytes.
  size_t Left = Line.find("║");
  // The 58 counts bytes, not columns: a row holding a three-byte "►" is cut two columns early,
  // which loses only blanks while the text is short. A line without a frame yields an empty
  // string.
  std::string Row = Left == std::string::npos ? "" : Line.substr(Left + 3, 58);
  // On an all-blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the result is
  // empty.
  return Row.substr(0, Row.find_last_not_of(' ') + 1);
}

TEST_F(SimToolTest, SamplePlatformIsTheRigsSampleAndBootsTheFirstGroup) {
  // The empty string runs the tool without --platform, so both passes must draw the same rows: the
  // built-in sample and the rig's file may not drift apart. The path is quoted because the
  // arguments are split as on a command line.
  for (const std::string &Platform : {std::string(), std::string("--platform '" BOOTMENU_SOURCE_DIR "/rig/scenarios/sample.json' ")}) {
    SCOPED_TRACE(Platform);
    ToolRun R = Run(Platform + "--screen");
    EXPECT_EQ(R.Status, 0) << R.Err;
    ASSERT_EQ(R.Out.size(), 25u);
    for (size_t I = 0; I < SampleRows.size(); ++I) {
      EXPECT_EQ(PanelRow(R.Out[7 + I]), SampleRows[I]);
    }
  }
  ToolRun R = Run("--keys enter --calls");
  EXPECT_EQ(R.Status, 0) << R.Err;
  // Stops the test before Out.size() - 2 can wrap around on short output. With --calls the last
  // line tells how the run ended and the one before it is the last platform call.
  ASSERT_GE(R.Out.size(), 2u);
  EXPECT_EQ(R.Out[R.Out.size() - 2], "BootOption 0x0020");
  EXPECT_EQ(R.Out.back(), "stopped: waiting for a key");

  // Two tabs lead to the other panel and back; esc then ends the menu, so the closing line is an
  // exit rather than a wait for a key.
  R = Run("--keys down,tab,tab,esc --calls");
  EXPECT_EQ(R.Status, 0) << R.Err;
  ASSERT_FALSE(R.Out.empty());
  EXPECT_EQ(R.Out.back(), "exit EFI_SUCCESS");
}

TEST_F(SimToolTest, MarkPrefixesTheHighlightedRowOfEitherPanel) {
  struct Case {
    const char *Keys;
    size_t Row;
  };
  // Row is an index into the screen's lines, counted from the first menu row at 7: two downs give
  // 9, one down in the other panel gives 8, and end reaches the last of the five sample rows, 7 +
  // 4 = 11.
  for (const Case &C : {Case{"down,down", 9}, Case{"tab,down", 8}, Case{"end", 11}}) {
    SCOPED_TRACE(C.Keys);
    ToolRun Marked = Run(std::string("--keys ") + C.Keys + " --screen --mark");
    ToolRun Plain = Run(std::string("--keys ") + C.Keys + " --screen");
    EXPECT_EQ(Marked.Status, 0) << Marked.Err;
    ASSERT_EQ(Marked.Out.size(), Plain.Out.size());
    for (size_t Row = 0; Row < Plain.Out.size(); ++Row) {
      // Every line gets a two-character prefix, blank or "> ", so the columns stay aligned and the
      // rest must equal the unmarked screen exactly.
      EXPECT_EQ(Marked.Out[Row], (Row == C.Row ? "> " : "  ") + Plain.Out[Row]) << Row;
    }
  }
}

TEST_F(SimToolTest, DescriptionSetsVariablesOptionsStatusAndConsole) {
  std::string Path = WritePlatform(Platform);
  ToolRun R = Run("--platform '" + Path + "' --keys down,enter --screen --attributes --calls");
  EXPECT_EQ(R.Status, 0) << R.Err;
  // The output comes in a fixed order: 31 screen lines, 31 attribute lines, then the calls with
  // the closing line. The indices below (31 + 7, 62 to 65) depend on it.
  ASSERT_EQ(R.Out.size(), 31u + 31u + 4u);
  for (size_t Row = 31; Row < 62; ++Row) {
    // Two hex digits for each of the 100 columns.
    EXPECT_EQ(R.Out[Row].size(), 200u) << Row;
  }
  EXPECT_NE(R.Out[6].find("Menu de démarrage"), std::string::npos) << R.Out[6];
  EXPECT_NE(R.Out[7].find("1.   USB: Stick"), std::string::npos) << R.Out[7];
  EXPECT_NE(R.Out[8].find("2.   Disk"), std::string::npos) << R.Out[8];
  // The frame keeps its place on the wider console: 10 blanks, the frame with 58 columns inside,
  // and the 20 extra columns added to the right margin, 30 in all.
  EXPECT_EQ(R.Out[9], std::string(10, ' ') + "║" + std::string(58, ' ') + "║" + std::string(30, ' '))
      << "the disabled option is not shown";
  // Column 18 is the first letter of the description: the frame is at 10, "  1.   " fills 11 to
  // 17. At two digits a column its attribute starts at character 36.
  EXPECT_EQ(R.Out[31 + 7].substr(2 * 18, 2), "0f") << "the first row is highlighted again after the boot";
  EXPECT_EQ(R.Out[62], "QueryState");
  EXPECT_EQ(R.Out[63], "QueryState");
  // Disk has no device_path, so its path is just the four-byte end node, and "-" stands for absent
  // optional data.
  EXPECT_EQ(R.Out[64], "BootDevicePath 0x0001 7fff0400 -");
  EXPECT_EQ(R.Out[65], "stopped: waiting for a key");

  // --lang overrides the description's PlatformLang. The row that joins "USB: " with its only
  // child "Stick" boots with the parent's number, path and optional data, not with child 33.
  R = Run("--platform '" + Path + "' --lang en-US --keys enter --screen --calls");
  EXPECT_NE(R.Out[6].find(" Boot Menu "), std::string::npos) << R.Out[6];
  EXPECT_EQ(R.Out[R.Out.size() - 2], "BootDevicePath 0x0002 0305060002007fff0400 abcd");
}

TEST_F(SimToolTest, DevicePathsWrittenAsTextReachThePlatformAsBytes) {
  // The raw string needs the json delimiter: the device path text contains )" and would end a
  // plain R"( literal.
  std::string Path = WritePlatform(R"json({
    "boot_options": [{"number": 7, "description": "Stick", "device_path": "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)"}],
    "applications": [{"number": 4096, "description": "Shell", "device_path": "\\EFI\\Shell.efi"}]})json");
  ToolRun R = Run("--platform '" + Path + "' --keys enter,tab,enter --calls");
  EXPECT_EQ(R.Status, 0) << R.Err;
  // Each node is type, subtype, little-endian length, then data. Pci(0x14,0x0) becomes
  // 010106000014, function before device; USB(0x2,0x0) becomes 030506000200; the end node 7fff0400
  // is appended although the text doesn't mention it.
  EXPECT_NE(std::find(R.Out.begin(), R.Out.end(), "BootDevicePath 0x0007 02010c00d041030a00000000010106000014030506000200" "7fff0400 -"),
            R.Out.end());
  EXPECT_NE(std::find(R.Out.begin(), R.Out.end(), "BootOption 0x1000"), R.Out.end());
}

TEST_F(SimToolTest, ScreenLinesShowAWideCharacterOnceAndKeepTrailingBlanks) {
  ToolRun R = Run("--lang ja-JP --keys f1,del,5,+ --screen --calls");
  EXPECT_EQ(R.Status, 0) << R.Err;
  ASSERT_EQ(R.Out.size(), 25u + 3u);
  std::string Edge;
  // Fills columns 58 to 68. The text before it ends at 57 because each Japanese character takes
  // two columns: the titles cover 13 to 28 and 31 to 56. Printed once each, they leave the line
  // with fewer than 80 characters for its 80 columns.
  for (int I = 58; I <= 68; ++I) Edge += "═";
  EXPECT_EQ(R.Out[6], std::string(10, ' ') + "╔═ ブート・メニュー  アプリケーション・メニュー " + Edge + "╗" + std::string(10, ' '));
  EXPECT_EQ(R.Out[0], std::string(80, ' '));
  EXPECT_EQ(R.Out.back(), "stopped: waiting for a key") << "keys the menu ignores change nothing";
}

// No menu without a boot option, nor without any load option in the application list: the
// tool says so in one line instead of leaving a blank screen to puzzle over.
TEST_F(SimToolTest, PlatformWithoutBootOptionsOrApplicationsGetsNoMenuAndIsTold) {
  ToolRun R = Run("--platform '" + WritePlatform("{}") + "' --calls --screen");
  EXPECT_EQ(R.Status, 0) << R.Err;
  // 25 screen lines, all still printed although no menu started, and the exit line.
  ASSERT_EQ(R.Out.size(), 26u);
  EXPECT_EQ(R.Out.back(), "exit EFI_NOT_FOUND");
  EXPECT_EQ(R.Out[6], std::string(80, ' '));
  // An empty description lacks applications too, but the missing boot option is the one reported.
  // The whole of stderr is compared, so no second message may follow.
  EXPECT_EQ(R.Err, "bootmenu-sim: the menu did not start: the platform has no boot option (the image ended with EFI_NOT_FOUND)\n");
  R = Run("--platform '" + WritePlatform(R"({"boot_options": [{"number": 1, "description": "Disk"}]})") + "'");
  EXPECT_TRUE(R.Out.empty());
  EXPECT_EQ(R.Err,
            "bootmenu-sim: the menu did not start: the platform's application list holds no load option (the image ended "
            "with EFI_NOT_FOUND)\n");
}

TEST_F(SimToolTest, BrokenDescriptionGivesOneLineNamingTheFaultAndStatus2) {
  struct Case {
    const char *Name;
    std::string Json;
    std::string Expected;
  };
  // Expected is a fragment that names the faulty field by its path. For a repeated number the
  // later entry is blamed and the earlier one cited, children included. 70000 does not fit a
  // 16-bit option number, and 7fff04 is one byte short of an end node. The last two cases use the
  // rig's scenario form, with "options" in place of "boot_options".
  const Case Cases[] = {
      {"not JSON", "{\"boot_options\": [", "not valid JSON"},
      {"bad number", R"({"boot_options": [{"number": "one"}]})", "boot_options[0].number: not a number"},
      {"bad child", R"({"boot_options": [{"number": 1, "children": [{"number": 70000}]}]})", "boot_options[0].children[0].number"},
      {"bad hex", R"({"applications": [{"number": 1, "optional_data": "7g"}]})", "applications[0].optional_data"},
      {"device path without its end", R"({"applications": [{"number": 1, "device_path": "7fff04"}]})", "applications[0].device_path"},
      {"device path text", R"json({"boot_options": [{"number": 1, "device_path": "PciRoot(0x0)/Pci(0x1F)"}]})json",
       "boot_options[0].device_path: \"Pci(0x1F)\": expected Pci(Device,Function)"},
      {"number twice at two depths", R"({"boot_options": [{"number": 1, "children": [{"number": 2}]}, {"number": 2}]})",
       "boot_options[1].number: option number 2 (0x0002) is already used by boot_options[0].children[0]"},
      {"number twice among children", R"({"boot_options": [{"number": 1, "children": [{"number": 5}, {"number": 5}]}]})",
       "boot_options[0].children[1].number: option number 5 (0x0005) is already used by boot_options[0].children[0]"},
      {"application twice", R"({"applications": [{"number": 9}, {"number": 9}]})",
       "applications[1].number: option number 9 (0x0009) is already used by applications[0]"},
      {"BootOrder as a string", R"({"variables": {"BootOrder": "1,2"}})", "variables.BootOrder: a list of option numbers such as [1, 2], not a string"},
      {"BootOrderDefault as a string", R"({"variables": {"BootOrderDefault": "0001"}})", "variables.BootOrderDefault: a list of option numbers"},
      {"bad variable", R"({"variables": {"BootOrder": [true]}})", "variables.BootOrder[0]"},
      {"unknown field", R"({"boot_option": []})", "boot_option: unknown field"},
      {"unknown status", R"({"boot_status": "EFI_WHATEVER"})", "EFI_WHATEVER"},
      {"scenario group member", R"({"options": [{"number": 1, "description": "G", "group": ["zz"]}]})", "options[0].group[0]: not a number"},
      {"scenario BootOrder as a string", R"({"options": [], "variables": {"BootOrder": "0x0001"}})", "variables.BootOrder: a list of option numbers"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Path = WritePlatform(C.Json);
    ToolRun R = Run("--platform '" + Path + "' --screen");
    EXPECT_EQ(R.Status, 2);
    // The message must start with the tool's name and the file's path; the fragment may stand
    // anywhere after that.
    EXPECT_EQ(R.Err.find("bootmenu-sim: " + Path + ": "), 0u) << R.Err;
    EXPECT_NE(R.Err.find(C.Expected), std::string::npos) << R.Err;
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 2) << "one line and a hint: " << R.Err;
    // --screen was asked for, so empty output shows that the description was refused before any
    // menu was drawn.
    EXPECT_TRUE(R.Out.empty());
  }
  // Numbers must be unique within the boot options and within the applications, but the two lists
  // are checked apart.
  ToolRun Both = Run("--platform '" + WritePlatform(R"({"boot_options": [{"number": 5}], "applications": [{"number": 5}]})") + "' --screen");
  EXPECT_EQ(Both.Status, 0) << "a boot option may be listed as an application too: " << Both.Err;
}

TEST_F(SimToolTest, BadArgumentsGiveOneLineAndAUsageHintWithStatus2) {
  struct Case {
    std::string Arguments;
    std::string Expected;
  };
  // Expected must be the beginning of stderr. The list is built inside the test because the last
  // two cases need Dir, which exists as a directory, while none.json is not created in it.
  const Case Cases[] = {
      {"--page", "bootmenu-sim: --page applies only with --setup"},
      {"--variables --screen", "bootmenu-sim: --variables applies only with --setup"},
      {"--mark", "bootmenu-sim: --mark applies only with --screen"},
      {"--setup --screen", "bootmenu-sim: --screen prints the menu's screen; with --setup use --page"},
      {"--setup --attributes", "bootmenu-sim: --attributes prints the menu's screen; with --setup use --page"},
      {"--interactive --calls", "bootmenu-sim: --calls does not apply to --interactive"},
      {"--setup --interactive", "bootmenu-sim: --interactive shows the menu, not the setup page"},
      {"--keys up,sideways", "bootmenu-sim: unknown key \"sideways\" in --keys"},
      {"--keys", "bootmenu-sim: --keys needs a list of keys"},
      {"--verbose", "bootmenu-sim: unknown argument \"--verbose\""},
      {"--platform '" + Dir + "'", "bootmenu-sim: " + Dir + ": a directory, not a platform description file"},
      {"--platform '" + Dir + "/none.json'", "bootmenu-sim: " + Dir + "/none.json: cannot be read"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Arguments);
    ToolRun R = Run(C.Arguments);
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err.find(C.Expected), 0u) << R.Err;
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 2) << "one line and a hint: " << R.Err;
    EXPECT_TRUE(R.Out.empty());
  }
}

TEST_F(SimToolTest, EveryDocumentedKeyNameIsAccepted) {
  ToolRun R = Run("--keys up,down,left,right,home,end,pgup,pgdn,insert,del,bs,space,f1,f12,x,tab,enter --calls");
  // An unknown name would end the run with status 2, as "sideways" does above. esc is not in this
  // list; the first test presses it.
  EXPECT_EQ(R.Status, 0) << R.Err;
}

// The bootmenu-sim examples of the READMEs as a reader copies them, from the repository's root
// (all but the interactive one): each runs, and the one that opens a group boots its first device.
TEST_F(SimToolTest, TheReadmesExamplesRunAndDoWhatTheySay) {
  // Used only to recognise example lines; the program itself is started by Run.
  const std::string Command = "build/host/bootmenu-sim";
  bool Found = false;
  for (const char *Readme : {"README.md", "tools/bootmenu-sim/README.md"}) {
    std::ifstream File(std::string(BOOTMENU_SOURCE_DIR "/") + Readme);
    ASSERT_TRUE(File) << Readme;
    for (std::string Line; std::getline(File, Line);) {
      // rfind with position 0 tests for a prefix, so only lines that begin with the command count;
      // indented ones or mentions within a sentence are skipped.
      if (Line.rfind(Command + " ", 0) != 0 || Line.find("--interactive") != std::string::npos) {
        continue;
      }
      SCOPED_TRACE(std::string(Readme) + ": " + Line);
      std::string Arguments;
      // Drops the command and a trailing # comment. Without a "#", find returns npos and the count
      // stays huge, which substr clamps to the end of the line.
      std::istringstream Words(Line.substr(Command.size(), Line.find('#') - Command.size()));
      for (std::string Word; Words >> Word;) {
        // Paths relative to the repository's root are made absolute, since the test may run from
        // another directory: rig/scenarios/sample.json gets the source directory in front.
        bool InTree = Word.rfind("tools/", 0) == 0 || Word.rfind("rig/", 0) == 0;
        Arguments += " " + (InTree ? "'" BOOTMENU_SOURCE_DIR "/" + Word + "'" : Word);
      }
      ToolRun R = Run(Arguments);
      EXPECT_EQ(R.Status, 0) << R.Err;
      // Searches the whole line, including the # comment that was cut from the arguments.
      if (Line.find("boot its first device") != std::string::npos) {
        ASSERT_GT(R.Out.size(), 8u);
        EXPECT_EQ(PanelRow(R.Out[7]), "  1. ▼ Hard Disks") << "the group is open";
        // The device path after the number is left open; the trailing blank keeps the match to
        // exactly 0x0021.
        EXPECT_TRUE(std::any_of(R.Out.begin(), R.Out.end(), [](const std::string &Call) { return Call.rfind("BootDevicePath 0x0021 ", 0) == 0; }))
            << "SATA Disk 0 is booted";
      }
      Found = true;
    }
  }
  // Without this the test would pass with nothing run if no line matched. One example in either
  // file is enough.
  EXPECT_TRUE(Found) << "no example found: the command is spelled otherwise now";
}

}  // namespace
