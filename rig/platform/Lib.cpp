// The reference platform's files and log (see Lib.h).
#include "rig/platform/Lib.h"

// Reads files from the volume this image was loaded from, starts images from it, and writes the
// log's lines. File access begins at the image's own loaded-image protocol, whose DeviceHandle
// leads to the volume. ReadOwnFile hands its caller a buffer to free, or NULL and size 0 on
// failure. The log functions only queue bytes on the log channel, so a record is built from
// several calls and must finish with LogEnd, which adds the newline and flushes.
EFI_STATUS ReadOwnFile(const CHAR16 *Name, UINT8 **Data, UINTN *Size) {
  *Data = NULL;
  *Size = 0;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded;
  EFI_STATUS Status = gPlatformBS->HandleProtocol(gPlatformImage, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs;
  Status = gPlatformBS->HandleProtocol(Loaded->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, (VOID **)&Fs);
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
      // Grows only when the buffer is full, so each Read has room and a count of 0 can only mean
      // the end of the file. A 5000-byte file reads 4096 bytes, grows to 8192, reads 904, then
      // gets 0 and stops.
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
  // A read that fails midway drops what was already read: the caller gets the whole file or
  // nothing.
  if (EFI_ERROR(Status)) {
    Free(*Data);
    *Data = NULL;
    *Size = 0;
  }
  return Status;
}

// The caller frees the path, as StartOwnFile does once LoadImage is done with it.
EFI_DEVICE_PATH_PROTOCOL *OwnVolumeFile(const CHAR16 *File) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded;
  EFI_DEVICE_PATH_PROTOCOL *Volume;
  if (EFI_ERROR(gPlatformBS->HandleProtocol(gPlatformImage, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID **)&Loaded)) ||
      EFI_ERROR(gPlatformBS->HandleProtocol(Loaded->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, (VOID **)&Volume))) {
    return NULL;
  }
  return AppendFilePath(Volume, File);
}

static VOID LogStart(const CHAR16 *File, EFI_STATUS Loaded, const EFI_STATUS *Started) {
  Log("RIG:start ");
  Log16(File);
  Log(" load=");
  LogStatus(Loaded);
  Log(" start=");
  if (Started != NULL) {
    LogStatus(*Started);
  } else {
    Log("none");
  }
  LogEnd();
}

EFI_STATUS StartOwnFile(const CHAR16 *File, const CHAR16 *Args) {
  EFI_DEVICE_PATH_PROTOCOL *Path = OwnVolumeFile(File);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = gPlatformBS->LoadImage(FALSE, gPlatformImage, Path, NULL, 0, &Image);
  Free(Path);
  // With EFI_SECURITY_VIOLATION LoadImage can still return a handle. That case goes on to
  // StartImage so that the log holds both answers; any other failure ends here with "start=none".
  if (Image == NULL || (EFI_ERROR(Status) && Status != EFI_SECURITY_VIOLATION)) {
    LogStart(File, Status, NULL);
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  // Counts the terminator and is in bytes: "ab" gives (2 + 1) * 2 = 6. Empty Args leave the
  // image's load options untouched.
  UINTN ArgsSize = (StrLen16(Args) + 1) * sizeof(CHAR16);
  if (Args[0] != 0 && !EFI_ERROR(gPlatformBS->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, (VOID **)&Loaded))) {
    Loaded->LoadOptions = (VOID *)Args;  // valid until StartImage returns, as a boot manager's are
    Loaded->LoadOptionsSize = (UINT32)ArgsSize;
  }
  EFI_STATUS Started = gPlatformBS->StartImage(Image, NULL, NULL);
  if (EFI_ERROR(Status)) {
    (void)gPlatformBS->UnloadImage(Image);  // refused: nothing of it may stay
  }
  LogStart(File, Status, &Started);
  // The load status wins, so a refused image is reported as refused whatever StartImage returned.
  return EFI_ERROR(Status) ? Status : Started;
}

VOID PowerOff() {
  ((EFI_RESET_SYSTEM)gPlatformRT->ResetSystem)(EFI_RESET_SHUTDOWN, EFI_SUCCESS, 0, NULL);
  // Callers rely on PowerOff not returning, so it spins should ResetSystem come back.
  for (;;) {
  }
}

static VOID OutByte(UINT8 Value) { RigChannelPut(RigChannelLog, Value); }

VOID Log(const char *Text) {
  for (; *Text != 0; ++Text) {
    OutByte((UINT8)*Text);
  }
}

// Writes UTF-8, stopping at the terminator or after MaxChars CHAR16s, whichever comes first.
// U+20AC becomes E2 82 AC.
VOID Log16(const CHAR16 *Text, UINTN MaxChars) {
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

// Writes exactly Digits digits, highest first: 0x1a with 4 gives "001a". Higher digits of a larger
// value are dropped.
VOID LogHex(UINTN Value, UINTN Digits) {
  static const char HexDigits[] = "0123456789abcdef";
  for (UINTN I = Digits; I > 0; --I) {
    OutByte((UINT8)HexDigits[(Value >> (4 * (I - 1))) & 0xF]);
  }
}

VOID LogStatus(EFI_STATUS Status) {
  // Folds a 64-bit status into eight digits by moving its top two bits to bits 31 and 30, so a
  // status reads the same on 32-bit and 64-bit platforms: EFI_NOT_FOUND, 0x800000000000000E, logs
  // as 8000000e.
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
