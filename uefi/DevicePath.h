// Device path nodes: the generic header, and the node types the driver builds or inspects.
#pragma once

#include "Base.h"

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path node header is 4 bytes");

constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
constexpr UINT8 HW_VENDOR_DP = 0x04;
constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
constexpr UINT8 MSG_VENDOR_DP = 0x0A;
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_HARDDRIVE_DP = 0x01;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
constexpr UINT8 BBS_DEVICE_PATH = 0x05;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

// Vendor-defined node: header, vendor GUID, then vendor data.
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20, "vendor node is 20 bytes before its data");

// The device path of a driver handle: a hardware vendor node made unique by an 8-byte
// monotonic count, then the end node.
struct DRIVER_HANDLE_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  UINT8 UniqueCount[8];
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(DRIVER_HANDLE_DEVICE_PATH) == 32, "driver handle device path is 32 bytes");
static_assert(offsetof(DRIVER_HANDLE_DEVICE_PATH, UniqueCount) == 20, "vendor data at offset 20");
static_assert(offsetof(DRIVER_HANDLE_DEVICE_PATH, End) == 28, "end node at offset 28");

inline UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (UINT16)(Node->Length[0] | (Node->Length[1] << 8));
}
