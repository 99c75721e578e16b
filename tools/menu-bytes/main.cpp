// menu-bytes: what the pop-up menu sends to a serial terminal, key by key, in the simulated
// firmware. For the first draw and after each key it prints the bytes the console's terminal
// would have sent (the console's byte count) and the screens before and after, as JSON, for
// scripts/menu-bytes.py to set against the fewest bytes its changes need.
//
//   menu-bytes [--platform FILE] [--keys LIST]
//   [{"key": "first draw", "bytes": 2216, "attribute": 7, "before": [[[32, 7], ...], ...],
//     "after": ...}, {"key": "down", ...}]
// A screen is a list of rows, a row a list of [character, attribute] cells; the second cell of
// a wide character has the character 0.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/BootManager.h"
#include "sim/Firmware.h"
#include "sim/PlatformDescription.h"

namespace {

struct Snapshot {
  uint64_t Bytes = 0;
  INT32 Attribute = 0;
  nlohmann::json Screen;
};

Snapshot Take(const sim::Screen &S) {
  Snapshot Shot{S.Calls.Bytes, S.Attribute(), nlohmann::json::array()};
  for (UINTN Row = 0; Row < S.Rows(); ++Row) {
    nlohmann::json Cells = nlohmann::json::array();
    for (UINTN Column = 0; Column < S.Columns(); ++Column) {
      const sim::Cell &C = S.At(Column, Row);
      Cells.push_back({C.Continuation ? 0 : (int)C.Ch, (int)C.Attr});
    }
    Shot.Screen.push_back(std::move(Cells));
  }
  return Shot;
}

// The console right after the menu run's reset: where the first draw starts.
sim::Screen *gScreen = nullptr;
EFI_TEXT_RESET gRealReset = nullptr;
Snapshot gAfterReset;

EFI_STATUS EFIAPI SnapshotReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended) {
  EFI_STATUS Status = gRealReset(This, Extended);
  gAfterReset = Take(*gScreen);
  return Status;
}

// Starts the image resident, then as the menu with Keys; the menu stops in the key wait after
// the last key. Returns the console then (and, through gAfterReset, after the menu's reset).
bool RunMenu(const sim::PlatformDescription &Platform, const std::vector<EFI_INPUT_KEY> &Keys, Snapshot &End) {
  sim::Firmware Fw(sim::OptionsFor(Platform));
  bool Misused = false;
  Fw.SetFailureHandler([&Misused](const std::string &Message) {
    std::fprintf(stderr, "menu-bytes: the driver misused the firmware: %s\n", Message.c_str());
    Misused = true;
  });
  sim::SimBootManager Manager(Fw);
  sim::ApplyPlatform(Platform, Fw, Manager);
  if (!Fw.StartImage().Returned()) {
    return false;
  }
  gScreen = &Fw.Console();
  gRealReset = Fw.Console().Protocol()->Reset;
  Fw.Console().Protocol()->Reset = SnapshotReset;
  for (const EFI_INPUT_KEY &Key : Keys) {
    Fw.PushKey(Key);
  }
  sim::StartResult Menu = Fw.StartImage();
  End = Take(Fw.Console());
  Fw.DiscardLiveBlocks();  // the menu stopped in its key wait, holding its buffers
  return Menu.StoppedWaitingForKey && !Misused;
}

nlohmann::json Step(const std::string &Key, const Snapshot &Before, const Snapshot &After) {
  return {{"key", Key}, {"bytes", After.Bytes - Before.Bytes}, {"attribute", Before.Attribute},
          {"before", Before.Screen}, {"after", After.Screen}};
}

int Fail(const std::string &Message) {
  std::fprintf(stderr, "menu-bytes: %s\n", Message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  sim::PlatformDescription Platform = sim::SamplePlatform();
  std::vector<std::string> Names;
  for (int I = 1; I < argc; ++I) {
    std::string Arg = argv[I];
    if (Arg == "--platform" && I + 1 < argc) {
      std::string Error;
      if (!sim::LoadPlatformDescription(argv[++I], Platform, Error)) {
        return Fail(Error);
      }
    } else if (Arg == "--keys" && I + 1 < argc) {
      std::string List = argv[++I];
      for (size_t Start = 0; Start <= List.size();) {
        size_t Comma = List.find(',', Start);
        Names.push_back(List.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start));
        Start = Comma == std::string::npos ? List.size() + 1 : Comma + 1;
      }
    } else {
      return Fail("usage: menu-bytes [--platform FILE] [--keys LIST]");
    }
  }
  std::vector<EFI_INPUT_KEY> Keys;
  for (const std::string &Name : Names) {
    auto Key = sim::ParseKey(Name);
    if (!Key) {
      return Fail("unknown key \"" + Name + "\"");
    }
    Keys.push_back(*Key);
  }

  // Each step replays the keys before it in a fresh firmware: a run of the menu is the same
  // every time, and the simulated firmware cannot stop the image between two keys.
  nlohmann::json Steps = nlohmann::json::array();
  Snapshot Before;
  if (!RunMenu(Platform, {}, Before)) {
    return Fail("the menu did not come up and wait for a key");
  }
  Steps.push_back(Step("first draw", gAfterReset, Before));
  for (size_t N = 1; N <= Keys.size(); ++N) {
    Snapshot After;
    if (!RunMenu(Platform, std::vector<EFI_INPUT_KEY>(Keys.begin(), Keys.begin() + (long)N), After)) {
      return Fail("the menu did not wait for a key after \"" + Names[N - 1] + "\"");
    }
    Steps.push_back(Step(Names[N - 1], Before, After));
    Before = std::move(After);
  }
  std::cout << Steps.dump() << '\n';
  return 0;
}
