// Platform descriptions for the simulated firmware: the JSON format, the built-in sample, and
// applying a description to a firmware and its boot manager.
#include "sim/PlatformDescription.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace sim {

namespace {

using nlohmann::json;

struct StatusEntry {
  EFI_STATUS Status;
  const char *Name;
};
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
  std::string Where;
  std::string What;
};

bool Fail(Problem *P, std::string Where, std::string What) {
  P->Where = std::move(Where);
  P->What = std::move(What);
  return false;
}

bool ParseHex(const std::string &Text, std::vector<uint8_t> &Bytes) {
  if (Text.size() % 2 != 0) {
    return false;
  }
  Bytes.clear();
  for (size_t I = 0; I < Text.size(); I += 2) {
    auto Digit = [](char C) -> int {
      if (C >= '0' && C <= '9') return C - '0';
      if (C >= 'a' && C <= 'f') return C - 'a' + 10;
      if (C >= 'A' && C <= 'F') return C - 'A' + 10;
      return -1;
    };
    int High = Digit(Text[I]);
    int Low = Digit(Text[I + 1]);
    if (High < 0 || Low < 0) {
      return false;
    }
    Bytes.push_back((uint8_t)(High * 16 + Low));
  }
  return true;
}

// A device path: nodes of at least 4 bytes that fit the bytes, the last one the End Entire
// node, nothing after it.
bool IsDevicePath(const std::vector<uint8_t> &Bytes) {
  size_t Offset = 0;
  while (Offset + 4 <= Bytes.size()) {
    size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    if (Length < 4 || Offset + Length > Bytes.size()) {
      return false;
    }
    if ((Bytes[Offset] & 0x7F) == END_DEVICE_PATH_TYPE && Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Offset + Length == Bytes.size();
    }
    Offset += Length;
  }
  return false;
}

bool ParseUnsigned(const json &Value, uint64_t Max, uint64_t &Out) {
  if (!Value.is_number_integer()) {
    return false;
  }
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

bool ParseOption(const json &Node, const std::string &Where, uint32_t DefaultAttributes, LoadOption &Out, Problem *P) {
  if (!Node.is_object()) {
    return Fail(P, Where, "not an object");
  }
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
  Out.Attributes = DefaultAttributes;
  if (Node.contains("attributes")) {
    uint64_t Attributes = 0;
    if (!ParseUnsigned(Node["attributes"], 0xFFFFFFFFu, Attributes)) {
      return Fail(P, Where + ".attributes", "not a number from 0 to 4294967295");
    }
    Out.Attributes = (uint32_t)Attributes;
  }
  for (const char *Field : {"device_path", "optional_data"}) {
    if (!Node.contains(Field)) {
      continue;
    }
    std::vector<uint8_t> Bytes;
    if (!Node[Field].is_string() || !ParseHex(Node[Field].get<std::string>(), Bytes)) {
      return Fail(P, Where + "." + Field, "not a string of hex digit pairs");
    }
    if (std::string(Field) == "device_path") {
      if (!IsDevicePath(Bytes)) {
        return Fail(P, Where + "." + Field, "not a device path (nodes of 4 bytes or more, ending with the end node 7fff0400)");
      }
      Out.DevicePath = std::move(Bytes);
    } else {
      Out.OptionalData = std::move(Bytes);
    }
  }
  if (Node.contains("children")) {
    const json &Children = Node["children"];
    if (!Children.is_array()) {
      return Fail(P, Where + ".children", "not an array");
    }
    for (size_t I = 0; I < Children.size(); ++I) {
      LoadOption Child;
      if (!ParseOption(Children[I], Where + ".children[" + std::to_string(I) + "]", DefaultAttributes, Child, P)) {
        return false;
      }
      Out.Children.push_back(std::move(Child));
    }
  }
  return true;
}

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
  return true;
}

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
    if (Value.is_string()) {
      std::string Text = Value.get<std::string>();
      for (unsigned char C : Text) {
        if (C >= 0x80) {
          return Fail(P, Where, "a string value must be ASCII");
        }
      }
      Data.assign(Text.begin(), Text.end());
      Data.push_back(0);
    } else if (Value.is_array()) {
      for (size_t I = 0; I < Value.size(); ++I) {
        uint64_t Number = 0;
        if (!ParseUnsigned(Value[I], 0xFFFF, Number)) {
          return Fail(P, Where + "[" + std::to_string(I) + "]", "not a number from 0 to 65535");
        }
        Data.push_back((uint8_t)(Number & 0xFF));
        Data.push_back((uint8_t)(Number >> 8));
      }
    } else if (Value.is_object() && Value.size() == 1 && Value.contains("hex")) {
      if (!Value["hex"].is_string() || !ParseHex(Value["hex"].get<std::string>(), Data)) {
        return Fail(P, Where + ".hex", "not a string of hex digit pairs");
      }
    } else {
      return Fail(P, Where, "expected a string, an array of numbers or {\"hex\": \"...\"}");
    }
    Out.Variables.emplace_back(FromUtf8(It.key()), std::move(Data));
  }
  return true;
}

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

