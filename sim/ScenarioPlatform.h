// The firmware rig's scenarios (rig/scenarios/*.json) as platforms of the simulated firmware:
// the load options and variables a scenario writes, the options the rig's firmware makes on its
// own ("firmware_options"), and the rig platform's grouping rule turned into the option tree.
// The built-in sample platform is the rig's sample scenario, built into the program.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "sim/PlatformDescription.h"

namespace sim {

// Whether a parsed description is a rig scenario (it has "options").
bool IsScenario(const nlohmann::json &Root);

// Reads a scenario. On failure returns false with Error saying what is wrong and where
// ("options[2].group[0]: no option 0x0025 in the scenario").
bool ParseScenario(const nlohmann::json &Root, PlatformDescription &Out, std::string &Error);

}  // namespace sim
