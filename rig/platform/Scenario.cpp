// Scenario set-up from \RigScenario.bin on the platform's own volume, applied once per variable
// store (marked by the RigScenarioApplied variable), so a later boot with the same store keeps
// what the driver saved; "ctl apply FILE" applies another file's records at once, unmarked. The
// file is a chain of records written by the rig's runner:
//   UINT16 Type, UINT16 Reserved, UINT32 Length (whole record), then by type:
//   1 variable:    GUID, UINT32 Attributes, UINT32 NameBytes, Name (CHAR16, NUL), Data
//   2 load option: UINT16 Number, UINT16 PathKind, UINT32 Attributes, UINT32 DescriptionBytes,
//                  UINT32 PathBytes, UINT32 OptionalBytes, Description (CHAR16, NUL), Path,
//                  OptionalData. PathKind 0: a device path; 1: a file name on this volume;
//                  2: the description of an existing load option whose path is reused.
//   3 user:        UINT32 kind (RIG_USER_KIND)
#include "rig/platform/Platform.h"

static UINT32 U32(const UINT8 *At) { return (UINT32)At[0] | ((UINT32)At[1] << 8) | ((UINT32)At[2] << 16) | ((UINT32)At[3] << 24); }
static UINT16 U16(const UINT8 *At) { return (UINT16)(At[0] | (At[1] << 8)); }

static EFI_DEVICE_PATH_PROTOCOL *PathOfOption(const CHAR16 *Description, UINTN *PathSize) {
  PLATFORM_LOAD_OPTION *Options;
  UINTN Count;
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  if (EFI_ERROR(ReadAllLoadOptions(&Options, &Count))) {
    return NULL;
  }
  for (UINTN I = 0; I < Count && Path == NULL; ++I) {
    if (StrEq16(Options[I].Description, Description)) {
      Path = (EFI_DEVICE_PATH_PROTOCOL *)Alloc(Options[I].DevicePathSize);
      if (Path != NULL) {
        CopyBytes(Path, Options[I].DevicePath, Options[I].DevicePathSize);
        *PathSize = Options[I].DevicePathSize;
      }
    }
  }
  FreeLoadOptions(Options, Count);
  return Path;
}

// A CHAR16 string of Bytes bytes that ends in its NUL, copied aligned; NULL when malformed.
static CHAR16 *TakeString(const UINT8 *At, UINTN Bytes) {
  if (Bytes < 2 || Bytes % 2 != 0 || U16(At + Bytes - 2) != 0) {
    return NULL;
  }
  CHAR16 *Text = (CHAR16 *)Alloc(Bytes);
  if (Text != NULL) {
    CopyBytes(Text, At, Bytes);
  }
  return Text;
}

static EFI_STATUS ApplyVariable(const UINT8 *Body, UINTN Size) {
  if (Size < 24) {
    return EFI_VOLUME_CORRUPTED;
  }
  EFI_GUID Guid;
  CopyBytes(&Guid, Body, sizeof Guid);
  UINT32 Attributes = U32(Body + 16);
  UINT32 NameBytes = U32(Body + 20);
  if (NameBytes > Size - 24) {
    return EFI_VOLUME_CORRUPTED;
  }
  CHAR16 *Name = TakeString(Body + 24, NameBytes);
  if (Name == NULL) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINTN DataSize = Size - 24 - NameBytes;
  VOID *Data = Alloc(DataSize);
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Data != NULL) {
    CopyBytes(Data, Body + 24 + NameBytes, DataSize);
    Status = WriteVariable(Name, &Guid, Attributes, DataSize, Data);
  }
  Log("RIG:scenario-variable ");
  Log16(Name);
  Log(" ");
  LogStatus(Status);
  LogEnd();
  Free(Data);
  Free(Name);
  return Status;
}

