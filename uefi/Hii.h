// HII package formats (package list, package header, string package and string blocks) and the
// HII Database, String, Config Routing and Config Access protocols, and Form Browser2.
#pragma once

#include "Base.h"
#include "DevicePath.h"

// Lays down the binary contract between the driver and the firmware's HII services: byte-exact
// package records on one side, tables of function pointers on the other. A package list is this
// header followed by packages placed end to end, each giving its own length, up to an end package.
// NewPackageList turns such a list into an EFI_HII_HANDLE, which the string functions then take to
// name the list they work on. Member order and width are the interface itself, so moving or
// resizing one breaks calls and parsing without any compile error unless an assertion covers it.
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  // Counts the whole list in bytes, this header and the end package included: a list holding just
  // an end package is 20 + 4 = 24.
  UINT32 PackageLength;
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20, "package list header is 20 bytes");

// A package header is one UINT32: Length in bits 0-23, Type in bits 24-31.
struct EFI_HII_PACKAGE_HEADER {
  // Bytes instead of a bit-field keep the layout independent of the compiler and the header's
  // alignment at 1.
  UINT8 Length[3];
  UINT8 Type;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4, "package header is 4 bytes");

// Assembles the length low byte first, so bytes 34 12 00 (hex) give 0x1234. The result covers the
// header and cannot exceed 0xFFFFFF.
inline UINT32 HiiPackageLength(const EFI_HII_PACKAGE_HEADER *Header) {
  return (UINT32)Header->Length[0] | ((UINT32)Header->Length[1] << 8) | ((UINT32)Header->Length[2] << 16);
}
// Leaves Type alone, so the two can be set in either order. Bits 24 and up of Length are dropped
// silently: 0x01000004 is stored as 4, so the caller must keep packages below 16 MiB.
inline void SetHiiPackageLength(EFI_HII_PACKAGE_HEADER *Header, UINT32 Length) {
  Header->Length[0] = (UINT8)Length;
  Header->Length[1] = (UINT8)(Length >> 8);
  Header->Length[2] = (UINT8)(Length >> 16);
}

// A wildcard for queries such as ListPackageLists, not the type of a stored package.
constexpr UINT8 EFI_HII_PACKAGE_TYPE_ALL = 0x00;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_GUID = 0x01;
constexpr UINT8 EFI_HII_PACKAGE_FORMS = 0x02;
constexpr UINT8 EFI_HII_PACKAGE_STRINGS = 0x04;
constexpr UINT8 EFI_HII_PACKAGE_FONTS = 0x05;
constexpr UINT8 EFI_HII_PACKAGE_IMAGES = 0x06;
constexpr UINT8 EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07;
constexpr UINT8 EFI_HII_PACKAGE_DEVICE_PATH = 0x08;
constexpr UINT8 EFI_HII_PACKAGE_KEYBOARD_LAYOUT = 0x09;
constexpr UINT8 EFI_HII_PACKAGE_ANIMATIONS = 0x0A;
// Closes a package list. The package is a bare 4-byte header, so its length is 4.
constexpr UINT8 EFI_HII_PACKAGE_END = 0xDF;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN = 0xE0;
constexpr UINT8 EFI_HII_PACKAGE_TYPE_SYSTEM_END = 0xFF;

// String package header; the ASCII language tag with its NUL follows LanguageName.
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  // Size of this header with the full language tag, so it varies by language: "en-US" and its NUL
  // take 6 bytes, giving 46 + 6 = 52.
  UINT32 HdrSize;
  // Offset of the first string block, measured from the start of the package and not from the end
  // of this header.
  UINT32 StringInfoOffset;
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
  // Placeholder for a tag of any length. Compute sizes from offsetof(Language) plus the tag and
  // its NUL; sizeof gives 48 whatever the tag is.
  CHAR8 Language[2];
};
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize) == 4, "");
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset) == 8, "");
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12, "");
// 12 + 16 * 2 = 44: this also checks that CHAR16 is two bytes.
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44, "");
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) == 46, "");

