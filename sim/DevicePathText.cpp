// Device path text: a table of node kinds, each with the bytes it fixes and the fields its text
// carries in text order; one parser and one formatter work from the table. The formatter checks
// every named node by parsing it back and falls back to Path(Type,SubType,HexData) when the
// named form would lose a byte, so the text of any device path parses back to its bytes.
#include "sim/DevicePathText.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "sim/Firmware.h"

namespace sim {

namespace {

using Bytes = std::vector<uint8_t>;

// Store and FormatNamed both switch on this kind, so a new kind needs a case in each, or its text
// and its bytes stop matching. A kind that takes the rest of the node must also be listed in
// HasTail.
enum class FieldKind {
  Number,     // unsigned little-endian value of Size bytes, written 0x-hex
  Decimal,    // the same, written in decimal
  EisaId,     // a UINT32 ACPI _HID: "PNP0A03" for a PNP id, 0x-hex otherwise
  Guid,       // 16 bytes, 8-4-4-4-12
  Ipv4,       // 4 bytes a.b.c.d
  Ipv6,       // 16 bytes as eight groups of four hex digits ("::" accepted when parsing)
  Mac,        // 32 bytes as hex digits, trailing zero bytes after the sixth left out
  Eui64,      // 8 bytes as xx-xx-xx-xx-xx-xx-xx-xx, the last byte first
  Named,      // a Number written by its name when it has one (Names)
  Signature,  // HD's partition format and signature: two text values, "MBR,0x..." or "GPT,<GUID>"
  HexTail,    // the node's remaining bytes as hex digits (vendor data); may be empty
  TextTail,   // the node's remaining bytes as UCS-2 text with its NUL (a file path)
  AsciiTail,  // the node's remaining bytes as ASCII text, no NUL (a URI)
};

// A list of these ends at the null Name, not at a zero Value, because zero is a real value in
// several lists (0 is "DHCP" for an IPv4 origin). The loops over Names rely on that last entry.
struct ValueName {
  uint64_t Value;
  const char *Name;
};
const ValueName Protocols[] = {{6, "TCP"}, {17, "UDP"}, {0, nullptr}};
const ValueName Ipv4Origins[] = {{0, "DHCP"}, {1, "Static"}, {0, nullptr}};
const ValueName Ipv6Origins[] = {{0, "Static"}, {1, "StatelessAutoConfigure"}, {2, "StatefulAutoConfigure"}, {0, nullptr}};
const ValueName Parities[] = {{0, "D"}, {1, "N"}, {2, "E"}, {3, "O"}, {4, "M"}, {5, "S"}, {0, nullptr}};
const ValueName StopBits[] = {{0, "D"}, {1, "1"}, {2, "1.5"}, {3, "2"}, {0, nullptr}};

// Offset counts from the start of the node, so its 4-byte header is included. Size is needed by
// the number, named and MAC kinds; the GUID, IP address and signature kinds have a fixed width in
// the code and leave it 0. A tail is placed by the Length of its node kind, not by its Offset.
struct Field {
  const char *Name;
  FieldKind Kind;
  uint8_t Offset;
  uint8_t Size = 0;
  bool Optional = false;  // may be left out of the text (with the fields after it); then zero
  const ValueName *Names = nullptr;
};

// Bytes a node kind fixes that its text does not carry (an ACPI _HID, a vendor GUID).
struct Constant {
  // Also counted from the start of the node. Parse copies Value there, and FormatNode skips the
  // kind when the node holds other bytes at this place.
  uint8_t Offset;
  std::vector<uint8_t> Value;
};

// Fields stand in text order, which may differ from byte order: Pci prints Device from byte 5
// before Function from byte 4. Parse allocates Length bytes before storing a field, so a fixed
// field has to end within Length.
struct NodeKind {
  const char *Name;
  uint8_t Type;
  uint8_t SubType;
  uint16_t Length;  // the whole node; with a tail field, the length before the tail
  std::vector<Constant> Constants;
  std::vector<Field> Fields;
  bool ParseOnly = false;  // another spelling: the firmware prints these nodes by another kind
};

// Shifting fixes the order as low byte first whatever the host: 0x0A0341D0 becomes D0 41 03 0A.
Bytes Le32(uint32_t Value) { return {(uint8_t)Value, (uint8_t)(Value >> 8), (uint8_t)(Value >> 16), (uint8_t)(Value >> 24)}; }

// Takes the GUID as it lies in memory, the same form Store copies in and GuidText reads out, so a
// table constant can be compared directly with a node's bytes.
Bytes GuidBytes(const EFI_GUID &Guid) {
  const uint8_t *At = (const uint8_t *)&Guid;
  return Bytes(At, At + sizeof Guid);
}

// Terminal types of a UART's messaging vendor node.
const EFI_GUID PcAnsiGuid = {0xe0c14753, 0xf9be, 0x11d2, {0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
const EFI_GUID Vt100Guid = {0xdfa66065, 0xb419, 0x11d3, {0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
const EFI_GUID Vt100PlusGuid = {0x7baec70b, 0x57e0, 0x4c76, {0x8e, 0x87, 0x2f, 0x9e, 0x28, 0x08, 0x83, 0x43}};
const EFI_GUID VtUtf8Guid = {0xad15a0d6, 0x8bec, 0x4acf, {0xa0, 0x73, 0xd0, 0x1d, 0xe7, 0x7e, 0x2d, 0x88}};

// An ACPI node whose _HID is the PNP id Product (PNP0A03: 0x0A03) has a name of its own.
NodeKind AcpiPnp(const char *Name, uint32_t Product) {
  // The low half 0x41D0 is the packed form of "PNP" and the high half is the product: 0x0A03 gives
  // 0x0A0341D0. The 12 bytes are the header, the _HID at 4 and the UID at 8, and only the UID
  // appears in the text.
  return {Name, 2, 1, 12, {{4, Le32(Product << 16 | 0x41D0)}}, {{"UID", FieldKind::Number, 8, 4}}};
}

NodeKind Vendor(const char *Name, uint8_t Type, uint8_t SubType) {
  // The data tail is optional, so a GUID alone is accepted and gives a node of exactly 20 bytes.
  return {Name, Type, SubType, 20, {}, {{"Guid", FieldKind::Guid, 4}, {"Data", FieldKind::HexTail, 20, 0, true}}};
}

// The last argument sets ParseOnly: the name is accepted as input, but FormatNode passes over it,
// and the same bytes print through the general VenMsg kind with the GUID written out.
NodeKind Terminal(const char *Name, const EFI_GUID &Guid) { return {Name, 3, 10, 20, {{4, GuidBytes(Guid)}}, {}, true}; }

// In formatting order: a kind with constants comes before the general kind of its type. The
// texts are those the UEFI firmware's own converters print and read.
const std::vector<NodeKind> &Kinds() {
  // Built on the first call and constant afterwards, so the pointers FindKind hands out stay
  // valid.
  static const std::vector<NodeKind> Table = {
      AcpiPnp("PciRoot", 0x0A03),
      AcpiPnp("PcieRoot", 0x0A08),
      AcpiPnp("Floppy", 0x0604),
      AcpiPnp("Keyboard", 0x0301),
      AcpiPnp("Serial", 0x0501),
      AcpiPnp("ParallelPort", 0x0401),
      {"Acpi", 2, 1, 12, {}, {{"HID", FieldKind::EisaId, 4, 4}, {"UID", FieldKind::Number, 8, 4}}},
      {"Pci", 1, 1, 6, {}, {{"Device", FieldKind::Number, 5, 1}, {"Function", FieldKind::Number, 4, 1}}},
      Vendor("VenHw", 1, 4),
      {"Scsi", 3, 2, 8, {}, {{"Pun", FieldKind::Number, 4, 2}, {"Lun", FieldKind::Number, 6, 2}}},
      {"USB", 3, 5, 6, {}, {{"ParentPort", FieldKind::Number, 4, 1}, {"Interface", FieldKind::Number, 5, 1}}},
      {"MAC", 3, 11, 37, {}, {{"Address", FieldKind::Mac, 4, 32}, {"IfType", FieldKind::Number, 36, 1, true}}},
      {"IPv4", 3, 12, 27, {},
       {{"RemoteIp", FieldKind::Ipv4, 8},
        {"Protocol", FieldKind::Named, 16, 2, true, Protocols},
        {"Type", FieldKind::Named, 18, 1, true, Ipv4Origins},
        {"LocalIp", FieldKind::Ipv4, 4, 0, true},
        {"GatewayIp", FieldKind::Ipv4, 19, 0, true},
        {"SubnetMask", FieldKind::Ipv4, 23, 0, true}}},
      {"IPv6", 3, 13, 60, {},
       {{"RemoteIp", FieldKind::Ipv6, 20},
        {"Protocol", FieldKind::Named, 40, 2, true, Protocols},
        {"IpAddressOrigin", FieldKind::Named, 42, 1, true, Ipv6Origins},
        {"LocalIp", FieldKind::Ipv6, 4, 0, true},
        {"PrefixLength", FieldKind::Number, 43, 1, true},
        {"GatewayIp", FieldKind::Ipv6, 44, 0, true}}},
      {"Uart", 3, 14, 19, {{4, Le32(0)}},
       {{"BaudRate", FieldKind::Decimal, 8, 8},
        {"DataBits", FieldKind::Decimal, 16, 1},
        {"Parity", FieldKind::Named, 17, 1, false, Parities},
        {"StopBits", FieldKind::Named, 18, 1, false, StopBits}}},
      Terminal("VenPcAnsi", PcAnsiGuid),
      Terminal("VenVt100", Vt100Guid),
      Terminal("VenVt100Plus", Vt100PlusGuid),
      Terminal("VenUtf8", VtUtf8Guid),
      Vendor("VenMsg", 3, 10),
      {"Sata", 3, 18, 10, {},
       {{"HBAPort", FieldKind::Number, 4, 2}, {"PortMultiplierPort", FieldKind::Number, 6, 2}, {"Lun", FieldKind::Number, 8, 2}}},
      {"NVMe", 3, 23, 16, {}, {{"NSID", FieldKind::Number, 4, 4}, {"EUI", FieldKind::Eui64, 8, 8, true}}},
      {"Uri", 3, 24, 4, {}, {{"Uri", FieldKind::AsciiTail, 4}}},
      {"HD", 4, 1, 42, {},
       {{"Partition", FieldKind::Decimal, 4, 4},
        {"Type,Signature", FieldKind::Signature, 24},
        {"Start", FieldKind::Number, 8, 8},
        {"Size", FieldKind::Number, 16, 8}}},
      {"CDROM", 4, 2, 24, {}, {{"Entry", FieldKind::Number, 4, 4}, {"Start", FieldKind::Number, 8, 8}, {"Size", FieldKind::Number, 16, 8}}},
      Vendor("VenMedia", 4, 3),
      // A file path prints as the path itself; "File(path)" is read as another spelling.
      {"File", 4, 4, 4, {}, {{"Path", FieldKind::TextTail, 4}}},
      {"FvFile", 4, 6, 20, {}, {{"Guid", FieldKind::Guid, 4}}},
      {"Fv", 4, 7, 20, {}, {{"Guid", FieldKind::Guid, 4}}},
  };
  return Table;
}

// Names of a node that no kind above carries: "Path" takes the type, the others are one type's
// (indexed by that type).
struct GenericName {
  const char *Name;
  int Type;  // -1: the text gives the type
};
// FormatGeneric uses a node's type, 1 to 5, directly as the index here, so the row order must
// follow the Type values. A row inserted in the middle would print nodes under the wrong name.
const GenericName GenericNames[] = {{"Path", -1},      {"HardwarePath", 1}, {"AcpiPath", 2},
                                    {"Msg", 3},        {"MediaPath", 4},    {"BbsPath", 5}};

// Looks at the last field alone, so a tail field has to come last in its kind. The answer decides
// whether FormatNode demands the exact Length or takes it as a minimum.
bool HasTail(const NodeKind &Kind) {
  return !Kind.Fields.empty() && (Kind.Fields.back().Kind == FieldKind::HexTail || Kind.Fields.back().Kind == FieldKind::TextTail ||
                                  Kind.Fields.back().Kind == FieldKind::AsciiTail);
}

// Builds the form shown in error messages, with optional fields in brackets: NVMe gives
// "NVMe(NSID,[EUI])".
std::string Usage(const NodeKind &Kind) {
  std::string Text = std::string(Kind.Name) + "(";
  for (size_t I = 0; I < Kind.Fields.size(); ++I) {
    Text += (I == 0 ? "" : ",") + std::string(Kind.Fields[I].Optional ? "[" : "") + Kind.Fields[I].Name + (Kind.Fields[I].Optional ? "]" : "");
  }
  return Text + ")";
}

std::string Trim(std::string_view Text) {
  size_t Begin = Text.find_first_not_of(" \t");
  size_t End = Text.find_last_not_of(" \t");
  // Blank text has no first character to keep, and substr would throw on npos, so that case
  // returns an empty string first.
  return Begin == std::string_view::npos ? std::string() : std::string(Text.substr(Begin, End - Begin + 1));
}

// The pieces of Text between Separators, each trimmed; one empty piece for an empty text.
std::vector<std::string> SplitAt(std::string_view Text, char Separator) {
  std::vector<std::string> Pieces;
  for (size_t Start = 0;;) {
    size_t At = Text.find(Separator, Start);
    Pieces.push_back(Trim(Text.substr(Start, At == std::string_view::npos ? std::string_view::npos : At - Start)));
    if (At == std::string_view::npos) return Pieces;
    // After a trailing separator Start equals the text's size. The next find then fails and an
    // empty last piece is added, so "a," yields "a" and "", and callers can notice the missing
    // value.
    Start = At + 1;
  }
}

// Folds ASCII letters only and does not depend on the locale.
bool EqualNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z') X = (char)(X - 'A' + 'a');
    if (Y >= 'A' && Y <= 'Z') Y = (char)(Y - 'A' + 'a');
    if (X != Y) return false;
  }
  return true;
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// A decimal or 0x-prefixed hex number of at most Max.
std::optional<uint64_t> ParseNumber(std::string_view Text, uint64_t Max) {
  // A bare "0x" is not taken as hex. It goes down the decimal path and is refused at the 'x'.
  bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  std::string_view Digits = Hex ? Text.substr(2) : Text;
  if (Digits.empty()) return std::nullopt;
  uint64_t Value = 0;
  for (char C : Digits) {
    int D = Hex ? HexDigit(C) : (C >= '0' && C <= '9' ? C - '0' : -1);
    uint64_t Base = Hex ? 16 : 10;
    // Tests before multiplying, so Value cannot wrap. With Max 255, "256" reaches Value 25 and
    // digit 6: 25 is above (255 - 6) / 10 = 24 and is refused, while "255" compares 25 with 25 and
    // passes. Max must be no smaller than the largest digit, or the subtraction would wrap; the
    // smallest limit passed in this code is 255.
    if (D < 0 || Value > (Max - (uint64_t)D) / Base) return std::nullopt;
    Value = Value * Base + (uint64_t)D;
  }
  return Value;
}

std::string HexDigits(const uint8_t *Data, size_t Size, bool Upper = false) {
  const char *Digits = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string Out;
  for (size_t I = 0; I < Size; ++I) {
    Out += Digits[Data[I] >> 4];
    Out += Digits[Data[I] & 15];
  }
  return Out;
}

std::string HexNumber(uint64_t Value) {
  char Buffer[24];
  std::snprintf(Buffer, sizeof Buffer, "0x%llX", (unsigned long long)Value);
  return Buffer;
}

// Does no bounds check. FormatNode has already made sure that the node is at least as long as its
// kind's Length. Size may be at most 8.
uint64_t ReadLe(const Bytes &Node, size_t Offset, size_t Size) {
  uint64_t Value = 0;
  for (size_t I = 0; I < Size; ++I) Value |= (uint64_t)Node[Offset + I] << (8 * I);
  return Value;
}

void WriteLe(Bytes &Node, size_t Offset, size_t Size, uint64_t Value) {
  for (size_t I = 0; I < Size; ++I) Node[Offset + I] = (uint8_t)(Value >> (8 * I));
}

// Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined. Two bytes give
// 0xFFFF.
uint64_t MaxOf(size_t Size) { return Size >= 8 ? UINT64_MAX : (1ULL << (8 * Size)) - 1; }

std::string GuidText(const uint8_t *At) {
  EFI_GUID Guid;
  // Copied out rather than cast in place, because a node's bytes need not be aligned for the
  // GUID's wider members.
  std::memcpy(&Guid, At, sizeof Guid);
  char Buffer[40];
  std::snprintf(Buffer, sizeof Buffer, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2, Guid.Data3,
                Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Buffer;
}

// "a.b.c.d" into 4 bytes.
bool ParseIpv4(std::string_view Text, uint8_t *Out) {
  size_t Start = 0;
  for (int Part = 0; Part < 4; ++Part) {
    // The fourth part runs to the end of the text, so a further dot lands among its digits and is
    // refused below.
    size_t Dot = Part < 3 ? Text.find('.', Start) : Text.size();
    if (Dot == std::string_view::npos) return false;
    std::string_view Digits = Text.substr(Start, Dot - Start);
    // The digit check is needed as well as ParseNumber, which would otherwise take a part such as
    // "0x1" as hex.
    if (Digits.empty() || Digits.size() > 3 || Digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    auto Value = ParseNumber(Digits, 255);
    if (!Value) return false;
    Out[Part] = (uint8_t)*Value;
    Start = Dot + 1;
  }
  return true;
}

// Eight groups of hex digits, one "::" standing for a run of zero groups.
bool ParseIpv6(std::string_view Text, uint8_t *Out) {
  size_t Gap = Text.find("::");
  // Without a "::" Gap is npos, and substr then yields the whole text, so Groups already holds the
  // complete address.
  std::vector<std::string> Groups = SplitAt(Text.substr(0, Gap), ':');
  if (Gap != std::string_view::npos) {
    std::vector<std::string> Tail = SplitAt(Text.substr(Gap + 2), ':');
    // SplitAt returns one empty piece for empty text. Dropping it lets "::" stand at either end:
    // "::1" leaves no groups before the gap and one after it.
    if (Groups.size() == 1 && Groups[0].empty()) Groups.clear();
    if (Tail.size() == 1 && Tail[0].empty()) Tail.clear();
    // The gap must stand for at least one group, so seven written groups are the most allowed
    // beside it.
    if (Groups.size() + Tail.size() > 7) return false;
    // Zeros fill the space up to where the tail begins: for "::1" this makes seven "0" groups, and
    // the tail's "1" becomes the eighth.
    Groups.resize(8 - Tail.size(), "0");
    Groups.insert(Groups.end(), Tail.begin(), Tail.end());
  }
  if (Groups.size() != 8) return false;
  for (size_t I = 0; I < 8; ++I) {
    // An empty group here comes from a stray colon or a second "::", since SplitAt turns either
    // into an empty piece.
    if (Groups[I].empty() || Groups[I].size() > 4) return false;
    uint64_t Value = 0;
    for (char C : Groups[I]) {
      int D = HexDigit(C);
      if (D < 0) return false;
      Value = Value * 16 + (uint64_t)D;
    }
    // Groups are stored high byte first, unlike the little-endian number fields.
    Out[2 * I] = (uint8_t)(Value >> 8);
    Out[2 * I + 1] = (uint8_t)Value;
  }
  return true;
}

// Splits a node's text "Name(arguments)" or a bare file path. False when the parentheses do
// not close at the end.
bool SplitNode(std::string_view Text, std::string &Name, std::string &Arguments) {
  // The name ends at the first '(' and the arguments run to the final ')', so parentheses inside
  // the arguments are kept. "Pci(0x1F,0x2)" has 13 characters with '(' at 3, which leaves 13 - 3 -
  // 2 = 8 for "0x1F,0x2".
  size_t Open = Text.find('(');
  if (Open == std::string_view::npos || Text.back() != ')') return false;
  Name = Trim(Text.substr(0, Open));
  Arguments = std::string(Text.substr(Open + 1, Text.size() - Open - 2));
  return true;
}

// Parses one node. It keeps references to the kind and the caller's error string and a view of the
// text, so it must not outlive them; ParseNodeText uses it as a temporary.
class NodeParser {
public:
  NodeParser(const NodeKind &Kind, std::string_view Text, std::string &Error) : Kind(Kind), Text(Text), Error(Error) {}

  bool Parse(const std::string &Arguments, Bytes &Node) {
    // Starts from zeros at the fixed length, so optional fields left out of the text and bytes no
    // field covers read as zero. Tail fields append after this part.
    Node.assign(Kind.Length, 0);
    Node[0] = Kind.Type;
    Node[1] = Kind.SubType;
    for (const Constant &C : Kind.Constants) {
      std::memcpy(&Node[C.Offset], C.Value.data(), C.Value.size());
    }
    std::vector<std::string> Values;
    // The whole argument text becomes one value here, untrimmed, which works because a kind with a
    // path or URI tail has no other field. A hex tail holds no commas and is split like the rest.
    if (HasTail(Kind) && Kind.Fields.back().Kind != FieldKind::HexTail) {
      Values.push_back(Arguments);  // a path or a URI may hold commas
    } else if (!Trim(Arguments).empty()) {
      Values = SplitAt(Arguments, ',');
    }
    size_t Next = 0;
    for (const Field &F : Kind.Fields) {
      // The signature field is one table entry but two comma-separated values in the text, the
      // format and the signature itself.
      size_t Takes = F.Kind == FieldKind::Signature ? 2 : 1;
      if (Next + Takes > Values.size()) {
        if (!F.Optional) return Fail("expected " + Usage(Kind));
        Next = Values.size();
        continue;
      }
      if (!Store(F, &Values[Next], Node)) return false;
      Next += Takes;
    }
    // Values left over mean that the text gave more than the kind has fields for.
    if (Next < Values.size()) return Fail("expected " + Usage(Kind));
    // The header holds the length in two bytes, so a larger node could not state its own size. The
    // length is written last because a tail may have grown the node.
    if (Node.size() > 0xFFFF) return Fail("the node is longer than 65535 bytes");
    WriteLe(Node, 2, 2, Node.size());
    return true;
  }

private:
  // Returns false so that a failing step can report and leave in a single return statement.
  bool Fail(const std::string &What) {
    Error = "\"" + std::string(Text) + "\": " + What;
    return false;
  }
  bool BadValue(const Field &F, const std::string &Value, const std::string &Expected) {
    return Fail(std::string(F.Name) + " \"" + Value + "\" is not " + Expected);
  }

  // Value points at the field's first value. Only the signature case reads Value[1], and Parse has
  // checked that both are there before calling.
  bool Store(const Field &F, const std::string *Value, Bytes &Node) {
    const std::string &V = Value[0];
    switch (F.Kind) {
    case FieldKind::Number:
    case FieldKind::Decimal: {
      auto Number = ParseNumber(V, MaxOf(F.Size));
      if (!Number) return BadValue(F, V, "a number from 0 to " + HexNumber(MaxOf(F.Size)));
      WriteLe(Node, F.Offset, F.Size, *Number);
      return true;
    }
    case FieldKind::Named: {
      // Names are tried before numbers, and this matters for stop bits: the text "2" is a name and
      // stores 3, while "0x2" is no name and stores 2. Accepting plain numbers also lets values
      // without a name, which the formatter writes as hex, be read back.
      for (const ValueName *N = F.Names; N->Name != nullptr; ++N) {
        if (EqualNoCase(V, N->Name)) {
          WriteLe(Node, F.Offset, F.Size, N->Value);
          return true;
        }
      }
      auto Number = ParseNumber(V, MaxOf(F.Size));
      if (!Number) return BadValue(F, V, "a name or a number");
      WriteLe(Node, F.Offset, F.Size, *Number);
      return true;
    }
    case FieldKind::EisaId: {
      // Seven characters leave exactly four after "PNP". They are read as hex whatever they look
      // like: "PNP0A03" becomes 0x0A03 and is stored as 0x0A0341D0.
      if (V.size() == 7 && EqualNoCase(V.substr(0, 3), "PNP")) {
        auto Product = ParseNumber("0x" + V.substr(3), 0xFFFF);
        if (!Product) return BadValue(F, V, "PNPxxxx with four hex digits");
        WriteLe(Node, F.Offset, 4, (*Product << 16) | 0x41D0);
        return true;
      }
      auto Number = ParseNumber(V, 0xFFFFFFFFu);
      if (!Number) return BadValue(F, V, "PNPxxxx or a number");
      WriteLe(Node, F.Offset, 4, *Number);
      return true;
    }
    case FieldKind::Guid: {
      auto Guid = ParseGuidText(V);
      if (!Guid) return BadValue(F, V, "a GUID (8-4-4-4-12 hex digits)");
      std::memcpy(&Node[F.Offset], &*Guid, sizeof *Guid);
      return true;
    }
    case FieldKind::Ipv4:
      if (!ParseIpv4(V, &Node[F.Offset])) return BadValue(F, V, "an IPv4 address a.b.c.d");
      return true;
    case FieldKind::Ipv6:
      if (!ParseIpv6(V, &Node[F.Offset])) return BadValue(F, V, "an IPv6 address (eight groups, or :: for zeros)");
      return true;
    case FieldKind::Mac: {
      Bytes Address;
      // A shorter address is accepted, and the bytes after it keep the zeros set by Parse. This
      // matches the formatter, which leaves out trailing zeros.
      if (!ParseHexText(V, Address) || Address.empty() || Address.size() > F.Size) {
        return BadValue(F, V, "1 to 32 bytes of hex digits");
      }
      std::memcpy(&Node[F.Offset], Address.data(), Address.size());
      return true;
    }
    case FieldKind::Eui64: {
      // Eight pairs and seven dashes make 23 characters, so the indexes below stay inside the
      // text.
      if (V.size() != 23) return BadValue(F, V, "eight hex bytes joined by '-'");
      for (size_t I = 0; I < 8; ++I) {
        int High = HexDigit(V[3 * I]), Low = HexDigit(V[3 * I + 1]);
        if (High < 0 || Low < 0 || (I < 7 && V[3 * I + 2] != '-')) return BadValue(F, V, "eight hex bytes joined by '-'");
        // The text runs from the last byte to the first: with the field at offset 8, the first
        // pair goes to byte 15 and the last pair to byte 8.
        Node[F.Offset + 7 - I] = (uint8_t)(High * 16 + Low);
      }
      return true;
    }
    case FieldKind::Signature: {
      const std::string &Signature = Value[1];
      if (EqualNoCase(V, "MBR")) {
        auto Number = ParseNumber(Signature, 0xFFFFFFFFu);
        if (!Number) return BadValue(F, V + "," + Signature, "MBR with a 32-bit signature");
        WriteLe(Node, F.Offset, 4, *Number);
        // Bytes 40 and 41 follow the 16-byte signature at 24 in the HD node and tell which form it
        // has, 1 for MBR and 2 for GPT. They are absolute offsets, so this field kind fits only a
        // node with that layout. An MBR signature fills 4 of the 16 bytes and the rest stay zero.
        Node[40] = Node[41] = 1;
        return true;
      }
      if (EqualNoCase(V, "GPT")) {
        auto Guid = ParseGuidText(Signature);
        if (!Guid) return BadValue(F, V + "," + Signature, "GPT with a GUID");
        std::memcpy(&Node[F.Offset], &*Guid, sizeof *Guid);
        Node[40] = Node[41] = 2;
        return true;
      }
      return BadValue(F, V + "," + Signature, "MBR,<signature> or GPT,<GUID>");
    }
    case FieldKind::HexTail: {
      Bytes Data;
      if (!ParseHexText(V, Data)) return BadValue(F, V, "hex digit pairs");
      Node.insert(Node.end(), Data.begin(), Data.end());
      return true;
    }
    case FieldKind::TextTail: {
      std::u16string Path = FromUtf8(V);
      // Each UTF-16 unit goes in low byte first and a zero unit closes the path: "\a" appends 5C
      // 00 61 00 00 00, giving a node of 10 bytes.
      for (char16_t C : Path) {
        Node.push_back((uint8_t)C);
        Node.push_back((uint8_t)(C >> 8));
      }
      Node.push_back(0);
      Node.push_back(0);
      return true;
    }
    case FieldKind::AsciiTail:
      // Read as unsigned char so that bytes from 0x80 up compare as large values and are refused,
      // not seen as negative.
      for (unsigned char C : V) {
        if (C < 0x20 || C >= 0x7F) return BadValue(F, V, "printable ASCII");
      }
      Node.insert(Node.end(), V.begin(), V.end());
      return true;
    }
    return false;
  }

  const NodeKind &Kind;
  std::string_view Text;
  std::string &Error;
};

// Path(Type,SubType,HexData), or one of the type's own generic names with (SubType,HexData).
bool ParseGenericNode(const GenericName &Generic, std::string_view Text, const std::string &Arguments, Bytes &Node, std::string &Error) {
  std::vector<std::string> Values = SplitAt(Arguments, ',');
  if (Generic.Type >= 0) {
    // Putting the type in front brings both spellings to the same three values: "AcpiPath(1,00)"
    // is handled as "2", "1", "00".
    Values.insert(Values.begin(), std::to_string(Generic.Type));
  }
  std::optional<uint64_t> Type, SubType;
  Bytes Data;
  // Empty data is valid but its comma is required: "Path(1,1,)" gives a bare 4-byte node, while
  // "Path(1,1)" has two values and fails. The data limit leaves room for the header within the
  // 16-bit length.
  if (Values.size() != 3 || !(Type = ParseNumber(Values[0], 0xFF)) || !(SubType = ParseNumber(Values[1], 0xFF)) ||
      !ParseHexText(Values[2], Data) || Data.size() > 0xFFFF - 4) {
    Error = "\"" + std::string(Text) + "\": expected " + Generic.Name + (Generic.Type >= 0 ? "(SubType,HexData)" : "(Type,SubType,HexData)");
    return false;
  }
  Node = {(uint8_t)*Type, (uint8_t)*SubType, 0, 0};
  Node.insert(Node.end(), Data.begin(), Data.end());
  WriteLe(Node, 2, 2, Node.size());
  return true;
}

// Needs a node with its full 4-byte header. The header's length is not written, since
// ParseGenericNode works it out again from the data.
std::string FormatGeneric(const Bytes &Node) {
  char Buffer[40];
  // Types outside 1 to 5 have no name of their own; an end node, for instance, prints its type as
  // 127 under "Path".
  if (Node[0] >= 1 && Node[0] <= 5) {
    std::snprintf(Buffer, sizeof Buffer, "%s(%u,", GenericNames[Node[0]].Name, Node[1]);
  } else {
    std::snprintf(Buffer, sizeof Buffer, "Path(%u,%u,", Node[0], Node[1]);
  }
  return Buffer + HexDigits(Node.data() + 4, Node.size() - 4, true) + ")";
}

const NodeKind *FindKind(std::string_view Name) {
  for (const NodeKind &Kind : Kinds()) {
    if (EqualNoCase(Name, Kind.Name)) {
      return &Kind;
    }
  }
  return nullptr;
}

bool ParseNodeText(std::string_view Text, Bytes &Node, std::string &Error) {
  // A leading backslash is tested before any parentheses are looked for, and the whole text is
  // then the path. The table must keep a row named "File", because the lookup's result is
  // dereferenced without a check.
  if (!Text.empty() && Text[0] == '\\') {
    return NodeParser(*FindKind("File"), Text, Error).Parse(std::string(Text), Node);
  }
  std::string Name, Arguments;
  if (!SplitNode(Text, Name, Arguments)) {
    Error = "\"" + std::string(Text) + "\": expected Name(values) or a file path starting with '\\'";
    return false;
  }
  for (const GenericName &Generic : GenericNames) {
    if (EqualNoCase(Name, Generic.Name)) {
      return ParseGenericNode(Generic, Text, Arguments, Node, Error);
    }
  }
  if (const NodeKind *Kind = FindKind(Name)) {
    return NodeParser(*Kind, Text, Error).Parse(Arguments, Node);
  }
  Error = "\"" + std::string(Text) + "\": unknown node \"" + Name + "\" (write it as Path(Type,SubType,HexData))";
  return false;
}

// The named text of a node, or nothing when the node's bytes do not fit its kind's layout.
std::optional<std::string> FormatNamed(const NodeKind &Kind, const Bytes &Node) {
  std::string Values;
  auto Add = [&Values](const std::string &Value) { Values += (Values.empty() ? "" : ",") + Value; };
  // Optional is not consulted here: fixed optional fields are written even when zero, and only an
  // empty hex tail is left out.
  for (const Field &F : Kind.Fields) {
    switch (F.Kind) {
    case FieldKind::Number:
      Add(HexNumber(ReadLe(Node, F.Offset, F.Size)));
      break;
    case FieldKind::Decimal:
      Add(std::to_string(ReadLe(Node, F.Offset, F.Size)));
      break;
    case FieldKind::Named: {
      uint64_t Value = ReadLe(Node, F.Offset, F.Size);
      std::string Text = HexNumber(Value);
      for (const ValueName *N = F.Names; N->Name != nullptr; ++N) {
        if (N->Value == Value) Text = N->Name;
      }
      Add(Text);
      break;
    }
    case FieldKind::EisaId: {
      uint64_t Hid = ReadLe(Node, F.Offset, 4);
      char Buffer[16];
      // The high half is the product, so 0x0A0341D0 prints as PNP0A03. Any other low half makes
      // the whole id print as a number.
      std::snprintf(Buffer, sizeof Buffer, "PNP%04X", (unsigned)(Hid >> 16));
      Add((Hid & 0xFFFF) == 0x41D0 ? std::string(Buffer) : HexNumber(Hid));
      break;
    }
    case FieldKind::Guid:
      Add(GuidText(&Node[F.Offset]));
      break;
    case FieldKind::Ipv4: {
      char Buffer[24];
      std::snprintf(Buffer, sizeof Buffer, "%u.%u.%u.%u", Node[F.Offset], Node[F.Offset + 1], Node[F.Offset + 2], Node[F.Offset + 3]);
      Add(Buffer);
      break;
    }
    case FieldKind::Ipv6: {
      std::string Address;
      for (size_t I = 0; I < 8; ++I) {
        char Buffer[8];
        std::snprintf(Buffer, sizeof Buffer, "%s%04X", I == 0 ? "" : ":", (unsigned)(Node[F.Offset + 2 * I] << 8 | Node[F.Offset + 2 * I + 1]));
        Address += Buffer;
      }
      Add(Address);
      break;
    }
    case FieldKind::Mac: {
      // At least six bytes are shown even when they are zero. Beyond them the last non-zero byte
      // sets the length: if that is byte 9, ten bytes are printed.
      size_t Used = 6;
      for (size_t I = 6; I < F.Size; ++I) {
        if (Node[F.Offset + I] != 0) Used = I + 1;
      }
      Add(HexDigits(&Node[F.Offset], Used, true));
      break;
    }
    case FieldKind::Eui64: {
      std::string Text;
      for (size_t I = 0; I < 8; ++I) Text += (I == 0 ? "" : "-") + HexDigits(&Node[F.Offset + 7 - I], 1, true);
      Add(Text);
      break;
    }
    case FieldKind::Signature:
      // Both marker bytes must agree, because the parser writes them as a pair; any other mix has
      // no named text. For MBR only 4 signature bytes are printed, so data in the other 12 makes
      // the comparison in FormatNode fail and the generic form is used.
      if (Node[40] == 1 && Node[41] == 1) {
        char Buffer[16];
        std::snprintf(Buffer, sizeof Buffer, "0x%08X", (unsigned)ReadLe(Node, F.Offset, 4));
        Add(std::string("MBR,") + Buffer);
      } else if (Node[40] == 2 && Node[41] == 2) {
        Add("GPT," + GuidText(&Node[F.Offset]));
      } else {
        return std::nullopt;
      }
      break;
    case FieldKind::HexTail:
      // With no data the comma is left out too, so the text ends after the GUID.
      if (Node.size() > Kind.Length) Add(HexDigits(&Node[Kind.Length], Node.size() - Kind.Length, true));
      break;
    case FieldKind::TextTail: {
      // There must be room for the closing NUL, and the path must consist of whole 16-bit units.
      if (Node.size() < Kind.Length + 2u || (Node.size() - Kind.Length) % 2 != 0) return std::nullopt;
      std::u16string Path;
      // Stops before the last unit without looking at it. Parsing adds a zero unit there, so a
      // node that ends in anything else fails FormatNode's comparison.
      for (size_t I = Kind.Length; I + 2 < Node.size(); I += 2) Path += (char16_t)(Node[I] | Node[I + 1] << 8);
      // Only a path that starts with '\\' and holds no separator reads back as one node.
      std::string Text = ToUtf8(Path);
      // Outside parentheses '/' and ',' end a node in DevicePathFromText, and a parenthesis would
      // change its nesting count, so a bare path with one of these goes to the generic form.
      if (Text.empty() || Text[0] != '\\' || Text.find_first_of("/,()") != std::string::npos) return std::nullopt;
      return Text;
    }
    case FieldKind::AsciiTail:
      Add(std::string(Node.begin() + Kind.Length, Node.end()));
      break;
    }
  }
  return std::string(Kind.Name) + "(" + Values + ")";
}

std::string FormatNode(const Bytes &Node) {
  for (const NodeKind &Kind : Kinds()) {
    // The size test comes before any read beyond the type and subtype, and the constants check and
    // FormatNamed depend on it. Without a tail the length must match exactly, or surplus bytes
    // would have no place in the text.
    if (Kind.ParseOnly || Node[0] != Kind.Type || Node[1] != Kind.SubType || Node.size() < Kind.Length ||
        (!HasTail(Kind) && Node.size() != Kind.Length)) {
      continue;
    }
    bool ConstantsMatch = true;
    for (const Constant &C : Kind.Constants) {
      ConstantsMatch = ConstantsMatch && std::memcmp(&Node[C.Offset], C.Value.data(), C.Value.size()) == 0;
    }
    // Bytes a name merely implies have to match. A Uart node with non-zero bytes at 4 to 7 is
    // skipped here and ends up as "Msg(14,...)".
    if (!ConstantsMatch) continue;
    std::optional<std::string> Text = FormatNamed(Kind, Node);
    Bytes Back;
    std::string Error;
    // A text that does not give back the same bytes is dropped and the search goes on, so a later,
    // more general kind may still fit before the generic form is used.
    if (Text && ParseNodeText(*Text, Back, Error) && Back == Node) {
      return *Text;
    }
  }
  return FormatGeneric(Node);
}

}  // namespace

// Empty text succeeds with no bytes, which the optional vendor data and the generic nodes rely on.
// An odd length leaves the output untouched, while a bad digit leaves the pairs read so far, so
// use the result only on success. Inside this function Bytes is the parameter, not the type alias.
bool ParseHexText(std::string_view Text, std::vector<uint8_t> &Bytes) {
  if (Text.size() % 2 != 0) return false;
  Bytes.clear();
  for (size_t I = 0; I < Text.size(); I += 2) {
    int High = HexDigit(Text[I]), Low = HexDigit(Text[I + 1]);
    if (High < 0 || Low < 0) return false;
    Bytes.push_back((uint8_t)(High * 16 + Low));
  }
  return true;
}

std::optional<EFI_GUID> ParseGuidText(std::string_view Text) {
  if (Text.size() != 36) return std::nullopt;
  Bytes Digits;
  for (size_t I = 0; I < Text.size(); ++I) {
    // The dashes of the 8-4-4-4-12 form. Skipping them leaves 32 digit values, so the positions
    // below count digits and not characters.
    if (I == 8 || I == 13 || I == 18 || I == 23) {
      if (Text[I] != '-') return std::nullopt;
      continue;
    }
    int D = HexDigit(Text[I]);
    if (D < 0) return std::nullopt;
    Digits.push_back((uint8_t)D);
  }
  // Joins Count digits, the first one highest. The first three members become native integers, and
  // the last eight bytes are taken in text order from digit 16 on.
  auto Take = [&Digits](size_t From, size_t Count) {
    uint64_t Value = 0;
    for (size_t I = 0; I < Count; ++I) Value = (Value << 4) | Digits[From + I];
    return Value;
  };
  EFI_GUID Guid{(UINT32)Take(0, 8), (UINT16)Take(8, 4), (UINT16)Take(12, 4), {}};
  for (size_t I = 0; I < 8; ++I) Guid.Data4[I] = (UINT8)Take(16 + 2 * I, 2);
  return Guid;
}

// Plain hex digits hold neither a '(' nor a leading backslash, which is how
// DevicePathFromDescription tells the two input forms apart.
bool IsDevicePathText(std::string_view Text) { return Text.find('(') != std::string_view::npos || (!Text.empty() && Text[0] == '\\'); }

bool DevicePathFromText(std::string_view Text, std::vector<uint8_t> &Bytes, std::string &Error) {
  Bytes.clear();
  size_t Start = 0;
  int Depth = 0;
  // Runs one step past the end, where the '\0' closes the last node as a separator would.
  for (size_t I = 0; I <= Text.size(); ++I) {
    char C = I < Text.size() ? Text[I] : '\0';
    if (C == '(') ++Depth;
    if (C == ')') --Depth;
    if (Depth < 0) {
      Error = "a ')' without its '(' at character " + std::to_string(I + 1);
      return false;
    }
    // Separators count only outside parentheses, so the commas in "Pci(0x1F,0x2)" stay with their
    // node.
    bool EndOfNode = I == Text.size() || (Depth == 0 && (C == '/' || C == ','));
    if (!EndOfNode) continue;
    // Depth can be non-zero only at the end of the text, since the separators above require it to
    // be 0.
    if (Depth != 0) {
      Error = "a '(' that is not closed";
      return false;
    }
    std::string NodeText = Trim(Text.substr(Start, I - Start));
    if (NodeText.empty() && Start > 0 && Text[Start - 1] == ',' && C == '/') {
      Start = I + 1;  // the firmware writes ",/" between instances
      continue;
    }
    // Reached for empty text, a doubled or leading '/', and a separator at the very end.
    if (NodeText.empty()) {
      Error = "an empty node at character " + std::to_string(Start + 1);
      return false;
    }
    std::vector<uint8_t> Node;
    if (!ParseNodeText(NodeText, Node, Error)) return false;
    Bytes.insert(Bytes.end(), Node.begin(), Node.end());
    // A comma closes an instance, so its end node follows the node just added. The end node of the
    // entire path is written once, after the loop.
    if (C == ',') {
      Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0});
    }
    Start = I + 1;
  }
  Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return true;
}

// Hex input is kept byte for byte and only its node structure is checked. On failure Bytes may
// still hold the decoded input, so the return value decides whether it can be used.
bool DevicePathFromDescription(std::string_view Text, std::vector<uint8_t> &Bytes, std::string &Error) {
  if (IsDevicePathText(Text)) {
    return DevicePathFromText(Text, Bytes, Error);
  }
  if (!ParseHexText(Text, Bytes)) {
    Error = "neither a device path as text (PciRoot(0x0)/Pci(0x1F,0x2)/...) nor hex digit pairs";
    return false;
  }
  for (size_t Offset = 0; Offset + 4 <= Bytes.size();) {
    size_t Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    // A length below 4 cannot cover the header, and 0 would keep the loop at the same offset for
    // good.
    if (Length < 4 || Offset + Length > Bytes.size()) {
      break;
    }
    // The mask ignores the top bit of the type, so 0xFF counts as an end node as well as 0x7F.
    if ((Bytes[Offset] & 0x7F) == END_DEVICE_PATH_TYPE && Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      // The end node must be the last thing in the input; bytes after it make the whole text
      // invalid. The shortest accepted input is the end node alone.
      if (Offset + Length == Bytes.size()) {
        return true;
      }
      break;
    }
    Offset += Length;
  }
  Error = "not a device path (nodes of 4 bytes or more, ending with the end node 7fff0400)";
  return false;
}

// Stops quietly at the end node, at a broken length or when the bytes run out, and returns the
// text of the nodes before that point. No error is reported.
std::string DevicePathToText(const std::vector<uint8_t> &Bytes) {
  std::string Text;
  bool Separated = true;  // at the start, or right after an instance's ','
  for (size_t Offset = 0; Offset + 4 <= Bytes.size();) {
    size_t Length = Bytes[Offset + 2] | Bytes[Offset + 3] << 8;
    if (Length < 4 || Offset + Length > Bytes.size()) break;
    std::vector<uint8_t> Node(Bytes.begin() + (long)Offset, Bytes.begin() + (long)(Offset + Length));
    Offset += Length;
    if (Node[0] == END_DEVICE_PATH_TYPE && Length == 4 && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    // An instance's end is a ',' between two instances; anywhere else it is written as a node.
    bool NextIsEnd = Offset + 4 > Bytes.size() || (Bytes[Offset] == END_DEVICE_PATH_TYPE && Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE);
    if (Node[0] == END_DEVICE_PATH_TYPE && Length == 4 && Node[1] == END_INSTANCE_DEVICE_PATH_SUBTYPE && !Separated && !NextIsEnd) {
      Text += ",";
      Separated = true;
      continue;
    }
    Text += (Separated ? "" : "/") + FormatNode(Node);
    Separated = false;
  }
  return Text;
}

}  // namespace sim
