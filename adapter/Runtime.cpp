// The platform-side runtime (see Runtime.h).
#include "adapter/Runtime.h"

EFI_HANDLE gPlatformImage;
EFI_SYSTEM_TABLE *gPlatformST;
EFI_BOOT_SERVICES *gPlatformBS;
EFI_RUNTIME_SERVICES *gPlatformRT;

VOID InitPlatformRuntime(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gPlatformImage = ImageHandle;
  gPlatformST = SystemTable;
  gPlatformBS = SystemTable->BootServices;
  gPlatformRT = SystemTable->RuntimeServices;
}

VOID *Alloc(UINTN Size) {
  VOID *Buffer = NULL;
  if (EFI_ERROR(gPlatformBS->AllocatePool(EfiBootServicesData, Size == 0 ? 1 : Size, &Buffer))) {
    return NULL;
  }
  memset(Buffer, 0, Size);
  return Buffer;
}

VOID Free(VOID *Buffer) {
  if (Buffer != NULL) {
    (void)gPlatformBS->FreePool(Buffer);  // nothing to do about a failed release
  }
}

VOID CopyBytes(VOID *To, const VOID *From, UINTN Size) { memcpy(To, From, Size); }

BOOLEAN SameBytes(const VOID *A, const VOID *B, UINTN Size) {
  const UINT8 *L = (const UINT8 *)A;
  const UINT8 *R = (const UINT8 *)B;
  for (UINTN I = 0; I < Size; ++I) {
    if (L[I] != R[I]) {
      return FALSE;
    }
  }
  return TRUE;
}

UINTN StrLen16(const CHAR16 *Text) {
  UINTN N = 0;
  while (Text != NULL && Text[N] != 0) {
    ++N;
  }
  return N;
}

BOOLEAN StrEq16(const CHAR16 *A, const CHAR16 *B) {
  UINTN I = 0;
  for (; A[I] != 0 && A[I] == B[I]; ++I) {
  }
  return A[I] == B[I];
}

CHAR16 *StrDup16(const CHAR16 *Text) {
  UINTN Size = (StrLen16(Text) + 1) * sizeof(CHAR16);
  CHAR16 *Copy = (CHAR16 *)Alloc(Size);
  if (Copy != NULL) {
    CopyBytes(Copy, Text, Size);
  }
  return Copy;
}

UINT16 ReadU16(const UINT8 *At) { return (UINT16)(At[0] | (At[1] << 8)); }

UINT32 ReadU32(const UINT8 *At) { return (UINT32)At[0] | ((UINT32)At[1] << 8) | ((UINT32)At[2] << 16) | ((UINT32)At[3] << 24); }

VOID WriteU16(UINT8 *At, UINT16 Value) {
  At[0] = (UINT8)Value;
  At[1] = (UINT8)(Value >> 8);
}

EFI_STATUS ReadVariable(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Data, UINTN *Size, UINT32 *Attributes) {
  *Data = NULL;
  *Size = 0;
  // One call for most variables: the firmware finds a variable by walking its whole store, so
  // a call that only asks for the size doubles the cost of every read. The data comes into the
  // stack first, so the pool sees the same allocations as with the size asked for first.
  UINT8 Guess[512];
  UINTN Needed = sizeof Guess;
  EFI_STATUS Status = gPlatformRT->GetVariable(Name, Guid, Attributes, &Needed, Guess);
  if (Status != EFI_BUFFER_TOO_SMALL && EFI_ERROR(Status)) {
    return Status;
  }
  if (Needed == 0) {
    return EFI_NOT_FOUND;
  }
  VOID *Buffer = Alloc(Needed);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Status = gPlatformRT->GetVariable(Name, Guid, Attributes, &Needed, Buffer);
  } else {
    CopyBytes(Buffer, Guess, Needed);
  }
  if (EFI_ERROR(Status)) {
    Free(Buffer);
    return Status;
  }
  *Data = Buffer;
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS WriteVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size, const VOID *Data) {
  return gPlatformRT->SetVariable(Name, Guid, Attributes, Size, Data);
}

VOID BootVariableName(UINT16 Number, CHAR16 Name[9]) {
  static const char Digits[] = "0123456789ABCDEF";
  const char *Prefix = "Boot";
  for (int I = 0; I < 4; ++I) {
    Name[I] = (CHAR16)Prefix[I];
    Name[4 + I] = (CHAR16)Digits[(Number >> (12 - 4 * I)) & 0xF];
  }
  Name[8] = 0;
}

UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Limit) {
  if (Path == NULL) {
    return 0;
  }
  const UINT8 *Bytes = (const UINT8 *)Path;
  UINTN Offset = 0;
  while (Offset + 4 <= Limit) {
    const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *)(Bytes + Offset);
    UINTN Length = DevicePathNodeLength(Node);
    if (Length < 4 || Offset + Length > Limit) {
      return 0;
    }
    Offset += Length;
    if ((Node->Type & 0x7F) == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Offset;
    }
  }
  return 0;
}

EFI_DEVICE_PATH_PROTOCOL *AppendFilePath(const EFI_DEVICE_PATH_PROTOCOL *Prefix, const CHAR16 *File) {
  UINTN PrefixSize = DevicePathSize(Prefix);
  PrefixSize = PrefixSize >= 4 ? PrefixSize - 4 : 0;
  UINTN NodeSize = 4 + (StrLen16(File) + 1) * sizeof(CHAR16);
  UINT8 *Path = (UINT8 *)Alloc(PrefixSize + NodeSize + 4);
  if (Path == NULL) {
    return NULL;
  }
  CopyBytes(Path, Prefix, PrefixSize);
  UINT8 *Node = Path + PrefixSize;
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  Node[2] = (UINT8)NodeSize;
  Node[3] = (UINT8)(NodeSize >> 8);
  CopyBytes(Node + 4, File, NodeSize - 4);
  UINT8 *End = Node + NodeSize;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = 4;
  End[3] = 0;
  return (EFI_DEVICE_PATH_PROTOCOL *)Path;
}
