// Fuzz target: the pop-up menu over a hostile platform. The image starts resident, then again
// for the menu run, which gets the keys of the input and a final Esc.
//
// Input: the platform (fuzz/support/Platform.h: up to 400 options, 200 at the top, 48 levels
// deep, or up to 2,100 alike on the cheap path, and a few counts up to 6,828; the order
// variables, PlatformLang, the console's modes; variables that change between reads, NULL
// interfaces), a byte for the status the boot manager's boots return, then up to 64 keys, one
// byte each (moves, Tab, Enter, Esc, letters, wide and odd characters).
//
// Oracle, beyond the sanitizers: both starts end as the platform lets them (the resident start
// exits with EFI_NOT_FOUND when an HII protocol it needs has a NULL interface; the menu returns
// EFI_SUCCESS after Esc, or exits with EFI_NOT_FOUND when there is no boot option, no
// application or a NULL boot manager), every boot names an option the platform handed out, the
// menu run leaves nothing in the pool, and the firmware sees no misuse.
#include <string>
#include <vector>

#include "core/Entry.h"
#include "fuzz/support/Harness.h"
#include "fuzz/support/Platform.h"

namespace {

constexpr fuzz::PLATFORM_LIMITS Limits = {400, 200, 48, 2100};
constexpr size_t MaxKeys = 64;

EFI_INPUT_KEY DecodeKey(fuzz::Input &In) {
  static const EFI_INPUT_KEY Keys[] = {
      sim::Key::Up,     sim::Key::Down,     sim::Key::Left,   sim::Key::Right,     sim::Key::Home,
      sim::Key::End,    sim::Key::PageUp,   sim::Key::PageDown, sim::Key::Tab,     sim::Key::Enter,
      sim::Key::Delete, sim::Key::Backspace, sim::Key::F10,   sim::Key::Char(u' '), sim::Key::Char(0x4E00),
      sim::Key::Char(0xFF61), sim::Key::Char(0x00E9), sim::Key::Char(0x001B)};
  const uint8_t Kind = In.Byte();
  if (Kind < 128) {
    return Keys[Kind % (sizeof Keys / sizeof Keys[0])];
  }
  if (Kind < 240) {
    return sim::Key::Char((CHAR16)(u'0' + Kind % 75));  // digits, letters and signs
  }
  if (Kind < 252) {
    return EFI_INPUT_KEY{In.U16(), In.Byte()};
  }
  return sim::Key::Esc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  const fuzz::Platform P = fuzz::DecodePlatform(In, Limits, sim::PlatformOptions{}.ImageFilePath);
  const uint8_t BootResult = In.Byte();
  std::vector<EFI_INPUT_KEY> Keys;
  while (!In.Empty() && Keys.size() < MaxKeys) {
    Keys.push_back(DecodeKey(In));
  }

  if (fuzz::Showing()) {
    fuzz::Show(fuzz::DescribePlatform(P));
  }
  fuzz::LoadedPlatform L = fuzz::LoadPlatform(P);
  sim::Firmware &Fw = *L.Fw;
  if (fuzz::Showing()) {
    L.Manager->OnBoot = [&Fw](uint16_t Number) { fuzz::Show("booting " + std::to_string(Number) + " from:\n" + Fw.Console().Dump()); };
  }
  L.Manager->BootStatus = (BootResult & 1) != 0 ? EFI_SUCCESS : (BootResult & 2) != 0 ? EFI_NOT_FOUND : EFI_LOAD_ERROR;

  fuzz::ResetDriverState();
  const sim::StartResult Resident = Fw.StartEntry(_ModuleEntryPoint);
  if (!fuzz::HasStartProtocols(P)) {
    // A NULL interface counts as a missing protocol.
    fuzz::Check(Resident.Exited && Resident.Status == EFI_NOT_FOUND, "a start without its HII protocols did not exit with EFI_NOT_FOUND");
    return 0;
  }
  fuzz::Check(Resident.Returned() && Resident.Status == EFI_SUCCESS, "the resident start failed");

  for (const EFI_INPUT_KEY &Key : Keys) {
    Fw.PushKey(Key);
  }
  Fw.PushKey(sim::Key::Esc);
  const uint64_t Before = Fw.AllocationCount();
  const size_t LogBefore = Fw.CallLog().size();
  fuzz::ResetDriverState();  // a fresh copy of the image for the second start
  const sim::StartResult Menu = Fw.StartEntry(_ModuleEntryPoint);
  fuzz::ShowCallLog(Fw);
  fuzz::Check(!Menu.StoppedWaitingForKey, "the menu waited for a key after Esc:\n" + Fw.Console().Dump());
  if (P.BootOptions.empty() || P.Applications.empty() || (P.NullInterfaces & fuzz::NULL_BOOT_MANAGER) != 0) {
    fuzz::Check(Menu.Exited && Menu.Status == EFI_NOT_FOUND, "a menu without options or applications did not exit");
  } else {
    fuzz::Check(Menu.Returned() && Menu.Status == EFI_SUCCESS, "the menu did not return EFI_SUCCESS after Esc");
  }
  const std::string Leaks = Fw.LeakReport(Before);
  fuzz::Check(Leaks.empty(), "the menu run left pool blocks:\n" + Leaks);
  for (const char *Boot : {"BootOption", "BootDevicePath"}) {
    for (const std::vector<uint16_t> &Numbers : fuzz::LoggedNumbers(Fw, LogBefore, Boot)) {
      fuzz::Check(Numbers.size() == 1 && P.Numbers.count(Numbers[0]) != 0,
                  std::string(Boot) + " of an option the platform never handed out");
    }
  }
  return 0;
}
