// The platform's own protocols and records that the driver consumes or produces: the boot
// option manager, the setup browser's key protocol, the user manager and the setup page record.
#pragma once

#include "Base.h"
#include "Console.h"
#include "DevicePath.h"
#include "UserInfo.h"

constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;
constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;
constexpr UINT32 LOAD_OPTION_CATEGORY = 0x00001F00;
constexpr UINT32 LOAD_OPTION_CATEGORY_APP = 0x00000100;

// One load option as the boot manager hands it out; linked by Next (siblings) and FirstChild
// (a group's devices). The node and its Description, DevicePath and OptionalData are separate
// pool blocks.
struct BOOT_OPTION_NODE {
  BOOT_OPTION_NODE *Next;
  BOOT_OPTION_NODE *FirstChild;
  UINT16 OptionNumber;
  UINT16 Reserved0;
  UINT32 Attributes;
  UINT32 DescriptionSize;
  CHAR16 *Description;
  UINT16 DevicePathSize;
  UINT16 Reserved1;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  UINT32 Reserved2;
  UINT32 OptionalDataSize;
  UINT8 *OptionalData;
  UINT32 Reserved3;
};
// 48 bytes with IA32 pointers; with 64-bit pointers each pointer takes 8 bytes on an 8-byte
// boundary, 80 bytes in all.
static_assert(sizeof(BOOT_OPTION_NODE) == ByPointerWidth(48, 80), "BOOT_OPTION_NODE size");
static_assert(offsetof(BOOT_OPTION_NODE, FirstChild) == ByPointerWidth(0x04, 0x08), "");
static_assert(offsetof(BOOT_OPTION_NODE, OptionNumber) == ByPointerWidth(0x08, 0x10), "");
static_assert(offsetof(BOOT_OPTION_NODE, Attributes) == ByPointerWidth(0x0C, 0x14), "");
static_assert(offsetof(BOOT_OPTION_NODE, DescriptionSize) == ByPointerWidth(0x10, 0x18), "");
static_assert(offsetof(BOOT_OPTION_NODE, Description) == ByPointerWidth(0x14, 0x20), "");
static_assert(offsetof(BOOT_OPTION_NODE, DevicePathSize) == ByPointerWidth(0x18, 0x28), "");
static_assert(offsetof(BOOT_OPTION_NODE, DevicePath) == ByPointerWidth(0x1C, 0x30), "");
static_assert(offsetof(BOOT_OPTION_NODE, Reserved2) == ByPointerWidth(0x20, 0x38), "");
static_assert(offsetof(BOOT_OPTION_NODE, OptionalDataSize) == ByPointerWidth(0x24, 0x3C), "");
static_assert(offsetof(BOOT_OPTION_NODE, OptionalData) == ByPointerWidth(0x28, 0x40), "");
static_assert(offsetof(BOOT_OPTION_NODE, Reserved3) == ByPointerWidth(0x2C, 0x48), "");

typedef EFI_STATUS(EFIAPI *BOOT_OPTION_MANAGER_BOOT_OPTION)(UINT16 OptionNumber);
typedef EFI_STATUS(EFIAPI *BOOT_OPTION_MANAGER_BOOT_DEVICE_PATH)(EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT16 OptionNumber, VOID *OptionalData, UINT32 OptionalDataSize, UINT32 Zero);
typedef EFI_STATUS(EFIAPI *BOOT_OPTION_MANAGER_GET_BOOT_OPTION_TREE)(const CHAR16 *OrderName, UINT32 *Output1, UINT32 *Output2, BOOT_OPTION_NODE **Tree);
typedef EFI_STATUS(EFIAPI *BOOT_OPTION_MANAGER_SET_BOOT_ORDER)(UINT32 Zero, BOOT_OPTION_NODE *List);
typedef EFI_STATUS(EFIAPI *BOOT_OPTION_MANAGER_GET_APPLICATION_LIST)(BOOT_OPTION_NODE **List);
typedef EFI_STATUS(EFIAPI *BOOT_OPTION_MANAGER_UPDATE_BOOT_OPTION)(BOOT_OPTION_NODE *Node);
typedef EFI_STATUS(EFIAPI *BOOT_OPTION_MANAGER_QUERY_STATE)(UINT32 *State);
typedef EFI_STATUS(EFIAPI *BOOT_OPTION_MANAGER_UNUSED)(VOID);

// The platform's boot manager. Its operations take no interface pointer. Slots 0, 3 and 7
// are not called by the driver.
struct BOOT_OPTION_MANAGER_PROTOCOL {
  BOOT_OPTION_MANAGER_UNUSED Reserved0;
  BOOT_OPTION_MANAGER_BOOT_OPTION BootOption;
  BOOT_OPTION_MANAGER_BOOT_DEVICE_PATH BootDevicePath;
  BOOT_OPTION_MANAGER_UNUSED Reserved3;
  BOOT_OPTION_MANAGER_GET_BOOT_OPTION_TREE GetBootOptionTree;
  BOOT_OPTION_MANAGER_SET_BOOT_ORDER SetBootOrder;
  BOOT_OPTION_MANAGER_GET_APPLICATION_LIST GetApplicationList;
  BOOT_OPTION_MANAGER_UNUSED Reserved7;
  BOOT_OPTION_MANAGER_UPDATE_BOOT_OPTION UpdateBootOption;
  BOOT_OPTION_MANAGER_QUERY_STATE QueryState;
};
static_assert(offsetof(BOOT_OPTION_MANAGER_PROTOCOL, QueryState) == 9 * sizeof(VOID *), "ten slots");

