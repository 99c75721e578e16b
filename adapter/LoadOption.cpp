// Boot#### variables: parsing with every length checked, writing, enumeration in number order.
#include "adapter/LoadOption.h"

namespace {

INT32 HexDigit(CHAR16 C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'A' && C <= 'F') {
    return C - 'A' + 10;
  }
  return -1;  // Boot#### names use upper-case digits only
}

}  // namespace

INT32 BootOptionNumber(const CHAR16 *Name) {
  if (StrLen16(Name) != 8 || Name[0] != 'B' || Name[1] != 'o' || Name[2] != 'o' || Name[3] != 't') {
    return -1;
  }
  INT32 Number = 0;
  for (int I = 4; I < 8 && Number >= 0; ++I) {
    INT32 Digit = HexDigit(Name[I]);
    Number = Digit < 0 ? -1 : Number * 16 + Digit;
  }
  return Number;
}

namespace {

// Sorts the options by number in two counting passes over the number's bytes: linear in the
// count, as the firmware's own enumeration order is no order at all.
EFI_STATUS SortByNumber(PLATFORM_LOAD_OPTION *Options, UINTN Count) {
  PLATFORM_LOAD_OPTION *Sorted = (PLATFORM_LOAD_OPTION *)Alloc(Count * sizeof(PLATFORM_LOAD_OPTION));
  if (Sorted == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Shift = 0; Shift < 16; Shift += 8) {
    UINTN Start[257] = {};
    for (UINTN I = 0; I < Count; ++I) {
      ++Start[((Options[I].Number >> Shift) & 0xFF) + 1];
    }
    for (UINTN B = 1; B < 257; ++B) {
      Start[B] += Start[B - 1];
    }
    for (UINTN I = 0; I < Count; ++I) {
      Sorted[Start[(Options[I].Number >> Shift) & 0xFF]++] = Options[I];
    }
    CopyBytes(Options, Sorted, Count * sizeof(PLATFORM_LOAD_OPTION));
  }
  Free(Sorted);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ParseLoadOption(UINT16 Number, const UINT8 *Data, UINTN Size, PLATFORM_LOAD_OPTION *Option) {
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
      DescriptionSize = At + 2 - Offset;
      break;
    }
  }
  if (DescriptionSize == 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  Offset += DescriptionSize;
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
  UINTN PathSize = DevicePathSize((EFI_DEVICE_PATH_PROTOCOL *)PathList, PathListLength);
  if (PathSize == 0) {
    Free(PathList);
    return EFI_VOLUME_CORRUPTED;
  }
  Offset += PathListLength;
  UINTN OptionalSize = Size - Offset;
  Option->Attributes = Attributes;
  Option->Description = (CHAR16 *)Alloc(DescriptionSize);
  Option->OptionalData = OptionalSize > 0 ? (UINT8 *)Alloc(OptionalSize) : NULL;
  if (Option->Description == NULL || (OptionalSize > 0 && Option->OptionalData == NULL)) {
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

EFI_STATUS ReadLoadOption(UINT16 Number, PLATFORM_LOAD_OPTION *Option) {
  CHAR16 Name[9];
  BootVariableName(Number, Name);
  VOID *Data;
  UINTN Size;
  EFI_STATUS Status = ReadVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, &Data, &Size);
  if (EFI_ERROR(Status)) {
    memset(Option, 0, sizeof *Option);
    Option->Number = Number;
    return Status;
  }
  Status = ParseLoadOption(Number, (const UINT8 *)Data, Size, Option);
  Free(Data);
  return Status;
}

VOID FreeLoadOption(PLATFORM_LOAD_OPTION *Option) {
  Free(Option->Description);
  Free(Option->DevicePath);
  Free(Option->OptionalData);
  Option->Description = NULL;
  Option->DevicePath = NULL;
  Option->OptionalData = NULL;
}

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
  WriteU16(Data + 4, (UINT16)PathSize);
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

EFI_STATUS SetLoadOptionActive(UINT16 Number, BOOLEAN Active) {
  CHAR16 Name[9];
  BootVariableName(Number, Name);
  VOID *Data;
  UINTN Size;
  UINT32 Attributes = 0;
  EFI_STATUS Status = ReadVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, &Data, &Size, &Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PLATFORM_LOAD_OPTION Option;
  Status = ParseLoadOption(Number, (const UINT8 *)Data, Size, &Option);  // only a well-formed option is changed
  FreeLoadOption(&Option);
  if (!EFI_ERROR(Status)) {
    UINT8 *Bytes = (UINT8 *)Data;
    Bytes[0] = (UINT8)(Active ? Bytes[0] | LOAD_OPTION_ACTIVE : Bytes[0] & ~LOAD_OPTION_ACTIVE);
    Status = WriteVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, Attributes != 0 ? Attributes : NV_BS_RT, Size, Data);
  }
  Free(Data);
  return Status;
}

EFI_STATUS DeleteLoadOptionVariable(UINT16 Number) {
  CHAR16 Name[9];
  BootVariableName(Number, Name);
  return WriteVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, NV_BS_RT, 0, NULL);
}

