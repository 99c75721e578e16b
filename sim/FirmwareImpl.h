// Internal state of the simulated firmware, shared by its source files (not for tests): the
// records behind handles, events, registrations and images, and the service functions' way in.
// One source file per concept: Pool.cpp, Protocols.cpp, Events.cpp, Images.cpp; Firmware.cpp
// builds the tables and holds the rest.
#pragma once

#include <csetjmp>
#include <cstring>
#include <deque>
#include <set>
#include <unordered_map>

#include "sim/Firmware.h"

namespace sim {

struct HandleRec {
  uint64_t Number;
  bool Alive = true;
};

struct InterfaceRec {
  HandleRec *Handle;
  EFI_GUID Guid;
  void *Interface;
};

struct RegistrationRec;

struct EventRec {
  uint64_t Number;
  UINT32 Type;
  EFI_TPL Tpl;
  EFI_EVENT_NOTIFY Fn;
  void *Ctx;
  bool Signalled = false;
  bool Queued = false;  // notify function waiting for dispatch
  bool Closed = false;
  bool KeyEvent = false;
  std::vector<RegistrationRec *> Registrations;
};

struct RegistrationRec {
  EFI_GUID Guid;
  EventRec *Event;
  std::deque<void *> Fresh;  // interfaces installed since the last LocateProtocol by this key
  bool Closed = false;
};

struct ImageRec {
  HandleRec *Handle;
  EFI_LOADED_IMAGE_PROTOCOL Loaded{};
  std::vector<uint8_t> FilePath;
  void *Library = nullptr;
};

// The jump target of one running image start.
struct RunFrame {
  std::jmp_buf Jump;
  EFI_HANDLE Image;
  EFI_TPL Tpl;
  StartResult Result;
};

struct GuidLess {
  bool operator()(const EFI_GUID &A, const EFI_GUID &B) const { return std::memcmp(&A, &B, sizeof A) < 0; }
};

struct Firmware::Impl {
  // Records are never freed before the firmware ends, so a stale handle or event stays
  // recognisable as such.
  std::vector<std::unique_ptr<HandleRec>> Handles;
  std::vector<InterfaceRec> Interfaces;  // in installation order
  std::vector<std::unique_ptr<EventRec>> EventList;
  std::vector<std::unique_ptr<RegistrationRec>> Registrations;
  std::vector<std::unique_ptr<ImageRec>> Images;

  // Hashed: every AllocatePool and FreePool looks its block up (LiveBlocks gives them in
  // allocation order).
  std::unordered_map<void *, PoolBlock> Live;
  // The last blocks released, in a ring: they serve only to name a second FreePool of one in its
  // report (one of an older block reads as one of no pool block, still a failure), and a run with
  // thousands of options frees blocks by the hundred thousand.
  std::vector<PoolBlock> Freed;
  size_t Released = 0;  // blocks released so far; the last of them is Freed[(Released - 1) % its bound]
  uint64_t FailAt = 0;
  bool FailAfter = false;

  EFI_TPL Tpl = TPL_APPLICATION;
  std::vector<RunFrame *> Frames;
  std::vector<Variable> Vars;
  uint64_t Monotonic = 0;
  EventRec *KeyEvent = nullptr;
  uint64_t KeyWaitCount = 0;  // key waits that found the queue empty

  EFI_HII_CONFIG_ROUTING_PROTOCOL Routing{};
  EFI_FORM_BROWSER2_PROTOCOL Browser{};
  EFI_CONSOLE_CONTROL_PROTOCOL Control{};
  uint64_t Gop[8]{};  // stands for the Graphics Output protocol: only its presence matters

  HandleRec *FindHandle(EFI_HANDLE Handle) const;
  EventRec *FindEvent(EFI_EVENT Event) const;
  ImageRec *FindImage(EFI_HANDLE Handle) const;
  Variable *FindVariable(std::u16string_view Name, const EFI_GUID &Guid);
  EventRec *NewEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Fn, void *Context);
};

// The service functions' way into the firmware: each table slot reaches the firmware alive
// now through Fw() and its state through State(). The Install* functions fill the slots of one
// concept.
struct Services {
  static Firmware &Fw();
  static Firmware::Impl &State(Firmware &F) { return *F.P; }

  static void InstallBootServices(Firmware &F);
  static void InstallPoolServices(EFI_BOOT_SERVICES &B);
  static void InstallProtocolServices(EFI_BOOT_SERVICES &B);
  static void InstallEventServices(EFI_BOOT_SERVICES &B);
  static void InstallImageServices(EFI_BOOT_SERVICES &B);
  static void InstallRuntimeServices(Firmware &F);
  static void InstallConsoleIn(Firmware &F);
  static void InstallConsoleOut(Firmware &F);

  // Protocols (Protocols.cpp).
  static HandleRec *NewHandle(Firmware &F);
  static EFI_STATUS Install(Firmware &F, EFI_HANDLE *Handle, const EFI_GUID *Guid, void *Interface);
  static EFI_STATUS Uninstall(Firmware &F, EFI_HANDLE Handle, const EFI_GUID *Guid, void *Interface);
  // Events (Events.cpp): signals E, then runs the notify functions the TPL allows.
  static void Signal(Firmware &F, EventRec *E);
  static void DispatchNotifies(Firmware &F);
  // Images (Images.cpp): ends the running start with Result, through its jump frame.
  [[noreturn]] static void Unwind(Firmware &F, const StartResult &Result);
};

}  // namespace sim
