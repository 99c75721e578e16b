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

// Reads the command line, checks it as a whole, and then hands over to one of three runs. Flags
// are collected in Arguments, MisplacedFlag rejects combinations that do not fit the mode, and the
// key names are checked before the platform is loaded, so a wrong call ends before any simulation
// starts. RunSetup and RunInteractive then do their own output, while the default path calls
// Simulate and prints from the Outcome here. Exit status 2 stands for a bad call or description, 1
// for a failed run.
const char Usage[] =
    "usage: bootmenu-sim [--platform FILE] [--lang TAG] [--keys LIST] [--screen [--mark]] [--attributes]\n"
    "                    [--calls] [--interactive] [--setup [--page] [--variables]]\n"
    "  --platform FILE  JSON platform description (tools/bootmenu-sim/README.md), or a rig\n"
    "                   scenario (rig/scenarios/*.json); default: the rig's sample platform\n"
    "  --lang TAG       sets PlatformLang (en-US, fr-FR, ja-JP, ko-KR, ...)\n"
    "  --keys LIST      comma-separated keys: up, down, left, right, home, end, pgup, pgdn,\n"
    "                   insert, del, esc, tab, enter, bs (Backspace), space, f1..f12, or one\n"
    "                   printable character; keys the menu has no use for are read and ignored\n"
    "  --screen         print the final screen, one line per row\n"
    "  --mark           with --screen: start each line with \"> \" on the highlighted row, \"  \"\n"
    "                   on every other\n"
    "  --attributes     print the final screen's attributes, two hex digits per cell\n"
    "  --calls          print the platform calls, then how the image's start ended\n"
    "  --interactive    show the menu in this terminal and read keys from it; Esc leaves\n"
    "  --setup          open the boot priority setup page in the simulated setup browser instead;\n"
    "                   --keys then names up, down, +, -, !, del, enter, f10 (save), restore,\n"
    "                   default, refresh (installs the refresh trigger once more)\n"
    "  --page           with --setup: print the page's rows\n"
    "  --variables      with --setup: print every variable after the run\n";

const char UsageHint[] = "usage: bootmenu-sim [--platform FILE] [--lang TAG] [--keys LIST] [OUTPUT...]; --help lists every option\n";

// Returns the status so that a caller can print the reason and leave main in one statement.
int Refuse(const std::string &Message) {
  std::fprintf(stderr, "bootmenu-sim: %s\n%s", Message.c_str(), UsageHint);
  return 2;
}

// KeyNames keeps the raw names because their meaning depends on --setup, which may come later on
// the command line than --keys.
struct Arguments {
  std::optional<std::string> PlatformFile;
  std::optional<std::string> Language;
  std::vector<std::string> KeyNames;
  bool Screen = false, Mark = false, Attributes = false, Calls = false, Interactive = false;
  bool Setup = false, Page = false, Variables = false;
};

// The first flag given that does not apply to the chosen mode, with the reason; empty when all
// of them apply.
std::string MisplacedFlag(const Arguments &A) {
  // The clash of the two modes is tested first, so the checks below can assume that at most one of
  // them is set.
  if (A.Setup && A.Interactive) return "--interactive shows the menu, not the setup page: leave out --setup or --interactive";
  if (A.Setup && (A.Screen || A.Attributes)) return std::string(A.Screen ? "--screen" : "--attributes") + " prints the menu's screen; with --setup use --page";
  if (A.Interactive && (A.Screen || A.Attributes || A.Calls)) {
    return std::string(A.Screen ? "--screen" : A.Attributes ? "--attributes" : "--calls") + " does not apply to --interactive";
  }
  if (!A.Setup && (A.Page || A.Variables)) return std::string(A.Page ? "--page" : "--variables") + " applies only with --setup";
  // With --setup or --interactive, --screen has already been refused above, so --mark in those
  // modes always ends here.
  if (A.Mark && !A.Screen) return "--mark applies only with --screen";
  return "";
}

