// One run of the driver on a simulated platform, as the platform would run it: the image is
// started once (it stays resident) and then again (the pop-up menu), with the given keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Firmware.h"
#include "sim/PlatformDescription.h"

namespace bootmenu_sim {

struct ScreenCell {
  CHAR16 Ch = u' ';
  uint8_t Attr = 0x07;
  bool Continuation = false;
};

struct Outcome {
  sim::StartResult Resident;
  sim::StartResult Menu;
  std::vector<std::vector<ScreenCell>> Screen;  // rows of cells
  std::vector<std::string> ScreenText;          // one line per row
  std::vector<std::string> Calls;               // the platform's call log
  std::vector<std::string> Failures;            // misuse of the firmware by the driver
};

Outcome Simulate(const sim::PlatformDescription &Platform, const std::optional<std::string> &Language,
                 const std::vector<EFI_INPUT_KEY> &Keys);

// When the menu run ended with an error before it showed anything: "the menu did not start: "
// and why (the platform has no boot option, no load option in its application list, or the
// status the image ended with). Empty when the menu started.
std::string MenuNotStarted(const sim::PlatformDescription &Platform, const Outcome &Result);

// "up", "down", "left", "right", "home", "end", "pgup", "pgdn", "insert", "del", "esc", "tab",
// "enter", "bs", "space", "f1".."f12", or one printable character.
std::optional<EFI_INPUT_KEY> KeyFromName(std::string_view Name);

}  // namespace bootmenu_sim
