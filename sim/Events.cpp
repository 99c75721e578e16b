// The simulated firmware's events and task priority levels: CreateEvent, SignalEvent,
// CloseEvent, CheckEvent and WaitForEvent, RaiseTPL and RestoreTPL, and the dispatch of notify
// functions, highest level first, whenever the level drops below theirs.
#include <cstdio>
#include <cstdlib>

#include "sim/FirmwareImpl.h"

namespace sim {

EventRec *Firmware::Impl::FindEvent(EFI_EVENT Event) const {
  for (auto &E : EventList) {
    if (E.get() == Event) {
      return E->Closed ? nullptr : E.get();
    }
  }
  return nullptr;
}

EventRec *Firmware::Impl::NewEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Fn, void *Context) {
  auto &List = EventList;
  auto E = std::make_unique<EventRec>();
  E->Number = List.size() + 1;
  E->Type = Type;
  E->Tpl = NotifyTpl;
  E->Fn = Fn;
  E->Ctx = Context;
  List.push_back(std::move(E));
  return List.back().get();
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
  Firmware::Impl &I = State(F);
  for (;;) {
    EventRec *Next = nullptr;
    for (auto &E : I.EventList) {
      if (E->Queued && !E->Closed && E->Tpl > I.Tpl && (Next == nullptr || E->Tpl > Next->Tpl)) {
        Next = E.get();
      }
    }
    if (Next == nullptr) {
      return;
    }
    Next->Queued = false;
    const EFI_TPL Old = I.Tpl;
    I.Tpl = Next->Tpl;
    Next->Fn(Next, Next->Ctx);
    I.Tpl = Old;
  }
}

namespace {

EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
  Firmware &F = Services::Fw();
  const EFI_TPL Old = F.CurrentTpl();
  if (NewTpl < Old) {
    F.Fail("RaiseTPL(" + std::to_string(NewTpl) + ") below the current level " + std::to_string(Old));
  }
  Services::State(F).Tpl = NewTpl;
  return Old;
}

VOID EFIAPI RestoreTpl(EFI_TPL OldTpl) {
  Firmware &F = Services::Fw();
  if (OldTpl > F.CurrentTpl()) {
    F.Fail("RestoreTPL(" + std::to_string(OldTpl) + ") above the current level " +
           std::to_string(F.CurrentTpl()));
  }
  Services::State(F).Tpl = OldTpl;
  Services::DispatchNotifies(F);
}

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
  *Event = Services::State(F).NewEvent(Type, NotifyTpl, Notifies ? NotifyFunction : nullptr, NotifyContext);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI CheckEventImpl(EFI_EVENT Event);

// Ends a wait that could never end: the image start comes back with StoppedWaitingForKey (a
// key wait on an empty queue) or EFI_ABORTED (anything else, reported before). Outside any
// start the process stops with a message instead of hanging. Nothing with a destructor may be
// alive in these frames: the unwind skips destructors.
[[noreturn]] void StopWaiting(Firmware &F, bool ForKey) {
  const auto &Frames = Services::State(F).Frames;
  if (Frames.empty()) {
    std::fprintf(stderr, "simulated firmware: stopping: %s outside Firmware::Run\n",
                 ForKey ? "a key wait on an empty key queue" : "a wait that can never end");
    std::abort();
  }
  StartResult Result;
  Result.ImageHandle = Frames.back()->Image;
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
    EventRec *E = Services::State(F).FindEvent(Event[N]);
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
  if (WaitsForKey) {
    ++Services::State(F).KeyWaitCount;
  } else {
    F.Fail("WaitForEvent on events that nothing will signal");
  }
  StopWaiting(F, WaitsForKey);
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
  Firmware &F = Services::Fw();
  EventRec *E = Services::State(F).FindEvent(Event);
  if (E == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Services::Signal(F, E);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
  Firmware &F = Services::Fw();
  EventRec *E = Services::State(F).FindEvent(Event);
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
  EventRec *E = Services::State(F).FindEvent(Event);
  if (E == nullptr || (E->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (E->KeyEvent) {
    return F.PendingKeys() > 0 ? EFI_SUCCESS : EFI_NOT_READY;
  }
  if (!E->Signalled && E->Fn != nullptr) {
    // A wait event's notify function is how it gets a chance to signal itself.
    EFI_TPL &Tpl = Services::State(F).Tpl;
    const EFI_TPL Old = Tpl;
    Tpl = E->Tpl;
    E->Fn(E, E->Ctx);
    Tpl = Old;
  }
  if (E->Signalled) {
    E->Signalled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

}  // namespace

void Services::InstallEventServices(EFI_BOOT_SERVICES &B) {
  B.RaiseTPL = RaiseTpl;
  B.RestoreTPL = RestoreTpl;
  B.CreateEvent = CreateEvent;
  B.SetTimer = SetTimer;
  B.WaitForEvent = WaitForEvent;
  B.SignalEvent = SignalEvent;
  B.CloseEvent = CloseEvent;
  B.CheckEvent = CheckEventImpl;
}

EFI_TPL Firmware::CurrentTpl() const { return P->Tpl; }

uint64_t Firmware::KeyWaits() const { return P->KeyWaitCount; }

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

}  // namespace sim
