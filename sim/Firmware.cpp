// The simulated firmware as one object: the system table and the boot services table, whose
// slots each concept fills (Pool.cpp, Protocols.cpp, Events.cpp, Images.cpp), the services that
// belong to none of them, the platform's standard protocols, failures and the call log.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/FirmwareImpl.h"
#include "sim/HiiDatabase.h"

namespace sim {

namespace {
// The constructor sets this before it fills any table slot and the destructor clears it as its
// last step, so a service called during either still finds its firmware. Access is not
// synchronised.
Firmware *gCurrent = nullptr;
}  // namespace

// The text is 36 characters (8-4-4-4-12 lower-case hex digits with four hyphens) plus the NUL, so
// it fits the 40-byte buffer.
std::string GuidText(const EFI_GUID &G) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof Buffer, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", G.Data1,
                G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4],
                G.Data4[5], G.Data4[6], G.Data4[7]);
  return Buffer;
}

// Returns a reference, so there is no null result to hand back: a call made before construction or
// after destruction, say through a kept service pointer, ends the process.
Firmware &Services::Fw() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "simulated firmware: a service was called with no firmware alive\n");
    std::abort();
  }
  return *gCurrent;
}

namespace {

// Monotonic starts at 0 and is incremented before it is stored, so the first call on a new
// firmware gives 1, the next 2.
EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = ++Services::State(Services::Fw()).Monotonic;
  return EFI_SUCCESS;
}

// No time passes here: a stall returns at once, and the watchdog below records nothing and so
// never fires.
EFI_STATUS EFIAPI Stall(UINTN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16 *) { return EFI_SUCCESS; }

// The common reflected CRC-32: start from all ones, complement at the end. The ASCII bytes
// "123456789" give 0xCBF43926. Crc is written after the last byte is read, so it may point into
// Data.
EFI_STATUS EFIAPI CalculateCrc32(VOID *Data, UINTN Size, UINT32 *Crc) {
  if (Data == nullptr || Size == 0 || Crc == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Value = 0xFFFFFFFFu;
  for (UINTN N = 0; N < Size; ++N) {
    Value ^= ((const uint8_t *)Data)[N];
    for (int Bit = 0; Bit < 8; ++Bit) {
      // 0u - (Value & 1u) is a mask: all ones when the low bit is set, which applies the
      // polynomial, and 0 when it is clear, which leaves just the shift.
      Value = (Value >> 1) ^ (0xEDB88320u & (0u - (Value & 1u)));
    }
  }
  *Crc = ~Value;
  return EFI_SUCCESS;
}

// memmove rather than memcpy, because UEFI lets the two ranges of CopyMem overlap.
VOID EFIAPI CopyMem(VOID *Destination, VOID *Source, UINTN Length) { std::memmove(Destination, Source, Length); }
// The service takes the size before the value; memset takes them the other way round.
VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }


// Each output is optional. The answers are constant and do not follow what SetMode was given.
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
  // Recorded and logged before the mode is judged, so a rejected mode also shows up in both.
  F.ConsoleControlModes.push_back(Mode);
  F.Log("ConsoleControl.SetMode(" + std::to_string(Mode) + ")");
  return Mode < EfiConsoleControlScreenMaxValue ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ConsoleControlLockStdIn(EFI_CONSOLE_CONTROL_PROTOCOL *, CHAR16 *) { return EFI_UNSUPPORTED; }

// Services the driver has no use for: present, and failing plainly. Each gets a function of its
// own type: a call through a pointer of another type is undefined (clang's UBSan reports it).
template <typename SERVICE>
struct UNSUPPORTED_SERVICE;
// Takes the argument list out of a slot's pointer type, so Call has exactly that signature. A
// service type with another return type matches only the undefined primary template and does not
// compile.
template <typename... ARGUMENTS>
struct UNSUPPORTED_SERVICE<EFI_STATUS(EFIAPI *)(ARGUMENTS...)> {
  static EFI_STATUS EFIAPI Call(ARGUMENTS...) { return EFI_UNSUPPORTED; }
};
template <typename SERVICE>
SERVICE Stub() {
  return &UNSUPPORTED_SERVICE<SERVICE>::Call;
}

}  // namespace

