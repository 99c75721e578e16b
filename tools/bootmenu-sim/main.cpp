// bootmenu-sim: runs the boot menu driver in the simulated firmware as a platform would (first
// start resident, second start the pop-up menu), feeds it keys and prints what a person would
// see and what the platform was asked to do; or lets a person use the menu in this terminal.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Interactive.h"
#include "SetupMode.h"
#include "Simulation.h"

namespace {

const char Usage[] =
    "usage: bootmenu-sim [--platform FILE] [--lang TAG] [--keys LIST] [--screen] [--attributes]\n"
    "                    [--calls] [--interactive] [--setup [--page] [--variables]]\n"
    "  --platform FILE  JSON platform description (default: the built-in sample platform)\n"
    "  --lang TAG       sets PlatformLang (en-US, fr-FR, ja-JP, ko-KR, ...)\n"
    "  --keys LIST      comma-separated keys: up, down, left, right, home, end, esc, tab, enter,\n"
    "                   del, f1..f12, or one printable character\n"
    "  --screen         print the final screen, one line per row\n"
    "  --attributes     print the final screen's attributes, two hex digits per cell\n"
    "  --calls          print the platform calls, then how the image's start ended\n"
    "  --interactive    show the menu in this terminal and read keys from it; Esc leaves\n"
    "  --setup          open the boot priority setup page in the simulated setup browser instead;\n"
    "                   --keys then names up, down, +, -, !, del, enter, f10 (save), restore,\n"
    "                   default, refresh (installs the refresh trigger once more)\n"
    "  --page           with --setup: print the page's rows\n"
    "  --variables      with --setup: print every variable after the run\n";

int UsageError(const std::string &Message) {
  std::fprintf(stderr, "bootmenu-sim: %s\n%s", Message.c_str(), Usage);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::optional<std::string> PlatformFile;
  std::optional<std::string> Language;
  std::vector<EFI_INPUT_KEY> Keys;
  bool Screen = false, Attributes = false, Calls = false, Interactive = false;
  bool Setup = false;
  bootmenu_sim::SetupRequest SetupRun;
  std::vector<std::string> UnknownKeys;

  for (int I = 1; I < argc; ++I) {
    std::string Arg = argv[I];
    auto Value = [&]() -> std::optional<std::string> {
      if (I + 1 >= argc) {
        return std::nullopt;
      }
      return std::string(argv[++I]);
    };
    if (Arg == "--platform") {
      PlatformFile = Value();
      if (!PlatformFile) return UsageError("--platform needs a file name");
    } else if (Arg == "--lang") {
      Language = Value();
      if (!Language) return UsageError("--lang needs a language tag");
    } else if (Arg == "--keys") {
      auto List = Value();
      if (!List) return UsageError("--keys needs a list of keys");
      for (size_t Start = 0; !List->empty();) {
        size_t Comma = List->find(',', Start);
        std::string Name = List->substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
        auto Key = bootmenu_sim::KeyFromName(Name);
        SetupRun.Keys.push_back(Name);
        if (Key) {
          Keys.push_back(*Key);
        } else {
          UnknownKeys.push_back(Name);
        }
        if (Comma == std::string::npos) break;
        Start = Comma + 1;
      }
    } else if (Arg == "--screen") {
      Screen = true;
    } else if (Arg == "--attributes") {
      Attributes = true;
    } else if (Arg == "--calls") {
      Calls = true;
    } else if (Arg == "--interactive") {
      Interactive = true;
    } else if (Arg == "--setup") {
      Setup = true;
    } else if (Arg == "--page") {
      SetupRun.Page = true;
    } else if (Arg == "--variables") {
      SetupRun.Variables = true;
    } else if (Arg == "--help" || Arg == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    } else {
      return UsageError("unknown argument \"" + Arg + "\"");
    }
  }

  if (Setup) {
    for (const std::string &Name : SetupRun.Keys) {
      if (!bootmenu_sim::IsSetupKeyName(Name)) return UsageError("unknown setup page key \"" + Name + "\" in --keys");
    }
  } else if (!UnknownKeys.empty()) {
    return UsageError("unknown key \"" + UnknownKeys.front() + "\" in --keys");
  }

  sim::PlatformDescription Platform;
  if (PlatformFile) {
    std::string Error;
    if (!sim::LoadPlatformDescription(*PlatformFile, Platform, Error)) {
      std::fprintf(stderr, "bootmenu-sim: %s\n", Error.c_str());
      return 2;
    }
  } else {
    Platform = sim::SamplePlatform();
  }

  if (Setup) {
    SetupRun.Calls = Calls;
    return bootmenu_sim::RunSetup(Platform, Language, SetupRun);
  }
  if (Interactive) {
    return bootmenu_sim::RunInteractive(Platform, Language, Keys);
  }

  bootmenu_sim::Outcome Result = bootmenu_sim::Simulate(Platform, Language, Keys);
  if (Screen) {
    for (const std::string &Line : Result.ScreenText) {
      std::cout << Line << '\n';
    }
  }
  if (Attributes) {
    static const char Digits[] = "0123456789abcdef";
    for (const auto &Row : Result.Screen) {
      std::string Line;
      for (const auto &Cell : Row) {
        Line += Digits[(Cell.Attr >> 4) & 15];
        Line += Digits[Cell.Attr & 15];
      }
      std::cout << Line << '\n';
    }
  }
  bool ResidentOk = Result.Resident.Returned() && Result.Resident.Status == EFI_SUCCESS;
  if (Calls) {
    for (const std::string &Line : Result.Calls) {
      std::cout << Line << '\n';
    }
    if (!ResidentOk) {
      std::cout << "resident start: " << (Result.Resident.StoppedWaitingForKey ? "stopped: waiting for a key" : "exit " + sim::StatusName(Result.Resident.Status)) << '\n';
    } else if (Result.Menu.StoppedWaitingForKey) {
      std::cout << "stopped: waiting for a key\n";
    } else {
      std::cout << "exit " << sim::StatusName(Result.Menu.Status) << '\n';
    }
  }
  std::cout.flush();
  if (!ResidentOk) {
    std::fprintf(stderr, "bootmenu-sim: the first start of the image did not stay resident (%s)\n",
                 sim::StatusName(Result.Resident.Status).c_str());
    return 1;
  }
  if (!Result.Failures.empty()) {
    for (const std::string &Failure : Result.Failures) {
      std::fprintf(stderr, "bootmenu-sim: firmware misuse: %s\n", Failure.c_str());
    }
    return 1;
  }
  return 0;
}
