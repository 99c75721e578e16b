// A platform for the simulated firmware, as a JSON description or the built-in sample: the
// variables it holds, its boot options and applications, the status its boot calls return, and
// the text mode of its console. Loaded with nlohmann-json; device paths as text or hex.
//
//   {"variables": {"PlatformLang": "fr-FR", "BootOrder": [1, 2], "Raw": {"hex": "0100ff"}},
//    "boot_options": [{"number": 1, "description": "Disk", "attributes": 1,
//                      "device_path": "7fff0400", "optional_data": "00", "children": []}],
//    "applications": [...], "boot_status": "EFI_SUCCESS", "console": {"columns": 80, "rows": 25}}
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/BootManager.h"
#include "sim/DevicePathText.h"
#include "sim/Firmware.h"

namespace sim {

struct PlatformDescription {
  // Under the EFI global variable GUID, in the order given.
  std::vector<std::pair<std::u16string, std::vector<uint8_t>>> Variables;
  std::vector<LoadOption> BootOptions;
  std::vector<LoadOption> Applications;
  EFI_STATUS BootStatus = EFI_SUCCESS;
  std::optional<TextMode> Console;
  // "user": {"access": "admin" | "<GUID>" | "none"}: the current user of the platform's user
  // manager, with an access policy record carrying the setup administrator GUID, that GUID, or
  // no access policy record. Absent: the platform has no user manager.
  std::optional<std::string> UserAccess;
};

// Parses a description; a rig scenario (rig/scenarios/*.json, with "options") is read as the
// rig's platform would apply it (sim/ScenarioPlatform.h). On failure returns false with Error
// saying what is wrong and where (e.g. "boot_options[2].number: not a number from 0 to 65535").
bool ParsePlatformDescription(std::string_view Json, PlatformDescription &Out, std::string &Error);
// Reads and parses a file; Error then starts with the file name.
bool LoadPlatformDescription(const std::string &Path, PlatformDescription &Out, std::string &Error);

// The built-in sample: the rig's sample scenario (rig/scenarios/sample.json), the same platform
// the real-firmware rig boots.
PlatformDescription SamplePlatform();

// The firmware options for the description's console (mode 0 in use), on top of Base.
PlatformOptions OptionsFor(const PlatformDescription &Description, PlatformOptions Base = {});
// Stores the variables in Fw and the options and boot status in Manager (which is installed).
void ApplyPlatform(const PlatformDescription &Description, Firmware &Fw, SimBootManager &Manager);

// "EFI_SUCCESS", "EFI_NOT_FOUND", ...; unknown values as hex.
std::string StatusName(EFI_STATUS Status);
std::optional<EFI_STATUS> StatusFromName(std::string_view Name);

}  // namespace sim