// The rows that hold the highlight: white on black strictly inside the menu's frame (between
// the rows of its corners ╔ and ╚, and the columns of ║).
std::vector<bool> HighlightedRows(const bootmenu_sim::Outcome &Result) {
  std::vector<bool> Marked(Result.Screen.size(), false);
  // The row count serves as "no frame found yet". While Top has that value, Row > Top is false and
  // no row can be marked.
  size_t Top = Result.Screen.size(), Left = 0, Right = 0;
  for (size_t Row = 0; Row < Result.Screen.size(); ++Row) {
    const auto &Cells = Result.Screen[Row];
    for (size_t Column = 0; Column < Cells.size(); ++Column) {
      // Only the first such corner counts, so a second one further down does not move the frame.
      if (Cells[Column].Ch == u'╔' && Top == Result.Screen.size()) {
        Top = Row;
        Left = Column;
      } else if (Cells[Column].Ch == u'╗' && Row == Top) {
        Right = Column;
      } else if (Cells[Column].Ch == u'╚' && Top < Row) {
        // The bottom corner ends the search before its own row is examined, so the frame's last
        // line is never marked.
        return Marked;
      }
    }
    // With corners in columns 20 and 59, columns 21 to 58 are examined. One cell with attribute
    // 0x0F is enough to mark the row. If the right corner was not found, Right is 0 and nothing is
    // examined.
    for (size_t Column = Left + 1; Row > Top && Column < Right && Column < Cells.size(); ++Column) {
      Marked[Row] = Marked[Row] || Cells[Column].Attr == 0x0F;
    }
  }
  return Marked;
}

}  // namespace

