// UEFI definitions the platform side needs beyond the driver's own (block devices, file
// systems, the ready-to-boot event group), and the adapter's GUIDs.
#pragma once

#include "uefi/Uefi.h"

inline constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr EFI_GUID EFI_EVENT_GROUP_READY_TO_BOOT = {0x7ce88fb3, 0x4bd7, 0x4679, {0x87, 0xa8, 0xa8, 0xd8, 0xde, 0xe5, 0x0d, 0x2b}};
inline constexpr EFI_GUID EFI_BLOCK_IO_PROTOCOL_GUID = {0x964e5b21, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// Block I/O: only the media record is read.
struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  UINT32 IoAlign;
  UINT64 LastBlock;
};
struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
};
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12, "BlockSize after five BOOLEANs");
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, Media) == 8, "Revision is a UINT64");

// Device path node subtypes the adapter sorts boot options by.
constexpr UINT8 MSG_ATAPI_DP = 1, MSG_SCSI_DP = 2, MSG_FIBRECHANNEL_DP = 3, MSG_1394_DP = 4, MSG_USB_DP = 5, MSG_MAC_ADDR_DP = 11,
                MSG_IPV4_DP = 12, MSG_IPV6_DP = 13, MSG_USB_CLASS_DP = 15, MSG_USB_WWID_DP = 16, MSG_SATA_DP = 18, MSG_ISCSI_DP = 19,
                MSG_FIBRECHANNELEX_DP = 21, MSG_SASEX_DP = 22, MSG_NVME_NAMESPACE_DP = 23, MSG_URI_DP = 24, MSG_UFS_DP = 25,
                MSG_SD_DP = 26, MSG_WIFI_DP = 28, MSG_EMMC_DP = 29, MSG_NVMEOF_NAMESPACE_DP = 34;
constexpr UINT8 MEDIA_CDROM_DP = 2;

// The adapter's vendor GUID: its variables (BootOrderDefault, ProtectedBootOptions, the records of
// the launcher's options) and the hardware vendor node of its driver handle's device path.
inline constexpr EFI_GUID ADAPTER_VENDOR_GUID = {0xed12a0b2, 0xbd20, 0x4536, {0xa0, 0x14, 0x9b, 0x57, 0xe4, 0xe4, 0xe6, 0xdd}};
// The hardware vendor node of a device group's path (one byte of data: the group's kind).
inline constexpr EFI_GUID ADAPTER_GROUP_GUID = {0xef776b35, 0x1136, 0x48cb, {0x80, 0xda, 0x99, 0xa9, 0xf6, 0x12, 0xa7, 0x67}};
// The form set the adapter lists in the firmware's front page (its Device Manager).
inline constexpr EFI_GUID ADAPTER_FORMSET_GUID = {0x772d75dd, 0xa77f, 0x4545, {0x83, 0x50, 0xb1, 0x35, 0xc5, 0x39, 0xd9, 0x88}};

// The host build loads the adapter as a shared object whose only exported symbol is its entry.
#if UEFI_IMAGE
#define ADAPTER_ENTRY_POINT_EXPORT
#else
#define ADAPTER_ENTRY_POINT_EXPORT __attribute__((visibility("default")))
#endif
