// The interactive preview. The simulated firmware stops a run when the driver waits for a key
// that is not queued; each key the person presses is appended to the keys so far and the whole
// run is replayed from a fresh firmware. Runs are deterministic, so the screen after the replay
// is the screen the person would see after that key.
#include "Interactive.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Simulation.h"

namespace bootmenu_sim {

namespace {

// Shows the menu live by running the whole simulation again for each key. RunInteractive holds the
// growing key list: it passes the list to Simulate, paints the returned screen with Draw, blocks
// in ReadKey and appends the key before the next round. RawTerminal has to live around that loop,
// since ReadKey relies on bytes arriving at once and without echo, and its destructor gives the
// terminal back before the closing message is printed.
struct RawTerminal {
  termios Saved{};
  bool Active = false;
  RawTerminal() {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &Saved) == 0) {
      termios Raw = Saved;
      // With ISIG off, Ctrl-C arrives as byte 0x03 instead of killing the process, so ReadKey can
      // report it as a quit and the destructor still restores the terminal.
      Raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
      Raw.c_iflag &= ~(IXON | ICRNL | INLCR);
      Raw.c_cc[VMIN] = 1;
      Raw.c_cc[VTIME] = 0;
      Active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &Raw) == 0;
    }
    std::fputs("\x1b[?1049h\x1b[?25l", stdout);  // alternate screen, hidden cursor
    std::fflush(stdout);
  }
  ~RawTerminal() {
    std::fputs("\x1b[0m\x1b[?25h\x1b[?1049l", stdout);
    std::fflush(stdout);
    // Saved is put back only if the raw mode was really set; with input from a pipe there are no
    // settings to restore.
    if (Active) {
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &Saved);
    }
  }
};

// UEFI colour numbers 0-7 (black, blue, green, cyan, red, magenta, brown, light grey) as ANSI
// colour numbers.
const int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Attribute 0x1F has foreground 15 and background 1, which gives 90 + 7 = 97 and 40 + 4 = 44, so
// the result is ESC[0;97;44m. The background uses three bits, so bit 7 is dropped.
std::string Sgr(uint8_t Attr) {
  int Foreground = Attr & 0x0F;
  int Background = (Attr >> 4) & 0x07;
  int Fg = Foreground < 8 ? 30 + AnsiColour[Foreground] : 90 + AnsiColour[Foreground - 8];
  int Bg = 40 + AnsiColour[Background];
  return "\x1b[0;" + std::to_string(Fg) + ";" + std::to_string(Bg) + "m";
}

void Draw(const Outcome &Result, const std::string &Status) {
  std::string Out = "\x1b[H";
  for (const auto &Row : Result.Screen) {
    // No attribute equals -1, so the first cell of a row always sends its colours; the row before
    // ended with a reset.
    int Last = -1;
    for (const ScreenCell &Cell : Row) {
      // The wide character before this cell already fills both columns, so output here would push
      // the rest of the row to the right.
      if (Cell.Continuation) {
        continue;
      }
      if (Cell.Attr != Last) {
        Out += Sgr(Cell.Attr);
        Last = Cell.Attr;
      }
      CHAR16 Ch = Cell.Ch;
      // A control character would act on the real terminal, for example by moving the cursor, so
      // it is drawn as a blank.
      if (Ch < 0x20 || Ch == 0x7F) {
        Ch = u' ';
      }
      Out += sim::ToUtf8(std::u16string(1, Ch));
    }
    Out += "\x1b[0m\x1b[K\r\n";
  }
  Out += "\x1b[0m\x1b[K" + Status + "\r\n\x1b[K";
  std::fputs(Out.c_str(), stdout);
  std::fflush(stdout);
}

// Returns 0 to 255, or -1 for a timeout, an error or end of input. A negative timeout waits
// without limit.
int ReadByte(int TimeoutMs) {
  pollfd Poll{STDIN_FILENO, POLLIN, 0};
  if (poll(&Poll, 1, TimeoutMs) <= 0) {
    return -1;
  }
  unsigned char Byte = 0;
  return read(STDIN_FILENO, &Byte, 1) == 1 ? Byte : -1;
}

