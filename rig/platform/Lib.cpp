// The reference platform's small runtime (see Lib.h).
#include "rig/platform/Lib.h"

// Keeps the image handle and the firmware's tables in four globals; InitRigLib fills them, and the
// helpers that reach the firmware work only after it has run. Buffers from Alloc, and from the
// helpers that return new strings, variables, paths or file contents, belong to the caller, who
// releases them with Free. The log helpers send their bytes through OutByte to the log channel,
// where a record stays open until LogEnd.
EFI_HANDLE gRigImage;
EFI_SYSTEM_TABLE *gRigST;
EFI_BOOT_SERVICES *gRigBS;
EFI_RUNTIME_SERVICES *gRigRT;

VOID InitRigLib(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gRigImage = ImageHandle;
  gRigST = SystemTable;
  gRigBS = SystemTable->BootServices;
  gRigRT = SystemTable->RuntimeServices;
}

VOID *Alloc(UINTN Size) {
  VOID *Buffer = NULL;
  // A request for 0 bytes asks the pool for 1, so a NULL result means failure and not an empty
  // buffer.
  if (EFI_ERROR(gRigBS->AllocatePool(EfiBootServicesData, Size == 0 ? 1 : Size, &Buffer))) {
    return NULL;
  }
  memset(Buffer, 0, Size);
  return Buffer;
}

