// The user manager (see UserManager.h). Profile and record handles are the addresses of the
// profile and of its records.
#include "adapter/UserManager.h"

namespace {

const USER_PROFILE *mProfile;

BOOLEAN IsRecordOf(const USER_PROFILE *Profile, EFI_USER_INFO_HANDLE Info, UINTN *Index) {
  for (UINTN I = 0; I < Profile->Count; ++I) {
    if (Info == (EFI_USER_INFO_HANDLE)&Profile->Records[I]) {
      *Index = I;
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS EFIAPI Current(const PLATFORM_USER_MANAGER_PROTOCOL *This, EFI_USER_PROFILE_HANDLE *CurrentUser) {
  if (CurrentUser == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *CurrentUser = (EFI_USER_PROFILE_HANDLE)mProfile;
  return mProfile == NULL ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextInfo(const PLATFORM_USER_MANAGER_PROTOCOL *This, EFI_USER_PROFILE_HANDLE User, EFI_USER_INFO_HANDLE *UserInfo) {
  if (mProfile == NULL || User != (EFI_USER_PROFILE_HANDLE)mProfile || UserInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Index = 0;
  UINTN Next = *UserInfo == NULL ? 0 : IsRecordOf(mProfile, *UserInfo, &Index) ? Index + 1 : mProfile->Count;
  *UserInfo = Next < mProfile->Count ? (EFI_USER_INFO_HANDLE)&mProfile->Records[Next] : NULL;
  return *UserInfo == NULL ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetInfo(const PLATFORM_USER_MANAGER_PROTOCOL *This, EFI_USER_PROFILE_HANDLE User, EFI_USER_INFO_HANDLE UserInfo,
                          EFI_USER_INFO *Info, UINTN *InfoSize) {
  if (mProfile == NULL || User != (EFI_USER_PROFILE_HANDLE)mProfile || InfoSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Index;
  if (!IsRecordOf(mProfile, UserInfo, &Index)) {
    return EFI_NOT_FOUND;
  }
  const USER_INFO_RECORD &Record = mProfile->Records[Index];
  if (Info == NULL || *InfoSize < Record.Size) {
    *InfoSize = Record.Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyBytes(Info, Record.Data, Record.Size);
  *InfoSize = Record.Size;
  return EFI_SUCCESS;
}

}  // namespace

PLATFORM_USER_MANAGER_PROTOCOL gPlatformUserManager = {
    NULL, NULL, NULL, Current, NULL, NULL, NULL, GetInfo, NULL, NULL, GetNextInfo,
};

VOID SetCurrentUserProfile(const USER_PROFILE *Profile) { mProfile = Profile; }