// String block types.
constexpr UINT8 EFI_HII_SIBT_END = 0x00;
// Blocks carry no string id. A reader counts from 1 as it walks them, so inserting or removing a
// string block shifts the id of every later string.
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU = 0x10;
constexpr UINT8 EFI_HII_SIBT_STRING_SCSU_FONT = 0x11;
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU = 0x12;
constexpr UINT8 EFI_HII_SIBT_STRINGS_SCSU_FONT = 0x13;
// The text follows the type byte directly and ends at its NUL, so it can start at an odd address
// and should be read bytewise or copied.
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2 = 0x14;
constexpr UINT8 EFI_HII_SIBT_STRING_UCS2_FONT = 0x15;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2 = 0x16;
constexpr UINT8 EFI_HII_SIBT_STRINGS_UCS2_FONT = 0x17;
// Refers to an earlier string by id, yet takes an id of its own.
constexpr UINT8 EFI_HII_SIBT_DUPLICATE = 0x20;
// Skips a range of ids without defining strings. The digit is the width of the count in bytes, and
// the two values run opposite to it: 0x21 has a 16-bit count, 0x22 an 8-bit one.
constexpr UINT8 EFI_HII_SIBT_SKIP2 = 0x21;
constexpr UINT8 EFI_HII_SIBT_SKIP1 = 0x22;
constexpr UINT8 EFI_HII_SIBT_EXT1 = 0x30;
constexpr UINT8 EFI_HII_SIBT_EXT2 = 0x31;
constexpr UINT8 EFI_HII_SIBT_EXT4 = 0x32;
constexpr UINT8 EFI_HII_SIBT_FONT = 0x40;

typedef UINT32 EFI_HII_FONT_STYLE;
struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  // First character of a NUL-terminated name that runs past the struct, so sizeof does not give
  // the size of a filled record.
  CHAR16 FontName[1];
};

// HII Database protocol.
struct EFI_HII_DATABASE_PROTOCOL;
typedef UINTN EFI_HII_DATABASE_NOTIFY_TYPE;
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NEW_PACK)(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_REMOVE_PACK)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_UPDATE_PACK)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
// HandleBufferLength is in bytes, not handles: the buffer's size on entry, the size used or needed
// on return.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_LIST_PACKS)(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType, const EFI_GUID *PackageGuid, UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_EXPORT_PACKS)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_GET_PACK_HANDLE)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle, EFI_HANDLE *DriverHandle);
// Pointer-sized filler for table slots with no signature here. It keeps later members at their
// offsets, and being VOID * it cannot be called by mistake.
typedef VOID *EFI_HII_DATABASE_UNUSED;

struct EFI_HII_DATABASE_PROTOCOL {
  EFI_HII_DATABASE_NEW_PACK NewPackageList;
  EFI_HII_DATABASE_REMOVE_PACK RemovePackageList;
  EFI_HII_DATABASE_UPDATE_PACK UpdatePackageList;
  EFI_HII_DATABASE_LIST_PACKS ListPackageLists;
  EFI_HII_DATABASE_EXPORT_PACKS ExportPackageLists;
  EFI_HII_DATABASE_UNUSED RegisterPackageNotify;
  EFI_HII_DATABASE_UNUSED UnregisterPackageNotify;
  EFI_HII_DATABASE_UNUSED FindKeyboardLayouts;
  EFI_HII_DATABASE_UNUSED GetKeyboardLayout;
  EFI_HII_DATABASE_UNUSED SetKeyboardLayout;
  // The eleventh slot, at offset 40 with 32-bit pointers and 80 with 64-bit ones; it is right only
  // while the five filler slots above stay.
  EFI_HII_DATABASE_GET_PACK_HANDLE GetPackageListHandle;
};

// HII String protocol.
struct EFI_HII_STRING_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_STRING)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId, const CHAR8 *Language, const CHAR16 *LanguageName, const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo);
// StringSize is in bytes with the NUL included. A short buffer yields EFI_BUFFER_TOO_SMALL and the
// needed size, so callers can ask first and allocate after.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_STRING)(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_STRING)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8 *Language, const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_LANGUAGES)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_2ND_LANGUAGES)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, const CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize);

