// The simulated firmware's variable store and the runtime services over it.
#include <algorithm>

#include "sim/FirmwareImpl.h"

namespace sim {

namespace {

// Keeps variables in a vector in insertion order and serves it two ways: through firmware service
// functions, which check pointers and buffer sizes, and through Firmware methods, which pass whole
// vectors. The service functions have no context argument, so they fetch the Firmware from
// Services::Fw(). Writes and deletions through the table end in the Firmware methods, while reads
// and enumeration look at the vector directly. Name and GUID together form the key, and storing
// under an existing key replaces that entry.
std::u16string_view NameView(const CHAR16 *Name) {
  size_t Length = 0;
  while (Name[Length] != 0) {
    ++Length;
  }
  return {Name, Length};
}

EFI_STATUS ReadVariable(Firmware &F, std::u16string_view Name, const EFI_GUID &Guid, UINT32 *Attributes, UINTN *DataSize,
                        VOID *Data) {
  const Variable *V = Services::State(F).FindVariable(Name, Guid);
  if (V == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (*DataSize < V->Data.size()) {
    *DataSize = V->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr && !V->Data.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  *DataSize = V->Data.size();
  std::copy(V->Data.begin(), V->Data.end(), (uint8_t *)Data);
  if (Attributes != nullptr) {
    *Attributes = V->Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                              VOID *Data) {
  Firmware &F = Services::Fw();
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Status = ReadVariable(F, NameView(Name), *Guid, Attributes, DataSize, Data);
  if (F.AfterVariableRead) {
    F.AfterVariableRead(NameView(Name));
  }
  return Status;
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
  Firmware &F = Services::Fw();
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto &Vars = Services::State(F).Vars;
  size_t Next = 0;
  // An empty name starts the enumeration; otherwise the name and GUID of the previous result give
  // the position to continue from.
  if (Name[0] != 0) {
    auto It = std::find_if(Vars.begin(), Vars.end(), [&](const Variable &V) {
      return V.Name == NameView(Name) && V.Guid == *Guid;
    });
    // The previous variable must still exist: deleting it between two calls ends the walk here
    // with an error.
    if (It == Vars.end()) {
      return EFI_INVALID_PARAMETER;
    }
    Next = (size_t)(It - Vars.begin()) + 1;
  }
  if (Next >= Vars.size()) {
    return EFI_NOT_FOUND;
  }
  const Variable &V = Vars[Next];
  // The size is in bytes and includes the NUL: an 8-character name needs 18.
  const UINTN Needed = (V.Name.size() + 1) * sizeof(CHAR16);
  // Name and Guid stay untouched here, so the caller can enlarge the buffer and repeat the call
  // from the same position.
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(V.Name.begin(), V.Name.end(), Name);
  Name[V.Name.size()] = 0;
  *Guid = V.Guid;
  *NameSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                              const VOID *Data) {
  Firmware &F = Services::Fw();
  if (Name == nullptr || Name[0] == 0 || Guid == nullptr || (DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Refused = F.StoreWrite();
  if (EFI_ERROR(Refused)) {
    return Refused;
  }
  // Size 0 or no access attribute deletes.
  if (DataSize == 0 || (Attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0) {
    return F.DeleteVariable(NameView(Name), *Guid) ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const uint8_t *Bytes = (const uint8_t *)Data;
  F.SetVariable(NameView(Name), *Guid, std::vector<uint8_t>(Bytes, Bytes + DataSize), Attributes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RuntimeUnsupported() { return EFI_UNSUPPORTED; }

}  // namespace

// The result points into Vars, so adding or removing a variable can invalidate it.
Variable *Firmware::Impl::FindVariable(std::u16string_view Name, const EFI_GUID &Guid) {
  for (Variable &V : Vars) {
    if (V.Name == Name && V.Guid == Guid) {
      return &V;
    }
  }
  return nullptr;
}

void Services::InstallRuntimeServices(Firmware &F) {
  EFI_RUNTIME_SERVICES &R = F.Rt;
  R.Hdr.Signature = 0x56524553544e5552ull;  // "RUNTSERV"
  R.Hdr.Revision = (2u << 16) | 70u;
  R.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  void *Unsupported = reinterpret_cast<void *>(&RuntimeUnsupported);
  // Filling these slots makes a call return EFI_UNSUPPORTED instead of jumping through a null
  // pointer.
  R.GetTime = R.SetTime = R.GetWakeupTime = R.SetWakeupTime = Unsupported;
  R.SetVirtualAddressMap = R.ConvertPointer = R.GetNextHighMonotonicCount = R.ResetSystem = Unsupported;
  R.UpdateCapsule = R.QueryCapsuleCapabilities = R.QueryVariableInfo = Unsupported;
  R.GetVariable = GetVariable;
  R.GetNextVariableName = GetNextVariableName;
  R.SetVariable = SetVariable;
}

// Unlike the runtime service, this accepts empty data and any attributes, and stores them rather
// than deleting. An existing entry keeps its place in the enumeration order; a new one goes last.
void Firmware::SetVariable(std::u16string_view Name, const EFI_GUID &Guid, std::vector<uint8_t> Data,
                           UINT32 Attributes) {
  if (Variable *V = P->FindVariable(Name, Guid)) {
    V->Data = std::move(Data);
    V->Attributes = Attributes;
    return;
  }
  P->Vars.push_back(Variable{std::u16string(Name), Guid, Attributes, std::move(Data)});
}

std::optional<std::vector<uint8_t>> Firmware::GetVariable(std::u16string_view Name, const EFI_GUID &Guid) const {
  if (const Variable *V = P->FindVariable(Name, Guid)) {
    return V->Data;
  }
  return std::nullopt;
}

bool Firmware::DeleteVariable(std::u16string_view Name, const EFI_GUID &Guid) {
  auto &Vars = P->Vars;
  auto It = std::find_if(Vars.begin(), Vars.end(), [&](const Variable &V) { return V.Name == Name && V.Guid == Guid; });
  if (It == Vars.end()) {
    return false;
  }
  // Later entries move down one place, which keeps the enumeration order but shifts their indexes.
  Vars.erase(It);
  return true;
}

std::vector<Variable> Firmware::Variables() const { return P->Vars; }

EFI_STATUS Firmware::StoreWrite() {
  ++StoreWrites;
  if (FailingWrite != 0 && (StoreWrites == FailingWrite || (FailingWritesAfter && StoreWrites > FailingWrite))) {
    return FailingWriteStatus;
  }
  return EFI_SUCCESS;
}

void Firmware::FailVariableWrite(uint64_t N, EFI_STATUS Status, bool AndAllAfter) {
  FailingWrite = N == 0 ? 0 : StoreWrites + N;
  FailingWriteStatus = Status;
  FailingWritesAfter = AndAllAfter;
}

void Firmware::SetGlobalVariable(std::u16string_view Name, std::vector<uint8_t> Data) {
  SetVariable(Name, EFI_GLOBAL_VARIABLE_GUID, std::move(Data));
}

std::optional<std::vector<uint8_t>> Firmware::GetGlobalVariable(std::u16string_view Name) const {
  return GetVariable(Name, EFI_GLOBAL_VARIABLE_GUID);
}

void Firmware::SetAsciiVariable(std::u16string_view Name, std::string_view Value) {
  std::vector<uint8_t> Data(Value.begin(), Value.end());
  // The NUL is part of the stored data, so a 3-character value occupies 4 bytes.
  Data.push_back(0);
  SetGlobalVariable(Name, std::move(Data));
}

void Firmware::SetUint16Variable(std::u16string_view Name, const std::vector<uint16_t> &Values) {
  std::vector<uint8_t> Data;
  for (uint16_t V : Values) {
    // Low byte first, whatever the host's byte order: 0x0102 is stored as 02 01.
    Data.push_back((uint8_t)(V & 0xFF));
    Data.push_back((uint8_t)(V >> 8));
  }
  SetGlobalVariable(Name, std::move(Data));
}

std::optional<std::vector<uint16_t>> Firmware::GetUint16Variable(std::u16string_view Name) const {
  auto Data = GetGlobalVariable(Name);
  if (!Data) {
    return std::nullopt;
  }
  std::vector<uint16_t> Values;
  // Testing N + 1 keeps both bytes of a pair in range and copes with empty data. An odd last byte
  // is dropped, so 5 bytes give two values.
  for (size_t N = 0; N + 1 < Data->size(); N += 2) {
    Values.push_back((uint16_t)((*Data)[N] | ((*Data)[N + 1] << 8)));
  }
  return Values;
}

}  // namespace sim