static EFI_STATUS ApplyLoadOption(const UINT8 *Body, UINTN Size) {
  if (Size < 20) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT16 Number = U16(Body);
  UINT16 PathKind = U16(Body + 2);
  UINT32 Attributes = U32(Body + 4);
  UINTN DescriptionBytes = U32(Body + 8);
  UINTN PathBytes = U32(Body + 12);
  UINTN OptionalBytes = U32(Body + 16);
  if (DescriptionBytes > Size - 20 || PathBytes > Size - 20 - DescriptionBytes || OptionalBytes != Size - 20 - DescriptionBytes - PathBytes) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINT8 *PathData = Body + 20 + DescriptionBytes;
  CHAR16 *Description = TakeString(Body + 20, DescriptionBytes);
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  UINTN PathSize = 0;
  if (PathKind == 0) {
    Path = (EFI_DEVICE_PATH_PROTOCOL *)Alloc(PathBytes);
    if (Path != NULL) {
      CopyBytes(Path, PathData, PathBytes);
      PathSize = DevicePathSize(Path, PathBytes);
    }
  } else {
    CHAR16 *Text = TakeString(PathData, PathBytes);
    if (Text != NULL) {
      Path = PathKind == 1 ? OwnVolumeFile(Text) : PathOfOption(Text, &PathSize);
      if (PathKind == 1) {
        PathSize = DevicePathSize(Path);
      }
    }
    Free(Text);
  }
  EFI_STATUS Status = EFI_VOLUME_CORRUPTED;
  if (Description != NULL && Path != NULL && PathSize > 0) {
    Status = WriteLoadOption(Number, Attributes, Description, Path, PathSize, Body + 20 + DescriptionBytes + PathBytes, OptionalBytes);
  }
  Log("RIG:scenario-option ");
  LogHex(Number);
  Log(" ");
  LogStatus(Status);
  LogEnd();
  Free(Description);
  Free(Path);
  return Status;
}

// Applies a chain of records in order; each is logged.
static VOID ApplyRecords(const UINT8 *Data, UINTN Size) {
  UINTN Offset = 0;
  while (Offset + 8 <= Size) {
    UINT16 Type = U16(Data + Offset);
    UINTN Length = U32(Data + Offset + 4);
    if (Length < 8 || Length > Size - Offset) {
      Log("RIG:scenario malformed record");
      LogEnd();
      return;
    }
    const UINT8 *Body = Data + Offset + 8;
    UINTN BodySize = Length - 8;
    if (Type == 1) {
      (void)ApplyVariable(Body, BodySize);  // logged
    } else if (Type == 2) {
      (void)ApplyLoadOption(Body, BodySize);  // logged
    } else if (Type == 3 && BodySize >= 4) {
      SetCurrentUser((RIG_USER_KIND)U32(Body));
    }
    Offset += Length;
  }
}

VOID ApplyScenario() {
  UINT8 Applied = 0;
  UINTN AppliedSize = sizeof Applied;
  if (!EFI_ERROR(gPlatformRT->GetVariable(u"RigScenarioApplied", &RIG_VENDOR_GUID, NULL, &AppliedSize, &Applied))) {
    Log("RIG:scenario kept");
    LogEnd();
    return;
  }
  UINT8 *Data;
  UINTN Size;
  if (EFI_ERROR(ReadOwnFile(u"\\RigScenario.bin", &Data, &Size))) {
    Log("RIG:scenario none");
    LogEnd();
    return;
  }
  ApplyRecords(Data, Size);
  Free(Data);
  Applied = 1;
  (void)WriteVariable(u"RigScenarioApplied", &RIG_VENDOR_GUID, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &Applied);
  Log("RIG:scenario applied");
  LogEnd();
}

EFI_STATUS ApplyRecordFile(const CHAR16 *Name) {
  UINT8 *Data;
  UINTN Size;
  EFI_STATUS Status = ReadOwnFile(Name, &Data, &Size);
  if (!EFI_ERROR(Status)) {
    ApplyRecords(Data, Size);
    Free(Data);
  }
  return Status;
}
