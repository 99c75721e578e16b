// Platform data written as text in platform descriptions: device paths in the UEFI text form
// ("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)") parsed into the bytes a load option
// carries and written back as text, GUIDs and hex bytes. Host code for the simulated firmware.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/Uefi.h"

namespace sim {

// A GUID written as 8-4-4-4-12 hex digits; nullopt when the text is not one.
std::optional<EFI_GUID> ParseGuidText(std::string_view Text);
// Pairs of hex digits; false when the text is not made of them.
bool ParseHexText(std::string_view Text, std::vector<uint8_t> &Bytes);

// Whether a description's device path string is written as text rather than as hex: text has
// a node with parentheses or starts with a file path ('\').
bool IsDevicePathText(std::string_view Text);

// Parses nodes separated by '/' (',' starts a new instance) into bytes, End Entire node
// included. Known nodes: PciRoot, PcieRoot, Acpi, Pci, VenHw, Scsi, USB, Sata, NVMe, MAC, IPv4,
// IPv6, VenMsg, VenPcAnsi, VenVt100, VenVt100Plus, VenUtf8, Uri, HD, CDROM, VenMedia, File (or a
// bare "\path"), FvFile, Fv, and Path(Type,SubType,HexData) for any other node. Numbers are
// decimal or 0x-prefixed hex. On failure returns false with Error naming the node and the fault.
bool DevicePathFromText(std::string_view Text, std::vector<uint8_t> &Bytes, std::string &Error);

// A description's device path: text as above, or hex digits of a whole device path (nodes of 4
// bytes or more that fit, the last one the End Entire node 7fff0400). False with Error.
bool DevicePathFromDescription(std::string_view Text, std::vector<uint8_t> &Bytes, std::string &Error);

// The text of a device path's bytes (read through its End Entire node or the end of Bytes):
// the named form for the nodes above, Path(...) for any node whose bytes the named form cannot
// carry. Parsing the result gives the same bytes.
std::string DevicePathToText(const std::vector<uint8_t> &Bytes);

}  // namespace sim
