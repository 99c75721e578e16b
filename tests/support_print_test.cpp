// Formatted printing into a wide buffer, compared with the host's swprintf on a table of cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <ostream>
#include <string>

#include "support/Print.h"

namespace {

// Formats the same value with UnicodeSPrint and with the host's swprintf, and expects equal text
// and length. HostFormat first adapts the format string, since the two disagree on what %s and %c
// take. Other tests state the expected text outright where the driver's behaviour is its own, such
// as null strings and cut output. Buffer sizes passed to UnicodeSPrint are in bytes, while its
// result counts characters without the terminator.
std::u16string ToU16(const std::wstring &Text) { return std::u16string(Text.begin(), Text.end()); }

// The host's spelling of our format: %s and %c are wide there.
std::wstring HostFormat(const char16_t *Format) {
  std::wstring Out;
  for (const char16_t *P = Format; *P != 0; ++P) {
    Out += (wchar_t)*P;
    if (*P == u'%') {
      // Skips flags and width to find the conversion letter: "%-5d" is copied unchanged, while
      // "%c" becomes "%lc".
      const char16_t *Q = P + 1;
      while (*Q == u'-' || *Q == u'0' || (*Q >= u'0' && *Q <= u'9')) {
        Out += (wchar_t)*Q++;
      }
      if (*Q == u's' || *Q == u'c') {
        Out += L'l';
      }
      // Steps back one because the loop's increment follows; the conversion letter is then copied
      // by the next pass.
      P = Q - 1;
    }
  }
  return Out;
}

struct IntCase {
  const char *Name;
  const char16_t *Format;
  int Value;
};

// GoogleTest finds this by argument lookup and shows the case's name in messages instead of the
// raw bytes of the struct.
void PrintTo(const IntCase &Case, std::ostream *Out) { *Out << Case.Name; }

class PrintIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(PrintIntTest, MatchesHost) {
  const IntCase &Case = GetParam();
  CHAR16 Buffer[64];
  UINTN Length = UnicodeSPrint(Buffer, sizeof(Buffer), Case.Format, Case.Value);
  wchar_t Host[64];
  // swprintf takes its limit in wide characters, unlike the byte count above.
  int HostLength = std::swprintf(Host, 64, HostFormat(Case.Format).c_str(), Case.Value);
  EXPECT_EQ(std::u16string(Buffer), ToU16(Host));
  EXPECT_EQ(Length, (UINTN)HostLength);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrintIntTest,
    ::testing::Values(IntCase{"OneDigitPadded", u"%2d.", 7}, IntCase{"TwoDigitsFill", u"%2d.", 12},
                      IntCase{"WiderThanWidth", u"%2d.", 123}, IntCase{"LeftAligned", u"%-2d.", 7},
                      IntCase{"LeftAlignedFull", u"%-2d.", 42}, IntCase{"Zero", u"%d", 0},
                      IntCase{"Negative", u"%d", -35}, IntCase{"NegativePadded", u"%5d|", -35},
                      IntCase{"NegativeLeft", u"%-5d|", -35}, IntCase{"IntMin", u"%d", INT32_MIN},
                      IntCase{"IntMax", u"%d", INT32_MAX}, IntCase{"ZeroPad", u"%04d", 42},
                      IntCase{"Unsigned", u"%u", 4000000}, IntCase{"Hex", u"%x", 0xBEEF},
                      IntCase{"HexPadded", u"%08x", 0x1F}, IntCase{"Percent", u"100%% %d", 5}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(PrintTest, RowFormatWithMarkersAndText) {
  CHAR16 Buffer[64];
  UnicodeSPrint(Buffer, sizeof(Buffer), u"%c %2d.%c %s", u'*', 3, u'>', u"USB Drive");
  // Two spaces follow the star: one from the format, one from padding 3 to width 2.
  EXPECT_EQ(std::u16string(Buffer), u"*  3.> USB Drive");
  wchar_t Host[64];
  std::swprintf(Host, 64, L"%lc %2d.%lc %ls", L'*', 3, L'>', L"USB Drive");
  EXPECT_EQ(std::u16string(Buffer), ToU16(Host));
}

TEST(PrintTest, NullStringPrintsNothing) {
  CHAR16 Buffer[32];
  UINTN Length = UnicodeSPrint(Buffer, sizeof(Buffer), u"[%s]", (const CHAR16 *)nullptr);
  EXPECT_EQ(std::u16string(Buffer), u"[]");
  EXPECT_EQ(Length, 2u);
}

TEST(PrintTest, NonAsciiCharactersPassThrough) {
  CHAR16 Buffer[32];
  UnicodeSPrint(Buffer, sizeof(Buffer), u"%c%s", (CHAR16)0x25BA, u"日本語");
  EXPECT_EQ(std::u16string(Buffer), u"\u25BA日本語");
}

TEST(PrintTest, LongValuesPrintAllDigits) {
  CHAR16 Buffer[32];
  // The casts matter: a variadic argument must have the width that the l conversions read.
  UnicodeSPrint(Buffer, sizeof(Buffer), u"%lu %ld", (UINTN)UINTPTR_MAX, (INTN)-1);
  EXPECT_EQ(std::u16string(Buffer), ToU16(std::to_wstring((uintptr_t)UINTPTR_MAX)) + u" -1");
}

TEST(PrintTest, OutputIsCutAtTheBufferEndAndTerminated) {
  CHAR16 Buffer[8];
  for (CHAR16 &Ch : Buffer) {
    Ch = u'#';
  }
  // Room for 4 characters and the NUL; the rest of the array stays untouched.
  UINTN Length = UnicodeSPrint(Buffer, 5 * sizeof(CHAR16), u"%s-%d", u"Boot", 12345);
  // The whole text would be "Boot-12345", 10 characters; the result counts what was stored, not
  // what was needed as snprintf does.
  EXPECT_EQ(Length, 4u);
  EXPECT_EQ(std::u16string(Buffer), u"Boot");
  EXPECT_EQ(Buffer[5], u'#');
}

TEST(PrintTest, TooSmallBufferWritesNothing) {
  CHAR16 Buffer[2] = {u'#', u'#'};
  // One byte cannot hold even the terminator, so the buffer stays untouched; two bytes hold just
  // the terminator.
  EXPECT_EQ(UnicodeSPrint(Buffer, 1, u"abc"), 0u);
  EXPECT_EQ(Buffer[0], u'#');
  EXPECT_EQ(UnicodeSPrint(Buffer, 2, u"abc"), 0u);
  EXPECT_EQ(Buffer[0], 0);
}

}  // namespace

TEST(PrintTest, PutDecimalPadsAsTheHostsStarD) {
  const int Widths[] = {0, 2, -2, 5, -5};
  // The last value is the lowest INT32, whose magnitude does not fit in INT32, so plain negation
  // would overflow.
  const INT32 Values[] = {0, 7, -7, 42, 100, -100, 2147483647, (INT32)0x80000000};
  for (INT32 Value : Values) {
    for (int Width : Widths) {
      char Expected[32];
      std::snprintf(Expected, sizeof Expected, "%*d", Width, (int)Value);
      CHAR16 Text[32];
      CHAR16 *End = PutDecimal(Text, Value, Width);
      // The text is taken up to the returned end, so no terminator is needed. For example, 42 in
      // width -5 gives "42" and three spaces, and 100 in width 2 is not cut.
      EXPECT_EQ(std::string(Text, End), std::string(Expected)) << Value << " in " << Width;
    }
  }
}
