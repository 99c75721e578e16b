// Decimal numbers with padding, compared with the host's snprintf on a table of cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/Print.h"

namespace {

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

}  // namespace
