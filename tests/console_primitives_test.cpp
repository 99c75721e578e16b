// Console primitives on the simulated screen, and the display-width, truncation and wrapping rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/Console.h"
#include "support/Globals.h"
#include "support/Pool.h"
#include "tests/support/DriverTest.h"

namespace {

using ConsoleTest = sim::DriverTest;

TEST_F(ConsoleTest, PrimitivesPlaceTextWithoutAllocating) {
  uint64_t Allocations = Fw->AllocationCount();
  EXPECT_EQ(SetTextAttribute(0x79), EFI_SUCCESS);
  EXPECT_EQ(SetCursor(3, 2), EFI_SUCCESS);
  PrintString(u"Boot");
  PrintString(nullptr);
  const sim::Screen &Screen = Fw->Console();
  EXPECT_EQ(Screen.Text(3, 2, 4), "Boot");
  EXPECT_EQ(Screen.Cell(3, 2).Attr, 0x79);
  EXPECT_EQ(Screen.CursorColumn(), 7);
  EXPECT_EQ(Screen.CursorRow(), 2);
  EXPECT_EQ(Fw->AllocationCount(), Allocations);
}

TEST_F(ConsoleTest, ClearWholeScreenClearsInTheBackgroundColourAndRestoresTheAttribute) {
  (void)SetTextAttribute(0x79);
  PrintString(u"text");
  EXPECT_EQ(ClearWholeScreen(0x0F), EFI_SUCCESS);
  const sim::Screen &Screen = Fw->Console();
  // The background bits of 0x0F are zero, so the cleared cells carry 0x00 and not 0x0F. The first
  // and last cells stand for the whole screen.
  EXPECT_EQ(Screen.Cell(0, 0).Ch, u' ');
  EXPECT_EQ(Screen.Cell(0, 0).Attr, 0x00);
  EXPECT_EQ(Screen.Cell(Screen.Columns() - 1, Screen.Rows() - 1).Attr, 0x00);
  EXPECT_EQ(Screen.Attribute(), 0x79);
}

std::vector<UINTN> gAttributesSet;
EFI_TEXT_SET_ATTRIBUTE gRealSetAttribute;
// Logs the value before forwarding it, so an attribute the console refuses is recorded too.
// gRealSetAttribute must be filled before this is put into the table.
EFI_STATUS EFIAPI RecordingSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  gAttributesSet.push_back(Attribute);
  return gRealSetAttribute(This, Attribute);
}

// The clearing attribute carries bits 4-7 of the given one in bits 0-3 and 8-11 (the screen
// cannot show it: the console refuses values above 0x7F, so the calls are watched instead).
TEST_F(ConsoleTest, ClearWholeScreenDerivesItsAttributeFromTheBackgroundBits) {
  (void)SetTextAttribute(0x70);
  gRealSetAttribute = gST->ConOut->SetAttribute;
  gST->ConOut->SetAttribute = RecordingSetAttribute;
  const struct {
    UINTN Given;
    // For 0x79 the upper four bits are 7, and 7 | (7 << 8) gives 0x707; the lower digit 9 has no
    // influence.
    UINTN Clearing;
  } Cases[] = {{0x0F, 0x000}, {0x79, 0x707}, {0x1F, 0x101}, {0xF0, 0xF0F}};
  for (const auto &Case : Cases) {
    gAttributesSet.clear();
    EXPECT_EQ(ClearWholeScreen(Case.Given), EFI_SUCCESS);
    // Exactly two calls are expected: the clearing attribute, then 0x70, which was in force
    // before. That restoring call also gives the next case the same starting point. Success is
    // required even where the console refuses the clearing value.
    EXPECT_EQ(gAttributesSet, (std::vector<UINTN>{Case.Clearing, 0x70})) << std::hex << Case.Given;
  }
  gST->ConOut->SetAttribute = gRealSetAttribute;
}

struct NarrowCase {
  CHAR16 Ch;
  bool Narrow;
};