// Request codes the setup browser passes through BROWSER_KEY_PROTOCOL.Request.
constexpr UINT32 BROWSER_REQUEST_NONE = 0;
constexpr UINT32 BROWSER_REQUEST_C001 = 0xC001;
constexpr UINT32 BROWSER_REQUEST_RESTORE_LOADED = 0xC002;
constexpr UINT32 BROWSER_REQUEST_C003 = 0xC003;
constexpr UINT32 BROWSER_REQUEST_RESTORE_DEFAULT = 0xE001;

// The setup browser's description of the key or request behind the current callback.
struct BROWSER_KEY_PROTOCOL {
  EFI_INPUT_KEY Key;
  UINT8 Reserved0[8];
  UINT16 NewQuestionId;
  UINT16 Reserved1;
  UINT32 Request;
};
static_assert(offsetof(BROWSER_KEY_PROTOCOL, Key) == 0, "");
static_assert(offsetof(BROWSER_KEY_PROTOCOL, NewQuestionId) == 12, "");
static_assert(offsetof(BROWSER_KEY_PROTOCOL, Request) == 16, "");

// The platform's user manager, shaped as the UEFI user manager protocol.
struct PLATFORM_USER_MANAGER_PROTOCOL;
typedef EFI_STATUS(EFIAPI *PLATFORM_USER_MANAGER_CURRENT)(const PLATFORM_USER_MANAGER_PROTOCOL *This, EFI_USER_PROFILE_HANDLE *CurrentUser);
typedef EFI_STATUS(EFIAPI *PLATFORM_USER_MANAGER_GET_INFO)(const PLATFORM_USER_MANAGER_PROTOCOL *This, EFI_USER_PROFILE_HANDLE User, EFI_USER_INFO_HANDLE UserInfo, EFI_USER_INFO *Info, UINTN *InfoSize);
typedef EFI_STATUS(EFIAPI *PLATFORM_USER_MANAGER_GET_NEXT_INFO)(const PLATFORM_USER_MANAGER_PROTOCOL *This, EFI_USER_PROFILE_HANDLE User, EFI_USER_INFO_HANDLE *UserInfo);
typedef VOID *PLATFORM_USER_MANAGER_UNUSED;

struct PLATFORM_USER_MANAGER_PROTOCOL {
  PLATFORM_USER_MANAGER_UNUSED Create;
  PLATFORM_USER_MANAGER_UNUSED Delete;
  PLATFORM_USER_MANAGER_UNUSED GetNext;
  PLATFORM_USER_MANAGER_CURRENT Current;
  PLATFORM_USER_MANAGER_UNUSED Identify;
  PLATFORM_USER_MANAGER_UNUSED Find;
  PLATFORM_USER_MANAGER_UNUSED Notify;
  PLATFORM_USER_MANAGER_GET_INFO GetInfo;
  PLATFORM_USER_MANAGER_UNUSED SetInfo;
  PLATFORM_USER_MANAGER_UNUSED DeleteInfo;
  PLATFORM_USER_MANAGER_GET_NEXT_INFO GetNextInfo;
};
static_assert(offsetof(PLATFORM_USER_MANAGER_PROTOCOL, GetNextInfo) == 10 * sizeof(VOID *), "eleven slots");

// Serves variables of the platform that its variable store does not hold under the EFI global
// variable GUID (BootOrderDefault, ProtectedBootOptions): GetVariable as the runtime service
// does it for Name, without the GUID and the attributes (EFI_BUFFER_TOO_SMALL with the size
// when DataSize is too small, EFI_NOT_FOUND when the platform has no such variable).
struct PLATFORM_VARIABLE_PROTOCOL;
typedef EFI_STATUS(EFIAPI *PLATFORM_VARIABLE_GET)(const CHAR16 *Name, UINTN *DataSize, VOID *Data);
struct PLATFORM_VARIABLE_PROTOCOL {
  PLATFORM_VARIABLE_GET GetVariable;
};

// Announces the setup page to the platform's setup browser: installed under SETUP_PAGE_GUID on
// the page's driver handle.
struct SETUP_PAGE_RECORD {
  UINT32 Length;  // the record's size: 12 on IA32, 16 with 64-bit pointers
  UINT16 Type;    // 4
  UINT16 Reserved;
  EFI_HII_HANDLE HiiHandle;
};
static_assert(sizeof(SETUP_PAGE_RECORD) == ByPointerWidth(12, 16), "SETUP_PAGE_RECORD size");
static_assert(offsetof(SETUP_PAGE_RECORD, Type) == 4, "Type at offset 4");
static_assert(offsetof(SETUP_PAGE_RECORD, HiiHandle) == 8, "HiiHandle at offset 8");
constexpr UINT16 SETUP_PAGE_RECORD_TYPE = 4;