EFI_STATUS ReadAllLoadOptions(PLATFORM_LOAD_OPTION **Options, UINTN *Count, LOAD_OPTION_READER Read) {
  *Options = NULL;
  *Count = 0;
  UINTN Capacity = 0;
  UINTN NameCapacity = 256;
  CHAR16 *Name = (CHAR16 *)Alloc(NameCapacity);
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  EFI_GUID Guid = {};
  for (;;) {
    UINTN NameSize = NameCapacity;
    EFI_STATUS Status = gPlatformRT->GetNextVariableName(&NameSize, Name, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      CHAR16 *Bigger = (CHAR16 *)Alloc(NameSize);
      if (Bigger == NULL) {
        Result = EFI_OUT_OF_RESOURCES;
        break;
      }
      CopyBytes(Bigger, Name, NameCapacity);
      Free(Name);
      Name = Bigger;
      NameCapacity = NameSize;
      continue;
    }
    if (EFI_ERROR(Status)) {
      break;  // EFI_NOT_FOUND: the end of the variables
    }
    INT32 Number = Guid == EFI_GLOBAL_VARIABLE_GUID ? BootOptionNumber(Name) : -1;
    if (Number < 0) {
      continue;
    }
    PLATFORM_LOAD_OPTION Option;
    Status = Read((UINT16)Number, &Option);
    if (Status == EFI_OUT_OF_RESOURCES) {
      Result = Status;
      break;
    }
    if (EFI_ERROR(Status)) {
      continue;  // a malformed option is skipped
    }
    if (*Count == Capacity) {
      UINTN NewCapacity = Capacity * 2 + 16;
      PLATFORM_LOAD_OPTION *Grown = (PLATFORM_LOAD_OPTION *)Alloc(NewCapacity * sizeof(PLATFORM_LOAD_OPTION));
      if (Grown == NULL) {
        FreeLoadOption(&Option);
        Result = EFI_OUT_OF_RESOURCES;
        break;
      }
      CopyBytes(Grown, *Options, *Count * sizeof(PLATFORM_LOAD_OPTION));
      Free(*Options);
      *Options = Grown;
      Capacity = NewCapacity;
    }
    (*Options)[(*Count)++] = Option;
  }
  Free(Name);
  if (!EFI_ERROR(Result)) {
    Result = SortByNumber(*Options, *Count);
  }
  if (EFI_ERROR(Result)) {
    FreeLoadOptions(*Options, *Count);
    *Options = NULL;
    *Count = 0;
  }
  return Result;
}

VOID FreeLoadOptions(PLATFORM_LOAD_OPTION *Options, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) {
    FreeLoadOption(&Options[I]);
  }
  Free(Options);
}

EFI_STATUS ReadNumberList(const CHAR16 *Name, UINT16 **List, UINTN *Count) {
  VOID *Data;
  UINTN Size;
  EFI_STATUS Status = ReadVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, &Data, &Size);
  *List = (UINT16 *)Data;
  *Count = Size / 2;
  return Status;
}