// Device path pieces for the sample platform.
using Bytes = std::vector<uint8_t>;
Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const Bytes &Part : Parts) {
    All.insert(All.end(), Part.begin(), Part.end());
  }
  All.insert(All.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return All;
}
Bytes PciRoot() { return {ACPI_DEVICE_PATH, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}; }
Bytes Pci(uint8_t Device, uint8_t Function) { return {HARDWARE_DEVICE_PATH, 0x01, 0x06, 0x00, Function, Device}; }
Bytes Sata(uint8_t Port) { return {MESSAGING_DEVICE_PATH, 0x12, 0x0A, 0x00, Port, 0, 0xFF, 0xFF, 0, 0}; }
Bytes Usb(uint8_t Port) { return {MESSAGING_DEVICE_PATH, 0x05, 0x06, 0x00, Port, 0}; }
Bytes Nvme(uint8_t Namespace) {
  return {MESSAGING_DEVICE_PATH, 0x17, 0x10, 0x00, Namespace, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}
Bytes HiddenVendor() {
  Bytes Node = {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 36, 0};
  const uint8_t *Guid = (const uint8_t *)&HIDDEN_VENDOR_GUID;
  Node.insert(Node.end(), Guid, Guid + 16);
  Node.resize(36, 0);
  return Node;
}

LoadOption WithPath(LoadOption Option, Bytes Path, Bytes OptionalData = {}) {
  Option.DevicePath = std::move(Path);
  Option.OptionalData = std::move(OptionalData);
  return Option;
}

}  // namespace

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

std::optional<EFI_STATUS> StatusFromName(std::string_view Name) {
  for (const StatusEntry &Entry : StatusNames) {
    if (Name == Entry.Name) {
      return Entry.Status;
    }
  }
  return std::nullopt;
}

bool ParsePlatformDescription(std::string_view Json, PlatformDescription &Out, std::string &Error) {
  json Root;
  try {
    Root = json::parse(Json.begin(), Json.end());
  } catch (const json::parse_error &E) {
    Error = std::string("not valid JSON: ") + E.what();
    return false;
  }
  PlatformDescription Parsed;
  Problem P;
  if (!ParseRoot(Root, Parsed, &P)) {
    Error = P.Where + ": " + P.What;
    return false;
  }
  Out = std::move(Parsed);
  return true;
}

bool LoadPlatformDescription(const std::string &Path, PlatformDescription &Out, std::string &Error) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    Error = Path + ": cannot be read";
    return false;
  }
  std::stringstream Text;
  Text << File.rdbuf();
  std::string Problem;
  if (!ParsePlatformDescription(Text.str(), Out, Problem)) {
    Error = Path + ": " + Problem;
    return false;
  }
  return true;
}

