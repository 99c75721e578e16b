// UEFI definitions the reference platform needs beyond the driver's own (file access on its
// volume, the serial terminal's device path nodes, load option records), and the rig's GUIDs.
#pragma once

#include "adapter/AdapterUefi.h"

// Simple File System and File protocols: enough to read one file whole.

struct EFI_FILE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef VOID *EFI_FILE_UNUSED;

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_UNUSED Delete;
  EFI_FILE_READ Read;
  EFI_FILE_UNUSED Write;
  EFI_FILE_UNUSED GetPosition;
  EFI_FILE_UNUSED SetPosition;
  EFI_FILE_UNUSED GetInfo;
  EFI_FILE_UNUSED SetInfo;
  EFI_FILE_UNUSED Flush;
};
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8, "Revision is a UINT64");
constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_OPEN_VOLUME OpenVolume;
};

// Serial I/O protocol (only its handles are looked up) and the terminal types of a UART's
// vendor node.
inline constexpr EFI_GUID EFI_SERIAL_IO_PROTOCOL_GUID = {0xbb25cf6f, 0xf1d4, 0x11d2, {0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0xfd}};
inline constexpr EFI_GUID DEVICE_PATH_MESSAGING_PC_ANSI = {0xe0c14753, 0xf9be, 0x11d2, {0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID DEVICE_PATH_MESSAGING_VT_100 = {0xdfa66065, 0xb419, 0x11d3, {0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr EFI_GUID DEVICE_PATH_MESSAGING_VT_100_PLUS = {0x7baec70b, 0x57e0, 0x4c76, {0x8e, 0x87, 0x2f, 0x9e, 0x28, 0x08, 0x83, 0x43}};
inline constexpr EFI_GUID DEVICE_PATH_MESSAGING_VT_UTF8 = {0xad15a0d6, 0x8bec, 0x4acf, {0xa0, 0x73, 0xd0, 0x1d, 0xe7, 0x7e, 0x2d, 0x88}};

struct EFI_SERIAL_IO_MODE {
  UINT32 ControlMask;
  UINT32 Timeout;
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 DataBits;
  UINT32 Parity;
  UINT32 StopBits;
};
struct EFI_SERIAL_IO_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_SET_ATTRIBUTES)(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate, UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                                      UINT32 Parity, UINT8 DataBits, UINT32 StopBits);
struct EFI_SERIAL_IO_PROTOCOL {
  UINT32 Revision;
  VOID *Reset;
  EFI_SERIAL_SET_ATTRIBUTES SetAttributes;
  VOID *SetControl;
  VOID *GetControl;
  VOID *Write;
  VOID *Read;
  EFI_SERIAL_IO_MODE *Mode;
};

// ResetSystem, which the driver's definitions leave untyped: the boot runner powers off with it.
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(UINT32 ResetType, EFI_STATUS ResetStatus, UINTN DataSize, const VOID *ResetData);
constexpr UINT32 EFI_RESET_SHUTDOWN = 2;

constexpr UINT8 MEDIA_PIWG_FW_VOL_DP = 0x07;

// File path node: header, then a NUL-terminated CHAR16 path.
struct FILEPATH_NODE_HEADER {
  EFI_DEVICE_PATH_PROTOCOL Header;
};

// The firmware's device path text converters (UEFI Device Path To Text and From Text protocols),
// the judge of the simulator's text form. Returned buffers are the caller's (FreePool).
inline constexpr EFI_GUID EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID = {0x8b843e20, 0x8132, 0x4852, {0x90, 0xcc, 0x55, 0x1a, 0x4e, 0x4a, 0x7f, 0x1c}};
inline constexpr EFI_GUID EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID = {0x05c99a21, 0xc70f, 0x4ad2, {0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e}};
struct EFI_DEVICE_PATH_TO_TEXT_PROTOCOL {
  CHAR16 *(EFIAPI *ConvertDeviceNodeToText)(const EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
  CHAR16 *(EFIAPI *ConvertDevicePathToText)(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
};
struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *ConvertTextToDeviceNode)(const CHAR16 *Text);
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *ConvertTextToDevicePath)(const CHAR16 *Text);
};

// The rig's own GUIDs.
// Vendor of the rig's variables (the scenario mark) and of a boot group's hardware vendor node.
inline constexpr EFI_GUID RIG_VENDOR_GUID = {0xf32e236b, 0x3f04, 0x437e, {0xbf, 0xaa, 0x6c, 0x45, 0x65, 0x8b, 0x9a, 0xa2}};
inline constexpr EFI_GUID RIG_BOOT_GROUP_GUID = {0xc5d18b82, 0xddf5, 0x4017, {0x88, 0xd8, 0x6f, 0x29, 0xdc, 0x6e, 0x96, 0x81}};
// The platform's control protocol, reached by the test application's "ctl" command.
inline constexpr EFI_GUID RIG_CONTROL_PROTOCOL_GUID = {0xcb1ee974, 0x76b5, 0x4201, {0xb2, 0x3b, 0x9c, 0xff, 0x37, 0x95, 0x15, 0x2e}};
// Access GUID of a user who may use setup but not administer it.
inline constexpr EFI_GUID RIG_SETUP_NORMAL_GUID = {0xcadece59, 0x3463, 0x436b, {0xa9, 0xcd, 0xa5, 0x61, 0x01, 0x08, 0x35, 0x0d}};

// The control protocol: one command line, words separated by spaces.
struct RIG_CONTROL_PROTOCOL {
  EFI_STATUS(EFIAPI *Command)(const CHAR16 *Line);
};
