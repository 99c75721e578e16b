// The reference platform's users on the shared user manager (adapter/UserManager.h): an
// administrator or a normal user, each with two information records (a name record, then an
// access policy record whose first access control names the user's setup access), or no
// user at all, as on stock firmware. The kind is kept in the RigUser variable so it survives a
// reset.
#include "rig/platform/Platform.h"

namespace {

constexpr UINT8 EFI_USER_INFO_NAME_RECORD = 0x01;
constexpr CHAR16 UserName[] = u"operator";

// A record: the EFI_USER_INFO header and its data.
struct NAME_RECORD {
  EFI_USER_INFO Header;
  CHAR16 Name[sizeof UserName / sizeof UserName[0]];
};
struct ACCESS_RECORD {
  EFI_USER_INFO Header;
  EFI_USER_INFO_ACCESS_CONTROL Control;
  EFI_GUID Access;
};
static_assert(offsetof(ACCESS_RECORD, Access) == USER_INFO_FIRST_ACCESS_DATA_OFFSET, "the access GUID follows the first control");

NAME_RECORD mName;
ACCESS_RECORD mAccess[2];  // administrator, normal user
USER_INFO_RECORD mRecords[2][2];
USER_PROFILE mProfiles[2];

RIG_USER_KIND mKind = RigUserAdmin;

VOID BuildProfiles() {
  mName.Header.InfoType = EFI_USER_INFO_NAME_RECORD;
  mName.Header.InfoSize = sizeof mName;
  CopyBytes(mName.Name, UserName, sizeof UserName);
  for (UINTN I = 0; I < 2; ++I) {
    mAccess[I].Header.InfoType = EFI_USER_INFO_ACCESS_POLICY_RECORD;
    mAccess[I].Header.InfoSize = sizeof(ACCESS_RECORD);
    mAccess[I].Control = {EFI_USER_INFO_ACCESS_SETUP, (UINT32)(sizeof(EFI_USER_INFO_ACCESS_CONTROL) + sizeof(EFI_GUID))};
    mAccess[I].Access = I == 0 ? EFI_USER_INFO_ACCESS_SETUP_ADMIN_GUID : RIG_SETUP_NORMAL_GUID;
    mRecords[I][0] = {&mName, sizeof mName};
    mRecords[I][1] = {&mAccess[I], sizeof(ACCESS_RECORD)};
    mProfiles[I] = {mRecords[I], 2};
  }
}

VOID ApplyKind() {
  if (mProfiles[0].Records == NULL) {
    BuildProfiles();
  }
  SetCurrentUserProfile(mKind == RigUserAdmin ? &mProfiles[0] : mKind == RigUserNormal ? &mProfiles[1] : NULL);
}

}  // namespace

VOID SetCurrentUser(RIG_USER_KIND Kind) {
  mKind = Kind;
  ApplyKind();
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
  if (!EFI_ERROR(gPlatformRT->GetVariable(u"RigUser", &RIG_VENDOR_GUID, NULL, &Size, &Value)) && Value >= RigUserAdmin && Value <= RigUserNone) {
    mKind = (RIG_USER_KIND)Value;
  }
  ApplyKind();
}
