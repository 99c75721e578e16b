// A fixture for tests that run the bootmenu-sim program as a user would: a scratch folder,
// a platform description written into it, and the program's exit status, output lines and
// error text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct ToolRun {
  int Status = -1;
  std::vector<std::string> Out;
  std::string Err;
};

class ToolTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a platform description into the scratch folder and returns its path.
  std::string WritePlatform(const std::string &Json);
  // Runs bootmenu-sim (built beside the test) with Arguments, no standard input.
  ToolRun Run(const std::string &Arguments);

  std::string Dir;
};