TEST(ConsoleWidthTest, NarrowRangesIncludeTheirBounds) {
  // Values on both sides of each range end pin the narrow ranges to 0x0000-0x024F, 0x2190-0x21FF,
  // 0x2500-0x25FF, 0x2C60-0x2C7F and 0xA720-0xA7FF.
  const NarrowCase Cases[] = {
      {0x0000, true},  {0x0041, true},  {0x00E9, true},  {0x024F, true},  {0x0250, false},
      {0x03A9, false}, {0x0416, false}, {0x218F, false}, {0x2190, true},  {0x21FF, true},
      {0x2200, false}, {0x24FF, false}, {0x2500, true},  {0x2588, true},  {0x259F, true},
      {0x25A0, true},  {0x25BA, true},  {0x25FF, true},  {0x2600, false}, {0x2C5F, false},
      {0x2C60, true},  {0x2C7F, true},  {0x2C80, false}, {0x3042, false}, {0xAC00, false},
      {0xA71F, false}, {0xA720, true},  {0xA7FF, true},  {0xA800, false}, {0xFFF0, false},
      {0xFFF1, false}, {0xFFFF, false},
  };
  for (const NarrowCase &Case : Cases) {
    EXPECT_EQ(IsNarrowChar(Case.Ch) != 0, Case.Narrow) << std::hex << (int)Case.Ch;
    EXPECT_EQ(sim::IsNarrow(Case.Ch), Case.Narrow) << "the simulated screen agrees: " << std::hex << (int)Case.Ch;
  }
}

TEST(ConsoleWidthTest, DisplayWidthCountsWideCharactersTwice) {
  struct {
    const CHAR16 *Text;
    UINTN Width;
  } const Cases[] = {
      {u"", 0},           {u"Boot", 4}, {u" ブート・メニュー ", 18}, {u"[↑↓]", 4},
      {u"\u00E9", 1},     {u"\u03A9", 2}, {u"\uFFF0\uFFF1\uFFF0", 0}, {u"a\uFFF1日", 3},
      {u"한국말", 6},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(DisplayWidth(Case.Text), Case.Width) << sim::ToUtf8(Case.Text);
  }
}

TEST(ConsoleWidthTest, TruncateCutsWholeCharactersFromTheEnd) {
  // The width returned can be below the limit, because a wide character is never halved: u"日本語"
  // needs 6 columns, so a limit of 5 drops the last character and leaves 4.
  struct {
    const CHAR16 *Text;
    UINTN MaxWidth;
    const CHAR16 *Left;
    UINTN Width;
  } const Cases[] = {
      {u"日本語", 5, u"日本", 4},  {u"日本語", 6, u"日本語", 6}, {u"Boot Menu", 4, u"Boot", 4},
      {u"Boot", 10, u"Boot", 4},   {u"日本語", 1, u"", 0},        {u"ab日", 3, u"ab", 2},
      {u"", 0, u"", 0},
  };
  for (const auto &Case : Cases) {
    // Truncation shortens the buffer in place, so each case works on a writable copy of its
    // literal. The copy's own size does not change, which is why the result is read back through
    // c_str() up to the new terminator.
    std::u16string Text = Case.Text;
    EXPECT_EQ(TruncateToWidth(Text.data(), Case.MaxWidth), Case.Width) << sim::ToUtf8(Case.Text);
    EXPECT_EQ(std::u16string(Text.c_str()), Case.Left) << sim::ToUtf8(Case.Text);
  }
}

class WrapTest : public sim::DriverTest {
protected:
  // Every line NextWrappedLine hands out for Text, released again.
  std::vector<std::u16string> Wrap(const CHAR16 *Text, UINT16 Width) {
    std::vector<std::u16string> Lines;
    UINTN Offset = 0;
    CHAR16 *Line = nullptr;
    // Offset carries the position from one call to the next and must start at 0. A length of 0
    // means there are no more lines.
    while (UINTN Length = NextWrappedLine(Text, Width, &Offset, &Line)) {
      EXPECT_EQ(std::u16string(Line).size(), Length);
      Lines.emplace_back(Line);
      // Each line is a pool block owned by the caller; its text has been copied into Lines by now.
      FreePool(Line);
      // Stops a wrapper that no longer advances Offset from looping forever. ADD_FAILURE is used
      // because the fatal assertions cannot appear in a function that returns a value.
      if (Lines.size() > 100) {
        ADD_FAILURE() << "no end of lines";
        break;
      }
    }
    return Lines;
  }
  using Lines = std::vector<std::u16string>;
};

