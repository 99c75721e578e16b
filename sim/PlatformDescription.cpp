// Platform descriptions for the simulated firmware: the JSON format (or a rig scenario), and
// applying a description to a firmware and its boot manager.
#include "sim/PlatformDescription.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sim/ScenarioPlatform.h"

namespace sim {

namespace {

using nlohmann::json;

// Pairs a status code with its spelling. StatusName and StatusFromName read the same table in
// opposite directions, so one entry serves both.
struct StatusEntry {
  EFI_STATUS Status;
  const char *Name;
};
// Searched from the top, first match wins. A status without an entry prints as hex and can be
// given in "boot_status" only as a number.
const StatusEntry StatusNames[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_NOT_READY, "EFI_NOT_READY"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
    {EFI_VOLUME_FULL, "EFI_VOLUME_FULL"},
    {EFI_NO_MEDIA, "EFI_NO_MEDIA"},
    {EFI_MEDIA_CHANGED, "EFI_MEDIA_CHANGED"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_NO_RESPONSE, "EFI_NO_RESPONSE"},
    {EFI_NO_MAPPING, "EFI_NO_MAPPING"},
    {EFI_TIMEOUT, "EFI_TIMEOUT"},
    {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_ABORTED, "EFI_ABORTED"},
    {EFI_ICMP_ERROR, "EFI_ICMP_ERROR"},
    {EFI_TFTP_ERROR, "EFI_TFTP_ERROR"},
    {EFI_PROTOCOL_ERROR, "EFI_PROTOCOL_ERROR"},
    {EFI_INCOMPATIBLE_VERSION, "EFI_INCOMPATIBLE_VERSION"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
    {EFI_CRC_ERROR, "EFI_CRC_ERROR"},
    {EFI_END_OF_MEDIA, "EFI_END_OF_MEDIA"},
    {EFI_END_OF_FILE, "EFI_END_OF_FILE"},
    {EFI_INVALID_LANGUAGE, "EFI_INVALID_LANGUAGE"},
    {EFI_COMPROMISED_DATA, "EFI_COMPROMISED_DATA"},
    {EFI_WARN_UNKNOWN_GLYPH, "EFI_WARN_UNKNOWN_GLYPH"},
    {EFI_WARN_DELETE_FAILURE, "EFI_WARN_DELETE_FAILURE"},
    {EFI_WARN_WRITE_FAILURE, "EFI_WARN_WRITE_FAILURE"},
    {EFI_WARN_BUFFER_TOO_SMALL, "EFI_WARN_BUFFER_TOO_SMALL"},
};

// A problem found while reading the description: where and what.
struct Problem {
  // Path to the faulty value inside the JSON, built up on the way down, such as
  // boot_options[0].children[2].number. ParsePlatformDescription puts it before What, separated by
  // a colon.
  std::string Where;
  std::string What;
};

// The result is false in every case, so a check can record its problem and leave in one return
// statement. P must not be null.
bool Fail(Problem *P, std::string Where, std::string What) {
  P->Where = std::move(Where);
  P->What = std::move(What);
  return false;
}

// Accepts JSON integers from 0 to Max; 1.5, 1.0 and "1" are refused because they are not integers.
// Out may be written even on failure: 65536 with a Max of 0xFFFF stores 65536 and returns false,
// so callers use Out only after true.
bool ParseUnsigned(const json &Value, uint64_t Max, uint64_t &Out) {
  if (!Value.is_number_integer()) {
    return false;
  }
  // The unsigned form is read first because a value above INT64_MAX would turn negative if it were
  // fetched as int64_t.
  if (Value.is_number_unsigned()) {
    Out = Value.get<uint64_t>();
  } else {
    int64_t Signed = Value.get<int64_t>();
    if (Signed < 0) {
      return false;
    }
    Out = (uint64_t)Signed;
  }
  return Out <= Max;
}

// Reads one option and, by recursion, its children. Out should be a fresh LoadOption: absent
// optional fields other than the attributes leave its members as they were, and a failure leaves
// it half filled. Both callers pass a new local and drop it on false.
bool ParseOption(const json &Node, const std::string &Where, uint32_t DefaultAttributes, LoadOption &Out, Problem *P) {
  if (!Node.is_object()) {
    return Fail(P, Where, "not an object");
  }
  // Keys are checked before values, so a misspelled optional field is reported instead of being
  // silently ignored.
  for (auto It = Node.begin(); It != Node.end(); ++It) {
    const std::string &Key = It.key();
    if (Key != "number" && Key != "description" && Key != "attributes" && Key != "device_path" &&
        Key != "optional_data" && Key != "children") {
      return Fail(P, Where + "." + Key, "unknown field (expected number, description, attributes, device_path, optional_data, children)");
    }
  }
  uint64_t Number = 0;
  if (!Node.contains("number")) {
    return Fail(P, Where, "missing \"number\"");
  }
  if (!ParseUnsigned(Node["number"], 0xFFFF, Number)) {
    return Fail(P, Where + ".number", "not a number from 0 to 65535");
  }
  Out.Number = (uint16_t)Number;
  if (Node.contains("description")) {
    if (!Node["description"].is_string()) {
      return Fail(P, Where + ".description", "not a string");
    }
    Out.Description = FromUtf8(Node["description"].get<std::string>());
  }
  // A given "attributes" value replaces the default as a whole and is not merged with it. An
  // application that states 1 therefore loses the LOAD_OPTION_CATEGORY_APP bit its list would have
  // supplied.
  Out.Attributes = DefaultAttributes;
  if (Node.contains("attributes")) {
    uint64_t Attributes = 0;
    if (!ParseUnsigned(Node["attributes"], 0xFFFFFFFFu, Attributes)) {
      return Fail(P, Where + ".attributes", "not a number from 0 to 4294967295");
    }
    Out.Attributes = (uint32_t)Attributes;
  }
  if (Node.contains("device_path")) {
    std::string Error;
    if (!Node["device_path"].is_string()) {
      return Fail(P, Where + ".device_path", "not a string (a device path as text or as hex digits)");
    }
    if (!DevicePathFromDescription(Node["device_path"].get<std::string>(), Out.DevicePath, Error)) {
      return Fail(P, Where + ".device_path", Error);
    }
  }
  // The type test must come first: get<std::string>() throws on another type, and
  // ParsePlatformDescription catches only parse errors, around the parse itself.
  if (Node.contains("optional_data") &&
      (!Node["optional_data"].is_string() || !ParseHexText(Node["optional_data"].get<std::string>(), Out.OptionalData))) {
    return Fail(P, Where + ".optional_data", "not a string of hex digit pairs");
  }
  if (Node.contains("children")) {
    const json &Children = Node["children"];
    if (!Children.is_array()) {
      return Fail(P, Where + ".children", "not an array");
    }
    for (size_t I = 0; I < Children.size(); ++I) {
      LoadOption Child;
      // Children receive the default of the whole list, not the attributes of their parent. The
      // nested call has already filled P with the deeper path, so a bare false is enough here.
      if (!ParseOption(Children[I], Where + ".children[" + std::to_string(I) + "]", DefaultAttributes, Child, P)) {
        return false;
      }
      Out.Children.push_back(std::move(Child));
    }
  }
  return true;
}

// An option number names one load option: a second use within one list, at any depth, is a
// fault of the description.
bool FindRepeatedNumber(const std::vector<LoadOption> &Options, const std::string &Where, std::map<uint16_t, std::string> &Seen,
                        Problem *P) {
  // Despite the name, true means that no number repeats. Seen is shared by the whole recursion and
  // a parent is entered before its children. With option 1 holding child 2, followed by a
  // top-level option 2, the fault is reported at [1].number and names [0].children[0] as the
  // earlier use.
  for (size_t I = 0; I < Options.size(); ++I) {
    std::string Here = Where + "[" + std::to_string(I) + "]";
    // emplace leaves an existing entry alone, so on a repeat It->second still holds the place of
    // the first use.
    auto [It, Added] = Seen.emplace(Options[I].Number, Here);
    if (!Added) {
      char Number[32];
      std::snprintf(Number, sizeof Number, "%u (0x%04X)", Options[I].Number, Options[I].Number);
      return Fail(P, Here + ".number", std::string("option number ") + Number + " is already used by " + It->second);
    }
    if (!FindRepeatedNumber(Options[I].Children, Here + ".children", Seen, P)) {
      return false;
    }
  }
  return true;
}

// A missing list is valid and adds nothing, but an explicit null is refused as not an array.
bool ParseOptionArray(const json &Root, const char *Name, uint32_t DefaultAttributes, std::vector<LoadOption> &Out, Problem *P) {
  if (!Root.contains(Name)) {
    return true;
  }
  const json &Array = Root[Name];
  if (!Array.is_array()) {
    return Fail(P, Name, "not an array");
  }
  for (size_t I = 0; I < Array.size(); ++I) {
    LoadOption Option;
    if (!ParseOption(Array[I], std::string(Name) + "[" + std::to_string(I) + "]", DefaultAttributes, Option, P)) {
      return false;
    }
    Out.push_back(std::move(Option));
  }
  // Seen starts empty for each list, so a boot option and an application may share a number.
  // Repeats are looked for only after every option has parsed, so a malformed field is reported
  // first.
  std::map<uint16_t, std::string> Seen;
  return FindRepeatedNumber(Out, Name, Seen, P);
}

// The variables whose value is a UINT16 list of option numbers.
bool IsOptionNumberList(const std::string &Name) {
  return Name == "BootOrder" || Name == "BootOrderDefault" || Name == "ProtectedBootOptions";
}

// Turns each member of "variables" into raw bytes, the JSON type choosing the encoding. Members
// are visited in key order, since the library's default object is a sorted map, not in the order
// of the text.
bool ParseVariables(const json &Root, PlatformDescription &Out, Problem *P) {
  if (!Root.contains("variables")) {
    return true;
  }
  const json &Variables = Root["variables"];
  if (!Variables.is_object()) {
    return Fail(P, "variables", "not an object");
  }
  for (auto It = Variables.begin(); It != Variables.end(); ++It) {
    std::string Where = "variables." + It.key();
    const json &Value = It.value();
    std::vector<uint8_t> Data;
    // Must precede the general string case, which would store "1" as the bytes 31 00 and so pass
    // for the option number 0x0031.
    if (Value.is_string() && IsOptionNumberList(It.key())) {
      return Fail(P, Where, "a list of option numbers such as [1, 2], not a string ({\"hex\": \"...\"} gives raw bytes)");
    }
    if (Value.is_string()) {
      std::string Text = Value.get<std::string>();
      // The loop variable is unsigned because plain char may be signed, and then no byte would
      // ever compare as 0x80 or more.
      for (unsigned char C : Text) {
        if (C >= 0x80) {
          return Fail(P, Where, "a string value must be ASCII");
        }
      }
      Data.assign(Text.begin(), Text.end());
      // Text values carry a terminating NUL: "en" is stored as 65 6E 00.
      Data.push_back(0);
    } else if (Value.is_array()) {
      for (size_t I = 0; I < Value.size(); ++I) {
        uint64_t Number = 0;
        if (!ParseUnsigned(Value[I], 0xFFFF, Number)) {
          return Fail(P, Where + "[" + std::to_string(I) + "]", "not a number from 0 to 65535");
        }
        // Low byte first, two bytes per number: [1, 258] becomes 01 00 02 01.
        Data.push_back((uint8_t)(Number & 0xFF));
        Data.push_back((uint8_t)(Number >> 8));
      }
    } else if (Value.is_object() && Value.size() == 1 && Value.contains("hex")) {
      if (!Value["hex"].is_string() || !ParseHexText(Value["hex"].get<std::string>(), Data)) {
        return Fail(P, Where + ".hex", "not a string of hex digit pairs");
      }
    } else {
      return Fail(P, Where, "expected a string, an array of numbers or {\"hex\": \"...\"}");
    }
    Out.Variables.emplace_back(FromUtf8(It.key()), std::move(Data));
  }
  return true;
}

// Checks run in a fixed order and stop at the first problem, which is the only one reported. Out
// may be partly filled by then, so the caller passes a temporary.
bool ParseRoot(const json &Root, PlatformDescription &Out, Problem *P) {
  if (!Root.is_object()) {
    return Fail(P, "(top level)", "not an object");
  }
  for (auto It = Root.begin(); It != Root.end(); ++It) {
    const std::string &Key = It.key();
    if (Key != "variables" && Key != "boot_options" && Key != "applications" && Key != "boot_status" && Key != "console" &&
        Key != "user") {
      return Fail(P, Key, "unknown field (expected variables, boot_options, applications, boot_status, console, user)");
    }
  }
  if (Root.contains("user")) {
    const json &User = Root["user"];
    if (!User.is_object() || User.size() != 1 || !User.contains("access") || !User["access"].is_string()) {
      return Fail(P, "user", "expected {\"access\": \"admin\" | \"none\" | \"<GUID>\"}");
    }
    std::string Access = User["access"].get<std::string>();
    // The GUID is only checked for form; UserAccess keeps the text exactly as written.
    if (Access != "admin" && Access != "none" && !ParseGuidText(Access)) {
      return Fail(P, "user.access", "expected \"admin\", \"none\" or a GUID such as 01234567-89ab-cdef-0123-456789abcdef");
    }
    Out.UserAccess = Access;
  }
  if (!ParseVariables(Root, Out, P)) {
    return false;
  }
  if (!ParseOptionArray(Root, "boot_options", LOAD_OPTION_ACTIVE, Out.BootOptions, P) ||
      !ParseOptionArray(Root, "applications", LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP, Out.Applications, P)) {
    return false;
  }
  if (Root.contains("boot_status")) {
    const json &Status = Root["boot_status"];
    uint64_t Number = 0;
    if (Status.is_string()) {
      auto Named = StatusFromName(Status.get<std::string>());
      if (!Named) {
        return Fail(P, "boot_status", "unknown status name \"" + Status.get<std::string>() + "\"");
      }
      Out.BootStatus = *Named;
    } else if (ParseUnsigned(Status, UINT64_MAX, Number)) {
      Out.BootStatus = (EFI_STATUS)Number;
    } else {
      return Fail(P, "boot_status", "expected a status name such as \"EFI_NOT_FOUND\" or a number");
    }
  }
  if (Root.contains("console")) {
    const json &Console = Root["console"];
    if (!Console.is_object()) {
      return Fail(P, "console", "not an object");
    }
    TextMode Mode;
    uint64_t Columns = 0, Rows = 0;
    for (auto It = Console.begin(); It != Console.end(); ++It) {
      if (It.key() != "columns" && It.key() != "rows") {
        return Fail(P, "console." + It.key(), "unknown field (expected columns, rows)");
      }
    }
    // contains() has to come before the subscript, because indexing a const object with an absent
    // key is undefined in this library. Both sizes are required once "console" is present.
    if (!Console.contains("columns") || !ParseUnsigned(Console["columns"], 1000, Columns) || Columns < 1) {
      return Fail(P, "console.columns", "expected a number from 1 to 1000");
    }
    if (!Console.contains("rows") || !ParseUnsigned(Console["rows"], 1000, Rows) || Rows < 1) {
      return Fail(P, "console.rows", "expected a number from 1 to 1000");
    }
    Mode.Columns = Columns;
    Mode.Rows = Rows;
    Out.Console = Mode;
  }
  return true;
}

}  // namespace

// The hex fallback is for display: StatusFromName does not read it back.
std::string StatusName(EFI_STATUS Status) {
  for (const StatusEntry &Entry : StatusNames) {
    if (Entry.Status == Status) {
      return Entry.Name;
    }
  }
  char Buffer[32];
  std::snprintf(Buffer, sizeof Buffer, "0x%llx", (unsigned long long)Status);
  return Buffer;
}

// The match is exact and case-sensitive, and the EFI_ prefix is required.
std::optional<EFI_STATUS> StatusFromName(std::string_view Name) {
  for (const StatusEntry &Entry : StatusNames) {
    if (Name == Entry.Name) {
      return Entry.Status;
    }
  }
  return std::nullopt;
}

// Everything is read into a local and moved to Out only on success, so a failed call leaves the
// caller's description unchanged.
bool ParsePlatformDescription(std::string_view Json, PlatformDescription &Out, std::string &Error) {
  json Root;
  try {
    Root = json::parse(Json.begin(), Json.end());
  } catch (const json::parse_error &E) {
    Error = std::string("not valid JSON: ") + E.what();
    return false;
  }
  PlatformDescription Parsed;
  // A scenario is recognised before the field checks of ParseRoot, which would reject keys it does
  // not know. ParseScenario writes its complete message to Error itself.
  if (IsScenario(Root)) {
    if (!ParseScenario(Root, Parsed, Error)) {
      return false;
    }
    Out = std::move(Parsed);
    return true;
  }
  Problem P;
  if (!ParseRoot(Root, Parsed, &P)) {
    Error = P.Where + ": " + P.What;
    return false;
  }
  Out = std::move(Parsed);
  return true;
}

bool LoadPlatformDescription(const std::string &Path, PlatformDescription &Out, std::string &Error) {
  std::error_code Ignored;  // a path that cannot be examined is reported by the open below
  // On some systems a directory opens as a stream and then reads as empty, which would surface as
  // a misleading JSON error.
  if (std::filesystem::is_directory(Path, Ignored)) {
    Error = Path + ": a directory, not a platform description file";
    return false;
  }
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    Error = Path + ": cannot be read";
    return false;
  }
  std::stringstream Text;
  Text << File.rdbuf();
  // This local string hides the Problem struct within the function.
  std::string Problem;
  if (!ParsePlatformDescription(Text.str(), Out, Problem)) {
    Error = Path + ": " + Problem;
    return false;
  }
  return true;
}

// Base is taken by value, so the caller's options stay as they are. Without a console they come
// back unchanged.
PlatformOptions OptionsFor(const PlatformDescription &Description, PlatformOptions Base) {
  if (Description.Console) {
    // The list shrinks to one mode, so the start index must return to 0 or it could point past the
    // end.
    Base.Modes = {*Description.Console};
    Base.StartMode = 0;
  }
  return Base;
}

// The console size is not applied here; it goes through OptionsFor. The option lists replace what
// the manager held and are copied, so one description can be applied repeatedly.
void ApplyPlatform(const PlatformDescription &Description, Firmware &Fw, SimBootManager &Manager) {
  for (const auto &[Name, Data] : Description.Variables) {
    Fw.SetGlobalVariable(Name, Data);
  }
  Manager.BootOptions = Description.BootOptions;
  Manager.Applications = Description.Applications;
  Manager.BootStatus = Description.BootStatus;
  // Install comes last, when the variables, both lists and the boot status are already in place.
  Manager.Install();
}

}  // namespace sim
