// bootmenu-sim as an integrator uses it: platform descriptions, keys, and what it prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ToolTest.h"

namespace {

class SimToolTest : public ToolTest {};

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

TEST_F(SimToolTest, SamplePlatformBootsTheFirstGroupAndStopsWhenKeysRunOut) {
  ToolRun R = Run("--keys enter --calls");
  EXPECT_EQ(R.Status, 0) << R.Err;
  ASSERT_GE(R.Out.size(), 2u);
  EXPECT_EQ(R.Out[R.Out.size() - 2], "BootOption 0x0001");
  EXPECT_EQ(R.Out.back(), "stopped: waiting for a key");

  R = Run("--keys down,tab,tab,esc --calls");
  EXPECT_EQ(R.Status, 0) << R.Err;
  ASSERT_FALSE(R.Out.empty());
  EXPECT_EQ(R.Out.back(), "exit EFI_SUCCESS");
}

TEST_F(SimToolTest, DescriptionSetsVariablesOptionsStatusAndConsole) {
  std::string Path = WritePlatform(Platform);
  ToolRun R = Run("--platform '" + Path + "' --keys down,enter --screen --attributes --calls");
  EXPECT_EQ(R.Status, 0) << R.Err;
  ASSERT_EQ(R.Out.size(), 31u + 31u + 4u);
  for (size_t Row = 31; Row < 62; ++Row) {
    EXPECT_EQ(R.Out[Row].size(), 200u) << Row;
  }
  EXPECT_NE(R.Out[6].find("Menu de démarrage"), std::string::npos) << R.Out[6];
  EXPECT_NE(R.Out[7].find("1.   USB: Stick"), std::string::npos) << R.Out[7];
  EXPECT_NE(R.Out[8].find("2.   Disk"), std::string::npos) << R.Out[8];
  EXPECT_EQ(R.Out[9], std::string(10, ' ') + "║" + std::string(58, ' ') + "║" + std::string(30, ' '))
      << "the disabled option is not shown";
  EXPECT_EQ(R.Out[31 + 7].substr(2 * 18, 2), "0f") << "the first row is highlighted again after the boot";
  EXPECT_EQ(R.Out[62], "QueryState");
  EXPECT_EQ(R.Out[63], "QueryState");
  EXPECT_EQ(R.Out[64], "BootDevicePath 0x0001 7fff0400 -");
  EXPECT_EQ(R.Out[65], "stopped: waiting for a key");

  R = Run("--platform '" + Path + "' --lang en-US --keys enter --screen --calls");
  EXPECT_NE(R.Out[6].find(" Boot Menu "), std::string::npos) << R.Out[6];
  EXPECT_EQ(R.Out[R.Out.size() - 2], "BootDevicePath 0x0002 0305060002007fff0400 abcd");
}

TEST_F(SimToolTest, ScreenLinesShowAWideCharacterOnceAndKeepTrailingBlanks) {
  ToolRun R = Run("--lang ja-JP --keys f1,del,5,+ --screen --calls");
  EXPECT_EQ(R.Status, 0) << R.Err;
  ASSERT_EQ(R.Out.size(), 25u + 3u);
  std::string Edge;
  for (int I = 58; I <= 68; ++I) Edge += "═";
  EXPECT_EQ(R.Out[6], std::string(10, ' ') + "╔═ ブート・メニュー  アプリケーション・メニュー " + Edge + "╗" + std::string(10, ' '));
  EXPECT_EQ(R.Out[0], std::string(80, ' '));
  EXPECT_EQ(R.Out.back(), "stopped: waiting for a key") << "keys the menu ignores change nothing";
}

TEST_F(SimToolTest, PlatformWithoutLoadOptionsEndsWithNotFound) {
  ToolRun R = Run("--platform '" + WritePlatform("{}") + "' --calls --screen");
  EXPECT_EQ(R.Status, 0) << R.Err;
  ASSERT_EQ(R.Out.size(), 26u);
  EXPECT_EQ(R.Out.back(), "exit EFI_NOT_FOUND");
  EXPECT_EQ(R.Out[6], std::string(80, ' '));
}

TEST_F(SimToolTest, BrokenInputGivesAClearMessageAndStatus2) {
  struct Case {
    const char *Name;
    std::string Json;
    std::string Expected;
  };
  const Case Cases[] = {
      {"not JSON", "{\"boot_options\": [", "not valid JSON"},
      {"bad number", R"({"boot_options": [{"number": "one"}]})", "boot_options[0].number"},
      {"bad child", R"({"boot_options": [{"number": 1, "children": [{"number": 70000}]}]})", "boot_options[0].children[0].number"},
      {"bad hex", R"({"applications": [{"number": 1, "optional_data": "7g"}]})", "applications[0].optional_data"},
      {"device path without its end", R"({"applications": [{"number": 1, "device_path": "7fff04"}]})", "applications[0].device_path"},
      {"bad variable", R"({"variables": {"BootOrder": [true]}})", "variables.BootOrder[0]"},
      {"unknown field", R"({"boot_option": []})", "boot_option"},
      {"unknown status", R"({"boot_status": "EFI_WHATEVER"})", "EFI_WHATEVER"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Path = WritePlatform(C.Json);
    ToolRun R = Run("--platform '" + Path + "' --screen");
    EXPECT_EQ(R.Status, 2);
    EXPECT_NE(R.Err.find(Path), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find(C.Expected), std::string::npos) << R.Err;
    EXPECT_TRUE(R.Out.empty());
  }
  ToolRun Missing = Run("--platform '" + Dir + "/none.json'");
  EXPECT_EQ(Missing.Status, 2);
  EXPECT_NE(Missing.Err.find("none.json"), std::string::npos) << Missing.Err;
  EXPECT_EQ(Run("--keys up,sideways").Status, 2);
}

}  // namespace
