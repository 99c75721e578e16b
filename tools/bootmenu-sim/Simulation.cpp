// Runs the driver image twice in a fresh simulated firmware and captures what a person would
// see and what the platform was asked to do.
#include "Simulation.h"

#include "sim/BootManager.h"

namespace bootmenu_sim {

// Turns a platform, a language and a key list into an Outcome that no longer depends on the
// firmware it came from. Simulate sets up the platform and PlatformLang before the first start,
// queues the keys only once the image is resident, then starts it again as the menu and copies out
// cells, row text and calls. If the first start fails, the second is skipped and Menu keeps its
// initial value, so callers check Resident before they use Menu or MenuNotStarted. KeyFromName
// supplies the keys from their written names.
Outcome Simulate(const sim::PlatformDescription &Platform, const std::optional<std::string> &Language,
                 const std::vector<EFI_INPUT_KEY> &Keys) {
  Outcome Result;
  sim::Firmware Fw(sim::OptionsFor(Platform));
  Fw.SetFailureHandler([&Result](const std::string &Message) { Result.Failures.push_back(Message); });
  sim::SimBootManager Manager(Fw);
  sim::ApplyPlatform(Platform, Fw, Manager);
  if (Language) {
    Fw.SetAsciiVariable(u"PlatformLang", *Language);
  }
  Result.Resident = Fw.StartImage();
  if (Result.Resident.Returned() && Result.Resident.Status == EFI_SUCCESS) {
    // Queued after the resident start, so that these keys are there for the menu run alone.
    for (const EFI_INPUT_KEY &Key : Keys) {
      Fw.PushKey(Key);
    }
    Result.Menu = Fw.StartImage();
  }
  const sim::Screen &Screen = Fw.Console();
  for (UINTN Row = 0; Row < Screen.Rows(); ++Row) {
    std::vector<ScreenCell> Cells;
    for (UINTN Column = 0; Column < Screen.Columns(); ++Column) {
      const sim::Cell &Cell = Screen.At(Column, Row);
      Cells.push_back({Cell.Ch, Cell.Attr, Cell.Continuation});
    }
    Result.Screen.push_back(std::move(Cells));
    Result.ScreenText.push_back(Screen.RowText(Row));
  }
  Result.Calls = Fw.CallLog();
  // The run may have stopped in a key wait with the menu's buffers still held: not a leak of
  // the driver's, so they go without a report.
  Fw.DiscardLiveBlocks();
  return Result;
}

std::string MenuNotStarted(const sim::PlatformDescription &Platform, const Outcome &Result) {
  // A menu that stopped for a key was up, and one that ended without an error needs no
  // explanation.
  if (Result.Menu.StoppedWaitingForKey || !EFI_ERROR(Result.Menu.Status)) {
    return "";
  }
  std::string Why = "the image ended with " + sim::StatusName(Result.Menu.Status);
  // The missing boot options are named first, so a platform that lacks both lists gets that
  // reason. The image's status stays in brackets behind it.
  if (Platform.BootOptions.empty()) {
    Why = "the platform has no boot option (" + Why + ")";
  } else if (Platform.Applications.empty()) {
    Why = "the platform's application list holds no load option (" + Why + ")";
  }
  return "the menu did not start: " + Why;
}

std::optional<EFI_INPUT_KEY> KeyFromName(std::string_view Name) {
  struct Named {
    const char *Name;
    EFI_INPUT_KEY Key;
  };
  static const Named Keys[] = {
      {"up", {SCAN_UP, 0}},       {"down", {SCAN_DOWN, 0}},   {"left", {SCAN_LEFT, 0}},
      {"right", {SCAN_RIGHT, 0}}, {"home", {SCAN_HOME, 0}},   {"end", {SCAN_END, 0}},
      {"pgup", {SCAN_PAGE_UP, 0}}, {"pgdn", {SCAN_PAGE_DOWN, 0}}, {"insert", {SCAN_INSERT, 0}},
      {"esc", {SCAN_ESC, 0}},     {"tab", {0, CHAR_TAB}},     {"enter", {0, CHAR_CARRIAGE_RETURN}},
      {"del", {SCAN_DELETE, 0}},  {"bs", {0, CHAR_BACKSPACE}}, {"space", {0, u' '}},
  };
  for (const Named &Entry : Keys) {
    if (Name == Entry.Name) {
      return Entry.Key;
    }
  }
  // A lone "f" is too short for this branch and is taken as a character below. For "f12" the
  // digits give 1, then 1 * 10 + 2 = 12.
  if (Name.size() >= 2 && Name.size() <= 3 && Name[0] == 'f') {
    int Number = 0;
    for (char C : Name.substr(1)) {
      if (C < '0' || C > '9') {
        // -1 fails the range check, so a name like "fx" drops through and ends as unknown.
        Number = -1;
        break;
      }
      Number = Number * 10 + (C - '0');
    }
    if (Number >= 1 && Number <= 12) {
      // The scan codes of F1 to F12 are consecutive, so F5 is SCAN_F1 + 4.
      return EFI_INPUT_KEY{(UINT16)(SCAN_F1 + Number - 1), 0};
    }
  }
  std::u16string Text = sim::FromUtf8(Name);
  // Accepts one UTF-16 unit that is not a control character; an empty name or a character outside
  // the basic plane yields nullopt.
  if (Text.size() == 1 && Text[0] >= 0x20 && Text[0] != 0x7F) {
    return EFI_INPUT_KEY{0, Text[0]};
  }
  return std::nullopt;
}

}  // namespace bootmenu_sim