int main(int argc, char **argv) {
  Arguments A;
  for (int I = 1; I < argc; ++I) {
    std::string Arg = argv[I];
    auto Value = [&]() -> std::optional<std::string> {
      if (I + 1 >= argc) {
        return std::nullopt;
      }
      return std::string(argv[++I]);
    };
    if (Arg == "--platform") {
      A.PlatformFile = Value();
      if (!A.PlatformFile) return Refuse("--platform needs a file name");
    } else if (Arg == "--lang") {
      A.Language = Value();
      if (!A.Language) return Refuse("--lang needs a language tag");
    } else if (Arg == "--keys") {
      auto List = Value();
      if (!List) return Refuse("--keys needs a list of keys");
      // "up,,down" yields "up", an empty name and "down", and a trailing comma also yields an
      // empty name; both are refused later as unknown keys. An empty list yields no names at all.
      for (size_t Start = 0; !List->empty();) {
        size_t Comma = List->find(',', Start);
        A.KeyNames.push_back(List->substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start));
        if (Comma == std::string::npos) break;
        Start = Comma + 1;
      }
    } else if (Arg == "--screen") {
      A.Screen = true;
    } else if (Arg == "--mark") {
      A.Mark = true;
    } else if (Arg == "--attributes") {
      A.Attributes = true;
    } else if (Arg == "--calls") {
      A.Calls = true;
    } else if (Arg == "--interactive") {
      A.Interactive = true;
    } else if (Arg == "--setup") {
      A.Setup = true;
    } else if (Arg == "--page") {
      A.Page = true;
    } else if (Arg == "--variables") {
      A.Variables = true;
    } else if (Arg == "--help" || Arg == "-h") {
      // Help ends the program as soon as it is reached, so the arguments behind it are not looked
      // at.
      std::fputs(Usage, stdout);
      return 0;
    } else {
      return Refuse("unknown argument \"" + Arg + "\"");
    }
  }
  // Checked after the loop, so the order of the flags does not matter.
  if (std::string Misplaced = MisplacedFlag(A); !Misplaced.empty()) {
    return Refuse(Misplaced);
  }
  std::vector<EFI_INPUT_KEY> Keys;
  for (const std::string &Name : A.KeyNames) {
    if (A.Setup) {
      // Setup keys are only checked here and travel on as names; Keys stays empty in this mode.
      if (!bootmenu_sim::IsSetupKeyName(Name)) return Refuse("unknown setup page key \"" + Name + "\" in --keys");
    } else if (auto Key = bootmenu_sim::KeyFromName(Name)) {
      Keys.push_back(*Key);
    } else {
      return Refuse("unknown key \"" + Name + "\" in --keys");
    }
  }

  sim::PlatformDescription Platform;
  if (A.PlatformFile) {
    std::string Error;
    // A description that cannot be loaded gives status 2, like a bad argument, but points to the
    // format instead of the usage line.
    if (!sim::LoadPlatformDescription(*A.PlatformFile, Platform, Error)) {
      std::fprintf(stderr, "bootmenu-sim: %s\n%s", Error.c_str(), "the description format: tools/bootmenu-sim/README.md\n");
      return 2;
    }
  } else {
    Platform = sim::SamplePlatform();
  }

  if (A.Setup) {
    // The values are matched by position, so their order must follow the members of SetupRequest.
    // Swapping two of the flags would still compile.
    bootmenu_sim::SetupRequest SetupRun{A.KeyNames, A.Page, A.Variables, A.Calls};
    return bootmenu_sim::RunSetup(Platform, A.Language, SetupRun);
  }
  if (A.Interactive) {
    return bootmenu_sim::RunInteractive(Platform, A.Language, Keys);
  }

  bootmenu_sim::Outcome Result = bootmenu_sim::Simulate(Platform, A.Language, Keys);
  if (A.Screen) {
    std::vector<bool> Highlighted = HighlightedRows(Result);
    for (size_t Row = 0; Row < Result.ScreenText.size(); ++Row) {
      // Highlighted has one entry per row of Screen, and Simulate adds to Screen and ScreenText
      // together, so Row is valid for both.
      std::cout << (A.Mark ? (Highlighted[Row] ? "> " : "  ") : "") << Result.ScreenText[Row] << '\n';
    }
  }
  if (A.Attributes) {
    static const char Digits[] = "0123456789abcdef";
    for (const auto &Row : Result.Screen) {
      std::string Line;
      for (const auto &Cell : Row) {
        // The background digit comes first: attribute 0x1F prints as "1f", and a row of 80 cells
        // gives 160 digits.
        Line += Digits[(Cell.Attr >> 4) & 15];
        Line += Digits[Cell.Attr & 15];
      }
      std::cout << Line << '\n';
    }
  }
  bool ResidentOk = Result.Resident.Returned() && Result.Resident.Status == EFI_SUCCESS;
  if (A.Calls) {
    for (const std::string &Line : Result.Calls) {
      std::cout << Line << '\n';
    }
    if (!ResidentOk) {
      // A first start that waits for a key never returned, so it has no exit status to show and is
      // worded differently.
      std::cout << "resident start: " << (Result.Resident.StoppedWaitingForKey ? "stopped: waiting for a key" : "exit " + sim::StatusName(Result.Resident.Status)) << '\n';
    } else if (Result.Menu.StoppedWaitingForKey) {
      std::cout << "stopped: waiting for a key\n";
    } else {
      std::cout << "exit " << sim::StatusName(Result.Menu.Status) << '\n';
    }
  }
  std::cout.flush();
  // Menu was filled in only if the resident start succeeded, so the reason is asked for only then.
  if (ResidentOk) {
    std::string Why = bootmenu_sim::MenuNotStarted(Platform, Result);
    if (!Why.empty()) {
      std::fprintf(stderr, "bootmenu-sim: %s\n", Why.c_str());
    }
  }
  if (!ResidentOk) {
    std::fprintf(stderr, "bootmenu-sim: the first start of the image did not stay resident (%s)\n",
                 sim::StatusName(Result.Resident.Status).c_str());
    return 1;
  }
  // Misuse reported by the firmware fails the run even if the menu itself worked. The requested
  // output has already been printed by now.
  if (!Result.Failures.empty()) {
    for (const std::string &Failure : Result.Failures) {
      std::fprintf(stderr, "bootmenu-sim: firmware misuse: %s\n", Failure.c_str());
    }
    return 1;
  }
  return 0;
}
