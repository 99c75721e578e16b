// The simulated firmware's protocol database: handles that exist while they carry a protocol,
// install, reinstall and uninstall, the lookups, and RegisterProtocolNotify, whose events every
// installation of their protocol signals.
#include <algorithm>
#include <cstdarg>

#include "sim/FirmwareImpl.h"

namespace sim {

// Compares addresses without dereferencing the caller's handle, so a stale or made-up value just
// gives null. A record whose handle has ceased to exist is still in the list but also gives null.
HandleRec *Firmware::Impl::FindHandle(EFI_HANDLE Handle) const {
  for (auto &H : Handles) {
    if (H.get() == Handle) {
      return H->Alive ? H.get() : nullptr;
    }
  }
  return nullptr;
}

// Handles are numbered from 1 in creation order. Dead records stay in the list, so neither a
// number nor an address is used again for another handle.
HandleRec *Services::NewHandle(Firmware &F) {
  auto &H = F.P->Handles;
  H.push_back(std::make_unique<HandleRec>(HandleRec{H.size() + 1}));
  return H.back().get();
}

// The common path of every install. A null *Handle asks for a new handle; otherwise the handle
// must be alive and must not carry the GUID yet. Interface may be null, since only the GUID
// decides whether a protocol is present.
EFI_STATUS Services::Install(Firmware &F, EFI_HANDLE *Handle, const EFI_GUID *Guid, void *Interface) {
  if (Handle == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Firmware::Impl &I = *F.P;
  HandleRec *H = nullptr;
  if (*Handle != nullptr) {
    H = I.FindHandle(*Handle);
    if (H == nullptr) {
      F.Fail("InstallProtocolInterface of " + GuidText(*Guid) + " on a handle that does not exist");
      return EFI_INVALID_PARAMETER;
    }
    if (F.HasProtocol(H, *Guid)) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    H = NewHandle(F);
  }
  // The record and the caller's handle are written before any event is signalled, so a
  // notification can already find the new interface.
  I.Interfaces.push_back({H, *Guid, Interface});
  *Handle = H;
  // Each registration of this protocol sees the new interface once, and its event is signalled.
  for (auto &R : I.Registrations) {
    if (!R->Closed && R->Guid == *Guid) {
      R->Fresh.push_back(Interface);
      Signal(F, R->Event);
    }
  }
  return EFI_SUCCESS;
}

// The handle, GUID and interface pointer must all match one record. A known handle without such a
// record gives EFI_NOT_FOUND, and nothing changes.
EFI_STATUS Services::Uninstall(Firmware &F, EFI_HANDLE Handle, const EFI_GUID *Guid, void *Interface) {
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Firmware::Impl &I = *F.P;
  HandleRec *H = I.FindHandle(Handle);
  if (H == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = std::find_if(I.Interfaces.begin(), I.Interfaces.end(), [&](const InterfaceRec &R) {
    return R.Handle == H && R.Guid == *Guid && R.Interface == Interface;
  });
  if (It == I.Interfaces.end()) {
    return EFI_NOT_FOUND;
  }
  I.Interfaces.erase(It);
  for (auto &R : I.Registrations) {
    if (R->Guid == *Guid) {
      // An interface still waiting in a registration's queue is taken out, or LocateProtocol with
      // that key would later return one that is no longer installed.
      auto Pos = std::find(R->Fresh.begin(), R->Fresh.end(), Interface);
      if (Pos != R->Fresh.end()) {
        R->Fresh.erase(Pos);
      }
    }
  }
  // A handle with no protocol left ceases to exist.
  if (std::none_of(I.Interfaces.begin(), I.Interfaces.end(), [&](const InterfaceRec &R) { return R.Handle == H; })) {
    // Only marked dead, not erased: ReinstallProtocolInterface relies on finding the record again.
    H->Alive = false;
  }
  return EFI_SUCCESS;
}

namespace {

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                           VOID *Interface) {
  if (Type != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  return Services::Install(Services::Fw(), Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                             VOID *NewInterface) {
  Firmware &F = Services::Fw();
  // A failed uninstall leaves the database as it was. After a successful one the new interface
  // goes in as a fresh record at the end of the list, so registrations are signalled again and a
  // lookup over all handles may now meet another handle's interface first.
  EFI_STATUS Status = Services::Uninstall(F, Handle, Protocol, OldInterface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE H = Handle;
  // The handle may have lost its last protocol: bring it back for the new interface.
  for (auto &Rec : Services::State(F).Handles) {
    if (Rec.get() == Handle) {
      // Install accepts only a living handle, so this must come before it.
      Rec->Alive = true;
    }
  }
  return Services::Install(F, &H, Protocol, NewInterface);
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  return Services::Uninstall(Services::Fw(), Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  Firmware &F = Services::Fw();
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  // Checked before the lookup because FindProtocol takes a null handle to mean any handle. A bad
  // handle gives EFI_INVALID_PARAMETER, a good one without the protocol EFI_UNSUPPORTED, and both
  // leave *Interface null.
  if (!F.IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  auto Found = F.FindProtocol(*Protocol, Handle);
  if (!Found) {
    return EFI_UNSUPPORTED;
  }
  *Interface = *Found;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  Firmware &F = Services::Fw();
  EventRec *E = Services::State(F).FindEvent(Event);
  if (Protocol == nullptr || E == nullptr || Registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto &List = Services::State(F).Registrations;
  // The record's address is the key the caller later passes to LocateProtocol. Each record is
  // allocated on its own so that the address holds when the list grows. Its queue starts empty:
  // interfaces installed earlier are not delivered through it.
  List.push_back(std::make_unique<RegistrationRec>(RegistrationRec{*Protocol, E, {}, false}));
  E->Registrations.push_back(List.back().get());
  *Registration = List.back().get();
  return EFI_SUCCESS;
}

// Gives the handles in creation order. Callers may first ask with a size of 0 to learn the size:
// three handles of 8 bytes make Needed 24, which is stored with EFI_BUFFER_TOO_SMALL. Buffer may
// be null in that call, since it is checked only once the size suffices.
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                               UINTN *BufferSize, EFI_HANDLE *Buffer) {
  Firmware &F = Services::Fw();
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found;
  if (SearchType == AllHandles) {
    for (auto &H : Services::State(F).Handles) {
      if (H->Alive) {
        Found.push_back(H.get());
      }
    }
  } else if (SearchType == ByProtocol && Protocol != nullptr) {
    Found = F.HandlesWith(*Protocol);
  } else {
    return SearchType == ByRegisterNotify ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
  }
  (void)SearchKey;
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  const UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BufferSize = Needed;
  std::copy(Found.begin(), Found.end(), Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                     UINTN *NoHandles, EFI_HANDLE **Buffer) {
  Firmware &F = Services::Fw();
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  // With size 0, any match gives EFI_BUFFER_TOO_SMALL and sets Size. Every other status, such as
  // EFI_NOT_FOUND, goes to the caller before anything is allocated. The array comes from the pool,
  // so the caller must release it with FreePool, and it counts as a live block until then.
  EFI_STATUS Status = LocateHandle(SearchType, Protocol, SearchKey, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  *Buffer = (EFI_HANDLE *)F.AllocatePool(EfiBootServicesData, Size);
  if (*Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = LocateHandle(SearchType, Protocol, SearchKey, &Size, *Buffer);
  *NoHandles = Size / sizeof(EFI_HANDLE);
  return Status;
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  Firmware &F = Services::Fw();
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  if (Registration != nullptr) {
    // The next interface installed since the last call with this key.
    for (auto &R : Services::State(F).Registrations) {
      // The key alone picks the queue; Protocol must be non-null but is not compared with it.
      // After A and B are installed, three calls give A, B and then EFI_NOT_FOUND.
      if (R.get() == Registration) {
        if (R->Fresh.empty()) {
          return EFI_NOT_FOUND;
        }
        *Interface = R->Fresh.front();
        R->Fresh.pop_front();
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  auto Found = F.FindProtocol(*Protocol);
  if (!Found) {
    return EFI_NOT_FOUND;
  }
  *Interface = *Found;
  return EFI_SUCCESS;
}

// The agent, controller and attributes are ignored and no open is recorded, so this is
// HandleProtocol that also accepts a null Interface.
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE, EFI_HANDLE,
                               UINT32) {
  VOID *Ignored = nullptr;
  return HandleProtocol(Handle, Protocol, Interface != nullptr ? Interface : &Ignored);
}

// With no opens recorded, closing only checks that the handle exists and carries the protocol.
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE, EFI_HANDLE) {
  Firmware &F = Services::Fw();
  if (Protocol == nullptr || !F.IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  return F.HasProtocol(Handle, *Protocol) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *Count) {
  Firmware &F = Services::Fw();
  if (ProtocolBuffer == nullptr || Count == nullptr || !F.IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_GUID *> Guids;
  // The loop must go by reference: the array holds the addresses of the GUIDs inside the records,
  // not copies. The caller frees the array alone.
  for (InterfaceRec &R : Services::State(F).Interfaces) {
    if (R.Handle == Handle) {
      Guids.push_back(&R.Guid);
    }
  }
  *ProtocolBuffer = (EFI_GUID **)F.AllocatePool(EfiBootServicesData, Guids.size() * sizeof(EFI_GUID *));
  if (*ProtocolBuffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::copy(Guids.begin(), Guids.end(), *ProtocolBuffer);
  *Count = Guids.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallMultiple(EFI_HANDLE *Handle, ...) {
  Firmware &F = Services::Fw();
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<std::pair<const EFI_GUID *, void *>> Pairs;
  va_list Args;
  va_start(Args, Handle);
  for (;;) {
    // A null GUID ends the list and has no interface after it, so it must be tested before the
    // next argument is read. The pairs are collected first because a rollback needs them again.
    const EFI_GUID *Guid = va_arg(Args, const EFI_GUID *);
    if (Guid == nullptr) {
      break;
    }
    Pairs.push_back({Guid, va_arg(Args, void *)});
  }
  va_end(Args);
  const EFI_HANDLE Original = *Handle;
  for (size_t N = 0; N < Pairs.size(); ++N) {
    EFI_STATUS Status = Services::Install(F, Handle, Pairs[N].first, Pairs[N].second);
    if (EFI_ERROR(Status)) {
      // Undoes the pairs before the failed one: if the third of three fails, N is 2 and pairs 0
      // and 1 are removed. A handle created by this call dies with its last protocol, and the
      // caller's value is put back.
      for (size_t Back = 0; Back < N; ++Back) {
        (void)Services::Uninstall(F, *Handle, Pairs[Back].first, Pairs[Back].second);
      }
      *Handle = Original;
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UninstallMultiple(EFI_HANDLE Handle, ...) {
  Firmware &F = Services::Fw();
  va_list Args;
  va_start(Args, Handle);
  EFI_STATUS Result = EFI_SUCCESS;
  for (;;) {
    const EFI_GUID *Guid = va_arg(Args, const EFI_GUID *);
    if (Guid == nullptr) {
      break;
    }
    void *Interface = va_arg(Args, void *);
    if (EFI_ERROR(Services::Uninstall(F, Handle, Guid, Interface))) {
      Result = EFI_INVALID_PARAMETER;
    }
  }
  va_end(Args);
  return Result;
}

}  // namespace

void Services::InstallProtocolServices(EFI_BOOT_SERVICES &B) {
  B.InstallProtocolInterface = InstallProtocolInterface;
  B.ReinstallProtocolInterface = ReinstallProtocolInterface;
  B.UninstallProtocolInterface = UninstallProtocolInterface;
  B.HandleProtocol = HandleProtocol;
  B.RegisterProtocolNotify = RegisterProtocolNotify;
  B.LocateHandle = LocateHandle;
  B.OpenProtocol = OpenProtocol;
  B.CloseProtocol = CloseProtocol;
  B.ProtocolsPerHandle = ProtocolsPerHandle;
  B.LocateHandleBuffer = LocateHandleBuffer;
  B.LocateProtocol = LocateProtocol;
  B.InstallMultipleProtocolInterfaces = InstallMultiple;
  B.UninstallMultipleProtocolInterfaces = UninstallMultiple;
}

// A null Handle creates a new one. Failure is reported through Fail as well as by the null result,
// so a duplicate GUID on a handle does not pass unnoticed.
EFI_HANDLE Firmware::InstallProtocol(const EFI_GUID &Guid, void *Interface, EFI_HANDLE Handle) {
  EFI_HANDLE H = Handle;
  if (EFI_ERROR(Services::Install(*this, &H, &Guid, Interface))) {
    Fail("installing " + GuidText(Guid) + " failed");
    return nullptr;
  }
  return H;
}

// Uninstall needs the exact interface pointer, so it is looked up first. The null test matters
// because FindProtocol would then return an interface from some other handle.
bool Firmware::UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  auto Interface = FindProtocol(Guid, Handle);
  return Interface && Handle != nullptr && !EFI_ERROR(Services::Uninstall(*this, Handle, &Guid, *Interface));
}

bool Firmware::HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  return Handle != nullptr && FindProtocol(Guid, Handle).has_value();
}

// A null Handle searches all handles and gives the earliest record still in the list. The optional
// tells "not installed" from an interface that is installed as a null pointer.
std::optional<void *> Firmware::FindProtocol(const EFI_GUID &Guid, EFI_HANDLE Handle) const {
  for (const InterfaceRec &R : P->Interfaces) {
    if (R.Guid == Guid && (Handle == nullptr || R.Handle == Handle)) {
      return R.Interface;
    }
  }
  return std::nullopt;
}

std::vector<EFI_HANDLE> Firmware::HandlesWith(const EFI_GUID &Guid) const {
  std::vector<EFI_HANDLE> Result;
  for (auto &H : P->Handles) {
    if (H->Alive && HasProtocol(H.get(), Guid)) {
      Result.push_back(H.get());
    }
  }
  return Result;
}

// Returns copies in installation order. An unknown or dead handle simply gives an empty list.
std::vector<EFI_GUID> Firmware::ProtocolsOn(EFI_HANDLE Handle) const {
  std::vector<EFI_GUID> Result;
  for (const InterfaceRec &R : P->Interfaces) {
    if (R.Handle == Handle) {
      Result.push_back(R.Guid);
    }
  }
  return Result;
}

bool Firmware::IsHandle(EFI_HANDLE Handle) const { return P->FindHandle(Handle) != nullptr; }

}  // namespace sim
