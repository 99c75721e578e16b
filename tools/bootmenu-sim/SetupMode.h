// bootmenu-sim --setup: the resident start, the platform's setup trigger, and the boot priority
// page in the simulated setup browser, driven by named keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/PlatformDescription.h"

namespace bootmenu_sim {

struct SetupRequest {
  std::vector<std::string> Keys;  // up, down, +, -, !, del, enter, f10, restore, default, refresh
  bool Page = false;              // print the page's rows
  bool Variables = false;         // print every variable after the run
  bool Calls = false;             // print the platform calls
};

// Whether Name is one of the setup page's key names.
bool IsSetupKeyName(std::string_view Name);

// Runs the page and prints what was asked for. Returns the tool's exit status.
int RunSetup(const sim::PlatformDescription &Platform, const std::optional<std::string> &Language,
             const SetupRequest &Request);

}  // namespace bootmenu_sim
