// Rig scenarios read as simulated platforms. The rig's platform builds its option tree from
// the real Boot#### variables: BootOrder gives the top level, a boot group (a hardware vendor
// node with the rig's group GUID, its optional data the members' numbers) has its members as
// children, a member of a listed group appears only under it, groups do not nest, and the
// application list is every load option in number order. The same rule is applied here once,
// to the options the scenario writes and those the firmware makes itself.
#include "sim/ScenarioPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

namespace sim {

namespace {

using nlohmann::json;

// The rig's boot group marker (rig/scenario.py, rig/platform/LoadOptions.h).
const EFI_GUID RigBootGroupGuid = {0xc5d18b82, 0xddf5, 0x4017, {0x88, 0xd8, 0x6f, 0x29, 0xdc, 0x6e, 0x96, 0x81}};
// A normal user's setup access GUID on the rig (not the administrator's).
const char RigNormalUserAccess[] = "cadece59-3463-436b-a9cd-a5610108350d";

// Where is the entry's place in the JSON, such as "options[2]", kept so that a later entry with
// the same number can name the first.
struct ScenarioOption {
  LoadOption Option;
  std::string Where;
};

// Reads one scenario and is used once. The read steps fill Options and BootOrder, from which the
// boot tree and the application list are then made. Each step returns false at its first mistake
// and the later ones do not run, so Error holds that first message.
class ScenarioReader {
public:
  explicit ScenarioReader(std::string &Error) : Error(Error) {}

  bool Read(const json &Root, PlatformDescription &Out) {
    for (auto It = Root.begin(); It != Root.end(); ++It) {
      if (It.key() != "options" && It.key() != "firmware_options" && It.key() != "variables" && It.key() != "user") {
        return Fail(It.key(), "unknown field (expected options, firmware_options, variables, user)");
      }
    }
    // The firmware's own options exist before the scenario's, which may reuse their paths.
    if (!ReadOptions(Root, "firmware_options") || !ReadOptions(Root, "options") || !ReadVariables(Root, Out) || !ReadUser(Root, Out)) {
      return false;
    }
    // Must come after ReadVariables, which fills BootOrder. Applications then takes every option,
    // whatever its attributes and whether or not BootOrder lists it; the map keeps them in number
    // order.
    BuildTree(Out);
    for (const auto &[Number, Entry] : Options) {
      Out.Applications.push_back(Entry.Option);
    }
    return true;
  }

private:
  // Returns false so that a caller can report and leave in one statement.
  bool Fail(const std::string &Where, const std::string &What) {
    Error = Where + ": " + What;
    return false;
  }

  // A number as the rig writes it: an integer, or a string of hex digits ("0x0020").
  bool Number(const json &Value, uint64_t Max, const std::string &Where, uint64_t &Out) {
    // JSON integers are taken as they are, but strings are read as hex even without a prefix: 20
    // is 20, while "20" is 32. Negative integers and fractions end in the error below.
    if (Value.is_number_unsigned() || (Value.is_number_integer() && Value.get<int64_t>() >= 0)) {
      Out = Value.get<uint64_t>();
    } else if (Value.is_string()) {
      std::string Text = Value.get<std::string>();
      size_t Used = 0;
      try {
        // stoull stops at the first character it cannot use and throws if there are no digits or
        // the value is too big. Comparing Used with the length rejects leftovers: "12zz" uses 2 of
        // 4 characters.
        Out = std::stoull(Text, &Used, 16);
      } catch (...) {
        Used = 0;
      }
      if (Used == 0 || Used != Text.size()) {
        return Fail(Where, "not a number (an integer or hex digits such as \"0x0020\")");
      }
    } else {
      return Fail(Where, "not a number (an integer or hex digits such as \"0x0020\")");
    }
    // Callers cast the result to 16 or 32 bits, so the limit they pass is what keeps the cast from
    // cutting the value.
    if (Out > Max) {
      return Fail(Where, "more than " + std::to_string(Max));
    }
    return true;
  }

  // Takes one number, or an array mixing names and numbers that are ORed together: ["active",
  // "hidden"] gives 0x9. An empty array gives 0, not the default.
  bool Attributes(const json &Value, const std::string &Where, uint32_t &Out) {
    static const std::map<std::string, uint32_t> Names = {{"active", 0x1}, {"reconnect", 0x2}, {"hidden", 0x8}, {"app", 0x100}};
    uint64_t Bits = 0;
    if (!Value.is_array()) {
      if (!Number(Value, 0xFFFFFFFFu, Where, Bits)) return false;
      Out = (uint32_t)Bits;
      return true;
    }
    for (size_t I = 0; I < Value.size(); ++I) {
      uint64_t One = 0;
      if (Value[I].is_string() && Names.count(Value[I].get<std::string>()) != 0) {
        One = Names.at(Value[I].get<std::string>());
      } else if (!Number(Value[I], 0xFFFFFFFFu, Where + "[" + std::to_string(I) + "]", One)) {
        return false;
      }
      Bits |= One;
    }
    Out = (uint32_t)Bits;
    return true;
  }

