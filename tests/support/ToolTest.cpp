// Runs bootmenu-sim from the build folder of the running test.
#include "tests/support/ToolTest.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Runs the program found beside the test's own executable through the shell, with both output
// streams sent to files in a scratch folder made for each test. Run then reads those files back
// into a ToolRun.
std::string ToolPath() {
  char Buffer[4096] = {};
  // readlink adds no terminator, so the returned length sets the string's end; a failure gives an
  // empty path and leaves the bare program name.
  ssize_t Length = readlink("/proc/self/exe", Buffer, sizeof Buffer - 1);
  std::string Self(Buffer, Length > 0 ? (size_t)Length : 0);
  return Self.substr(0, Self.rfind('/') + 1) + "bootmenu-sim";
}

std::string ReadFile(const std::string &Path) {
  std::ifstream File(Path);
  std::stringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

}  // namespace

void ToolTest::SetUp() {
  char Template[] = "/tmp/bootmenu-sim-test-XXXXXX";
  ASSERT_NE(mkdtemp(Template), nullptr);
  Dir = Template;
}

void ToolTest::TearDown() { (void)std::system(("rm -rf '" + Dir + "'").c_str()); }

std::string ToolTest::WritePlatform(const std::string &Json) {
  std::string Path = Dir + "/platform.json";
  std::ofstream(Path) << Json;
  return Path;
}

ToolRun ToolTest::Run(const std::string &Arguments) {
  // Arguments stays unquoted, so the shell splits it into words and callers must quote values with
  // spaces.
  std::string Command = "'" + ToolPath() + "' " + Arguments + " >'" + Dir + "/out' 2>'" + Dir + "/err' </dev/null";
  int Raw = std::system(Command.c_str());
  ToolRun Result;
  Result.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  std::stringstream Out(ReadFile(Dir + "/out"));
  // getline drops the newline, so "a\nb\n" gives two lines and no empty third.
  for (std::string Line; std::getline(Out, Line);) {
    Result.Out.push_back(Line);
  }
  Result.Err = ReadFile(Dir + "/err");
  return Result;
}
