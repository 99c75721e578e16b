// A hostile platform decoded from fuzz input, for the menu and page targets: a boot option tree
// and an application list of any shape (descriptions of any bytes and sizes, device paths with
// node lengths 0 to 0xFFFF, deep nesting, many options), the order and language variables, and
// the console's text modes; and a fresh simulated firmware that holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/support/Input.h"
#include "sim/BootManager.h"
#include "sim/Firmware.h"

namespace fuzz {

struct PLATFORM_LIMITS {
  size_t Options;    // boot options and applications together
  size_t TopLevel;   // top-level boot options at most
  size_t Depth;      // levels below the top
  size_t Many;       // top-level boot options at most on the cheap path for many options
};

// Protocols the platform installs with a NULL interface, before any it has of the same kind
// (LocateProtocol then finds the NULL one).
enum : uint32_t {
  NULL_HII_DATABASE = 1 << 0,
  NULL_HII_STRING = 1 << 1,
  NULL_CONFIG_ROUTING = 1 << 2,
  NULL_FORM_BROWSER = 1 << 3,
  NULL_BOOT_MANAGER = 1 << 4,
  NULL_CONSOLE_CONTROL = 1 << 5,
  NULL_USER_MANAGER = 1 << 6,  // installed by the page target
  NULL_BROWSER_KEY = 1 << 7,   // installed by the page target
};

struct Platform {
  std::vector<sim::LoadOption> BootOptions;
  std::vector<sim::LoadOption> Applications;
  std::vector<std::pair<std::u16string, std::vector<uint8_t>>> Variables;  // global variables set
  std::vector<sim::TextMode> Modes;  // empty: the usual 80 x 25 and 100 x 31
  std::set<uint16_t> Numbers;        // every option number handed out
  bool UniqueNumbers = true;         // no number was handed out twice, as the contract asks
  // The values a variable takes after each read of it, in turn; the last one stays.
  std::vector<std::pair<std::u16string, std::vector<std::vector<uint8_t>>>> Changes;
  uint32_t NullInterfaces = 0;       // NULL_* bits
  // The store write that fails (1 = the first; 0: none), its status, and whether every later
  // one fails too.
  uint32_t FailingWrite = 0;
  EFI_STATUS FailingWriteStatus = EFI_SUCCESS;
  bool FailingWritesAfter = false;
};

// Whether the platform lets the driver start at all: HII Database, Config Routing and Form
// Browser2 found with an interface.
bool HasStartProtocols(const Platform &P);

// OwnPath is the driver's own file path, which the App Menu leaves out.
Platform DecodePlatform(Input &In, const PLATFORM_LIMITS &Limits, const std::u16string &OwnPath);

// A fresh firmware holding the platform: its console modes, its variables and the boot manager
// with its options installed. The manager goes before the firmware (members end in reverse).
struct LoadedPlatform {
  std::unique_ptr<sim::Firmware> Fw;
  std::unique_ptr<sim::SimBootManager> Manager;
};
LoadedPlatform LoadPlatform(const Platform &P);

// One line on an option for a failure message: attributes, description, path, children.
std::string DescribeOption(const sim::LoadOption &Option);
// The whole platform, an option a line (children indented), then variables and modes.
std::string DescribePlatform(const Platform &P);

// The option numbers in the boot manager's lines "Name 0x1234 ..." of the call log from From.
std::vector<std::vector<uint16_t>> LoggedNumbers(const sim::Firmware &Fw, size_t From, const std::string &Name);

}  // namespace fuzz