// One key from the terminal; nullopt for Ctrl-C / Ctrl-D or end of input; {0, 0} for a
// sequence that is not a key of the menu's console.
std::optional<EFI_INPUT_KEY> ReadKey() {
  int Byte = ReadByte(-1);
  if (Byte < 0 || Byte == 0x03 || Byte == 0x04) {
    return std::nullopt;
  }
  if (Byte == 0x1B) {
    // The Esc key sends the same byte that begins an arrow or function key sequence. Only a
    // further byte within 60 ms tells them apart.
    int Next = ReadByte(60);
    if (Next < 0) {
      return EFI_INPUT_KEY{SCAN_ESC, 0};
    }
    std::string Sequence(1, (char)Next);
    if (Next == '[' || Next == 'O') {
      // Reads up to the closing letter or tilde even if the sequence turns out to be unknown.
      // "[1;5A" is consumed whole and ignored, where stopping early would leave its tail to be
      // read as typed characters.
      for (;;) {
        int More = ReadByte(60);
        if (More < 0) break;
        Sequence += (char)More;
        if ((More >= 'A' && More <= 'Z') || (More >= 'a' && More <= 'z') || More == '~') break;
      }
    }
    struct Mapping {
      const char *Sequence;
      EFI_INPUT_KEY Key;
    };
    static const Mapping Map[] = {
        {"[A", {SCAN_UP, 0}},      {"[B", {SCAN_DOWN, 0}},    {"[C", {SCAN_RIGHT, 0}},   {"[D", {SCAN_LEFT, 0}},
        {"OA", {SCAN_UP, 0}},      {"OB", {SCAN_DOWN, 0}},    {"OC", {SCAN_RIGHT, 0}},   {"OD", {SCAN_LEFT, 0}},
        {"[H", {SCAN_HOME, 0}},    {"OH", {SCAN_HOME, 0}},    {"[1~", {SCAN_HOME, 0}},   {"[7~", {SCAN_HOME, 0}},
        {"[F", {SCAN_END, 0}},     {"OF", {SCAN_END, 0}},     {"[4~", {SCAN_END, 0}},    {"[8~", {SCAN_END, 0}},
        {"[3~", {SCAN_DELETE, 0}}, {"[2~", {SCAN_INSERT, 0}}, {"[5~", {SCAN_PAGE_UP, 0}}, {"[6~", {SCAN_PAGE_DOWN, 0}},
        {"OP", {SCAN_F1, 0}},      {"OQ", {SCAN_F1 + 1, 0}},  {"OR", {SCAN_F1 + 2, 0}},  {"OS", {SCAN_F1 + 3, 0}},
        {"[15~", {SCAN_F1 + 4, 0}}, {"[17~", {SCAN_F1 + 5, 0}}, {"[18~", {SCAN_F1 + 6, 0}}, {"[19~", {SCAN_F1 + 7, 0}},
        {"[20~", {SCAN_F1 + 8, 0}}, {"[21~", {SCAN_F1 + 9, 0}}, {"[23~", {SCAN_F1 + 10, 0}}, {"[24~", {SCAN_F1 + 11, 0}},
    };
    for (const Mapping &Entry : Map) {
      if (Sequence == Entry.Sequence) {
        return Entry.Key;
      }
    }
    return EFI_INPUT_KEY{0, 0};
  }
  if (Byte == '\r' || Byte == '\n') {
    return EFI_INPUT_KEY{0, CHAR_CARRIAGE_RETURN};
  }
  if (Byte == 0x7F || Byte == 0x08) {
    return EFI_INPUT_KEY{0, CHAR_BACKSPACE};
  }
  if (Byte < 0x80) {
    return EFI_INPUT_KEY{0, (CHAR16)Byte};
  }
  // A UTF-8 sequence: collect its continuation bytes.
  std::string Utf8(1, (char)Byte);
  // The lead byte tells how many bytes follow: 0xC3 gives 1, 0xE6 gives 2, and a stray
  // continuation byte gives 0.
  int Extra = (Byte & 0xE0) == 0xC0 ? 1 : (Byte & 0xF0) == 0xE0 ? 2 : (Byte & 0xF8) == 0xF0 ? 3 : 0;
  for (int I = 0; I < Extra; ++I) {
    int More = ReadByte(60);
    if (More < 0) break;
    Utf8 += (char)More;
  }
  std::u16string Text = sim::FromUtf8(Utf8);
  // A key carries one UTF-16 unit, so a character that needs a surrogate pair becomes {0, 0} and
  // is ignored.
  return EFI_INPUT_KEY{0, Text.size() == 1 ? Text[0] : (CHAR16)0};
}

// Searches from the newest call backwards; rfind with position 0 is a test for a prefix.
std::string LastCall(const Outcome &Result) {
  for (auto It = Result.Calls.rbegin(); It != Result.Calls.rend(); ++It) {
    if (It->rfind("Boot", 0) == 0 || It->rfind("SetBootOrder", 0) == 0 || It->rfind("UpdateBootOption", 0) == 0) {
      return "last platform call: " + *It;
    }
  }
  return "";
}

}  // namespace

int RunInteractive(const sim::PlatformDescription &Platform, const std::optional<std::string> &Language,
                   std::vector<EFI_INPUT_KEY> Keys) {
  // Declared outside the block so that it survives RawTerminal and is printed on the normal
  // screen.
  std::string Ending;
  {
    RawTerminal Terminal;
    std::fputs("\x1b[2J", stdout);
    for (;;) {
      Outcome Result = Simulate(Platform, Language, Keys);
      if (!Result.Resident.Returned() || Result.Resident.Status != EFI_SUCCESS) {
        Ending = "the first start of the image did not stay resident: " + sim::StatusName(Result.Resident.Status);
        break;
      }
      // A run that did not stop for a key has ended by itself. MenuNotStarted explains an error
      // and is empty otherwise, in which case the exit status is reported.
      if (!Result.Menu.StoppedWaitingForKey) {
        Ending = MenuNotStarted(Platform, Result);
        if (Ending.empty()) {
          Ending = "exit " + sim::StatusName(Result.Menu.Status);
        }
        break;
      }
      Draw(Result, LastCall(Result) + "   (Esc leaves the menu, Ctrl-C quits)");
      std::optional<EFI_INPUT_KEY> Key = ReadKey();
      if (!Key) {
        Ending = "quit";
        break;
      }
      // Unrecognised input is not stored; the next round replays the same keys and draws the same
      // screen.
      if (Key->ScanCode == 0 && Key->UnicodeChar == 0) {
        continue;
      }
      Keys.push_back(*Key);
    }
  }
  std::printf("bootmenu-sim: %s\n", Ending.c_str());
  return 0;
}

}  // namespace bootmenu_sim
