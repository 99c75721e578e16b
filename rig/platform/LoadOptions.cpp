// Boot#### variables: parsing with every length checked, writing, enumeration (see
// LoadOptions.h for the grouping rule).
#include "rig/platform/LoadOptions.h"

// Turns the packed bytes of a boot option into a RIG_LOAD_OPTION and back, and collects the
// options into an array sorted by number. ReadLoadOption fetches one variable and hands it to
// ParseLoadOption, which copies each part into its own buffer, so the raw data can be freed at
// once. FreeLoadOption releases those buffers, and FreeLoadOptions does so for an array.
// Multi-byte fields are read bytewise, low byte first, because they may lie at odd addresses.
static UINT16 ReadU16(const UINT8 *At) { return (UINT16)(At[0] | (At[1] << 8)); }
static UINT32 ReadU32(const UINT8 *At) { return (UINT32)At[0] | ((UINT32)At[1] << 8) | ((UINT32)At[2] << 16) | ((UINT32)At[3] << 24); }

static INT32 HexDigit(CHAR16 C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'A' && C <= 'F') {
    return C - 'A' + 10;
  }
  return -1;  // Boot#### names use upper-case digits only
}

EFI_STATUS ParseLoadOption(UINT16 Number, const UINT8 *Data, UINTN Size, RIG_LOAD_OPTION *Option) {
  // Cleared first, so that after a failure the option's pointers are NULL and FreeLoadOption does
  // nothing with them.
  memset(Option, 0, sizeof *Option);
  Option->Number = Number;
  if (Data == NULL || Size < LOAD_OPTION_FIXED_SIZE) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT32 Attributes = ReadU32(Data);
  UINTN PathListLength = ReadU16(Data + 4);
  // Description: CHAR16s up to a NUL that lies inside the data.
  UINTN Offset = LOAD_OPTION_FIXED_SIZE;
  UINTN DescriptionSize = 0;
  for (UINTN At = Offset; At + 2 <= Size; At += 2) {
    if (ReadU16(Data + At) == 0) {
      // The size includes the NUL: for "Hi" the NUL lies 4 bytes after Offset and the size is 6.
      // An empty description gives 2, so 0 is left to mean that no NUL was found.
      DescriptionSize = At + 2 - Offset;
      break;
    }
  }
  if (DescriptionSize == 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  Offset += DescriptionSize;
  // The description ended inside the data, so Size - Offset cannot wrap below zero. A list shorter
  // than 4 bytes could not hold even one node header.
  if (PathListLength < 4 || PathListLength > Size - Offset) {
    return EFI_VOLUME_CORRUPTED;
  }
  // The path list is copied before it is walked: node headers are then read aligned and inside
  // the list's own length.
  UINT8 *PathList = (UINT8 *)Alloc(PathListLength);
  if (PathList == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(PathList, Data + Offset, PathListLength);
  // Measures the first path only. PathSize can be less than PathListLength when more bytes follow
  // that path's end node; the buffer still holds the whole list.
  UINTN PathSize = DevicePathSize((EFI_DEVICE_PATH_PROTOCOL *)PathList, PathListLength);
  if (PathSize == 0) {
    Free(PathList);
    return EFI_VOLUME_CORRUPTED;
  }
  // Advances by the stated list length, not by PathSize, because the optional data starts after
  // the whole list.
  Offset += PathListLength;
  UINTN OptionalSize = Size - Offset;
  Option->Attributes = Attributes;
  Option->Description = (CHAR16 *)Alloc(DescriptionSize);
  Option->OptionalData = OptionalSize > 0 ? (UINT8 *)Alloc(OptionalSize) : NULL;
  if (Option->Description == NULL || (OptionalSize > 0 && Option->OptionalData == NULL)) {
    // PathList is not yet in Option, so FreeLoadOption would miss it and it is freed separately.
    Free(PathList);
    FreeLoadOption(Option);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(Option->Description, Data + LOAD_OPTION_FIXED_SIZE, DescriptionSize);
  Option->DescriptionSize = (UINT32)DescriptionSize;
  Option->DevicePath = (EFI_DEVICE_PATH_PROTOCOL *)PathList;
  Option->DevicePathSize = (UINT16)PathSize;
  if (OptionalSize > 0) {
    CopyBytes(Option->OptionalData, Data + Offset, OptionalSize);
  }
  Option->OptionalDataSize = (UINT32)OptionalSize;
  return EFI_SUCCESS;
}

EFI_STATUS ReadLoadOption(UINT16 Number, RIG_LOAD_OPTION *Option) {
  CHAR16 Name[9];
  BootVariableName(Number, Name);
  VOID *Data;
  UINTN Size;
  EFI_STATUS Status = ReadVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, &Data, &Size);
  if (EFI_ERROR(Status)) {
    memset(Option, 0, sizeof *Option);
    return Status;
  }
  Status = ParseLoadOption(Number, (const UINT8 *)Data, Size, Option);
  Free(Data);
  return Status;
}

// Releases the buffers but not the structure, which may be a local or an array element. The
// pointers are set to NULL, so a second call is harmless.
VOID FreeLoadOption(RIG_LOAD_OPTION *Option) {
  Free(Option->Description);
  Free(Option->DevicePath);
  Free(Option->OptionalData);
  Option->Description = NULL;
  Option->DevicePath = NULL;
  Option->OptionalData = NULL;
}

// Builds the layout that ParseLoadOption reads: attributes, path list length, description with its
// NUL, path, optional data. PathSize must take in the path's end node, or the option would be
// refused when read back.
EFI_STATUS WriteLoadOption(UINT16 Number, UINT32 Attributes, const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *Path,
                           UINTN PathSize, const VOID *Optional, UINTN OptionalSize) {
  UINTN DescriptionSize = (StrLen16(Description) + 1) * sizeof(CHAR16);
  UINTN Size = LOAD_OPTION_FIXED_SIZE + DescriptionSize + PathSize + OptionalSize;
  UINT8 *Data = (UINT8 *)Alloc(Size);
  if (Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (int I = 0; I < 4; ++I) {
    Data[I] = (UINT8)(Attributes >> (8 * I));
  }
  Data[4] = (UINT8)PathSize;
  Data[5] = (UINT8)(PathSize >> 8);
  CopyBytes(Data + LOAD_OPTION_FIXED_SIZE, Description, DescriptionSize);
  CopyBytes(Data + LOAD_OPTION_FIXED_SIZE + DescriptionSize, Path, PathSize);
  if (OptionalSize > 0) {
    CopyBytes(Data + LOAD_OPTION_FIXED_SIZE + DescriptionSize + PathSize, Optional, OptionalSize);
  }
  CHAR16 Name[9];
  BootVariableName(Number, Name);
  EFI_STATUS Status = WriteVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, Size, Data);
  Free(Data);
  return Status;
}

EFI_STATUS ReadAllLoadOptions(RIG_LOAD_OPTION **Options, UINTN *Count) {
  *Options = NULL;
  *Count = 0;
  UINTN Capacity = 0;
  UINTN NameCapacity = 256;
  CHAR16 *Name = (CHAR16 *)Alloc(NameCapacity);
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The name buffer comes zero-filled from Alloc, so the enumeration starts with an empty name;
  // after that each call continues from the name and GUID left by the one before.
  EFI_GUID Guid = {};
  for (;;) {
    UINTN NameSize = NameCapacity;
    EFI_STATUS Status = gRigRT->GetNextVariableName(&NameSize, Name, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      CHAR16 *Bigger = (CHAR16 *)Alloc(NameSize);
      if (Bigger == NULL) {
        break;
      }
      // The old name is the enumeration's position, so it must move to the larger buffer before
      // the same step is tried again.
      CopyBytes(Bigger, Name, NameCapacity);
      Free(Name);
      Name = Bigger;
      NameCapacity = NameSize;
      continue;
    }
    if (EFI_ERROR(Status)) {
      break;  // EFI_NOT_FOUND: the end of the variables
    }
    if (!(Guid == EFI_GLOBAL_VARIABLE_GUID) || StrLen16(Name) != 8 || Name[0] != 'B' || Name[1] != 'o' || Name[2] != 'o' ||
        Name[3] != 't') {
      continue;
    }
    INT32 Number = 0;
    for (int I = 4; I < 8 && Number >= 0; ++I) {
      INT32 Digit = HexDigit(Name[I]);
      // Once a character is not a digit, Number stays -1 and the loop ends. "Boot0012" goes
      // through 0, 0, 1 and 18, while "BootNext", which also has 8 characters, fails at 'N'.
      Number = Digit < 0 ? -1 : Number * 16 + Digit;
    }
    if (Number < 0) {
      continue;
    }
    RIG_LOAD_OPTION Option;
    if (EFI_ERROR(ReadLoadOption((UINT16)Number, &Option))) {
      continue;  // a malformed option is skipped
    }
    if (*Count == Capacity) {
      UINTN NewCapacity = Capacity + 16;
      RIG_LOAD_OPTION *Grown = (RIG_LOAD_OPTION *)Alloc(NewCapacity * sizeof(RIG_LOAD_OPTION));
      if (Grown == NULL) {
        // This option is not in the array yet, so the caller could not free it.
        FreeLoadOption(&Option);
        break;
      }
      // Copies the structures with their pointers, so the buffers now belong to the new array and
      // only the old array itself is freed.
      CopyBytes(Grown, *Options, *Count * sizeof(RIG_LOAD_OPTION));
      Free(*Options);
      *Options = Grown;
      Capacity = NewCapacity;
    }
    // Insertion in number order.
    UINTN At = *Count;
    // Moves larger numbers up one place: with 1 and 3 stored, 2 moves 3 and takes its slot. The
    // growth above ensures that the slot at *Count exists.
    while (At > 0 && (*Options)[At - 1].Number > Option.Number) {
      (*Options)[At] = (*Options)[At - 1];
      --At;
    }
    (*Options)[At] = Option;
    ++*Count;
  }
  Free(Name);
  return EFI_SUCCESS;
}

VOID FreeLoadOptions(RIG_LOAD_OPTION *Options, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) {
    FreeLoadOption(&Options[I]);
  }
  Free(Options);
}

// The result points into the caller's array and is valid only until that array is freed.
RIG_LOAD_OPTION *FindLoadOption(RIG_LOAD_OPTION *Options, UINTN Count, UINT16 Number) {
  for (UINTN I = 0; I < Count; ++I) {
    if (Options[I].Number == Number) {
      return &Options[I];
    }
  }
  return NULL;
}

BOOLEAN IsBootGroup(const RIG_LOAD_OPTION *Option) {
  const UINT8 *Path = (const UINT8 *)Option->DevicePath;
  // The path must have room for the vendor node and a 4-byte end node before its GUID is read.
  if (Path == NULL || Option->DevicePathSize < sizeof(VENDOR_DEVICE_PATH) + 4) {
    return FALSE;
  }
  const VENDOR_DEVICE_PATH *Vendor = (const VENDOR_DEVICE_PATH *)Path;
  return (Path[0] & 0x7F) == HARDWARE_DEVICE_PATH && Path[1] == HW_VENDOR_DP &&
         DevicePathNodeLength(&Vendor->Header) >= sizeof(VENDOR_DEVICE_PATH) && Vendor->Guid == RIG_BOOT_GROUP_GUID;
}

// Each member takes two bytes of optional data: 6 bytes make 3 members. An ordinary option has
// none.
UINTN GroupMemberCount(const RIG_LOAD_OPTION *Option) { return IsBootGroup(Option) ? Option->OptionalDataSize / 2 : 0; }

// Index must be below GroupMemberCount; it is not checked here.
UINT16 GroupMember(const RIG_LOAD_OPTION *Option, UINTN Index) { return ReadU16(Option->OptionalData + 2 * Index); }

EFI_STATUS ReadNumberList(const CHAR16 *Name, UINT16 **List, UINTN *Count) {
  VOID *Data;
  UINTN Size;
  EFI_STATUS Status = ReadVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, &Data, &Size);
  *List = (UINT16 *)Data;
  *Count = Size / 2;
  return Status;
}
