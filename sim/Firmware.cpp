// The simulated firmware's boot services: pool with fault injection, the protocol database
// with notifications, events and TPL dispatch, image start and Exit.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "sim/FirmwareImpl.h"
#include "sim/Hii.h"

namespace sim {

namespace {
Firmware *gCurrent = nullptr;

const char *MemoryTypeName(EFI_MEMORY_TYPE Type) {
  static const char *const Names[] = {
      "EfiReservedMemoryType", "EfiLoaderCode", "EfiLoaderData", "EfiBootServicesCode",
      "EfiBootServicesData", "EfiRuntimeServicesCode", "EfiRuntimeServicesData",
      "EfiConventionalMemory", "EfiUnusableMemory", "EfiACPIReclaimMemory", "EfiACPIMemoryNVS",
      "EfiMemoryMappedIO", "EfiMemoryMappedIOPortSpace", "EfiPalCode", "EfiPersistentMemory"};
  return Type < EfiMaxMemoryType ? Names[Type] : "OEM/OS memory type";
}

// The image's FilePath: one media file path node, then the end node.
std::vector<uint8_t> FileNodePath(std::u16string_view Name) {
  std::vector<uint8_t> Bytes;
  const size_t NodeLength = 4 + (Name.size() + 1) * 2;
  Bytes.push_back(MEDIA_DEVICE_PATH);
  Bytes.push_back(MEDIA_FILEPATH_DP);
  Bytes.push_back((uint8_t)(NodeLength & 0xFF));
  Bytes.push_back((uint8_t)(NodeLength >> 8));
  for (char16_t C : Name) {
    Bytes.push_back((uint8_t)(C & 0xFF));
    Bytes.push_back((uint8_t)(C >> 8));
  }
  Bytes.insert(Bytes.end(), {0, 0, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Bytes;
}

std::string BlockText(const PoolBlock &B) {
  std::ostringstream Out;
  Out << B.Size << " bytes of " << MemoryTypeName(B.Type) << " (allocation #" << B.Number << ")";
  return Out.str();
}
}  // namespace

std::string GuidText(const EFI_GUID &G) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof Buffer, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", G.Data1,
                G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4],
                G.Data4[5], G.Data4[6], G.Data4[7]);
  return Buffer;
}

// ---- Impl lookups ----

HandleRec *Firmware::Impl::FindHandle(EFI_HANDLE Handle) const {
  for (auto &H : Handles) {
    if (H.get() == Handle) {
      return H->Alive ? H.get() : nullptr;
    }
  }
  return nullptr;
}

EventRec *Firmware::Impl::FindEvent(EFI_EVENT Event) const {
  for (auto &E : EventList) {
    if (E.get() == Event) {
      return E->Closed ? nullptr : E.get();
    }
  }
  return nullptr;
}

ImageRec *Firmware::Impl::FindImage(EFI_HANDLE Handle) const {
  for (auto &Image : Images) {
    if (Image->Handle == Handle) {
      return Image.get();
    }
  }
  return nullptr;
}

// ---- Services ----

Firmware &Services::Fw() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "simulated firmware: a service was called with no firmware alive\n");
    std::abort();
  }
  return *gCurrent;
}

HandleRec *Services::NewHandle(Firmware &F) {
  auto &H = F.P->Handles;
  H.push_back(std::make_unique<HandleRec>(HandleRec{H.size() + 1}));
  return H.back().get();
}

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
      auto Pos = std::find(R->Fresh.begin(), R->Fresh.end(), Interface);
      if (Pos != R->Fresh.end()) {
        R->Fresh.erase(Pos);
      }
    }
  }
  // A handle with no protocol left ceases to exist.
  if (std::none_of(I.Interfaces.begin(), I.Interfaces.end(), [&](const InterfaceRec &R) { return R.Handle == H; })) {
    H->Alive = false;
  }
  return EFI_SUCCESS;
}

void Services::Signal(Firmware &F, EventRec *E) {
  if (E->Signalled) {
    return;
  }
  if ((E->Type & EVT_NOTIFY_SIGNAL) != 0 && E->Fn != nullptr) {
    E->Queued = true;
  } else {
    E->Signalled = true;
  }
  DispatchNotifies(F);
}