struct EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING NewString;
  EFI_HII_GET_STRING GetString;
  EFI_HII_SET_STRING SetString;
  EFI_HII_GET_LANGUAGES GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};

// HII Config Routing protocol: located at start-up, never called by the driver.
struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  VOID *ExtractConfig;
  VOID *ExportConfig;
  VOID *RouteConfig;
  VOID *BlockToConfig;
  VOID *ConfigToBlock;
  VOID *GetAltConfig;
};

// HII Config Access protocol, provided by the driver for its setup page.
typedef UINTN EFI_BROWSER_ACTION;
// CHANGING comes before the new value is accepted, and an error return refuses it; CHANGED comes
// after.
constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_CHANGING = 0;
constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_CHANGED = 1;
constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_RETRIEVE = 2;
constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_FORM_OPEN = 3;
constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_FORM_CLOSE = 4;
constexpr EFI_BROWSER_ACTION EFI_BROWSER_ACTION_SUBMITTED = 5;

typedef UINTN EFI_BROWSER_ACTION_REQUEST;
constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_NONE = 0;
constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_RESET = 1;
constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_SUBMIT = 2;
constexpr EFI_BROWSER_ACTION_REQUEST EFI_BROWSER_ACTION_REQUEST_EXIT = 3;

typedef UINT16 EFI_QUESTION_ID;
typedef UINT16 EFI_FORM_ID;

struct EFI_HII_TIME {
  UINT8 Hour, Minute, Second;
};
struct EFI_HII_DATE {
  UINT16 Year;
  UINT8 Month, Day;
};
// The GUID needs 4-byte alignment and lands at offset 4 without padding; DevicePath is at 20, and
// the tail is padded to 24 bytes.
struct EFI_HII_REF {
  EFI_QUESTION_ID QuestionId;
  EFI_FORM_ID FormId;
  EFI_GUID FormSetGuid;
  EFI_STRING_ID DevicePath;
};

// The callback's Type argument tells which member is valid. Writing a narrow member leaves the
// other bytes as they were, so reading a wider one can return stale data. The union is 24 bytes,
// set by ref, and 8-aligned because of u64.
union EFI_IFR_TYPE_VALUE {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64 u64;
  BOOLEAN b;
  EFI_HII_TIME time;
  EFI_HII_DATE date;
  EFI_STRING_ID string;
  EFI_HII_REF ref;
};

struct EFI_HII_CONFIG_ACCESS_PROTOCOL;
// const applies to the pointer here, since EFI_STRING is a typedef for CHAR16 *; the characters
// stay writable as far as the compiler knows. Progress returns a position inside Request.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_EXTRACT_CONFIG)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request, EFI_STRING *Progress, EFI_STRING *Results);
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_ROUTE_CONFIG)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Configuration, EFI_STRING *Progress);
// Value and ActionRequest are pointers so that the driver can hand a value and a follow-up request
// back to the browser.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_FORM_CALLBACK)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// The firmware calls into the driver through this table, so each function must be EFIAPI and the
// table must outlive its installation.
struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  EFI_HII_ACCESS_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_ACCESS_ROUTE_CONFIG RouteConfig;
  EFI_HII_ACCESS_FORM_CALLBACK Callback;
};

// Form Browser2 protocol: located at start-up, never called by the driver.
struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};
struct EFI_FORM_BROWSER2_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_SEND_FORM2)(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN HandleCount, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR *ScreenDimensions, EFI_BROWSER_ACTION_REQUEST *ActionRequest);
typedef EFI_STATUS(EFIAPI *EFI_BROWSER_CALLBACK2)(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize, EFI_STRING ResultsData, BOOLEAN RetrieveData, const EFI_GUID *VariableGuid, const CHAR16 *VariableName);
struct EFI_FORM_BROWSER2_PROTOCOL {
  EFI_SEND_FORM2 SendForm;
  EFI_BROWSER_CALLBACK2 BrowserCallback;
};
