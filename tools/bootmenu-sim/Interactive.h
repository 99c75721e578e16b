// The interactive preview: the menu drawn in this terminal with ANSI colours after the UEFI
// attributes, keys read from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/PlatformDescription.h"

namespace bootmenu_sim {

// Runs until the image's menu run ends (Esc) or the user presses Ctrl-C. Returns the tool's
// exit status.
int RunInteractive(const sim::PlatformDescription &Platform, const std::optional<std::string> &Language,
                   std::vector<EFI_INPUT_KEY> Keys);

}  // namespace bootmenu_sim
