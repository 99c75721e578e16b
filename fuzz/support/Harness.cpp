// The shared harness: failures, the firmware per input, the driver's module state and the
// reachability walk over the pool.
#include "fuzz/support/Harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/Globals.h"

// The driver's state sections; the linker defines their bounds when the program has them (a
// target that links few driver files may have no initialised state at all).
extern "C" char __start_bootmenu_data[] __attribute__((weak)), __stop_bootmenu_data[] __attribute__((weak));
extern "C" char __start_bootmenu_bss[] __attribute__((weak)), __stop_bootmenu_bss[] __attribute__((weak));

namespace fuzz {

namespace {

struct SECTION {
  char *Start;
  char *Stop;
};
const SECTION mSections[] = {{__start_bootmenu_data, __stop_bootmenu_data}, {__start_bootmenu_bss, __stop_bootmenu_bss}};

// The instrumented program keeps its own bookkeeping in the gaps between globals, so the
// sections are read and written byte by byte without the address checks.
__attribute__((no_sanitize("address"))) void CopyBytes(char *To, const char *From, size_t Size) {
  for (size_t I = 0; I < Size; ++I) {
    To[I] = From[I];
  }
}

__attribute__((no_sanitize("address"))) uintptr_t ReadWord(const char *At) {
  uintptr_t Value = 0;
  for (size_t I = 0; I < sizeof Value; ++I) {
    Value |= (uintptr_t)(unsigned char)At[I] << (8 * I);
  }
  return Value;
}

// The sections as loaded: taken while the program starts, before any driver code runs (the
// driver has no constructors).
std::vector<char> CaptureState() {
  std::vector<char> Bytes;
  for (const SECTION &S : mSections) {
    const size_t Size = (size_t)(S.Stop - S.Start);
    Bytes.resize(Bytes.size() + Size);
    CopyBytes(Bytes.data() + Bytes.size() - Size, S.Start, Size);
  }
  return Bytes;
}
const std::vector<char> mLoadedState = CaptureState();

bool InSections(const void *Address) {
  for (const SECTION &S : mSections) {
    if ((const char *)Address >= S.Start && (const char *)Address < S.Stop) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool Showing() {
  static const bool Show = std::getenv("FUZZ_SHOW") != nullptr;
  return Show;
}

void Show(const std::string &Text) {
  if (Showing()) {
    std::fprintf(stderr, "%s\n", Text.c_str());
  }
}

void ShowCallLog(const sim::Firmware &Fw) {
  if (Showing()) {
    for (const std::string &Line : Fw.CallLog()) {
      std::fprintf(stderr, "call: %s\n", Line.c_str());
    }
  }
}

void Fail(const std::string &Message) {
  std::fprintf(stderr, "\nfuzz oracle: %s\n", Message.c_str());
  std::abort();
}

std::unique_ptr<sim::Firmware> NewFirmware(sim::PlatformOptions Options) {
  auto Fw = std::make_unique<sim::Firmware>(std::move(Options));
  Fw->SetFailureHandler([](const std::string &Message) { Fail("simulated firmware: " + Message); });
  return Fw;
}

void ResetDriverState() {
  static const bool Checked = [] {
    // Nothing to put back unless the driver's globals really lie in the sections.
    Check(InSections(&gBS) && InSections(&gImageHandle), "the driver's globals are not in its state sections");
    return true;
  }();
  (void)Checked;
  size_t Offset = 0;
  for (const SECTION &S : mSections) {
    CopyBytes(S.Start, mLoadedState.data() + Offset, (size_t)(S.Stop - S.Start));
    Offset += (size_t)(S.Stop - S.Start);
  }
}

std::vector<sim::PoolBlock> UnreachableBlocks(sim::Firmware &Fw) {
  std::vector<sim::PoolBlock> Blocks = Fw.LiveBlocks();
  std::sort(Blocks.begin(), Blocks.end(),
            [](const sim::PoolBlock &A, const sim::PoolBlock &B) { return A.Address < B.Address; });
  // The blocks' starts in a vector of their own, which a binary search reads less of, and the span
  // all blocks cover: most words scanned are no address at all (texts, counts, ids) and fall outside.
  std::vector<uintptr_t> Starts(Blocks.size());
  uintptr_t Lowest = UINTPTR_MAX, Highest = 0;
  for (size_t I = 0; I < Blocks.size(); ++I) {
    Starts[I] = (uintptr_t)Blocks[I].Address;
    Lowest = std::min(Lowest, Starts[I]);
    Highest = std::max(Highest, Starts[I] + std::max<size_t>(Blocks[I].Size, 1));
  }
  std::vector<bool> Reached(Blocks.size(), false);
  std::vector<size_t> Pending;
  auto Mark = [&](uintptr_t Value) {
    if (Value < Lowest || Value >= Highest) {
      return;
    }
    auto It = std::upper_bound(Starts.begin(), Starts.end(), Value);
    if (It == Starts.begin()) {
      return;
    }
    --It;
    const size_t Index = (size_t)(It - Starts.begin());
    if (Value == *It || Value - *It < Blocks[Index].Size) {
      if (!Reached[Index]) {
        Reached[Index] = true;
        Pending.push_back(Index);
      }
    }
  };
  auto Scan = [&](const char *Start, const char *Stop) {
    // Measured as a difference: a section the program does not have starts and stops at NULL.
    for (const char *At = Start; Stop - At >= (ptrdiff_t)sizeof(uintptr_t); At += sizeof(uintptr_t)) {
      Mark(ReadWord(At));
    }
  };
  // The roots: the driver's state, what the protocol database holds, the events' contexts.
  for (const SECTION &S : mSections) {
    Scan(S.Start, S.Stop);
  }
  UINTN Size = 0;
  (void)Fw.BootServices()->LocateHandle(AllHandles, nullptr, nullptr, &Size, nullptr);
  std::vector<EFI_HANDLE> Handles(Size / sizeof(EFI_HANDLE));
  if (!EFI_ERROR(Fw.BootServices()->LocateHandle(AllHandles, nullptr, nullptr, &Size, Handles.data()))) {
    for (EFI_HANDLE Handle : Handles) {
      for (const EFI_GUID &Guid : Fw.ProtocolsOn(Handle)) {
        if (auto Interface = Fw.FindProtocol(Guid, Handle)) {
          Mark((uintptr_t)*Interface);
        }
      }
    }
  }
  for (const sim::EventInfo &Event : Fw.Events()) {
    Mark((uintptr_t)Event.NotifyContext);
  }
  while (!Pending.empty()) {
    const sim::PoolBlock &Block = Blocks[Pending.back()];
    Pending.pop_back();
    Scan((const char *)Block.Address, (const char *)Block.Address + Block.Size);
  }
  std::vector<sim::PoolBlock> Lost;
  for (size_t I = 0; I < Blocks.size(); ++I) {
    if (!Reached[I]) {
      Lost.push_back(Blocks[I]);
    }
  }
  return Lost;
}

void CheckNothingLeaked(sim::Firmware &Fw, const std::string &What) {
  const std::vector<sim::PoolBlock> Lost = UnreachableBlocks(Fw);
  if (!Lost.empty()) {
    std::string Report = What + " left " + std::to_string(Lost.size()) + " pool block(s) that nothing holds:";
    for (const sim::PoolBlock &B : Lost) {
      Report += " #" + std::to_string(B.Number) + " (" + std::to_string(B.Size) + " bytes)";
    }
    Fail(Report);
  }
}

}  // namespace fuzz