VOID Free(VOID *Buffer) {
  if (Buffer != NULL) {
    (void)gRigBS->FreePool(Buffer);  // nothing to do about a failed release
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
  // The loop stops at the first difference or at the end of A, so this one comparison decides. For
  // "AB" and "ABC" it compares 0 with 'C' and gives FALSE; only two strings that end together
  // compare equal.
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

EFI_STATUS ReadVariable(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Data, UINTN *Size, UINT32 *Attributes) {
  *Data = NULL;
  *Size = 0;
  UINTN Needed = 0;
  // A first call with size 0 only asks for the size: a variable with data answers
  // EFI_BUFFER_TOO_SMALL and sets Needed. A success here would mean there is no data to fetch, and
  // is reported as EFI_NOT_FOUND.
  EFI_STATUS Status = gRigRT->GetVariable(Name, Guid, NULL, &Needed, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  VOID *Buffer = Alloc(Needed);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Needed goes in as the buffer's capacity and comes back as the number of bytes read, which
  // becomes the caller's size.
  Status = gRigRT->GetVariable(Name, Guid, Attributes, &Needed, Buffer);
  if (EFI_ERROR(Status)) {
    Free(Buffer);
    return Status;
  }
  *Data = Buffer;
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS WriteVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size, const VOID *Data) {
  return gRigRT->SetVariable(Name, Guid, Attributes, Size, Data);
}

VOID BootVariableName(UINT16 Number, CHAR16 Name[9]) {
  static const char Digits[] = "0123456789ABCDEF";
  const char *Prefix = "Boot";
  for (int I = 0; I < 4; ++I) {
    Name[I] = (CHAR16)Prefix[I];
    // The shifts are 12, 8, 4 and 0, so the highest digit comes first: 0x01AF gives 0, 1, A, F.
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
    // A node's length includes its 4-byte header. A smaller value is malformed, and 0 would keep
    // the walk in the same place for ever; a node that runs past Limit is refused before Offset
    // moves.
    if (Length < 4 || Offset + Length > Limit) {
      return 0;
    }
    Offset += Length;
    // Only the end of the entire path stops the walk. An end node with another subtype, which
    // separates path instances, is stepped over like other nodes.
    if ((Node->Type & 0x7F) == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Offset;
    }
  }
  return 0;
}

EFI_DEVICE_PATH_PROTOCOL *AppendFilePath(const EFI_DEVICE_PATH_PROTOCOL *Prefix, const CHAR16 *File) {
  UINTN PrefixSize = DevicePathSize(Prefix);
  // Drops the prefix's 4-byte end node, so that the file node follows directly. A 20-byte prefix
  // gives 16 bytes to copy; a NULL or malformed one gives 0, and the result then holds just the
  // file node and the end node.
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
  // A node's length is stored low byte first and covers the header, the name and its NUL: a
  // two-character name gives 4 + 6 = 10.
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

EFI_STATUS ReadOwnFile(const CHAR16 *Name, UINT8 **Data, UINTN *Size) {
  *Data = NULL;
  *Size = 0;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded;
  EFI_STATUS Status = gRigBS->HandleProtocol(gRigImage, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs;
  Status = gRigBS->HandleProtocol(Loaded->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, (VOID **)&Fs);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Root;
  Status = Fs->OpenVolume(Fs, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File;
  Status = Root->Open(Root, &File, Name, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) {
    UINTN Capacity = 0;
    for (;;) {
      // A full buffer grows before the next read, so Chunk is above 0 on entry and a read of 0
      // bytes can only mean the end of the file. With full reads, 5000 bytes arrive as 4096, then
      // 904 after growth to 8192, then 0. An empty file succeeds with a buffer and size 0.
      if (*Size == Capacity) {
        UINT8 *Grown = (UINT8 *)Alloc(Capacity + 4096);
        if (Grown == NULL) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
        CopyBytes(Grown, *Data, *Size);
        Free(*Data);
        *Data = Grown;
        Capacity += 4096;
      }
      UINTN Chunk = Capacity - *Size;
      Status = File->Read(File, &Chunk, *Data + *Size);
      if (EFI_ERROR(Status) || Chunk == 0) {
        break;
      }
      *Size += Chunk;
    }
    (void)File->Close(File);  // read-only
  }
  (void)Root->Close(Root);
  // A failure after some bytes were read drops them, so the caller gets either the whole file or
  // NULL and size 0.
  if (EFI_ERROR(Status)) {
    Free(*Data);
    *Data = NULL;
    *Size = 0;
  }
  return Status;
}

EFI_DEVICE_PATH_PROTOCOL *OwnVolumeFile(const CHAR16 *File) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded;
  EFI_DEVICE_PATH_PROTOCOL *Volume;
  if (EFI_ERROR(gRigBS->HandleProtocol(gRigImage, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID **)&Loaded)) ||
      EFI_ERROR(gRigBS->HandleProtocol(Loaded->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, (VOID **)&Volume))) {
    return NULL;
  }
  return AppendFilePath(Volume, File);
}

static VOID OutByte(UINT8 Value) { RigChannelPut(RigChannelLog, Value); }

VOID Log(const char *Text) {
  for (; *Text != 0; ++Text) {
    OutByte((UINT8)*Text);
  }
}

VOID Log16(const CHAR16 *Text, UINTN MaxChars) {
  // The bound is tested before the character is read, so text without a NUL is not read past
  // MaxChars.
  for (UINTN I = 0; I < MaxChars && Text[I] != 0; ++I) {
    UINT32 C = Text[I];
    if (C < 0x20) {
      OutByte('?');  // keeps one record on one line
    } else if (C < 0x80) {
      OutByte((UINT8)C);
    } else if (C < 0x800) {
      OutByte((UINT8)(0xC0 | (C >> 6)));
      OutByte((UINT8)(0x80 | (C & 0x3F)));
    } else {
      OutByte((UINT8)(0xE0 | (C >> 12)));
      OutByte((UINT8)(0x80 | ((C >> 6) & 0x3F)));
      OutByte((UINT8)(0x80 | (C & 0x3F)));
    }
  }
}

VOID LogHex(UINTN Value, UINTN Digits) {
  static const char HexDigits[] = "0123456789abcdef";
  // Writes the highest of the requested digits first, with leading zeros; bits above them are left
  // out.
  for (UINTN I = Digits; I > 0; --I) {
    OutByte((UINT8)HexDigits[(Value >> (4 * (I - 1))) & 0xF]);
  }
}

VOID LogStatus(EFI_STATUS Status) {
  UINT32 Folded = (UINT32)(Status & 0x3FFFFFFF);
  Folded |= (Status & MAX_BIT) != 0 ? 0x80000000u : 0;
  Folded |= (Status & (MAX_BIT >> 1)) != 0 ? 0x40000000u : 0;
  LogHex(Folded, 8);
}

VOID LogGuid(const EFI_GUID &Guid) {
  LogHex(Guid.Data1, 8);
  Log("-");
  LogHex(Guid.Data2, 4);
  Log("-");
  LogHex(Guid.Data3, 4);
  Log("-");
  for (int I = 0; I < 8; ++I) {
    // Data4 is split after two bytes, which gives the usual 8-4-4-4-12 form.
    if (I == 2) {
      Log("-");
    }
    LogHex(Guid.Data4[I], 2);
  }
}

VOID LogEnd() {
  OutByte('\n');
  RigChannelFlush(RigChannelLog);
}