PlatformDescription SamplePlatform() {
  PlatformDescription P;
  const uint32_t Active = LOAD_OPTION_ACTIVE;
  std::vector<LoadOption> Bays;
  for (uint16_t Bay = 1; Bay <= 10; ++Bay) {
    Bays.push_back(WithPath(BootDevice((uint16_t)(0x0E00 + Bay), u"Bay " + FromUtf8(std::to_string(Bay)) + u": Array Disk"),
                            Join({PciRoot(), Pci(0x17, 0), Sata((uint8_t)Bay)})));
  }
  P.BootOptions = {
      BootGroup(0x0001, u"Hard Drive",
                {WithPath(BootDevice(0x0101, u"SATA0: System Disk 512 GB"), Join({PciRoot(), Pci(0x1F, 2), Sata(0)})),
                 WithPath(BootDevice(0x0102, u"SATA1: Data Disk 2 TB"), Join({PciRoot(), Pci(0x1F, 2), Sata(1)}))}),
      WithPath(BootGroup(0x0002, u"USB Drive: ",
                         {WithPath(BootDevice(0x0201, u"Flash Disk 16 GB"), Join({PciRoot(), Pci(0x14, 0), Usb(1)}))}),
               Join({PciRoot(), Pci(0x14, 0), Usb(1)}), {0x01, 0x00}),
      BootGroup(0x0003, u"Network",
                {WithPath(BootDevice(0x0301, u"PXE IPv4: Onboard LAN"), Join({PciRoot(), Pci(0x19, 0)}), {0x04}),
                 WithPath(BootDevice(0x0302, u"PXE IPv6: Onboard LAN"), Join({PciRoot(), Pci(0x19, 0)}), {0x06}),
                 WithPath(BootDevice(0x0303, u"HTTP Boot IPv4: Onboard LAN"), Join({PciRoot(), Pci(0x19, 0)}), {0x48})}),
      BootGroup(0x0004, u"Optical Drive",
                {WithPath(BootDevice(0x0401, u"SATA2: DVD Writer", 0), Join({PciRoot(), Pci(0x1F, 2), Sata(2)}))}),
      WithPath(BootDevice(0x0005, u"NVMe: Boot Disk 1 TB"), Join({PciRoot(), Pci(0x1D, 0), Nvme(1)})),
      WithPath(BootDevice(0x0006, u"Floppy Drive", 0), Join({PciRoot(), Pci(0x1F, 0)})),
      WithPath(BootDevice(0x0007, u"Recovery Partition", Active | LOAD_OPTION_HIDDEN), Join({PciRoot(), Pci(0x1F, 2), Sata(0)})),
      WithPath(BootDevice(0x0008, u"Factory Diagnostics"), Join({HiddenVendor()})),
      WithPath(BootDevice(0x0009, u"SD Card Reader"), Join({PciRoot(), Pci(0x1E, 6)})),
      WithPath(BootDevice(0x000A, u"eMMC Storage 64 GB"), Join({PciRoot(), Pci(0x1E, 4)})),
      WithPath(BootDevice(0x000B, u"External USB Hard Disk 1 TB"), Join({PciRoot(), Pci(0x14, 0), Usb(3)})),
      BootGroup(0x000E, u"Storage Array", Bays),
      WithPath(BootDevice(0x000C, u"Thunderbolt Disk"), Join({PciRoot(), Pci(0x07, 0)})),
      WithPath(BootDevice(0x000D, u"SATA3: Backup Disk 4 TB"), Join({PciRoot(), Pci(0x1F, 2), Sata(3)})),
      WithPath(BootDevice(0x0010, u"USBメモリ 32GB"), Join({PciRoot(), Pci(0x14, 0), Usb(4)})),
      WithPath(BootDevice(0x0011, u"Operating System Loader"), Join({PciRoot(), Pci(0x1D, 0), Nvme(2)})),
  };
  const std::u16string Tools[] = {u"Firmware Shell",     u"Setup Utility",     u"Memory Test",         u"Disk Diagnostics",
                                  u"Network Diagnostics", u"Firmware Update",   u"Boot Maintenance",    u"Event Log Viewer",
                                  u"System Information",  u"Battery Calibration", u"Keyboard Test",     u"Display Test"};
  uint16_t Number = 0x1001;
  for (const auto &Name : Tools) {
    P.Applications.push_back(WithPath(Application(Number, Name), FilePathDevicePath(u"\\EFI\\Tools\\App" + FromUtf8(std::to_string(Number)) + u".efi")));
    ++Number;
  }
  P.Applications.push_back(WithPath(Application(0x100D, u"Hidden Service Tool", LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP | LOAD_OPTION_HIDDEN),
                                    FilePathDevicePath(u"\\EFI\\Tools\\Service.efi")));
  P.Applications.push_back(WithPath(Application(0x100E, u"Boot Menu"), FilePathDevicePath(PlatformOptions{}.ImageFilePath)));
  P.Applications.push_back(WithPath(BootDevice(0x0005, u"NVMe: Boot Disk 1 TB"), Join({PciRoot(), Pci(0x1D, 0), Nvme(1)})));

  auto Numbers = [](std::initializer_list<uint16_t> List) {
    std::vector<uint8_t> Data;
    for (uint16_t N : List) {
      Data.push_back((uint8_t)(N & 0xFF));
      Data.push_back((uint8_t)(N >> 8));
    }
    return Data;
  };
  P.Variables = {
      {u"PlatformLang", {'e', 'n', '-', 'U', 'S', 0}},
      {u"BootOrder", Numbers({0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008, 0x0009, 0x000A, 0x000B, 0x000E, 0x000C, 0x000D, 0x0010, 0x0011})},
      {u"BootOrderDefault", Numbers({0x0005, 0x0001, 0x0002, 0x0003, 0x0004, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x0010, 0x0011, 0x0006, 0x0007, 0x0008})},
      {u"ProtectedBootOptions", Numbers({0x0001, 0x0005})},
  };
  return P;
}

