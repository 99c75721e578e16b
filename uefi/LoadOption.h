// Load options (the data of Boot#### and Driver#### variables) and key options (Key####) as
// UEFI lays them out, byte for byte: both are packed records read and written with byte copies.
#pragma once

#include "Base.h"
#include "Console.h"

// EFI_LOAD_OPTION: UINT32 Attributes, UINT16 FilePathListLength, then the NUL-terminated CHAR16
// Description, the device path (FilePathListLength bytes) and the optional data.
constexpr UINTN LOAD_OPTION_HEADER_SIZE = 6;

// EFI_KEY_OPTION: EFI_BOOT_KEY_DATA KeyData, the CRC32 of the whole Boot#### variable's data it
// boots, that option's number, then InputKeyCount EFI_INPUT_KEYs (the keys pressed together with
// the shift states of KeyData). The firmware ignores a key option whose CRC does not match.
#pragma pack(push, 1)
struct EFI_KEY_OPTION {
  UINT32 KeyData;
  UINT32 BootOptionCrc;
  UINT16 BootOption;
};
#pragma pack(pop)
static_assert(sizeof(EFI_KEY_OPTION) == 10, "the key option's header is 10 bytes, packed");
static_assert(sizeof(EFI_INPUT_KEY) == 4, "a key option's key is 4 bytes");

// EFI_BOOT_KEY_DATA: bits 0-7 revision, 8-13 the shift, control, alt, logo, menu and system
// request states, bits 30-31 InputKeyCount (0 to 3).
constexpr UINT32 KEY_DATA_INPUT_KEY_COUNT_SHIFT = 30;
constexpr UINT32 KEY_OPTION_MAX_KEYS = 3;
constexpr UINT32 KeyDataInputKeyCount(UINT32 KeyData) { return KeyData >> KEY_DATA_INPUT_KEY_COUNT_SHIFT; }
