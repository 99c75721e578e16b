// The simulated user manager: the current user, its information records, and the three
// operations the setup page calls (Current, GetInfo, GetNextInfo).
#include "sim/UserManager.h"

#include <cstring>

namespace sim {

namespace {

// Serves the protocol from a list of byte vectors, each a header followed by its data. The static
// entry points receive just the protocol pointer, so they recover the object through the Owner
// stored beside it, count the call, then check arguments. A caller takes the profile from Current,
// steps GetNextInfo from a zero handle and passes each handle to GetInfo. Replacing the list
// through SetUser or SetRecords makes an older handle refer to whatever record now holds that
// position.
std::vector<UINT8> MakeRecord(UINT8 InfoType, const std::vector<UINT8> &Data) {
  std::vector<UINT8> Record(sizeof(EFI_USER_INFO) + Data.size(), 0);
  EFI_USER_INFO Header{};
  Header.InfoType = InfoType;
  Header.InfoAttribs = 0;
  // InfoSize counts the header as well as the data, so it equals the length of the whole vector.
  Header.InfoSize = (UINT32)Record.size();
  std::memcpy(Record.data(), &Header, sizeof Header);
  if (!Data.empty()) {
    std::memcpy(Record.data() + sizeof(EFI_USER_INFO), Data.data(), Data.size());
  }
  return Record;
}

}  // namespace

SimUserManager::SimUserManager(EFI_BOOT_SERVICES *BootServices) : BS(BootServices) {
  Inst.Protocol.Current = &SimUserManager::Current;
  Inst.Protocol.GetInfo = &SimUserManager::GetInfo;
  Inst.Protocol.GetNextInfo = &SimUserManager::GetNextInfo;
  Inst.Owner = this;
  SetUser(SimUserKind::Administrator);
}

// The installed interface points into this object, so it has to be withdrawn before the memory
// goes; the boot services must still exist at that point.
SimUserManager::~SimUserManager() { (void)Uninstall(); }

void SimUserManager::SetUser(SimUserKind Kind, const EFI_GUID &Access) {
  HasCurrentUser = Kind != SimUserKind::NoCurrentUser;
  Records.clear();
  // The name record comes first for every kind, so an access policy record, when present, has
  // handle 2.
  Records.push_back(NameRecord(u"Operator"));
  if (Kind == SimUserKind::Administrator) {
    Records.push_back(AccessPolicyRecord(EFI_USER_INFO_ACCESS_SETUP_ADMIN_GUID));
  } else if (Kind == SimUserKind::OtherAccess) {
    Records.push_back(AccessPolicyRecord(Access));
  }
}

void SimUserManager::SetRecords(std::vector<std::vector<UINT8>> NewRecords) { Records = std::move(NewRecords); }

EFI_STATUS SimUserManager::Install() {
  if (Installed) {
    return EFI_SUCCESS;
  }
  // A null handle asks the boot services for a new one; without the reset, a second Install would
  // pass the previous handle.
  Handle = nullptr;
  EFI_STATUS Status = BS->InstallProtocolInterface(&Handle, &PLATFORM_USER_MANAGER_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &Inst.Protocol);
  Installed = !EFI_ERROR(Status);
  return Status;
}

EFI_STATUS SimUserManager::Uninstall() {
  if (!Installed) {
    return EFI_SUCCESS;
  }
  // Cleared before the call, so a later Uninstall, such as the destructor's, does nothing whatever
  // status this one returns.
  Installed = false;
  return BS->UninstallProtocolInterface(Handle, &PLATFORM_USER_MANAGER_PROTOCOL_GUID, &Inst.Protocol);
}

std::vector<UINT8> SimUserManager::NameRecord(const std::u16string &Name) {
  // Two bytes per character plus a terminating NUL: "Operator" gives 18 bytes, the last two left
  // zero.
  std::vector<UINT8> Data((Name.size() + 1) * 2, 0);
  std::memcpy(Data.data(), Name.data(), Name.size() * 2);
  return MakeRecord(0x01, Data);  // EFI_USER_INFO_NAME_RECORD
}

std::vector<UINT8> SimUserManager::AccessPolicyRecord(const EFI_GUID &SetupAccess) {
  EFI_USER_INFO_ACCESS_CONTROL Control{};
  Control.Type = EFI_USER_INFO_ACCESS_SETUP;
  Control.Size = (UINT32)(sizeof Control + sizeof(EFI_GUID));
  std::vector<UINT8> Data(sizeof Control + sizeof(EFI_GUID));
  std::memcpy(Data.data(), &Control, sizeof Control);
  std::memcpy(Data.data() + sizeof Control, &SetupAccess, sizeof(EFI_GUID));
  return MakeRecord(EFI_USER_INFO_ACCESS_POLICY_RECORD, Data);
}

SimUserManager *SimUserManager::From(const PLATFORM_USER_MANAGER_PROTOCOL *This) {
  // The cast holds because Protocol is the first member of Instance; it must stay first.
  return reinterpret_cast<const Instance *>(This)->Owner;
}

const std::vector<UINT8> *SimUserManager::RecordOf(EFI_USER_INFO_HANDLE InfoHandle) const {
  UINTN Index = (UINTN)InfoHandle;
  if (Index == 0 || Index > Records.size()) {
    return nullptr;
  }
  return &Records[Index - 1];
}

EFI_STATUS EFIAPI SimUserManager::Current(const PLATFORM_USER_MANAGER_PROTOCOL *This, EFI_USER_PROFILE_HANDLE *CurrentUser) {
  SimUserManager *Self = From(This);
  ++Self->CurrentCalls;
  if (CurrentUser == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Self->CurrentStatus)) {
    return Self->CurrentStatus;
  }
  if (!Self->HasCurrentUser) {
    *CurrentUser = nullptr;
    return EFI_NOT_FOUND;
  }
  *CurrentUser = &Self->UserToken;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimUserManager::GetInfo(const PLATFORM_USER_MANAGER_PROTOCOL *This, EFI_USER_PROFILE_HANDLE User, EFI_USER_INFO_HANDLE UserInfo, EFI_USER_INFO *Info, UINTN *InfoSize) {
  SimUserManager *Self = From(This);
  ++Self->GetInfoCalls;
  if (User != &Self->UserToken || InfoSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const std::vector<UINT8> *Record = Self->RecordOf(UserInfo);
  if (Record == nullptr) {
    return EFI_NOT_FOUND;
  }
  const Fault F = Self->FaultAt((UINTN)UserInfo - 1);
  if (Info == nullptr && EFI_ERROR(F.SizeQuery)) {
    return F.SizeQuery;
  }
  if (*InfoSize < Record->size() || (Info == nullptr && !Record->empty())) {
    const INT64 Asked = (INT64)Record->size() + (Info == nullptr ? F.SizeQueryLie : 0);
    *InfoSize = (UINTN)(Asked < 0 ? 0 : Asked);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (EFI_ERROR(F.Read)) {
    return F.Read;
  }
  if (!Record->empty()) {
    std::memcpy(Info, Record->data(), Record->size());
  }
  const INT64 Reported = (INT64)Record->size() + F.ReadLie;
  *InfoSize = (UINTN)(Reported < 0 ? 0 : Reported);
  return EFI_SUCCESS;
}

SimUserManager::Fault SimUserManager::FaultAt(UINTN Position) const {
  return Position < Faults.size() ? Faults[Position] : Fault{};
}

EFI_STATUS EFIAPI SimUserManager::GetNextInfo(const PLATFORM_USER_MANAGER_PROTOCOL *This, EFI_USER_PROFILE_HANDLE User, EFI_USER_INFO_HANDLE *UserInfo) {
  SimUserManager *Self = From(This);
  ++Self->GetNextInfoCalls;
  if (User != &Self->UserToken || UserInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const Fault F = Self->FaultAt((UINTN)*UserInfo);
  if (EFI_ERROR(F.Next)) {
    return F.Next;
  }
  if (F.NextNull) {
    *UserInfo = nullptr;
    return EFI_SUCCESS;
  }
  UINTN Next = (UINTN)*UserInfo + 1;
  if (Next > Self->Records.size()) {
    return EFI_NOT_FOUND;
  }
  *UserInfo = (EFI_USER_INFO_HANDLE)Next;
  return EFI_SUCCESS;
}

}  // namespace sim
