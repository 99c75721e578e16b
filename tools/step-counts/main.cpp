// step-counts: the driver's steps on a platform of N boot options in the simulated firmware, each
// step ended by a callgrind dump named after it, for scripts/step-counts.py to split into the
// driver's own instructions and those of the firmware services it calls. Run it under
// `valgrind --tool=callgrind --toggle-collect=...` on the driver's entry points; outside
// valgrind it runs the same steps and says whether each went as it should.
//
//   step-counts --options N
// The platform: option numbers 1 to N in blocks of ten, each six devices followed by a group of
// three devices; BootOrder the top level in that order, BootOrderDefault the same with its first
// and last option exchanged (so that a restore moves two blocks and rewrites few rows, while its
// sort still takes every block), ProtectedBootOptions the first option, two applications.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_DUMP_STATS_AT(Name) ((void)(Name))  // without valgrind's headers: the steps only
#endif

#include "sim/BootManager.h"
#include "sim/Firmware.h"
#include "sim/PlatformDescription.h"
#include "sim/SetupBrowser.h"

namespace {

std::vector<uint8_t> Uint16List(const std::vector<uint16_t> &Values) {
  std::vector<uint8_t> Bytes;
  for (uint16_t Value : Values) {
    Bytes.push_back((uint8_t)Value);
    Bytes.push_back((uint8_t)(Value >> 8));
  }
  return Bytes;
}

std::u16string Name(const char *Kind, unsigned Number) {
  std::string Text = std::string(Kind) + " " + std::to_string(Number);
  return std::u16string(Text.begin(), Text.end());
}

sim::PlatformDescription MakePlatform(unsigned Options) {
  sim::PlatformDescription P;
  std::vector<uint16_t> Order;
  for (unsigned Number = 1; Number <= Options;) {
    if ((Number - 1) % 10 == 6 && Number + 3 <= Options) {
      std::vector<sim::LoadOption> Devices;
      for (unsigned D = 1; D <= 3; ++D) {
        Devices.push_back(sim::BootDevice((uint16_t)(Number + D), Name("Disk", Number + D)));
      }
      P.BootOptions.push_back(sim::BootGroup((uint16_t)Number, Name("Group", Number), Devices));
      Order.push_back((uint16_t)Number);
      Number += 4;
    } else {
      P.BootOptions.push_back(sim::BootDevice((uint16_t)Number, Name("Device", Number)));
      Order.push_back((uint16_t)Number);
      Number += 1;
    }
  }
  std::vector<uint16_t> Default = Order;
  std::swap(Default.front(), Default.back());
  P.Variables.push_back({u"PlatformLang", {'e', 'n', '-', 'U', 'S', 0}});
  P.Variables.push_back({u"BootOrder", Uint16List(Order)});
  P.Variables.push_back({u"BootOrderDefault", Uint16List(Default)});
  P.Variables.push_back({u"ProtectedBootOptions", Uint16List({1})});
  P.Applications.push_back(sim::Application(0x2000, u"Shell"));
  P.Applications.push_back(sim::Application(0x2001, u"Tool"));
  return P;
}

bool gFailed = false;

void Step(const char *Name, bool Ok) {
  CALLGRIND_DUMP_STATS_AT(Name);
  if (!Ok) {
    std::fprintf(stderr, "step-counts: step \"%s\" did not go as it should\n", Name);
    gFailed = true;
  }
}

// Resident start, page build, the page's keys on the middle row (a group), the two restores and
// the save.
void RunPage(const sim::PlatformDescription &Platform) {
  sim::Firmware Fw(sim::OptionsFor(Platform));
  Fw.SetFailureHandler([](const std::string &Message) {
    std::fprintf(stderr, "step-counts: the driver misused the firmware: %s\n", Message.c_str());
    gFailed = true;
  });
  sim::SimBootManager Manager(Fw);
  sim::ApplyPlatform(Platform, Fw, Manager);
  Step("resident start", Fw.StartImage().Returned());
  Step("page build", !EFI_ERROR(sim::InstallSetupTriggerProtocol(Fw.BootServices())));
  sim::SetupBrowser Browser(Fw.SystemTable());
  Step("page open", !EFI_ERROR(Browser.Open()));
  // The group row of the block of seven rows that holds the middle row (rows 6, 13, 20, ...).
  size_t Rows = 0;
  for (const sim::SetupBrowser::Row &R : Browser.Rows()) {
    Rows += R.Selectable ? 1 : 0;
  }
  size_t Target = Rows / 2 / 7 * 7 + 6;
  bool Placed = Browser.MoveTo((EFI_QUESTION_ID)(0x1000 + 9 * Target));
  // "default" and "restore": the browser's requests for the default and the loaded order.
  for (const char *Key : {"+", "-", "enter", "!", "del", "default", "restore"}) {
    bool Ok = Placed && !EFI_ERROR(Browser.Press(Key)) && Browser.LastCallbackStatus == EFI_SUCCESS;
    Step((std::string("page ") + Key).c_str(), Ok);
  }
  Step("page save", !EFI_ERROR(Browser.Press("f10")) && Browser.RouteConfigCalls == 1);
}

// Resident start, then the menu run up to its first key wait (its first draw).
void RunMenu(const sim::PlatformDescription &Platform) {
  sim::Firmware Fw(sim::OptionsFor(Platform));
  sim::SimBootManager Manager(Fw);
  sim::ApplyPlatform(Platform, Fw, Manager);
  Step("resident start", Fw.StartImage().Returned());
  Step("menu start", Fw.StartImage().StoppedWaitingForKey);
  Fw.DiscardLiveBlocks();  // the menu stopped in its key wait, holding its buffers
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 || std::string(argv[1]) != "--options" || std::atoi(argv[2]) < 10) {
    std::fprintf(stderr, "usage: step-counts --options N (N at least 10)\n");
    return 2;
  }
  sim::PlatformDescription Platform = MakePlatform((unsigned)std::atoi(argv[2]));
  RunPage(Platform);
  RunMenu(Platform);
  return gFailed ? 1 : 0;
}