PlatformOptions OptionsFor(const PlatformDescription &Description, PlatformOptions Base) {
  if (Description.Console) {
    Base.Modes = {*Description.Console};
    Base.StartMode = 0;
  }
  return Base;
}

std::optional<EFI_GUID> ParseGuidText(std::string_view Text) {
  static const size_t Dashes[] = {8, 13, 18, 23};
  if (Text.size() != 36) {
    return std::nullopt;
  }
  std::vector<uint8_t> Digits;
  for (size_t I = 0; I < Text.size(); ++I) {
    char C = Text[I];
    if (std::find(std::begin(Dashes), std::end(Dashes), I) != std::end(Dashes)) {
      if (C != '-') return std::nullopt;
      continue;
    }
    int V = (C >= '0' && C <= '9') ? C - '0' : (C >= 'a' && C <= 'f') ? C - 'a' + 10 : (C >= 'A' && C <= 'F') ? C - 'A' + 10 : -1;
    if (V < 0) return std::nullopt;
    Digits.push_back((uint8_t)V);
  }
  auto Take = [&Digits](size_t From, size_t Count) {
    uint64_t Value = 0;
    for (size_t I = 0; I < Count; ++I) Value = (Value << 4) | Digits[From + I];
    return Value;
  };
  EFI_GUID Guid{};
  Guid.Data1 = (UINT32)Take(0, 8);
  Guid.Data2 = (UINT16)Take(8, 4);
  Guid.Data3 = (UINT16)Take(12, 4);
  for (size_t I = 0; I < 8; ++I) Guid.Data4[I] = (UINT8)Take(16 + 2 * I, 2);
  return Guid;
}

void ApplyPlatform(const PlatformDescription &Description, Firmware &Fw, SimBootManager &Manager) {
  for (const auto &[Name, Data] : Description.Variables) {
    Fw.SetGlobalVariable(Name, Data);
  }
  Manager.BootOptions = Description.BootOptions;
  Manager.Applications = Description.Applications;
  Manager.BootStatus = Description.BootStatus;
  Manager.Install();
}

}  // namespace sim
