// PLATFORM_USER_MANAGER_PROTOCOL over one current user profile: its information records
// handed out as they are. Stock firmware knows no user identity: with no profile, Current
// names no user and the driver treats whoever is at the console as an administrator. A
// platform with users (the rig's) sets a profile.
#pragma once

#include "adapter/Runtime.h"

// One information record: an EFI_USER_INFO header and its data, Size bytes.
struct USER_INFO_RECORD {
  const VOID *Data;
  UINTN Size;
};
struct USER_PROFILE {
  const USER_INFO_RECORD *Records;
  UINTN Count;
};

extern PLATFORM_USER_MANAGER_PROTOCOL gPlatformUserManager;
// The current user; NULL (the default): none.
VOID SetCurrentUserProfile(const USER_PROFILE *Profile);
