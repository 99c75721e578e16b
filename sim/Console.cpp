// The simulated console: Simple Text Output over a grid of cells, and Simple Text Input over a
// scripted key queue whose WaitForKey event is ready exactly when a key is queued.
#include <cstdio>

#include "sim/FirmwareImpl.h"

namespace sim {

// Turns text-output calls into cells of a grid and scripted key names into a queue of keystrokes.
// The output functions find the one screen through ScreenOf, count the call and an estimate of its
// terminal bytes, then change the grid or the mode data. Text goes through Write, which handles
// control characters and hands the rest to PutCell, with IsNarrow choosing one or two cells. The
// protocol points at the same mode data that Screen updates, so cursor and attribute changes show
// there at once. On the input side, PushKeys fills the queue and InReadKeyStroke drains it from
// the front.
bool IsNarrow(CHAR16 Ch) {
  return Ch <= 0x024F || (Ch >= 0x2190 && Ch <= 0x21FF) || (Ch >= 0x2500 && Ch <= 0x259F) ||
         (Ch >= 0x25A0 && Ch <= 0x25FF) || (Ch >= 0x2C60 && Ch <= 0x2C7F) || (Ch >= 0xA720 && Ch <= 0xA7FF);
}

// Joins a valid surrogate pair into one code point before encoding it: D83D DE00 gives 0x10000 +
// (0x3D << 10) + 0x200 = 0x1F600, four bytes. A surrogate without its partner falls through to the
// three-byte branch, so no input is rejected.
std::string ToUtf8(std::u16string_view Text) {
  std::string Out;
  for (size_t N = 0; N < Text.size(); ++N) {
    uint32_t C = Text[N];
    if (C >= 0xD800 && C <= 0xDBFF && N + 1 < Text.size() && Text[N + 1] >= 0xDC00 && Text[N + 1] <= 0xDFFF) {
      C = 0x10000 + ((C - 0xD800) << 10) + (Text[++N] - 0xDC00);
    }
    if (C < 0x80) {
      Out += (char)C;
    } else if (C < 0x800) {
      Out += (char)(0xC0 | (C >> 6));
      Out += (char)(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Out += (char)(0xE0 | (C >> 12));
      Out += (char)(0x80 | ((C >> 6) & 0x3F));
      Out += (char)(0x80 | (C & 0x3F));
    } else {
      Out += (char)(0xF0 | (C >> 18));
      Out += (char)(0x80 | ((C >> 12) & 0x3F));
      Out += (char)(0x80 | ((C >> 6) & 0x3F));
      Out += (char)(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

// The lead byte sets how many continuation bytes follow and which of its own bits count: E2 82 AC
// starts as 2 with two more, becomes 0x82, then 0x20AC. Continuation bytes are masked but not
// checked, and a sequence cut off by the end of the text yields the bits gathered so far.
std::u16string FromUtf8(std::string_view Text) {
  std::u16string Out;
  for (size_t N = 0; N < Text.size();) {
    const uint8_t B = (uint8_t)Text[N];
    uint32_t C = B;
    size_t More = 0;
    if (B >= 0xF0) {
      C = B & 0x07;
      More = 3;
    } else if (B >= 0xE0) {
      C = B & 0x0F;
      More = 2;
    } else if (B >= 0xC0) {
      C = B & 0x1F;
      More = 1;
    }
    ++N;
    for (; More > 0 && N < Text.size(); --More, ++N) {
      C = (C << 6) | ((uint8_t)Text[N] & 0x3F);
    }
    // UTF-16 needs two units from here on: 0x1F600 less 0x10000 is 0xF600, which splits into D83D
    // and DE00.
    if (C >= 0x10000) {
      C -= 0x10000;
      Out += (char16_t)(0xD800 + (C >> 10));
      Out += (char16_t)(0xDC00 + (C & 0x3FF));
    } else {
      Out += (char16_t)C;
    }
  }
  return Out;
}

// ---- Screen ----

const Cell &Screen::At(UINTN Column, UINTN Row) const {
  // Reads outside the grid get this shared NUL cell; CellRef has no such check, so its callers
  // must stay in range.
  static const ScreenCell Outside{u'\0', 0, false};
  return Column < Cols && Row < RowCount ? Grid[Row * Cols + Column] : Outside;
}

ScreenCell &Screen::CellRef(UINTN Column, UINTN Row) { return Grid[Row * Cols + Column]; }

std::u16string Screen::RowText16(UINTN Row) const {
  std::u16string Text;
  for (UINTN Column = 0; Column < Cols; ++Column) {
    const ScreenCell &C = Cell(Column, Row);
    // A wide character fills two cells but belongs in the text once, so its second half is
    // skipped.
    if (!C.Continuation) {
      Text += C.Ch;
    }
  }
  return Text;
}

std::string Screen::RowText(UINTN Row) const { return ToUtf8(RowText16(Row)); }

// Count is in cells, not characters: four cells holding two wide characters give two characters. A
// range that starts on the second half of a wide character leaves that character out, and one that
// runs past the line stops at its end.
std::string Screen::Text(UINTN Column, UINTN Row, UINTN Count) const {
  std::u16string Text;
  for (UINTN N = Column; N < Column + Count && N < Cols; ++N) {
    const ScreenCell &C = Cell(N, Row);
    if (!C.Continuation) {
      Text += C.Ch;
    }
  }
  return ToUtf8(Text);
}

std::string Screen::Dump() const {
  std::string Out;
  for (UINTN Row = 0; Row < RowCount; ++Row) {
    char Number[16];
    std::snprintf(Number, sizeof Number, "%2u|", (unsigned)Row);
    Out += Number + RowText(Row) + "|\n";
  }
  return Out;
}

INT32 Screen::CursorColumn() const { return ModeData.CursorColumn; }
INT32 Screen::CursorRow() const { return ModeData.CursorRow; }
bool Screen::CursorVisible() const { return ModeData.CursorVisible != 0; }
INT32 Screen::Attribute() const { return ModeData.Attribute; }
INT32 Screen::Mode() const { return ModeData.Mode; }

// The attribute is set before the mode because SetModeNumber fills the new grid with it. An
// unusable start mode falls back to mode 0; if that fails too on a fresh screen, the grid stays
// empty and Write ignores text.
void Screen::Configure(const std::vector<TextMode> &Modes, UINTN StartMode) {
  ModeTable = Modes;
  ModeData.MaxMode = (INT32)Modes.size();
  ModeData.Attribute = 0x07;
  ModeData.CursorVisible = TRUE;
  if (EFI_ERROR(SetModeNumber(StartMode))) {
    (void)SetModeNumber(0);
  }
}

// Checks everything before the first change, so a refused mode leaves the grid, size and cursor as
// they were. Success discards the old contents and homes the cursor, even when the mode is already
// the current one.
EFI_STATUS Screen::SetModeNumber(UINTN Mode) {
  if (Mode >= ModeTable.size() || ModeTable[Mode].Columns == 0 || ModeTable[Mode].Rows == 0) {
    return EFI_UNSUPPORTED;
  }
  ModeData.Mode = (INT32)Mode;
  Cols = ModeTable[Mode].Columns;
  RowCount = ModeTable[Mode].Rows;
  Grid.assign(Cols * RowCount, ScreenCell{u' ', (uint8_t)ModeData.Attribute, false});
  Clear();
  return EFI_SUCCESS;
}

void Screen::Clear() {
  for (ScreenCell &C : Grid) {
    C = ScreenCell{u' ', (uint8_t)ModeData.Attribute, false};
  }
  MoveCursor(0, 0);
}

void Screen::MoveCursor(UINTN Column, UINTN Row) {
  ModeData.CursorColumn = (INT32)Column;
  ModeData.CursorRow = (INT32)Row;
}

// Moves down without touching the column, which is why '\r' is handled separately in Write. On the
// bottom row the cursor stays put and the contents move up instead.
void Screen::NewLine() {
  if ((UINTN)ModeData.CursorRow + 1 < RowCount) {
    ++ModeData.CursorRow;
    return;
  }
  // Scroll up one line; the new bottom line takes the current attribute.
  std::copy(Grid.begin() + Cols, Grid.end(), Grid.begin());
  for (UINTN Column = 0; Column < Cols; ++Column) {
    CellRef(Column, RowCount - 1) = ScreenCell{u' ', (uint8_t)ModeData.Attribute, false};
  }
}

void Screen::PutCell(CHAR16 Ch, bool Wide) {
  if (Wide && Cols < 2) {
    Ch = u'?';  // a line too narrow for any wide character shows it as one narrow cell
    Wide = false;
  }
  // From here on a wide character has at least two columns to go to, so wrapping once is enough to
  // make it fit.
  const UINTN Width = Wide ? 2 : 1;
  if ((UINTN)ModeData.CursorColumn + Width > Cols) {
    // A wide character that does not fit on the line goes to the next one.
    ModeData.CursorColumn = 0;
    NewLine();
  }
  const UINTN Column = (UINTN)ModeData.CursorColumn;
  const UINTN Row = (UINTN)ModeData.CursorRow;
  const uint8_t Attr = (uint8_t)ModeData.Attribute;
  // Overwriting half of a wide character leaves a blank in its other half.
  if (CellRef(Column, Row).Continuation && Column > 0) {
    CellRef(Column - 1, Row) = ScreenCell{u' ', CellRef(Column - 1, Row).Attr, false};
  }
  const UINTN Last = Column + Width - 1;
  // The cell to the right may be the second half of a character whose first half is about to be
  // overwritten. Left alone, it would stay marked as a continuation and RowText would drop a
  // column.
  if (Last + 1 < Cols && CellRef(Last + 1, Row).Continuation) {
    CellRef(Last + 1, Row) = ScreenCell{u' ', CellRef(Last + 1, Row).Attr, false};
  }
  CellRef(Column, Row) = ScreenCell{Ch, Attr, false};
  if (Wide) {
    // The second half repeats the character and attribute; the flag alone tells it from the first.
    CellRef(Column + 1, Row) = ScreenCell{Ch, Attr, true};
  }
  Calls.CellsWritten += Width;
  ModeData.CursorColumn += (INT32)Width;
  // Wrapping now rather than at the next character keeps the column below Cols between calls. In
  // 80 columns, a narrow character at column 79 leaves the cursor at column 0 of the next row.
  if ((UINTN)ModeData.CursorColumn >= Cols) {
    // Writing the last cell of a line moves to the next line, scrolling at the bottom.
    ModeData.CursorColumn = 0;
    NewLine();
  }
}

// Characters below 0x20 other than the three handled here are dropped without moving the cursor.
// Backspace only steps left: it erases nothing and stops at column 0.
void Screen::Write(std::u16string_view Text) {
  if (Grid.empty()) {
    return;
  }
  for (CHAR16 Ch : Text) {
    switch (Ch) {
    case u'\r':
      ModeData.CursorColumn = 0;
      break;
    case u'\n':
      NewLine();
      break;
    case u'\b':
      if (ModeData.CursorColumn > 0) {
        --ModeData.CursorColumn;
      }
      break;
    case 0xFFF0:  // glyph-width markers take no cell
    case 0xFFF1:
      break;
    default:
      if (Ch >= 0x20) {
        PutCell(Ch, !IsNarrow(Ch));
      }
      break;
    }
  }
}

// ---- Simple Text Output ----

namespace {

// What a VT-UTF8 terminal sends, measured on OVMF's serial terminal: SetAttribute sends
// ESC[0m or ESC[1m (bright foreground), then ESC[3Fm and ESC[4Bm, and nothing when the attribute
// is already set; SetCursorPosition sends ESC[RR;CCH with at least two digits per number;
// ClearScreen ESC[2J and the cursor move home; Reset the attribute 0x07, a clear, ESC[=3h (the
// mode) and a clear again; EnableCursor nothing.
constexpr uint64_t AttributeBytes = 14;
// ESC[2J is 4 bytes, and the move home, ESC[01;01H, is 8.
constexpr uint64_t ClearBytes = 4 + 8;
constexpr uint64_t ModeBytes = 5;

uint64_t NumberBytes(UINTN Value) {
  uint64_t Digits = 1;
  for (; Value >= 10; Value /= 10) {
    ++Digits;
  }
  return Digits < 2 ? 2 : Digits;
}

// The 4 fixed bytes are ESC, '[', ';' and 'H'. Terminal positions count from 1, hence the + 1:
// column 9, row 0 is sent as 01 and 10, 8 bytes in all, while column 99 becomes 100 and makes it
// 9.
uint64_t CursorBytes(UINTN Column, UINTN Row) { return 4 + NumberBytes(Row + 1) + NumberBytes(Column + 1); }

uint64_t AttributeChangeBytes(const Screen &S, UINTN Attribute) {
  return (UINTN)S.Attribute() == Attribute ? 0 : AttributeBytes;
}

// A wrong This is reported as a failure, but the call still acts on the real console.
Screen &ScreenOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  Firmware &F = Services::Fw();
  if (This != F.Console().Protocol()) {
    F.Fail("a console output call with a This pointer that is not the console");
  }
  return F.Console();
}

EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  Screen &S = ScreenOf(This);
  ++S.Calls.Reset;
  // The attribute cost must be taken before the attribute is overwritten below. A reset costs 29
  // bytes when it is already 0x07 and 43 otherwise.
  S.Calls.Bytes += AttributeChangeBytes(S, 0x07) + ClearBytes + ModeBytes + ClearBytes;
  S.ModeFields().Attribute = 0x07;
  S.Clear();
  // The snapshot is taken last, so it includes this reset's own call and bytes.
  S.CallsAtReset = S.Calls;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  Screen &S = ScreenOf(This);
  ++S.Calls.OutputString;
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Counts the string as sent, control characters included, whatever the grid makes of it.
  S.Calls.Bytes += ToUtf8(String).size();
  S.Write(String);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *) {
  (void)ScreenOf(This);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows) {
  Screen &S = ScreenOf(This);
  ++S.Calls.QueryMode;
  if (Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto &Modes = Services::Fw().Options().Modes;
  if (ModeNumber >= Modes.size() || Modes[ModeNumber].Columns == 0) {
    return EFI_UNSUPPORTED;
  }
  *Columns = Modes[ModeNumber].Columns;
  *Rows = Modes[ModeNumber].Rows;
  return EFI_SUCCESS;
}

// Refused calls still count as calls, but only a successful switch adds bytes.
EFI_STATUS EFIAPI OutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  Screen &S = ScreenOf(This);
  ++S.Calls.SetMode;
  EFI_STATUS Status = S.SetModeNumber(ModeNumber);
  if (!EFI_ERROR(Status)) {
    S.Calls.Bytes += ModeBytes + ClearBytes;
  }
  return Status;
}

EFI_STATUS EFIAPI OutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  Screen &S = ScreenOf(This);
  ++S.Calls.SetAttribute;
  if (Attribute > 0x7F) {
    return EFI_UNSUPPORTED;
  }
  // Compares with the attribute still in force, so this has to come before the assignment.
  S.Calls.Bytes += AttributeChangeBytes(S, Attribute);
  S.ModeFields().Attribute = (INT32)Attribute;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  Screen &S = ScreenOf(This);
  ++S.Calls.ClearScreen;
  S.Calls.Bytes += ClearBytes;
  S.Clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  Screen &S = ScreenOf(This);
  ++S.Calls.SetCursorPosition;
  // This check keeps the cursor inside the grid, which PutCell relies on when it indexes cells
  // without checking.
  if (Column >= S.Columns() || Row >= S.Rows()) {
    return EFI_UNSUPPORTED;
  }
  S.Calls.Bytes += CursorBytes(Column, Row);
  S.MoveCursor(Column, Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  Screen &S = ScreenOf(This);
  ++S.Calls.EnableCursor;
  S.ModeFields().CursorVisible = Visible ? TRUE : FALSE;
  return EFI_SUCCESS;
}

// ---- Simple Text Input ----

EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI InReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  Firmware &F = Services::Fw();
  // The console's own protocol, whatever the system table points at (a platform may filter it).
  if (This == nullptr || This->ReadKeyStroke != InReadKeyStroke || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An empty queue leaves Key untouched. The wait event needs no update here, since its readiness
  // is read from the queue itself.
  if (!F.PopKey(*Key)) {
    return EFI_NOT_READY;
  }
  return EFI_SUCCESS;
}

}  // namespace

// The protocol gets the address of ModeData before Configure fills it in; later changes reach
// callers through that pointer.
void Services::InstallConsoleOut(Firmware &F) {
  Screen &S = F.Scr;
  S.Proto = {OutReset,      OutString,          OutTestString,        OutQueryMode,   OutSetMode,
             OutSetAttribute, OutClearScreen, OutSetCursorPosition, OutEnableCursor, &S.ModeData};
  S.Configure(F.Opts.Modes, F.Opts.StartMode);
}

void Services::InstallConsoleIn(Firmware &F) {
  F.ConInProto.Reset = InReset;
  F.ConInProto.ReadKeyStroke = InReadKeyStroke;
  // Made directly through NewEvent because CreateEvent refuses a wait event without a notify
  // function. The KeyEvent flag set below makes CheckEvent look at the key queue, CloseEvent
  // refuse the event and Events leave it out.
  EventRec *Event = F.P->NewEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, nullptr, nullptr);
  F.P->KeyEvent = Event;
  Event->KeyEvent = true;
  F.ConInProto.WaitForKey = Event;
}

// ---- Keys ----

std::optional<EFI_INPUT_KEY> ParseKey(std::string_view Name) {
  static const std::map<std::string, EFI_INPUT_KEY, std::less<>> Names = {
      {"up", Key::Up},         {"down", Key::Down},     {"left", Key::Left},   {"right", Key::Right},
      {"home", Key::Home},     {"end", Key::End},       {"pgup", Key::PageUp}, {"pgdn", Key::PageDown},
      {"del", Key::Delete},    {"delete", Key::Delete}, {"esc", Key::Esc},     {"enter", Key::Enter},
      {"tab", Key::Tab},       {"bs", Key::Backspace},  {"f10", Key::F10},     {"space", Key::Char(u' ')},
      {"insert", {SCAN_INSERT, 0}}};
  if (auto It = Names.find(Name); It != Names.end()) {
    return It->second;
  }
  // Anything not in the table must be exactly one UTF-16 unit: "q" is a key, while "qq", an empty
  // name or a character above 0xFFFF is not. Table names match case-sensitively.
  std::u16string Text = FromUtf8(Name);
  if (Text.size() == 1) {
    return Key::Char(Text[0]);
  }
  return std::nullopt;
}

void Firmware::PushKey(EFI_INPUT_KEY Key) { KeyQueue.push_back(Key); }

void Firmware::PushKeys(std::initializer_list<KeyInput> Keys) {
  for (const KeyInput &K : Keys) {
    PushKey(K.Value);
  }
}

// Keys are gathered in Parsed and queued only once every name is known, so one bad name leaves the
// queue unchanged. Spaces separate names, so a space key is written "space".
bool Firmware::PushKeys(std::string_view Names) {
  std::vector<EFI_INPUT_KEY> Parsed;
  size_t Start = 0;
  while (Start < Names.size()) {
    size_t End = Names.find(' ', Start);
    if (End == std::string_view::npos) {
      End = Names.size();
    }
    // Leading or doubled spaces give an empty piece, which is skipped.
    if (End > Start) {
      auto K = ParseKey(Names.substr(Start, End - Start));
      if (!K) {
        Fail("unknown key name \"" + std::string(Names.substr(Start, End - Start)) + "\"");
        return false;
      }
      Parsed.push_back(*K);
    }
    Start = End + 1;
  }
  KeyQueue.insert(KeyQueue.end(), Parsed.begin(), Parsed.end());
  return true;
}

bool Firmware::PopKey(EFI_INPUT_KEY &Key) {
  if (KeyQueue.empty()) {
    return false;
  }
  Key = KeyQueue.front();
  KeyQueue.erase(KeyQueue.begin());
  return true;
}

}  // namespace sim
