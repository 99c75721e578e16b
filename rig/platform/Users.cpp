// PLATFORM_USER_MANAGER_PROTOCOL with one configurable current user. The user carries two
// information records: a name record first, then an access policy record whose first access
// control entry names the user's setup access (administrator or normal). The kind is kept in
// the RigUser variable so it survives a reset.
#include "rig/platform/Platform.h"

static RIG_USER_KIND mKind = RigUserAdmin;
static UINT8 mUser;            // the profile handle is this address
static UINT8 mInfoHandles[2];  // the information handles are these addresses

constexpr UINT8 EFI_USER_INFO_NAME_RECORD = 0x01;

VOID SetCurrentUser(RIG_USER_KIND Kind) {
  mKind = Kind;
  UINT32 Value = Kind;
  (void)WriteVariable(u"RigUser", &RIG_VENDOR_GUID, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof Value,
                      &Value);  // without it only this boot sees the change
  Log("RIG:user ");
  LogHex(Kind, 1);
  LogEnd();
}

VOID LoadCurrentUser() {
  UINT32 Value = 0;
  UINTN Size = sizeof Value;
  if (!EFI_ERROR(gRigRT->GetVariable(u"RigUser", &RIG_VENDOR_GUID, NULL, &Size, &Value)) && Value >= RigUserAdmin && Value <= RigUserNone) {
    mKind = (RIG_USER_KIND)Value;
  }
}

static EFI_STATUS EFIAPI Current(const PLATFORM_USER_MANAGER_PROTOCOL *This, EFI_USER_PROFILE_HANDLE *CurrentUser) {
  if (CurrentUser == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *CurrentUser = mKind == RigUserNone ? NULL : (EFI_USER_PROFILE_HANDLE)&mUser;
  return mKind == RigUserNone ? EFI_NOT_FOUND : EFI_SUCCESS;
}

static EFI_STATUS EFIAPI GetNextInfo(const PLATFORM_USER_MANAGER_PROTOCOL *This, EFI_USER_PROFILE_HANDLE User, EFI_USER_INFO_HANDLE *UserInfo) {
  if (User != (EFI_USER_PROFILE_HANDLE)&mUser || UserInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (*UserInfo == NULL) {
    *UserInfo = &mInfoHandles[0];
    return EFI_SUCCESS;
  }
  if (*UserInfo == &mInfoHandles[0]) {
    *UserInfo = &mInfoHandles[1];
    return EFI_SUCCESS;
  }
  *UserInfo = NULL;
  return EFI_NOT_FOUND;
}

static EFI_STATUS EFIAPI GetInfo(const PLATFORM_USER_MANAGER_PROTOCOL *This, EFI_USER_PROFILE_HANDLE User, EFI_USER_INFO_HANDLE UserInfo,
                                 EFI_USER_INFO *Info, UINTN *InfoSize) {
  if (User != (EFI_USER_PROFILE_HANDLE)&mUser || InfoSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  static const CHAR16 Name[] = u"operator";
  UINT8 Record[64];
  memset(Record, 0, sizeof Record);
  EFI_USER_INFO Header;
  memset(&Header, 0, sizeof Header);
  UINTN Size;
  if (UserInfo == &mInfoHandles[0]) {
    Header.InfoType = EFI_USER_INFO_NAME_RECORD;
    Size = sizeof(EFI_USER_INFO) + sizeof Name;
    CopyBytes(Record + sizeof(EFI_USER_INFO), Name, sizeof Name);
  } else if (UserInfo == &mInfoHandles[1]) {
    Header.InfoType = EFI_USER_INFO_ACCESS_POLICY_RECORD;
    Size = USER_INFO_FIRST_ACCESS_DATA_OFFSET + sizeof(EFI_GUID);
    EFI_USER_INFO_ACCESS_CONTROL Control = {EFI_USER_INFO_ACCESS_SETUP, (UINT32)(sizeof(EFI_USER_INFO_ACCESS_CONTROL) + sizeof(EFI_GUID))};
    CopyBytes(Record + sizeof(EFI_USER_INFO), &Control, sizeof Control);
    const EFI_GUID &Access = mKind == RigUserAdmin ? EFI_USER_INFO_ACCESS_SETUP_ADMIN_GUID : RIG_SETUP_NORMAL_GUID;
    CopyBytes(Record + USER_INFO_FIRST_ACCESS_DATA_OFFSET, &Access, sizeof Access);
  } else {
    return EFI_NOT_FOUND;
  }
  Header.InfoSize = (UINT32)Size;
  CopyBytes(Record, &Header, sizeof Header);
  if (Info == NULL || *InfoSize < Size) {
    *InfoSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyBytes(Info, Record, Size);
  *InfoSize = Size;
  return EFI_SUCCESS;
}

PLATFORM_USER_MANAGER_PROTOCOL gRigUserManager = {
    NULL, NULL, NULL, Current, NULL, NULL, NULL, GetInfo, NULL, NULL, GetNextInfo,
};