  // Low byte first, with a two-byte terminator: "A" becomes 41 00 00 00.
  static std::vector<uint8_t> Ucs2(const std::u16string &Text) {
    std::vector<uint8_t> Bytes;
    for (char16_t C : Text) {
      Bytes.push_back((uint8_t)C);
      Bytes.push_back((uint8_t)(C >> 8));
    }
    Bytes.insert(Bytes.end(), {0, 0});
    return Bytes;
  }

  // Builds a whole path: a 4-byte header, the 16-byte GUID, zeroed data and the 4-byte end node.
  // The length byte covers the first three, so 16 data bytes give a length of 36 in a path of 40
  // bytes. Only the low length byte is written, so DataBytes must stay at 235 or less.
  static std::vector<uint8_t> VendorNode(uint8_t Type, uint8_t SubType, const EFI_GUID &Guid, size_t DataBytes) {
    std::vector<uint8_t> Path = {Type, SubType, (uint8_t)(20 + DataBytes), 0};
    const uint8_t *At = (const uint8_t *)&Guid;
    Path.insert(Path.end(), At, At + sizeof Guid);
    Path.resize(20 + DataBytes, 0);
    Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return Path;
  }

  // Where prefixes the error messages. Options must already hold the earlier entries, because
  // same_path_as looks them up there.
  bool ReadOption(const json &Node, const std::string &Where, ScenarioOption &Out) {
    // Fields not listed here are rejected, so a new field must be added here as well as read
    // below.
    static const char *const Known[] = {"number", "description", "attributes", "file", "same_path_as", "group",
                                        "hidden_vendor", "device_path", "args", "optional_hex"};
    if (!Node.is_object()) return Fail(Where, "not an object");
    for (auto It = Node.begin(); It != Node.end(); ++It) {
      if (std::find_if(std::begin(Known), std::end(Known), [&](const char *K) { return It.key() == K; }) == std::end(Known)) {
        return Fail(Where + "." + It.key(), "unknown field");
      }
    }
    Out.Where = Where;
    uint64_t Value = 0;
    if (!Node.contains("number")) return Fail(Where, "missing \"number\"");
    if (!Number(Node["number"], 0xFFFF, Where + ".number", Value)) return false;
    Out.Option.Number = (uint16_t)Value;
    if (!Node.contains("description") || !Node["description"].is_string()) return Fail(Where + ".description", "missing or not a string");
    Out.Option.Description = FromUtf8(Node["description"].get<std::string>());
    // Used when the scenario gives no attributes. Given ones replace it, so an option listing only
    // "hidden" is not active.
    Out.Option.Attributes = LOAD_OPTION_ACTIVE;
    if (Node.contains("attributes") && !Attributes(Node["attributes"], Where + ".attributes", Out.Option.Attributes)) return false;
    if (Node.contains("args")) {
      if (!Node["args"].is_string()) return Fail(Where + ".args", "not a string");
      Out.Option.OptionalData = Ucs2(FromUtf8(Node["args"].get<std::string>()));
    }
    if (Node.contains("optional_hex") &&
        (!Node["optional_hex"].is_string() || !ParseHexText(Node["optional_hex"].get<std::string>(), Out.Option.OptionalData))) {
      return Fail(Where + ".optional_hex", "not a string of hex digit pairs");
    }
    // One path is used. If several path fields are present, the first in this chain decides and
    // the others are ignored.
    if (Node.contains("file")) {
      if (!Node["file"].is_string()) return Fail(Where + ".file", "not a string");
      // A file on the platform's own volume: written here as the file node alone.
      Out.Option.DevicePath = Ucs2(FromUtf8(Node["file"].get<std::string>()));
      // Taken before the header is inserted, while the vector holds just the text. A name of 6
      // characters gives 14 bytes with its terminator, so Length is 18; the end node is not
      // counted.
      size_t Length = 4 + Out.Option.DevicePath.size();
      Out.Option.DevicePath.insert(Out.Option.DevicePath.begin(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, (uint8_t)Length, (uint8_t)(Length >> 8)});
      Out.Option.DevicePath.insert(Out.Option.DevicePath.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    } else if (Node.contains("same_path_as")) {
      const json &Name = Node["same_path_as"];
      const ScenarioOption *Found = nullptr;
      // The search does not stop at a match, so among options sharing a description the one with
      // the highest number supplies the path. An option cannot name itself, as it joins Options
      // only after it has been read.
      for (const auto &[Number, Entry] : Options) {
        if (Name.is_string() && Entry.Option.Description == FromUtf8(Name.get<std::string>())) Found = &Entry;
      }
      if (Found == nullptr) return Fail(Where + ".same_path_as", "no option with that description before this one");
      Out.Option.DevicePath = Found->Option.DevicePath;
    } else if (Node.contains("group")) {
      const json &List = Node["group"];
      if (!List.is_array()) return Fail(Where + ".group", "not an array of option numbers");
      Out.Option.DevicePath = VendorNode(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, RigBootGroupGuid, 0);
      // In a group the optional data is the member list, so anything set by args or optional_hex
      // is dropped. Members 0x0020 and 0x0105 are stored as 20 00 05 01. They need not exist yet;
      // BuildTree skips those it cannot find.
      Out.Option.OptionalData.clear();
      for (size_t I = 0; I < List.size(); ++I) {
        if (!Number(List[I], 0xFFFF, Where + ".group[" + std::to_string(I) + "]", Value)) return false;
        Out.Option.OptionalData.insert(Out.Option.OptionalData.end(), {(uint8_t)Value, (uint8_t)(Value >> 8)});
      }
    } else if (Node.contains("hidden_vendor")) {
      // Only the presence of the field counts; its value is not read.
      Out.Option.DevicePath = VendorNode(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, HIDDEN_VENDOR_GUID, 16);
    } else if (Node.contains("device_path")) {
      std::string PathError;
      // PathError stays empty when the value is not a string, because the parser is then not
      // called; the message below depends on that.
      if (!Node["device_path"].is_string() || !DevicePathFromDescription(Node["device_path"].get<std::string>(), Out.Option.DevicePath, PathError)) {
        return Fail(Where + ".device_path", PathError.empty() ? "not a string" : PathError);
      }
    } else {
      return Fail(Where, "needs a path: file, same_path_as, group, hidden_vendor or device_path");
    }
    return true;
  }

  // A missing list is valid and adds nothing.
  bool ReadOptions(const json &Root, const char *Name) {
    if (!Root.contains(Name)) return true;
    const json &Array = Root[Name];
    if (!Array.is_array()) return Fail(Name, "not an array");
    for (size_t I = 0; I < Array.size(); ++I) {
      ScenarioOption Entry;
      if (!ReadOption(Array[I], std::string(Name) + "[" + std::to_string(I) + "]", Entry)) return false;
      // Both lists share one number space, and emplace keeps the first entry. A clash reads, for
      // example, "options[0].number: option number already used by firmware_options[2]".
      auto [It, Added] = Options.emplace(Entry.Option.Number, Entry);
      if (!Added) return Fail(Entry.Where + ".number", "option number already used by " + It->second.Where);
    }
    return true;
  }

  // The JSON type picks the encoding: an array becomes 16-bit little-endian numbers, a string its
  // bytes plus a zero, and an object with "hex" the raw bytes.
  bool ReadVariables(const json &Root, PlatformDescription &Out) {
    if (!Root.contains("variables")) return true;
    const json &Variables = Root["variables"];
    if (!Variables.is_object()) return Fail("variables", "not an object");
    for (auto It = Variables.begin(); It != Variables.end(); ++It) {
      std::string Where = "variables." + It.key();
      const json &Value = It.value();
      std::vector<uint8_t> Data;
      if (Value.is_array()) {
        for (size_t I = 0; I < Value.size(); ++I) {
          uint64_t Number16 = 0;
          if (!Number(Value[I], 0xFFFF, Where + "[" + std::to_string(I) + "]", Number16)) return false;
          Data.insert(Data.end(), {(uint8_t)Number16, (uint8_t)(Number16 >> 8)});
        }
        if (It.key() == "BootOrder") {
          // Turns the bytes just written back into numbers: 20 00 30 00 gives 0x20 and 0x30.
          // BuildTree takes its top level from this list.
          for (size_t I = 0; I + 1 < Data.size(); I += 2) BootOrder.push_back((uint16_t)(Data[I] | Data[I + 1] << 8));
        }
      } else if (Value.is_string() && (It.key() == "BootOrder" || It.key() == "BootOrderDefault" || It.key() == "ProtectedBootOptions")) {
        return Fail(Where, "a list of option numbers such as [\"0x0020\", \"0x0030\"], not a string");
      } else if (Value.is_string()) {
        std::string Text = Value.get<std::string>();
        Data.assign(Text.begin(), Text.end());
        Data.push_back(0);
      } else if (!Value.is_object() || !Value.contains("hex") || !Value["hex"].is_string() || !ParseHexText(Value["hex"].get<std::string>(), Data)) {
        return Fail(Where, "expected a list of numbers, a string or {\"hex\": \"...\"}");
      }
      Out.Variables.emplace_back(FromUtf8(It.key()), std::move(Data));
    }
    return true;
  }

  // Without the field UserAccess stays unset, which differs from "none". A value that is not a
  // string matches no kind and is reported as an error.
  bool ReadUser(const json &Root, PlatformDescription &Out) {
    if (!Root.contains("user")) return true;
    const json &User = Root["user"];
    std::string Kind = User.is_string() ? User.get<std::string>() : "";
    if (Kind == "admin") {
      Out.UserAccess = "admin";
    } else if (Kind == "normal") {
      Out.UserAccess = RigNormalUserAccess;
    } else if (Kind == "none") {
      Out.UserAccess = "none";  // no current user: treated as an administrator, as a user without a policy is
    } else {
      return Fail("user", "expected \"admin\", \"normal\" or \"none\"");
    }
    return true;
  }

  // Judges by the path bytes, so a group written through device_path counts too. The size test
  // comes first because it guards the indexing: 24 bytes are the 20-byte node and its end node.
  // The top bit of the type is ignored, and a longer node is accepted.
  static bool IsGroup(const LoadOption &Option) {
    std::vector<uint8_t> Group = VendorNode(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, RigBootGroupGuid, 0);
    return Option.DevicePath.size() >= 24 && std::equal(Group.begin() + 4, Group.begin() + 20, Option.DevicePath.begin() + 4) &&
           (Option.DevicePath[0] & 0x7F) == HARDWARE_DEVICE_PATH && Option.DevicePath[1] == HW_VENDOR_DP &&
           (Option.DevicePath[2] | Option.DevicePath[3] << 8) >= 20;
  }

  // Reads the numbers back from the optional data, low byte first. An option that is not a group
  // has none, and an odd last byte is ignored.
  static std::vector<uint16_t> Members(const LoadOption &Option) {
    std::vector<uint16_t> Numbers;
    for (size_t I = 0; IsGroup(Option) && I + 1 < Option.OptionalData.size(); I += 2) {
      Numbers.push_back((uint16_t)(Option.OptionalData[I] | Option.OptionalData[I + 1] << 8));
    }
    return Numbers;
  }

  // Takes two passes, since a member may stand in BootOrder before its group. With BootOrder 0x20,
  // 0x30 and 0x30 a group of 0x20, the first pass notes 0x20 and the second puts only 0x30 at the
  // top, with 0x20 as its child. A group missing from BootOrder does not hide its members.
  void BuildTree(PlatformDescription &Out) {
    std::set<uint16_t> InListedGroup, Placed;
    for (uint16_t Number : BootOrder) {
      auto It = Options.find(Number);
      for (uint16_t Member : It == Options.end() ? std::vector<uint16_t>() : Members(It->second.Option)) {
        // A group that lists itself must not be hidden by its own entry.
        if (Member != Number) InListedGroup.insert(Member);
      }
    }
    for (uint16_t Number : BootOrder) {
      auto It = Options.find(Number);
      // Skips numbers without an option, members of listed groups and repeats, so a number listed
      // twice appears where it came first.
      if (It == Options.end() || InListedGroup.count(Number) != 0 || !Placed.insert(Number).second) continue;
      // A copy, because the application list is made from Options afterwards and its entries must
      // not gain children.
      LoadOption Node = It->second.Option;
      for (uint16_t Member : Members(Node)) {
        auto M = Options.find(Member);
        // Unknown members and members that are groups themselves are left out. An option in two
        // listed groups appears under both.
        if (M != Options.end() && !IsGroup(M->second.Option)) Node.Children.push_back(M->second.Option);
      }
      Out.BootOptions.push_back(std::move(Node));
    }
  }

  std::string &Error;
  std::map<uint16_t, ScenarioOption> Options;  // by number, as the firmware lists Boot####
  std::vector<uint16_t> BootOrder;
};

}  // namespace

// "options" is what tells a scenario from a plain description, which uses "boot_options".
bool IsScenario(const json &Root) { return Root.is_object() && Root.contains("options"); }

// Root must be an object, because the reader asks each entry for its key. Parsing goes into a
// local, so on failure Out keeps its old contents and only Error changes.
bool ParseScenario(const json &Root, PlatformDescription &Out, std::string &Error) {
  PlatformDescription Parsed;
  if (!ScenarioReader(Error).Read(Root, Parsed)) {
    return false;
  }
  Out = std::move(Parsed);
  return true;
}

PlatformDescription SamplePlatform() {
  // The included file has to supply a string literal, as it is the initializer of this array.
  static const char Sample[] =
#include "SampleScenario.inc"
      ;
  PlatformDescription Platform;
  std::string Error;
  if (!ParseScenario(json::parse(Sample), Platform, Error)) {
    // The sample is compiled in, so no caller could correct a mistake in it; the program reports
    // it and stops.
    std::fprintf(stderr, "the built-in sample (rig/scenarios/sample.json) is broken: %s\n", Error.c_str());
    std::abort();
  }
  return Platform;
}

}  // namespace sim