// Runs every queued notify function whose TPL is above the current level, highest TPL first
// (then in the order the events were created), with the level raised to the event's TPL.
void Services::DispatchNotifies(Firmware &F) {
  for (;;) {
    EventRec *Next = nullptr;
    for (auto &E : F.P->EventList) {
      if (E->Queued && !E->Closed && E->Tpl > F.Tpl && (Next == nullptr || E->Tpl > Next->Tpl)) {
        Next = E.get();
      }
    }
    if (Next == nullptr) {
      return;
    }
    Next->Queued = false;
    const EFI_TPL Old = F.Tpl;
    F.Tpl = Next->Tpl;
    Next->Fn(Next, Next->Ctx);
    F.Tpl = Old;
  }
}

void Services::Unwind(Firmware &F, const StartResult &Result) {
  RunFrame *Frame = F.P->Frames.back();
  Frame->Result = Result;
  std::longjmp(Frame->Jump, 1);
}

namespace {

// Boot services, one function per table slot.

EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
  Firmware &F = Services::Fw();
  const EFI_TPL Old = F.CurrentTpl();
  if (NewTpl < Old) {
    F.Fail("RaiseTPL(" + std::to_string(NewTpl) + ") below the current level " + std::to_string(Old));
  }
  F.SetTpl(NewTpl);
  return Old;
}