// Bs starts zeroed, so a slot that nobody fills stays null and must not be called.
void Services::InstallBootServices(Firmware &F) {
  EFI_BOOT_SERVICES &B = F.Bs;
  B.Hdr.Signature = 0x56524553544f4f42ull;  // "BOOTSERV"
  B.Hdr.Revision = (2u << 16) | 70u;
  B.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  InstallPoolServices(B);
  InstallProtocolServices(B);
  InstallEventServices(B);
  InstallImageServices(B);
  B.AllocatePages = Stub<EFI_ALLOCATE_PAGES>();
  B.FreePages = Stub<EFI_FREE_PAGES>();
  B.GetMemoryMap = Stub<EFI_GET_MEMORY_MAP>();
  B.LocateDevicePath = Stub<EFI_LOCATE_DEVICE_PATH>();
  B.InstallConfigurationTable = Stub<EFI_INSTALL_CONFIGURATION_TABLE>();
  B.LoadImage = Stub<EFI_IMAGE_LOAD>();
  B.StartImage = Stub<EFI_IMAGE_START>();
  B.UnloadImage = Stub<EFI_IMAGE_UNLOAD>();
  B.ExitBootServices = Stub<EFI_EXIT_BOOT_SERVICES>();
  B.GetNextMonotonicCount = GetNextMonotonicCount;
  B.Stall = Stall;
  B.SetWatchdogTimer = SetWatchdogTimer;
  B.ConnectController = Stub<EFI_CONNECT_CONTROLLER>();
  B.DisconnectController = Stub<EFI_DISCONNECT_CONTROLLER>();
  B.OpenProtocolInformation = Stub<EFI_OPEN_PROTOCOL_INFORMATION>();
  B.CalculateCrc32 = CalculateCrc32;
  B.CopyMem = CopyMem;
  B.SetMem = SetMem;
  B.CreateEventEx = Stub<EFI_CREATE_EVENT_EX>();

  // Filled whatever the options say; the constructor decides whether drivers can find it.
  F.P->Control = {ConsoleControlGetMode, ConsoleControlSetMode, ConsoleControlLockStdIn};
}

// ---- Firmware ----

Firmware *Firmware::Current() { return gCurrent; }

Firmware::Firmware(PlatformOptions Options) : Opts(std::move(Options)), P(std::make_unique<Impl>()) {
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "simulated firmware: only one Firmware may be alive at a time\n");
    std::abort();
  }
  // Set ahead of the installs below, so that any service reached from here on finds this object.
  gCurrent = this;
  Services::InstallBootServices(*this);
  Services::InstallRuntimeServices(*this);
  Services::InstallConsoleIn(*this);
  Services::InstallConsoleOut(*this);

  St.Hdr.Signature = 0x5453595320494249ull;  // "IBI SYST"
  St.Hdr.Revision = (2u << 16) | 70u;
  St.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  // Static, because the system table keeps only the pointer and the text must outlive this
  // constructor.
  static CHAR16 Vendor[] = u"Simulated Firmware";
  St.FirmwareVendor = Vendor;
  St.FirmwareRevision = 0x10000;
  St.BootServices = &Bs;
  St.RuntimeServices = &Rt;
  St.ConIn = &ConInProto;
  // Normal and error output share one Screen, so both land in the same grid, and the two handles
  // below are the same as well.
  St.ConOut = Scr.Protocol();
  St.StdErr = Scr.Protocol();
  St.ConsoleInHandle = InstallProtocol(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &ConInProto);
  St.ConsoleOutHandle = InstallProtocol(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, Scr.Protocol());
  St.StandardErrorHandle = St.ConsoleOutHandle;
  if (Opts.GraphicsOutput) {
    // Needs ConsoleOutHandle to be set already: a null handle would put the protocol on a new
    // handle instead.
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
  // Goes before the libraries are closed, while whatever the lists refer to in an image is still
  // mapped.
  HiiDb.reset();
  for (auto &Image : P->Images) {
    if (Image->Library != nullptr) {
      dlclose(Image->Library);
    }
  }
  // Blocks still live are freed without a report; a test that cares about leaks has to ask
  // LeakReport earlier.
  for (auto &[Address, Block] : P->Live) {
    std::free(Address);
  }
  gCurrent = nullptr;
}

// The message is stored and printed before the handler runs, so it is kept even if the handler
// does not return normally. Nothing stops here: the calling service still has to return its own
// status.
void Firmware::Fail(const std::string &Message) {
  FailureList.push_back(Message);
  std::fprintf(stderr, "simulated firmware: %s\n", Message.c_str());
  if (OnFailure) {
    OnFailure(Message);
  }
}

void Firmware::Log(std::string Line) { Calls.push_back(std::move(Line)); }

// ---- HII ----

void Firmware::InstallDefaultHii() {
  // Created whatever the options say, because Hii() dereferences it. The options only decide which
  // of its protocols can be located.
  HiiDb = std::make_unique<HiiDatabase>();
  if (Opts.HiiDatabase) {
    InstallProtocol(EFI_HII_DATABASE_PROTOCOL_GUID, HiiDb->DatabaseProtocol());
  }
  if (Opts.HiiString) {
    InstallProtocol(EFI_HII_STRING_PROTOCOL_GUID, HiiDb->StringProtocol());
  }
}

}  // namespace sim
