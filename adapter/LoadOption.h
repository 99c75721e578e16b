// Load options as the firmware keeps them: Boot#### variables parsed with every length checked
// against the variable's size, written back, enumerated in number order, and UINT16 list
// variables (BootOrder and the like).
#pragma once

#include "adapter/Runtime.h"

// EFI_LOAD_OPTION (the data of a Boot#### variable): Attributes (UINT32), FilePathListLength
// (UINT16), Description (CHAR16, NUL-terminated), FilePathList, OptionalData. Packed: read with
// byte copies.
constexpr UINTN LOAD_OPTION_FIXED_SIZE = 6;

struct PLATFORM_LOAD_OPTION {
  UINT16 Number;
  UINT32 Attributes;
  CHAR16 *Description;  // NUL-terminated copy
  UINT32 DescriptionSize;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // copy of the first path instance, end node included
  UINT16 DevicePathSize;
  UINT8 *OptionalData;
  UINT32 OptionalDataSize;
};

// Parses the data of a Boot#### variable. EFI_VOLUME_CORRUPTED for a malformed option
// (nothing is read past Size); EFI_OUT_OF_RESOURCES.
[[nodiscard]] EFI_STATUS ParseLoadOption(UINT16 Number, const UINT8 *Data, UINTN Size, PLATFORM_LOAD_OPTION *Option);
// Reads and parses Boot####: the variable's status when it cannot be read.
[[nodiscard]] EFI_STATUS ReadLoadOption(UINT16 Number, PLATFORM_LOAD_OPTION *Option);
VOID FreeLoadOption(PLATFORM_LOAD_OPTION *Option);
// Writes Boot#### from its parts.
[[nodiscard]] EFI_STATUS WriteLoadOption(UINT16 Number, UINT32 Attributes, const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *Path,
                                         UINTN PathSize, const VOID *Optional, UINTN OptionalSize);
// Sets or clears LOAD_OPTION_ACTIVE of Boot####, leaving every other byte of it as it was.
[[nodiscard]] EFI_STATUS SetLoadOptionActive(UINT16 Number, BOOLEAN Active);
// Deletes Boot####.
[[nodiscard]] EFI_STATUS DeleteLoadOptionVariable(UINT16 Number);

// The option number of a Boot#### name (upper-case hexadecimal digits), or -1 for any other name.
INT32 BootOptionNumber(const CHAR16 *Name);

// How a Boot#### is read: ReadLoadOption, or a platform's own (one that keeps what it read).
using LOAD_OPTION_READER = EFI_STATUS (*)(UINT16 Number, PLATFORM_LOAD_OPTION *Option);
// Every valid Boot#### variable, in option number order (malformed ones are skipped), each read
// with Read; only an exhausted pool is an error.
[[nodiscard]] EFI_STATUS ReadAllLoadOptions(PLATFORM_LOAD_OPTION **Options, UINTN *Count, LOAD_OPTION_READER Read = ReadLoadOption);
VOID FreeLoadOptions(PLATFORM_LOAD_OPTION *Options, UINTN Count);

// A UINT16 list variable (BootOrder and the like) under the EFI global variable GUID, read
// whole; odd trailing bytes are dropped.
[[nodiscard]] EFI_STATUS ReadNumberList(const CHAR16 *Name, UINT16 **List, UINTN *Count);
