// Who may edit the boot priority page: the current user's access policy as the platform's
// user manager hands it out, including records that are too short for what they claim and a
// manager that fails on the way.
#include <gtest/gtest.h>

#include <cstring>

#include "setup/PageCallback.h"
#include "sim/UserManager.h"
#include "tests/support/DriverTest.h"

namespace {

constexpr EFI_GUID OtherAccess = {0x1c0f2a51, 0x8e57, 0x4d0c, {0x9b, 0x1e, 0x52, 0x3a, 0x77, 0x0e, 0x46, 0x11}};

class SetupAccessTest : public sim::DriverTest {};

struct AccessCase {
  const char *Name;
  // Builds the platform's user manager (or leaves it out).
  void (*Arrange)(sim::SimUserManager &Manager, bool &Install);
  bool Administrator;
};

std::vector<UINT8> Truncated(std::vector<UINT8> Record, size_t Size) {
  Record.resize(Size);
  return Record;
}

const AccessCase AccessCases[] = {
    {"NoUserManager", [](sim::SimUserManager &, bool &Install) { Install = false; }, true},
    {"NoCurrentUser", [](sim::SimUserManager &M, bool &) { M.SetUser(sim::SimUserKind::NoCurrentUser); }, true},
    {"NoAccessPolicyRecord", [](sim::SimUserManager &M, bool &) { M.SetUser(sim::SimUserKind::NoAccessPolicy); }, true},
    {"AdministratorGuid", [](sim::SimUserManager &M, bool &) { M.SetUser(sim::SimUserKind::Administrator); }, true},
    {"OtherGuid", [](sim::SimUserManager &M, bool &) { M.SetUser(sim::SimUserKind::OtherAccess, OtherAccess); }, false},
    // The access data would lie past the record's end: no administrator rights from it.
    {"PolicyRecordTooShortForItsGuid",
     [](sim::SimUserManager &M, bool &) {
       M.SetRecords({Truncated(sim::SimUserManager::AccessPolicyRecord(EFI_USER_INFO_ACCESS_SETUP_ADMIN_GUID), 47)});
     },
     false},
    // Records too short to carry their type byte are skipped; the next one decides.
    {"RecordsTooShortForTheirTypeAreSkipped",
     [](sim::SimUserManager &M, bool &) {
       M.SetRecords({{}, std::vector<UINT8>(16, EFI_USER_INFO_ACCESS_POLICY_RECORD),
                     sim::SimUserManager::AccessPolicyRecord(OtherAccess)});
     },
     false},
    {"OnlyRecordsTooShortForTheirType",
     [](sim::SimUserManager &M, bool &) { M.SetRecords({std::vector<UINT8>(16, EFI_USER_INFO_ACCESS_POLICY_RECORD)}); },
     true},
    // A manager that fails on the way grants nothing, whatever the records would have said; only
    // EFI_NOT_FOUND from Current (no current user) and from GetNextInfo (no more records) are
    // answers rather than failures. The administrator's records: a name record, then the policy.
    {"CurrentFails", [](sim::SimUserManager &M, bool &) { M.CurrentStatus = EFI_ACCESS_DENIED; }, false},
    {"CurrentFindsNoUser", [](sim::SimUserManager &M, bool &) { M.CurrentStatus = EFI_NOT_FOUND; }, true},
    {"FirstRecordCannotBeSized", [](sim::SimUserManager &M, bool &) { M.Faults = {{.SizeQuery = EFI_ACCESS_DENIED}}; }, false},
    {"FirstRecordIsNotThere", [](sim::SimUserManager &M, bool &) { M.Faults = {{.SizeQuery = EFI_NOT_FOUND}}; }, false},
    {"NextRecordFails", [](sim::SimUserManager &M, bool &) { M.Faults = {{}, {.Next = EFI_DEVICE_ERROR}}; }, false},
    {"PolicyRecordCannotBeRead", [](sim::SimUserManager &M, bool &) { M.Faults = {{}, {.Read = EFI_DEVICE_ERROR}}; }, false},
    {"PolicyRecordAsksForTooSmallABuffer", [](sim::SimUserManager &M, bool &) { M.Faults = {{}, {.SizeQueryLie = -1}}; }, false},
    {"RecordsEndBeforeThePolicy",
     [](sim::SimUserManager &M, bool &) {
       M.SetUser(sim::SimUserKind::OtherAccess, OtherAccess);
       M.Faults = {{}, {.Next = EFI_NOT_FOUND}};
     },
     true},
};

TEST_F(SetupAccessTest, AdministratorRightsFollowTheAccessPolicyRecord) {
  for (const AccessCase &Case : AccessCases) {
    SCOPED_TRACE(Case.Name);
    ResetFirmware();
    sim::SimUserManager Manager(Fw->BootServices());
    Manager.SetUser(sim::SimUserKind::Administrator);
    bool Install = true;
    Case.Arrange(Manager, Install);
    if (Install) {
      ASSERT_EQ(Manager.Install(), EFI_SUCCESS);
    }
    EXPECT_EQ(HasSetupAccess(), Case.Administrator ? TRUE : FALSE);
    ExpectNoLeaks();
  }
}

TEST_F(SetupAccessTest, FindUserInfoRecordReportsTheRecordAndItsHandle) {
  sim::SimUserManager Manager(Fw->BootServices());
  Manager.SetUser(sim::SimUserKind::Administrator);  // a name record, then the access policy record
  ASSERT_EQ(Manager.Install(), EFI_SUCCESS);
  (void)HasSetupAccess();  // locates the manager

  PLATFORM_USER_MANAGER_PROTOCOL *Protocol = (PLATFORM_USER_MANAGER_PROTOCOL *)*Fw->FindProtocol(PLATFORM_USER_MANAGER_PROTOCOL_GUID);
  EFI_USER_PROFILE_HANDLE User = nullptr;
  ASSERT_EQ(Protocol->Current(Protocol, &User), EFI_SUCCESS);

  EFI_USER_INFO *Record = nullptr;
  EFI_USER_INFO_HANDLE Handle = nullptr;
  ASSERT_EQ(FindUserInfoRecord(User, EFI_USER_INFO_ACCESS_POLICY_RECORD, &Record, &Handle), EFI_SUCCESS);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->InfoType, EFI_USER_INFO_ACCESS_POLICY_RECORD);
  EXPECT_EQ(Handle, (EFI_USER_INFO_HANDLE)2);
  Fw->BootServices()->FreePool(Record);

