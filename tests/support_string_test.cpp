// Block and string routines, compared with the host C library on tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/Memory.h"
#include "support/String.h"

namespace {

// Runs the driver's memory and string routines and their host counterparts on the same inputs and
// expects the same results. Comparison routines promise only the sign of their result, so both
// sides are reduced to -1, 0 or 1 before they are compared.
int Sign(long long Value) { return (Value > 0) - (Value < 0); }

TEST(MemoryTest, CopyMemMatchesMemmoveForEveryOverlap) {
  for (int Shift = -6; Shift <= 6; ++Shift) {
    SCOPED_TRACE(Shift);
    std::vector<UINT8> Ours(32), Host(32);
    for (size_t I = 0; I < 32; ++I) {
      // The values run from 1 to 218 without a repeat, so a byte copied from the wrong place shows
      // up.
      Ours[I] = Host[I] = (UINT8)(I * 7 + 1);
    }
    // The target starts at 4 to 16 and ends by byte 27, inside the 32 bytes, and overlaps the
    // source at each shift.
    CopyMem(Ours.data() + 10 + Shift, Ours.data() + 10, 12);
    std::memmove(Host.data() + 10 + Shift, Host.data() + 10, 12);
    EXPECT_EQ(Ours, Host);
  }
}

TEST(MemoryTest, SetAndZeroTouchOnlyTheBlock) {
  std::vector<UINT8> Bytes(16, 0xAA);
  // SetMem takes the size before the value, the reverse of memset. Bytes 2 to 6 and 9 to 11
  // change; 7, 8 and both ends must keep 0xAA.
  SetMem(Bytes.data() + 2, 5, 0x5C);
  ZeroMem(Bytes.data() + 9, 3);
  std::vector<UINT8> Expected(16, 0xAA);
  std::memset(Expected.data() + 2, 0x5C, 5);
  std::memset(Expected.data() + 9, 0, 3);
  EXPECT_EQ(Bytes, Expected);
}

TEST(MemoryTest, CompareMemSignMatchesMemcmp) {
  const UINT8 A[] = {1, 2, 3, 0xF0};
  const UINT8 B[] = {1, 2, 4, 0x10};
  const UINT8 C[] = {1, 2, 3, 0x10};
  EXPECT_EQ(CompareMem(A, A, 4), 0);
  // Byte 2 (3 against 4) must decide, although the last byte points the other way.
  EXPECT_EQ(Sign(CompareMem(A, B, 4)), Sign(std::memcmp(A, B, 4)));
  EXPECT_EQ(Sign(CompareMem(A, C, 4)), Sign(std::memcmp(A, C, 4)));  // bytes compare unsigned
  EXPECT_EQ(CompareMem(A, B, 2), 0);
}

TEST(StringTest, LengthsAndComparisonMatchTheHost) {
  // The last text catches a signed comparison, which would sort 0xFFFF below the letters.
  const std::vector<std::u16string> Texts = {u"", u"a", u"Boot", u"Boot Menu", u"Boot0001",
                                             u"日本語", u"\u00E9t\u00E9", u"\uFFFF"};
  for (const std::u16string &A : Texts) {
    SCOPED_TRACE(std::string(A.begin(), A.end()));
    EXPECT_EQ(StrLen(A.c_str()), A.size());
    for (const std::u16string &B : Texts) {
      EXPECT_EQ(Sign(StrCmp(A.c_str(), B.c_str())), Sign(A.compare(B)));
    }
  }
  const std::vector<std::string> Ascii = {"", "en", "en-US", "fr-FR", "\xE9"};
  for (const std::string &A : Ascii) {
    EXPECT_EQ(AsciiStrLen(A.c_str()), A.size());
    EXPECT_EQ(AsciiStrSize(A.c_str()), A.size() + 1);
    for (const std::string &B : Ascii) {
      EXPECT_EQ(Sign(AsciiStrCmp(A.c_str(), B.c_str())), Sign(std::strcmp(A.c_str(), B.c_str())));
    }
  }
}

TEST(StringTest, StrCpySCutsAndTerminates) {
  CHAR16 Buffer[6];
  StrCpyS(Buffer, 6, u"Boot");
  EXPECT_EQ(std::u16string(Buffer), u"Boot");
  // The size counts characters with the NUL, so 6 leaves room for five: the four letters and the
  // space.
  StrCpyS(Buffer, 6, u"Boot Menu");
  EXPECT_EQ(std::u16string(Buffer), u"Boot ");
  StrCpyS(Buffer, 1, u"Boot");
  EXPECT_EQ(Buffer[0], 0);
}

}  // namespace
