// The platform's user manager in the simulated firmware: PLATFORM_USER_MANAGER_PROTOCOL with a
// current user whose EFI_USER_INFO records a test or a platform description chooses.
// Talks only to the boot services it is given (install and uninstall of its interface).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "uefi/Uefi.h"

namespace sim {

// Who sits at the console, as a platform description names it.
enum class SimUserKind {
  Administrator,    // access policy record whose first access control carries the setup admin GUID
  OtherAccess,      // access policy record whose first access control carries another GUID
  NoAccessPolicy,   // a current user with records, none of them an access policy record
  NoCurrentUser,    // the manager is there but names no current user
};

class SimUserManager {
public:
  explicit SimUserManager(EFI_BOOT_SERVICES *BootServices);
  ~SimUserManager();
  SimUserManager(const SimUserManager &) = delete;
  SimUserManager &operator=(const SimUserManager &) = delete;

  // Sets the current user and its records for the kind; Access is used by OtherAccess.
  void SetUser(SimUserKind Kind, const EFI_GUID &Access = EFI_GUID{});
  // Replaces the current user's records with these raw bytes (each the full record as
  // GetInfo hands it out, whatever its header says).
  void SetRecords(std::vector<std::vector<UINT8>> Records);
  void SetCurrentUser(bool Present) { HasCurrentUser = Present; }
  bool CurrentUserPresent() const { return HasCurrentUser; }
  const std::vector<std::vector<UINT8>> &UserRecords() const { return Records; }

  // How a hostile manager answers at one place of the walk. Faults[P] acts on GetNextInfo called
  // with the handle of record P (0: the first call, from NULL) and on GetInfo of record P + 1
  // (the handle GetNextInfo hands out next); EFI_SUCCESS answers as usual.
  struct Fault {
    EFI_STATUS Next = EFI_SUCCESS;       // GetNextInfo answers this error
    bool NextNull = false;               // GetNextInfo answers EFI_SUCCESS with a NULL handle
    EFI_STATUS SizeQuery = EFI_SUCCESS;  // GetInfo without a buffer answers this error
    INT32 SizeQueryLie = 0;              // added to the size GetInfo asks for (a smaller buffer fails)
    EFI_STATUS Read = EFI_SUCCESS;       // GetInfo with the buffer answers this error
    INT32 ReadLie = 0;                   // added to the size GetInfo reports after filling the buffer
  };
  std::vector<Fault> Faults;
  // When not EFI_SUCCESS, Current answers this error.
  EFI_STATUS CurrentStatus = EFI_SUCCESS;

  // Installs the protocol on a new handle; Uninstall removes it again.
  EFI_STATUS Install();
  EFI_STATUS Uninstall();

  // Records in the layout of the UEFI user manager.
  static std::vector<UINT8> NameRecord(const std::u16string &Name);
  static std::vector<UINT8> AccessPolicyRecord(const EFI_GUID &SetupAccess);

  // How often the driver asked for each operation (Current, GetInfo, GetNextInfo).
  unsigned CurrentCalls = 0;
  unsigned GetInfoCalls = 0;
  unsigned GetNextInfoCalls = 0;

private:
  struct Instance {
    PLATFORM_USER_MANAGER_PROTOCOL Protocol;
    SimUserManager *Owner;
  };
  static SimUserManager *From(const PLATFORM_USER_MANAGER_PROTOCOL *This);
  static EFI_STATUS EFIAPI Current(const PLATFORM_USER_MANAGER_PROTOCOL *This, EFI_USER_PROFILE_HANDLE *CurrentUser);
  static EFI_STATUS EFIAPI GetInfo(const PLATFORM_USER_MANAGER_PROTOCOL *This, EFI_USER_PROFILE_HANDLE User, EFI_USER_INFO_HANDLE UserInfo, EFI_USER_INFO *Info, UINTN *InfoSize);
  static EFI_STATUS EFIAPI GetNextInfo(const PLATFORM_USER_MANAGER_PROTOCOL *This, EFI_USER_PROFILE_HANDLE User, EFI_USER_INFO_HANDLE *UserInfo);
  // Record handles are 1-based indexes; the user profile handle is the address of UserToken.
  const std::vector<UINT8> *RecordOf(EFI_USER_INFO_HANDLE Handle) const;
  Fault FaultAt(UINTN Position) const;

  EFI_BOOT_SERVICES *BS;
  Instance Inst{};
  EFI_HANDLE Handle = nullptr;
  bool Installed = false;
  bool HasCurrentUser = true;
  int UserToken = 0;
  std::vector<std::vector<UINT8>> Records;
};

}  // namespace sim
