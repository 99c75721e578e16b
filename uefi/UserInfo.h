// User information records (EFI_USER_INFO) as the UEFI user manager hands them out.
#pragma once

#include "Base.h"

typedef VOID *EFI_USER_PROFILE_HANDLE;
typedef VOID *EFI_USER_INFO_HANDLE;

struct EFI_USER_INFO {
  EFI_GUID Identifier;
  UINT8 InfoType;
  UINT8 InfoAttribs;
  UINT32 InfoSize;  // bytes of the whole record, this header included
};
static_assert(offsetof(EFI_USER_INFO, InfoType) == 16, "InfoType at offset 16");
static_assert(sizeof(EFI_USER_INFO) == 24, "user info header is 24 bytes");

// An access policy record's data is a chain of access control entries.
struct EFI_USER_INFO_ACCESS_CONTROL {
  UINT32 Type;
  UINT32 Size;  // bytes of the entry, this header included
};
static_assert(sizeof(EFI_USER_INFO_ACCESS_CONTROL) == 8, "access control header is 8 bytes");

constexpr UINT8 EFI_USER_INFO_ACCESS_POLICY_RECORD = 0x0E;
// Offset of the first access control entry's data in an access policy record.
constexpr UINTN USER_INFO_FIRST_ACCESS_DATA_OFFSET = sizeof(EFI_USER_INFO) + sizeof(EFI_USER_INFO_ACCESS_CONTROL);
static_assert(USER_INFO_FIRST_ACCESS_DATA_OFFSET == 32, "first access control data at offset 32");
constexpr UINT32 EFI_USER_INFO_ACCESS_SETUP = 0x00000008;