TEST_F(WrapTest, HelpLineBreaksAfterTheLastBlankThatFits) {
  // The first line takes 57 columns including its trailing blank, which stays on the line. The
  // next word would pass column 58, so it moves down whole.
  EXPECT_EQ(Wrap(u"[↑↓]-Move [←→]-Collapse/Expand [Enter]-Select [ESC]-Exit [Tab]-Switch Menu", 58),
            (Lines{u"[↑↓]-Move [←→]-Collapse/Expand [Enter]-Select [ESC]-Exit ", u"[Tab]-Switch Menu"}));
}

TEST_F(WrapTest, WidthRulesAtTheEdges) {
  const std::u16string Letters58(58, u'x');
  // 40 + 1 + 17 is exactly 58 columns, yet the text is split at its blank, because the end of the
  // text takes one more column. Letters58 is as long but has no blank to go back to, so it stays
  // whole.
  const std::u16string Words = std::u16string(40, u'a') + u" " + std::u16string(17, u'b');
  const std::u16string Long = std::u16string(60, u'y');
  struct {
    const char *Name;
    std::u16string Text;
    UINT16 Width;
    Lines Expected;
  } const Cases[] = {
      {"ExactWidthWithoutBlanks", Letters58, 58, {Letters58}},
      {"EndOfTextCountsAsNarrow", Words, 58, {std::u16string(40, u'a') + u" ", std::u16string(17, u'b')}},
      {"NoBlankCutsAtWidth", Long, 58, {Long.substr(0, 58), u"yy"}},
      {"ShortText", u"Boot", 58, {u"Boot"}},
      {"WideCharacterThatDoesNotFitStartsTheNextLine", u"日本語日本語", 5, {u"日本", u"語日", u"本語"}},
      {"BreaksAfterAWideCharacter", u"ab日cdef", 6, {u"ab日", u"cdef"}},
      {"CrLfEndsALine", u"ab\r\ncd", 10, {u"ab", u"cd"}},
      {"BareLfEndsALine", u"ab\ncd", 10, {u"ab", u"cd"}},
      {"EmptyLinesCollapse", u"ab\r\n\r\n\ncd\n", 10, {u"ab", u"cd"}},
      {"LeadingBreakIsSkipped", u"\r\nab", 10, {u"ab"}},
      {"BreakAfterAFullLine", u"abcd\ncd", 4, {u"abcd", u"cd"}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Wrap(Case.Text.c_str(), Case.Width), Case.Expected);
  }
}

TEST_F(WrapTest, NothingToWrapReturnsZeroAtOnce) {
  UINTN Offset = 0;
  CHAR16 *Line = nullptr;
  uint64_t Allocations = Fw->AllocationCount();
  EXPECT_EQ(NextWrappedLine(u"text", 0, &Offset, &Line), 0u);
  EXPECT_EQ(NextWrappedLine(u"", 10, &Offset, &Line), 0u);
  EXPECT_EQ(NextWrappedLine(nullptr, 10, &Offset, &Line), 0u);
  EXPECT_EQ(NextWrappedLine(u"text", 10, nullptr, &Line), 0u);
  EXPECT_EQ(NextWrappedLine(u"text", 10, &Offset, nullptr), 0u);
  // The same Offset and Line serve all the calls, so this shows that none of them stored a line.
  EXPECT_EQ(Line, nullptr);
  EXPECT_EQ(Fw->AllocationCount(), Allocations);
}

TEST_F(WrapTest, ExhaustedPoolEndsTheText) {
  UINTN Offset = 0;
  CHAR16 *Line = nullptr;
  Fw->FailAllocation(1);
  // A failed allocation looks like the end of the text to the caller: zero is returned and there
  // is no line to free.
  EXPECT_EQ(NextWrappedLine(u"Boot Menu", 4, &Offset, &Line), 0u);
  EXPECT_EQ(Line, nullptr);
}

}  // namespace
