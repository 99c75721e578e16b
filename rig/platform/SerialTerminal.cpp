// Switches the serial console from the firmware's default PC-ANSI terminal to VT-UTF8, so every
// character (box drawing, accents, CJK) reaches the runner as UTF-8: the console variables get
// the VT-UTF8 node in place of the old terminal type, and each serial handle is disconnected and
// connected again, recursively, with a VT-UTF8 node as the remaining device path.
#include "rig/platform/Platform.h"

static BOOLEAN IsTerminalType(const EFI_GUID &Guid) {
  return Guid == DEVICE_PATH_MESSAGING_PC_ANSI || Guid == DEVICE_PATH_MESSAGING_VT_100 || Guid == DEVICE_PATH_MESSAGING_VT_100_PLUS;
}

// Rewrites the terminal vendor nodes of a console variable (a multi-instance device path).
static VOID RetypeConsoleVariable(const CHAR16 *Name) {
  VOID *Data;
  UINTN Size;
  UINT32 Attributes = 0;
  if (EFI_ERROR(ReadVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, &Data, &Size, &Attributes))) {
    return;
  }
  UINT8 *Bytes = (UINT8 *)Data;
  BOOLEAN Changed = FALSE;
  for (UINTN Offset = 0; Offset + 4 <= Size;) {
    EFI_DEVICE_PATH_PROTOCOL *Node = (EFI_DEVICE_PATH_PROTOCOL *)(Bytes + Offset);
    UINTN Length = DevicePathNodeLength(Node);
    if (Length < 4 || Length > Size - Offset) {
      break;
    }
    if ((Node->Type & 0x7F) == MESSAGING_DEVICE_PATH && Node->SubType == MSG_VENDOR_DP && Length >= sizeof(VENDOR_DEVICE_PATH)) {
      EFI_GUID Guid;
      CopyBytes(&Guid, Bytes + Offset + 4, sizeof Guid);
      if (IsTerminalType(Guid)) {
        CopyBytes(Bytes + Offset + 4, &DEVICE_PATH_MESSAGING_VT_UTF8, sizeof(EFI_GUID));
        Changed = TRUE;
      }
    }
    Offset += Length;
  }
  if (Changed) {
    (void)WriteVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, Attributes, Size, Data);  // the next boot starts in VT-UTF8 too
  }
  Free(Data);
}

VOID SwitchSerialToUtf8() {
  RetypeConsoleVariable(u"ConIn");
  RetypeConsoleVariable(u"ConOut");
  RetypeConsoleVariable(u"ErrOut");
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gPlatformBS->LocateHandleBuffer(ByProtocol, &EFI_SERIAL_IO_PROTOCOL_GUID, NULL, &Count, &Handles))) {
    Log("RIG:serial none");
    LogEnd();
    return;
  }
  struct {
    VENDOR_DEVICE_PATH Vendor;
    EFI_DEVICE_PATH_PROTOCOL End;
  } Remaining;
  Remaining.Vendor.Header.Type = MESSAGING_DEVICE_PATH;
  Remaining.Vendor.Header.SubType = MSG_VENDOR_DP;
  Remaining.Vendor.Header.Length[0] = sizeof(VENDOR_DEVICE_PATH);
  Remaining.Vendor.Header.Length[1] = 0;
  Remaining.Vendor.Guid = DEVICE_PATH_MESSAGING_VT_UTF8;
  Remaining.End.Type = END_DEVICE_PATH_TYPE;
  Remaining.End.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Remaining.End.Length[0] = 4;
  Remaining.End.Length[1] = 0;
  for (UINTN I = 0; I < Count; ++I) {
    EFI_STATUS Disconnect = gPlatformBS->DisconnectController(Handles[I], NULL, NULL);
    EFI_STATUS Connect = gPlatformBS->ConnectController(Handles[I], NULL, (EFI_DEVICE_PATH_PROTOCOL *)&Remaining, TRUE);
    // A long write timeout: under emulation on a busy host a byte can wait long for the UART, and
    // a timed-out write left bytes behind to come out of order later.
    EFI_SERIAL_IO_PROTOCOL *Serial;
    if (!EFI_ERROR(gPlatformBS->HandleProtocol(Handles[I], &EFI_SERIAL_IO_PROTOCOL_GUID, (VOID **)&Serial)) && Serial->Mode != NULL) {
      EFI_SERIAL_IO_MODE *Mode = Serial->Mode;
      EFI_STATUS Timeout = Serial->SetAttributes(Serial, Mode->BaudRate, Mode->ReceiveFifoDepth, 5 * 1000 * 1000, Mode->Parity,
                                                 (UINT8)Mode->DataBits, Mode->StopBits);
      Log("RIG:serial timeout ");
      LogStatus(Timeout);
      LogEnd();
    }
    Log("RIG:serial vt-utf8 ");
    LogStatus(Disconnect);
    Log(" ");
    LogStatus(Connect);
    LogEnd();
  }
  Free(Handles);
}