  EXPECT_EQ(FindUserInfoRecord(User, 0x0F, &Record, nullptr), EFI_NOT_FOUND);
  // Without a Record variable the found record is released at once.
  EXPECT_EQ(FindUserInfoRecord(User, 0x01, nullptr, nullptr), EFI_SUCCESS);
  ExpectNoLeaks();
}

TEST_F(SetupAccessTest, FindUserInfoRecordFailsCleanlyWhenThePoolIsExhausted) {
  sim::SimUserManager Manager(Fw->BootServices());
  ASSERT_EQ(Manager.Install(), EFI_SUCCESS);
  (void)HasSetupAccess();  // locates the manager
  PLATFORM_USER_MANAGER_PROTOCOL *Protocol = (PLATFORM_USER_MANAGER_PROTOCOL *)*Fw->FindProtocol(PLATFORM_USER_MANAGER_PROTOCOL_GUID);
  EFI_USER_PROFILE_HANDLE User = nullptr;
  ASSERT_EQ(Protocol->Current(Protocol, &User), EFI_SUCCESS);

  Fw->FailAllocation(1);
  EFI_USER_INFO *Record = nullptr;
  EXPECT_EQ(FindUserInfoRecord(User, EFI_USER_INFO_ACCESS_POLICY_RECORD, &Record, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Record, nullptr);
  // The check fails closed: the administrator's record could not be read.
  Fw->FailAllocation(1);
  EXPECT_FALSE(HasSetupAccess());
  ExpectNoLeaks();
}

}  // namespace