VOID EFIAPI RestoreTpl(EFI_TPL OldTpl) {
  Firmware &F = Services::Fw();
  if (OldTpl > F.CurrentTpl()) {
    F.Fail("RestoreTPL(" + std::to_string(OldTpl) + ") above the current level " +
           std::to_string(F.CurrentTpl()));
  }
  F.SetTpl(OldTpl);
  Services::DispatchNotifies(F);
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  Firmware &F = Services::Fw();
  if (Buffer == nullptr || (Type >= EfiMaxMemoryType && Type < 0x70000000u) || Type == EfiConventionalMemory ||
      Type == EfiPersistentMemory) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = F.AllocatePool(Type, Size);
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) { return Services::Fw().FreePool(Buffer); }

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                              EFI_EVENT *Event) {
  Firmware &F = Services::Fw();
  if (Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const bool Notifies = (Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0;
  if ((Type & EVT_NOTIFY_SIGNAL) != 0 && (Type & EVT_NOTIFY_WAIT) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Notifies && (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  *Event = F.NewEvent(Type, NotifyTpl, Notifies ? NotifyFunction : nullptr, NotifyContext);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI CheckEventImpl(EFI_EVENT Event);

// Ends a wait that could never end: the image start comes back with StoppedWaitingForKey (a
// key wait on an empty queue) or EFI_ABORTED (anything else, reported before). Outside any
// start the process stops with a message instead of hanging. Nothing with a destructor may be
// alive in these frames: the unwind skips destructors.
[[noreturn]] void StopWaiting(Firmware &F, bool ForKey) {
  if (F.I().Frames.empty()) {
    std::fprintf(stderr, "simulated firmware: stopping: %s outside Firmware::Run\n",
                 ForKey ? "a key wait on an empty key queue" : "a wait that can never end");
    std::abort();
  }
  StartResult Result;
  Result.ImageHandle = F.I().Frames.back()->Image;
  Result.StoppedWaitingForKey = ForKey;
  Result.Status = ForKey ? EFI_SUCCESS : EFI_ABORTED;
  Services::Unwind(F, Result);
}

// The driver retries a failed wait without limit, so every wait that cannot succeed stops the
// image start.
EFI_STATUS EFIAPI WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  Firmware &F = Services::Fw();
  if (NumberOfEvents == 0 || Event == nullptr || Index == nullptr) {
    F.Fail("WaitForEvent with no events or no index");
    StopWaiting(F, false);
  }
  if (F.CurrentTpl() != TPL_APPLICATION) {
    F.Fail("WaitForEvent at TPL " + std::to_string(F.CurrentTpl()) + " (only TPL_APPLICATION may wait)");
    StopWaiting(F, false);
  }
  bool WaitsForKey = false;
  for (UINTN N = 0; N < NumberOfEvents; ++N) {
    EventRec *E = F.I().FindEvent(Event[N]);
    if (E == nullptr || (E->Type & EVT_NOTIFY_SIGNAL) != 0) {
      *Index = N;
      F.Fail("WaitForEvent on an event that is closed or of type EVT_NOTIFY_SIGNAL");
      StopWaiting(F, false);
    }
    WaitsForKey = WaitsForKey || E->KeyEvent;
    if (CheckEventImpl(E) == EFI_SUCCESS) {
      *Index = N;
      return EFI_SUCCESS;
    }
  }
  F.CountKeyWait(WaitsForKey);
  if (!WaitsForKey) {
    F.Fail("WaitForEvent on events that nothing will signal");
  }
  StopWaiting(F, WaitsForKey);
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
  Firmware &F = Services::Fw();
  EventRec *E = F.I().FindEvent(Event);
  if (E == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Services::Signal(F, E);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
  Firmware &F = Services::Fw();
  EventRec *E = F.I().FindEvent(Event);
  if (E == nullptr || E->KeyEvent) {
    if (E == nullptr) {
      F.Fail("CloseEvent of an event that is not open");
    }
    return EFI_INVALID_PARAMETER;
  }
  E->Closed = true;
  E->Queued = false;
  for (RegistrationRec *R : E->Registrations) {
    R->Closed = true;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckEventImpl(EFI_EVENT Event) {
  Firmware &F = Services::Fw();
  EventRec *E = F.I().FindEvent(Event);
  if (E == nullptr || (E->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (E->KeyEvent) {
    return F.PendingKeys() > 0 ? EFI_SUCCESS : EFI_NOT_READY;
  }
  if (!E->Signalled && E->Fn != nullptr) {
    // A wait event's notify function is how it gets a chance to signal itself.
    const EFI_TPL Old = F.CurrentTpl();
    F.SetTpl(E->Tpl);
    E->Fn(E, E->Ctx);
    F.SetTpl(Old);
  }
  if (E->Signalled) {
    E->Signalled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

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
  EFI_STATUS Status = Services::Uninstall(F, Handle, Protocol, OldInterface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE H = Handle;
  // The handle may have lost its last protocol: bring it back for the new interface.
  for (auto &Rec : F.I().Handles) {
    if (Rec.get() == Handle) {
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
  EventRec *E = F.I().FindEvent(Event);
  if (Protocol == nullptr || E == nullptr || Registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto &List = F.I().Registrations;
  List.push_back(std::make_unique<RegistrationRec>(RegistrationRec{*Protocol, E, {}, false}));
  E->Registrations.push_back(List.back().get());
  *Registration = List.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                               UINTN *BufferSize, EFI_HANDLE *Buffer) {
  Firmware &F = Services::Fw();
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found;
  if (SearchType == AllHandles) {
    for (auto &H : F.I().Handles) {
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
    for (auto &R : F.I().Registrations) {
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

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE, EFI_HANDLE,
                               UINT32) {
  VOID *Ignored = nullptr;
  return HandleProtocol(Handle, Protocol, Interface != nullptr ? Interface : &Ignored);
}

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
  for (InterfaceRec &R : F.I().Interfaces) {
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

EFI_STATUS EFIAPI Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData) {
  Firmware &F = Services::Fw();
  auto &Frames = F.I().Frames;
  if (Frames.empty() || Frames.back()->Image != ImageHandle) {
    F.Fail("Exit called for an image that is not the one running");
    return EFI_INVALID_PARAMETER;
  }
  if (ExitDataSize != 0 && ExitData != nullptr) {
    (void)F.FreePool(ExitData);  // the starter would own it; nobody reads it here
  }
  StartResult Result;
  Result.Status = ExitStatus;
  Result.Exited = true;
  Result.ImageHandle = ImageHandle;
  Services::Unwind(F, Result);
}

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = ++Services::Fw().I().Monotonic;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stall(UINTN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16 *) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI CalculateCrc32(VOID *Data, UINTN Size, UINT32 *Crc) {
  if (Data == nullptr || Size == 0 || Crc == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Value = 0xFFFFFFFFu;
  for (UINTN N = 0; N < Size; ++N) {
    Value ^= ((const uint8_t *)Data)[N];
    for (int Bit = 0; Bit < 8; ++Bit) {
      Value = (Value >> 1) ^ (0xEDB88320u & (0u - (Value & 1u)));
    }
  }
  *Crc = ~Value;
  return EFI_SUCCESS;
}

VOID EFIAPI CopyMem(VOID *Destination, VOID *Source, UINTN Length) { std::memmove(Destination, Source, Length); }
VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }

// Services the driver has no use for: present, and failing plainly.
EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI ConsoleControlGetMode(EFI_CONSOLE_CONTROL_PROTOCOL *, EFI_CONSOLE_CONTROL_SCREEN_MODE *Mode,
                                        BOOLEAN *Gop, BOOLEAN *Locked) {
  if (Mode != nullptr) {
    *Mode = EfiConsoleControlScreenText;
  }
  if (Gop != nullptr) {
    *Gop = TRUE;
  }
  if (Locked != nullptr) {
    *Locked = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleControlSetMode(EFI_CONSOLE_CONTROL_PROTOCOL *, EFI_CONSOLE_CONTROL_SCREEN_MODE Mode) {
  Firmware &F = Services::Fw();
  F.ConsoleControlModes.push_back(Mode);
  F.Log("ConsoleControl.SetMode(" + std::to_string(Mode) + ")");
  return Mode < EfiConsoleControlScreenMaxValue ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ConsoleControlLockStdIn(EFI_CONSOLE_CONTROL_PROTOCOL *, CHAR16 *) { return EFI_UNSUPPORTED; }

template <typename T> T Stub() { return reinterpret_cast<T>(reinterpret_cast<void (*)()>(&Unsupported)); }

}  // namespace

void Services::InstallBootServices(Firmware &F) {
  EFI_BOOT_SERVICES &B = F.Bs;
  B.Hdr.Signature = 0x56524553544f4f42ull;  // "BOOTSERV"
  B.Hdr.Revision = (2u << 16) | 70u;
  B.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  B.RaiseTPL = RaiseTpl;
  B.RestoreTPL = RestoreTpl;
  B.AllocatePages = Stub<EFI_ALLOCATE_PAGES>();
  B.FreePages = Stub<EFI_FREE_PAGES>();
  B.GetMemoryMap = Stub<EFI_GET_MEMORY_MAP>();
  B.AllocatePool = AllocatePool;
  B.FreePool = FreePool;
  B.CreateEvent = CreateEvent;
  B.SetTimer = SetTimer;
  B.WaitForEvent = WaitForEvent;
  B.SignalEvent = SignalEvent;
  B.CloseEvent = CloseEvent;
  B.CheckEvent = CheckEventImpl;
  B.InstallProtocolInterface = InstallProtocolInterface;
  B.ReinstallProtocolInterface = ReinstallProtocolInterface;
  B.UninstallProtocolInterface = UninstallProtocolInterface;
  B.HandleProtocol = HandleProtocol;
  B.RegisterProtocolNotify = RegisterProtocolNotify;
  B.LocateHandle = LocateHandle;
  B.LocateDevicePath = Stub<EFI_LOCATE_DEVICE_PATH>();
  B.InstallConfigurationTable = Stub<EFI_INSTALL_CONFIGURATION_TABLE>();
  B.LoadImage = Stub<EFI_IMAGE_LOAD>();
  B.StartImage = Stub<EFI_IMAGE_START>();
  B.Exit = Exit;
  B.UnloadImage = Stub<EFI_IMAGE_UNLOAD>();
  B.ExitBootServices = Stub<EFI_EXIT_BOOT_SERVICES>();
  B.GetNextMonotonicCount = GetNextMonotonicCount;
  B.Stall = Stall;
  B.SetWatchdogTimer = SetWatchdogTimer;
  B.ConnectController = Stub<EFI_CONNECT_CONTROLLER>();
  B.DisconnectController = Stub<EFI_DISCONNECT_CONTROLLER>();
  B.OpenProtocol = OpenProtocol;
  B.CloseProtocol = CloseProtocol;
  B.OpenProtocolInformation = Stub<EFI_OPEN_PROTOCOL_INFORMATION>();
  B.ProtocolsPerHandle = ProtocolsPerHandle;
  B.LocateHandleBuffer = LocateHandleBuffer;
  B.LocateProtocol = LocateProtocol;
  B.InstallMultipleProtocolInterfaces = InstallMultiple;
  B.UninstallMultipleProtocolInterfaces = UninstallMultiple;
  B.CalculateCrc32 = CalculateCrc32;
  B.CopyMem = CopyMem;
  B.SetMem = SetMem;
  B.CreateEventEx = Stub<EFI_CREATE_EVENT_EX>();

  Firmware::Impl &I = *F.P;
  I.Control = {ConsoleControlGetMode, ConsoleControlSetMode, ConsoleControlLockStdIn};
}

// ---- Firmware ----

Firmware *Firmware::Current() { return gCurrent; }

Firmware::Firmware(PlatformOptions Options) : Opts(std::move(Options)), P(std::make_unique<Impl>()) {
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "simulated firmware: only one Firmware may be alive at a time\n");
    std::abort();
  }
  gCurrent = this;
  Services::InstallBootServices(*this);
  Services::InstallRuntimeServices(*this);
  Services::InstallConsoleIn(*this);
  Services::InstallConsoleOut(*this);

  St.Hdr.Signature = 0x5453595320494249ull;  // "IBI SYST"
  St.Hdr.Revision = (2u << 16) | 70u;
  St.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  static CHAR16 Vendor[] = u"Simulated Firmware";
  St.FirmwareVendor = Vendor;
  St.FirmwareRevision = 0x10000;
  St.BootServices = &Bs;
  St.RuntimeServices = &Rt;
  St.ConIn = &ConInProto;
  St.ConOut = Scr.Protocol();
  St.StdErr = Scr.Protocol();
  St.ConsoleInHandle = InstallProtocol(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &ConInProto);
  St.ConsoleOutHandle = InstallProtocol(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, Scr.Protocol());
  St.StandardErrorHandle = St.ConsoleOutHandle;
  if (Opts.GraphicsOutput) {
    InstallProtocol(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, P->Gop, St.ConsoleOutHandle);
  }
  if (Opts.ConsoleControl) {
    InstallProtocol(EFI_CONSOLE_CONTROL_PROTOCOL_GUID, &P->Control);
  }
  if (Opts.ConfigRouting) {
    InstallProtocol(EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, &P->Routing);
  }
  if (Opts.FormBrowser2) {
    InstallProtocol(EFI_FORM_BROWSER2_PROTOCOL_GUID, &P->Browser);
  }
  InstallDefaultHii();
}

Firmware::~Firmware() {
  // Nothing of the images may run once their code is gone.
  for (auto &E : P->EventList) {
    E->Closed = true;
  }
  HiiDb.reset();
  for (auto &Image : P->Images) {
    if (Image->Library != nullptr) {
      dlclose(Image->Library);
    }
  }
  for (auto &[Address, Block] : P->Live) {
    std::free(Address);
  }
  gCurrent = nullptr;
}

void Firmware::Fail(const std::string &Message) {
  FailureList.push_back(Message);
  std::fprintf(stderr, "simulated firmware: %s\n", Message.c_str());
  if (OnFailure) {
    OnFailure(Message);
  }
}

void Firmware::Log(std::string Line) { Calls.push_back(std::move(Line)); }

void Firmware::SetTpl(EFI_TPL NewTpl) { Tpl = NewTpl; }

void Firmware::CountKeyWait(bool ForKey) {
  if (ForKey) {
    ++KeyWaitCount;
  }
}

EFI_EVENT Firmware::NewEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Fn, void *Context) {
  auto &List = P->EventList;
  auto E = std::make_unique<EventRec>();
  E->Number = List.size() + 1;
  E->Type = Type;
  E->Tpl = NotifyTpl;
  E->Fn = Fn;
  E->Ctx = Context;
  List.push_back(std::move(E));
  return List.back().get();
}

// ---- Protocol helpers ----

EFI_HANDLE Firmware::InstallProtocol(const EFI_GUID &Guid, void *Interface, EFI_HANDLE Handle) {
  EFI_HANDLE H = Handle;
  if (EFI_ERROR(Services::Install(*this, &H, &Guid, Interface))) {
    Fail("installing " + GuidText(Guid) + " failed");
    return nullptr;
  }
  return H;
}

bool Firmware::UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  auto Interface = FindProtocol(Guid, Handle);
  return Interface && Handle != nullptr && !EFI_ERROR(Services::Uninstall(*this, Handle, &Guid, *Interface));
}

bool Firmware::HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  return Handle != nullptr && FindProtocol(Guid, Handle).has_value();
}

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

// ---- Events ----

std::vector<EventInfo> Firmware::Events() const {
  std::vector<EventInfo> Result;
  for (auto &E : P->EventList) {
    if (!E->Closed && !E->KeyEvent) {
      Result.push_back(*FindEvent(E.get()));
    }
  }
  return Result;
}

std::optional<EventInfo> Firmware::FindEvent(EFI_EVENT Event) const {
  EventRec *E = P->FindEvent(Event);
  if (E == nullptr) {
    return std::nullopt;
  }
  EventInfo Info{E, E->Type, E->Tpl, E->Fn, E->Ctx, E->Signalled || E->Queued, {}};
  for (RegistrationRec *R : E->Registrations) {
    if (!R->Closed) {
      Info.NotifyProtocols.push_back(R->Guid);
    }
  }
  return Info;
}

void Firmware::SignalEvent(EFI_EVENT Event) {
  if (EventRec *E = P->FindEvent(Event)) {
    Services::Signal(*this, E);
  }
}

// ---- Pool ----

void Firmware::FailAllocation(uint64_t N, bool AndAllAfter) {
  P->FailAt = N == 0 ? 0 : Allocations + N;
  P->FailAfter = N != 0 && AndAllAfter;
}

void *Firmware::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size) {
  ++Allocations;
  if (P->FailAt != 0 && (Allocations == P->FailAt || (P->FailAfter && Allocations > P->FailAt))) {
    return nullptr;
  }
  // Never return the same address for two live blocks, even for size 0.
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return nullptr;
  }
  // Fresh pool contents are not zero in firmware either.
  std::memset(Block, 0xAF, Size);
  P->Freed.erase(Block);
  P->Live[Block] = PoolBlock{Block, Size, Type, Allocations};
  return Block;
}

EFI_STATUS Firmware::FreePool(void *Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = P->Live.find(Buffer);
  if (It == P->Live.end()) {
    auto Old = P->Freed.find(Buffer);
    if (Old != P->Freed.end()) {
      Fail("FreePool of a block that was already freed: " + BlockText(Old->second));
    } else {
      char Text[32];
      std::snprintf(Text, sizeof Text, "%p", Buffer);
      Fail(std::string("FreePool of ") + Text + ", which is not a pool block");
    }
    return EFI_INVALID_PARAMETER;
  }
  P->Freed[Buffer] = It->second;
  P->Live.erase(It);
  std::free(Buffer);
  return EFI_SUCCESS;
}

std::vector<PoolBlock> Firmware::LiveBlocks() const {
  std::vector<PoolBlock> Result;
  for (auto &[Address, Block] : P->Live) {
    Result.push_back(Block);
  }
  std::sort(Result.begin(), Result.end(), [](const PoolBlock &A, const PoolBlock &B) { return A.Number < B.Number; });
  return Result;
}

std::string Firmware::LeakReport(uint64_t Since) const {
  std::string Report;
  for (const PoolBlock &B : LiveBlocks()) {
    if (B.Number > Since) {
      Report += "live pool block: " + BlockText(B) + "\n";
    }
  }
  return Report;
}

void Firmware::DiscardLiveBlocks() {
  for (auto &[Address, Block] : P->Live) {
    std::free(Address);
  }
  P->Live.clear();
  P->Freed.clear();
}

// ---- Images ----

std::string Firmware::DefaultImagePath() {
#ifdef BOOTMENU_IMAGE_PATH
  return BOOTMENU_IMAGE_PATH;
#else
  return "BootMenu.so";
#endif
}

EFI_HANDLE Firmware::CreateImageHandle() {
  auto Image = std::make_unique<ImageRec>();
  Image->FilePath = FileNodePath(Opts.ImageFilePath);
  EFI_LOADED_IMAGE_PROTOCOL &L = Image->Loaded;
  L.Revision = 0x1000;
  L.SystemTable = &St;
  L.FilePath = (EFI_DEVICE_PATH_PROTOCOL *)Image->FilePath.data();
  L.ImageCodeType = Opts.ImageCodeType;
  L.ImageDataType = Opts.ImageDataType;
  EFI_HANDLE Handle = InstallProtocol(EFI_LOADED_IMAGE_PROTOCOL_GUID, &Image->Loaded);
  Image->Handle = (HandleRec *)Handle;
  P->Images.push_back(std::move(Image));
  return Handle;
}

EFI_LOADED_IMAGE_PROTOCOL *Firmware::LoadedImage(EFI_HANDLE ImageHandle) {
  ImageRec *Image = P->FindImage(ImageHandle);
  return Image != nullptr ? &Image->Loaded : nullptr;
}

StartResult Firmware::Run(EFI_HANDLE ImageHandle, const std::function<void()> &Body) {
  RunFrame Frame;
  Frame.Image = ImageHandle;
  Frame.Tpl = Tpl;
  Frame.Result.ImageHandle = ImageHandle;
  P->Frames.push_back(&Frame);
  if (setjmp(Frame.Jump) == 0) {
    Body();
  }
  // Reached by returning from Body or by an unwind from Exit or a key wait.
  Tpl = Frame.Tpl;
  P->Frames.pop_back();
  return Frame.Result;
}

StartResult Firmware::StartEntry(EFI_IMAGE_ENTRY_POINT Entry) {
  EFI_HANDLE Handle = CreateImageHandle();
  EFI_STATUS Status = EFI_SUCCESS;
  StartResult Result = Run(Handle, [&] { Status = Entry(Handle, &St); });
  if (Result.Returned()) {
    Result.Status = Status;
  }
  if ((Result.Returned() || Result.Exited) && EFI_ERROR(Result.Status)) {
    // An image that fails to start is unloaded.
    (void)Services::Uninstall(*this, Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, LoadedImage(Handle));
  }
  return Result;
}

StartResult Firmware::StartImage(const std::string &Path) {
  StartResult Failed;
  Failed.Status = EFI_LOAD_ERROR;
  std::error_code Error;
  const auto Size = std::filesystem::file_size(Path, Error);
  if (Error) {
    Fail("cannot read the image " + Path);
    return Failed;
  }
  // A fresh copy of the file for every start: the dynamic loader shares one copy per file, and
  // each loaded image must have its own module state.
  const char *TmpDir = std::getenv("TMPDIR");
  std::string Copy = std::string(TmpDir != nullptr && *TmpDir != 0 ? TmpDir : "/tmp") + "/simfw-image-XXXXXX.so";
  const int Fd = mkstemps(Copy.data(), 3);
  if (Fd < 0) {
    Fail("cannot create a copy of the image in " + Copy);
    return Failed;
  }
  close(Fd);
  std::filesystem::copy_file(Path, Copy, std::filesystem::copy_options::overwrite_existing, Error);
  void *Library = !Error ? dlopen(Copy.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  unlink(Copy.c_str());
  if (Library == nullptr) {
    const char *Reason = Error ? "copy failed" : dlerror();
    Fail("cannot load the image " + Path + ": " + (Reason != nullptr ? Reason : "unknown error"));
    return Failed;
  }
  auto Entry = (EFI_IMAGE_ENTRY_POINT)dlsym(Library, "_ModuleEntryPoint");
  if (Entry == nullptr) {
    dlclose(Library);
    Fail("the image " + Path + " has no _ModuleEntryPoint");
    return Failed;
  }
  EFI_HANDLE Handle = CreateImageHandle();
  ImageRec *Image = P->Images.back().get();
  Image->Library = Library;
  Dl_info Info{};
  if (dladdr((void *)Entry, &Info) != 0) {
    Image->Loaded.ImageBase = Info.dli_fbase;
    Image->Loaded.ImageSize = Size;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  StartResult Result = Run(Handle, [&] { Status = Entry(Handle, &St); });
  if (Result.Returned()) {
    Result.Status = Status;
  }
  if ((Result.Returned() || Result.Exited) && EFI_ERROR(Result.Status)) {
    (void)Services::Uninstall(*this, Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Image->Loaded);
  }
  return Result;
}

// ---- HII ----

void Firmware::InstallDefaultHii() {
  HiiDb = std::make_unique<HiiDatabase>();
  if (Opts.HiiDatabase) {
    InstallProtocol(EFI_HII_DATABASE_PROTOCOL_GUID, HiiDb->DatabaseProtocol());
  }
  if (Opts.HiiString) {
    InstallProtocol(EFI_HII_STRING_PROTOCOL_GUID, HiiDb->StringProtocol());
  }
}

}  // namespace sim
