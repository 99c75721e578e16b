// bootmenu-sim --setup as an integrator uses it: the page in the simulated setup browser, the
// variables and calls the platform ends with, and the description's user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ToolTest.h"

namespace {

// Runs the tool on a generated platform description and compares its exit status, output lines and
// error text. Options holds the description's variables and boot options, and a test may replace
// it before it calls Run, which adds the user and writes the description. Keys take effect in the
// order given, so an expected line depends on the whole sequence before it.
class SetupToolTest : public ToolTest {
protected:
  // User is a JSON value pasted in as it stands, such as an object with an access member; an empty
  // string leaves the user member out.
  ToolRun Run(const std::string &User, const std::string &Arguments) {
    std::string Platform = WritePlatform("{" + Options + (User.empty() ? std::string() : ",\n\"user\": " + User) + "}");
    return ToolTest::Run("--setup --platform '" + Platform + "' " + Arguments);
  }
  // Members only, without the enclosing braces, because Run adds those and may append the user
  // after them.
  std::string Options = R"(
      "variables": {"BootOrder": [1, 2, 4], "ProtectedBootOptions": [4]},
      "boot_options": [
        {"number": 1, "description": "Hard Drive",
         "children": [{"number": 3, "description": "Disk A"}, {"number": 5, "description": "Disk B"}]},
        {"number": 2, "description": "USB Stick"},
        {"number": 4, "description": "DVD"}
      ])";
};

TEST_F(SetupToolTest, PageShowsTheRowsAfterTheKeys) {
  // Enter opens the group. The cursor passes over the grey children, so two downs reach DVD and
  // the third leaves it there; + then swaps DVD with USB Stick. The ids stay with the places: 1009
  // showed USB Stick before the move.
  ToolRun R = Run("", "--page --keys enter,down,down,down,+");
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, (std::vector<std::string>{
                       "1000           1.▼ Hard Drive",
                       "1001 grey            Disk A",
                       "1002 grey            Disk B",
                       "1009      >    2.  DVD",
                       "1012           3.  USB Stick",
                   }));
}

TEST_F(SetupToolTest, SavePrintsTheCallsAndTheVariablesThePlatformHolds) {
  ToolRun R = Run(R"({"access": "admin"})", "--variables --calls --keys down,!,down,del,up,up,del,f10");
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, (std::vector<std::string>{
                       "BootOrder: 02000400",
                       "ProtectedBootOptions: 0400",
                       "QueryState",
                       "UpdateBootOption 0x0002 attributes 0x00000000",
                       "SetBootOrder 0x0002 0x0004",
                       "UpdateBootOption 0x0001 delete",
                       "QueryState",
                   }));
}

// A save hands over every option in the order, those without a row (here a hidden one) in
// their place: the simulated platform keeps none that the list leaves out.
TEST_F(SetupToolTest, ASaveKeepsAHiddenOptionInTheBootOrder) {
  // Attributes 9 are active (1) plus hidden (8).
  Options = R"(
      "variables": {"BootOrder": [1, 7, 2]},
      "boot_options": [{"number": 1, "description": "Disk"}, {"number": 7, "description": "Recovery", "attributes": 9},
                       {"number": 2, "description": "USB Stick"}])";
  ToolRun R = Run("", "--variables --keys down,+,f10");
  EXPECT_EQ(R.Status, 0) << R.Err;
  // Moving 2 ahead of 1 turns 1, 7, 2 into 2, 1, 7.
  EXPECT_EQ(R.Out, (std::vector<std::string>{"BootOrder: 020001000700"}));
}

TEST_F(SetupToolTest, EnablingAndDeletingEverythingShowInTheCalls) {
  Options = R"(
      "variables": {"BootOrder": [6, 8]},
      "boot_options": [{"number": 6, "description": "Old Disk", "attributes": 0}, {"number": 8, "description": "Spare"}])";
  ToolRun R = Run("", "--page --calls --keys !,refresh,f10");
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, (std::vector<std::string>{
                       "1000      >    1.  Old Disk",
                       "1009           2.  Spare",
                       "QueryState",
                       "UpdateBootOption 0x0006 attributes 0x00000001",
                   }));
  R = Run("", "--page --calls --keys del,down,del,f10");
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, (std::vector<std::string>{
                       "QueryState",
                       "SetBootOrder NULL",
                       "UpdateBootOption 0x0006 delete",
                       "UpdateBootOption 0x0008 delete",
                   }));
}

TEST_F(SetupToolTest, AUserWithoutSetupAdministrationMovesNothing) {
  ToolRun R = Run(R"({"access": "0b1e5a4c-7d2f-4c88-9e11-3a5b6c7d8e9f"})", "--page --keys down,+,restore,default");
  EXPECT_EQ(R.Status, 0) << R.Err;
  ASSERT_EQ(R.Out.size(), 3u);
  // The cursor still follows down, but USB Stick stays in second place.
  EXPECT_EQ(R.Out[1], "1009      >    2.  USB Stick");
  R = Run(R"({"access": "none"})", "--page --keys down,+");
  EXPECT_EQ(R.Out[0], "1000      >    1.  USB Stick") << "no access policy record: an administrator";
}

TEST_F(SetupToolTest, BadUserOrKeyIsAUsageError) {
  ToolRun R = Run(R"({"access": "root"})", "--page");
  EXPECT_EQ(R.Status, 2);
  EXPECT_NE(R.Err.find("user.access"), std::string::npos) << R.Err;
  R = Run("", "--page --keys tab");
  EXPECT_EQ(R.Status, 2);
  EXPECT_NE(R.Err.find("tab"), std::string::npos) << R.Err;
}

}  // namespace
