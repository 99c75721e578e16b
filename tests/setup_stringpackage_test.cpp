// String package editor: byte-exact packages after inserting row strings into the built-in
// en-US package and into packages with gaps, extended blocks and refused or truncated blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hii/MenuStrings.h"
#include "tests/support/BuiltInPackages.h"
#include "tests/support/StringPackage.h"
#include "support/Pool.h"
#include "tests/support/AllocationSweep.h"
#include "tests/support/DriverTest.h"

namespace {

using Bytes = std::vector<UINT8>;

// Builds string packages block by block as byte vectors, runs InsertPackageStrings on a pool copy
// and compares the outcome byte for byte with a package built by the same helpers. A package does
// not store string ids: they are counted from 1 while walking the blocks, so the expected ids
// follow from the order and counts of the blocks. A successful call may replace the buffer and
// writes the chosen ids over zero requests in the caller's array. On failure the tests expect the
// same pointer and the same bytes.
Bytes operator+(Bytes A, const Bytes &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// Block builders, as the string package format lays them out.
Bytes Text(const std::u16string &Text) {
  // Characters go low byte first and a two-byte NUL ends the text, so u"a" becomes 61 00 00 00.
  Bytes Out;
  for (char16_t Ch : Text) {
    Out.push_back((UINT8)Ch);
    Out.push_back((UINT8)(Ch >> 8));
  }
  Out.push_back(0);
  Out.push_back(0);
  return Out;
}
// One block that takes one id; Str(u"a") is 5 bytes long.
Bytes Str(const std::u16string &S) { return Bytes{0x14} + Text(S); }
// A gap of Count ids without strings. The count is a single byte, so a gap above 255 needs Skip2.
Bytes Skip1(UINT8 Count) { return {0x22, Count}; }
// The same gap with a two-byte count, low byte first: Skip2(4042) gives 21 CA 0F.
Bytes Skip2(UINT16 Count) { return {0x21, (UINT8)Count, (UINT8)(Count >> 8)}; }
// Package does not append this itself, so that a test can build a package without its end.
const Bytes End = {0x00};

// A 52-byte en-US header (StringInfoOffset 52) in front of Blocks, Header.Length set.
Bytes Package(const Bytes &Blocks, UINT32 StringInfoOffset = 52) {
  // 46 bytes of fixed fields and the 6 bytes of "en-US" with its NUL make 52.
  Bytes Out(52, 0);
  Out[3] = EFI_HII_PACKAGE_STRINGS;
  Out[4] = 52;  // HdrSize
  // Only this offset follows the parameter, while the header size stays 52, so a test can give an
  // offset that does not fit the package.
  std::memcpy(&Out[8], &StringInfoOffset, 4);
  for (int I = 0; I < 16; ++I) {
    Out[12 + 2 * I] = 0;
  }
  Out[44] = 1;  // LanguageName
  // Six bytes, so that the terminating NUL is copied too.
  std::memcpy(&Out[46], "en-US", 6);
  Out = Out + Blocks;
  // Taken after the blocks are appended. The length field has 24 bits and the type follows in byte
  // 3, so only bytes 0 to 2 are written. With Str(u"a") and End the length is 52 + 5 + 1 = 58.
  const UINT32 Length = (UINT32)Out.size();
  Out[0] = (UINT8)Length;
  Out[1] = (UINT8)(Length >> 8);
  Out[2] = (UINT8)(Length >> 16);
  return Out;
}

class StringPackageTest : public sim::DriverTest {
protected:
  // A pool copy of Image, exactly as long as the image, so that a read past it shows.
  VOID *PoolPackage(const Bytes &Image) {
    VOID *Buffer = AllocatePool(Image.size());
    std::memcpy(Buffer, Image.data(), Image.size());
    return Buffer;
  }
  // Reads as many bytes as the package's own length field says, so a wrong length shows as a
  // difference as well.
  static Bytes Contents(const VOID *Package) {
    const auto *P = (const UINT8 *)Package;
    const UINT32 Length = P[0] | (P[1] << 8) | (P[2] << 16);
    return Bytes(P, P + Length);
  }
};

Bytes EnUsPackage() { return sim::BuiltInStringPackages()[0]; }

TEST_F(StringPackageTest, EighteenRowRequestsInTheBuiltInEnglishPackageGive1591Bytes) {
  const Bytes Original = EnUsPackage();
  ASSERT_EQ(Original.size(), 994u);
  VOID *Pkg = PoolPackage(Original);
  UINT16 Ids[18];
  const CHAR16 *Strings[18];
  for (int I = 0; I < 18; ++I) {
    // 0x1000 is 4096, well past the 53 ids the package defines, so a gap has to be bridged.
    Ids[I] = (UINT16)(0x1000 + I);
    Strings[I] = u" <empty device>";
  }
  ASSERT_EQ(InsertPackageStrings(&Pkg, 18, Ids, Strings), EFI_SUCCESS);

  // The 53 blocks unchanged, one SKIP2 of 4042 (ids 54-4095), the 18 strings, END.
  Bytes Expected = Bytes(Original.begin(), Original.end() - 1) + Skip2(4042);
  for (int I = 0; I < 18; ++I) {
    Expected = Expected + Str(u" <empty device>");
  }
  Expected = Expected + End;
  // Expected still carries the header copied from the original, whose length is 994. The third
  // length byte is zero for both sizes.
  Expected[0] = (UINT8)1591;
  Expected[1] = (UINT8)(1591 >> 8);
  ASSERT_EQ(Expected.size(), 1591u);
  EXPECT_EQ(Contents(Pkg), Expected);
  EXPECT_EQ(((const UINT8 *)Pkg)[3], EFI_HII_PACKAGE_STRINGS);
  // Requests with an id of their own come back unchanged; only zero requests are filled in.
  for (int I = 0; I < 18; ++I) {
    EXPECT_EQ(Ids[I], 0x1000 + I);
  }
  FreePool(Pkg);
}

// Blocks and ExpectedBlocks go without header and END, which the test adds. Ids and Texts pair up
// by index, and ExpectedIds is the id array as the call leaves it.
struct InsertCase {
  const char *Name;
  Bytes Blocks;
  std::vector<UINT16> Ids;
  std::vector<std::u16string> Texts;
  Bytes ExpectedBlocks;
  std::vector<UINT16> ExpectedIds;
};

// Extended blocks: EXT1 (length UINT8), EXT2 (UINT16), EXT4 (UINT32), length covering the block.
Bytes Ext1(UINT8 Second, const Bytes &Fields) { return Bytes{0x30, Second, (UINT8)(3 + Fields.size())} + Fields; }
// The length counts the 4 bytes in front of the fields: Ext2(0x40, FontInfo) has 4 + 10 = 14 and
// starts with 31 40 0E 00.
Bytes Ext2(UINT8 Second, const Bytes &Fields) {
  const UINT16 L = (UINT16)(4 + Fields.size());
  return Bytes{0x31, Second, (UINT8)L, (UINT8)(L >> 8)} + Fields;
}
// The header is 6 bytes here, so Ext4(0x14, Text(u"e")) has the length 6 + 4 = 10.
Bytes Ext4(UINT8 Second, const Bytes &Fields) {
  const UINT32 L = (UINT32)(6 + Fields.size());
  return Bytes{0x32, Second, (UINT8)L, (UINT8)(L >> 8), (UINT8)(L >> 16), (UINT8)(L >> 24)} + Fields;
}
const Bytes FontInfo = {0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 'F', 0, 0, 0};

// In the first case the gap of 10 after ids 1 to 3 covers 4 to 13. Request 6 leaves 4 and 5 before
// it, request 9 leaves 7 and 8, and 10 to 13 remain, hence the skips of 2, 2 and 4. The string "n"
// must keep id 14, since other data refers to strings by id.
std::vector<InsertCase> InsertCases() {
  const Bytes Ids1to3 = Str(u"a") + Str(u"b") + Str(u"c");
  // Where exact, zero and larger ids compete after id 1, "y" takes its 2, the zero requests take 3
  // and 4, and a skip of 11 covers 5 to 15 before "w" at 0x10. In the last case the first skip
  // covers 2 to 0x10000: the zero request takes 2, a skip of 0xFFFC covers 3 to 0xFFFE, "x" takes
  // 0xFFFF, and a skip of 1 keeps the rest.
  return {
      {"IdTheGapHoldsSplitsItAroundEachNewString", Ids1to3 + Skip1(10) + Str(u"n"), {9, 6}, {u"nine", u"six"},
       Ids1to3 + Skip1(2) + Str(u"six") + Skip1(2) + Str(u"nine") + Skip1(4) + Str(u"n"), {9, 6}},
      {"IdThePackageDefinesIsNotInserted", Ids1to3 + Str(u"d") + Str(u"e"), {5}, {u"x"},
       Ids1to3 + Str(u"d") + Str(u"e"), {5}},
      {"SecondRequestForTheSameIdIsDropped", Str(u"a"), {3, 3}, {u"first", u"second"},
       Str(u"a") + Skip1(1) + Str(u"first"), {3, 3}},
      {"Skip2WithoutRequestsBecomesSkip1", Str(u"a") + Skip2(10) + Str(u"l"), {100}, {u"x"},
       Str(u"a") + Skip1(10) + Str(u"l") + Skip1(87) + Str(u"x"), {100}},
      {"IdOfTheBlockAfterAGapIsNotPlacedInTheGap", Str(u"a") + Skip1(2) + Str(u"d"), {4}, {u"x"},
       Str(u"a") + Skip1(2) + Str(u"d"), {4}},
      {"ZeroRequestsTakeTheGapsFreeIds", Ids1to3 + Skip1(2) + Str(u"f") + Str(u"g"), {0, 0}, {u"p", u"q"},
       Ids1to3 + Str(u"p") + Str(u"q") + Str(u"f") + Str(u"g"), {4, 5}},
      {"ExactIdBeatsZeroRequestWhichBeatsLargerId", Str(u"a"), {0x10, 0, 2, 0}, {u"w", u"x", u"y", u"z"},
       Str(u"a") + Str(u"y") + Str(u"x") + Str(u"z") + Skip1(11) + Str(u"w"), {0x10, 3, 2, 4}},
      // Ascending ids (as the page asks for its rows) with a 0-request and a repeated id among
      // them, across two gaps and past the last string.
      {"AscendingIdsWithAZeroRequestAndARepeatFillTheGapsInOrder", Str(u"a") + Skip1(3) + Str(u"e") + Skip1(2),
       {2, 0, 4, 4, 9}, {u"p", u"q", u"r", u"s", u"t"},
       Str(u"a") + Str(u"p") + Str(u"q") + Str(u"r") + Str(u"e") + Skip1(2) + Skip1(1) + Str(u"t"), {2, 3, 4, 4, 9}},
      {"SkipAfterLastStringReachesTheSmallestRequestedId", Str(u"a"), {0x300, 0x301}, {u"x", u"y"},
       Str(u"a") + Skip2(0x2FE) + Str(u"x") + Str(u"y"), {0x300, 0x301}},
      {"FontStringsAndDuplicatesAreCopiedAndCounted",
       Bytes{0x15, 0x01} + Text(u"a") + Bytes{0x17, 0x01, 0x02, 0x00} + Text(u"b") + Text(u"c") +
           Bytes{0x20, 0x01, 0x00} + Skip1(1),
       {0}, {u"e"},
       Bytes{0x15, 0x01} + Text(u"a") + Bytes{0x17, 0x01, 0x02, 0x00} + Text(u"b") + Text(u"c") +
           Bytes{0x20, 0x01, 0x00} + Str(u"e"),
       {5}},
      {"StringsBlockAccountsForItsCount", Bytes{0x16, 0x03, 0x00} + Text(u"a") + Text(u"") + Text(u"c"), {0},
       {u"d"}, Bytes{0x16, 0x03, 0x00} + Text(u"a") + Text(u"") + Text(u"c") + Str(u"d"), {4}},
      {"ExtendedFontBlockIsCopiedAndTheWalkGoesOn", Str(u"a") + Ext2(0x40, FontInfo) + Str(u"b") + Skip1(1) + Str(u"d"),
       {3}, {u"x"}, Str(u"a") + Ext2(0x40, FontInfo) + Str(u"b") + Str(u"x") + Str(u"d"), {3}},
      {"ExtendedSkipIsAGapAndExtendedStringAnId", Str(u"a") + Ext1(0x22, {3}) + Ext4(0x14, Text(u"e")), {3, 5},
       {u"x", u"y"}, Str(u"a") + Skip1(1) + Str(u"x") + Skip1(1) + Ext4(0x14, Text(u"e")), {3, 5}},
      // A skip running past id 0xFFFF: the position does not wrap onto ids the package defines,
      // nothing is placed past 0xFFFF, and what lies beyond is kept.
      {"ZeroRequestInASkipRunningPastTheLastIdTakesTheGapsFirstId", Str(u"") + Skip2(0xFFFF), {0}, {u"x"},
       Str(u"") + Str(u"x") + Skip2(0xFFFE), {2}},
      {"RequestEndingAGapBeforeASkipPastTheLastIdIsPlacedOnce", Str(u"") + Skip1(5) + Skip2(0xFFFF), {6}, {u"x"},
       Str(u"") + Skip1(4) + Str(u"x") + Skip2(0xFFFF), {6}},
      {"LastIdInsideASkipPastItAndTheBlocksBeyondAreKept", Str(u"") + Skip2(0xFFFF) + Skip2(0x10) + Str(u"z"),
       {0xFFFF, 0}, {u"x", u"y"}, Str(u"") + Str(u"y") + Skip2(0xFFFC) + Str(u"x") + Skip1(1) + Skip1(0x10) + Str(u"z"),
       {0xFFFF, 2}},
  };
}

TEST_F(StringPackageTest, PlacesRequestsByTheirIdsAndKeepsWhatThePackageHolds) {
  for (const InsertCase &Case : InsertCases()) {
    SCOPED_TRACE(Case.Name);
    VOID *Pkg = PoolPackage(Package(Case.Blocks + End));
    // A copy, because the call writes chosen ids into the array and the case is const.
    std::vector<UINT16> Ids = Case.Ids;
    std::vector<const CHAR16 *> Strings;
    for (const std::u16string &T : Case.Texts) {
      // The pointers borrow from Case.Texts, which lives as long as the loop over the cases.
      Strings.push_back(T.c_str());
    }
    ASSERT_EQ(InsertPackageStrings(&Pkg, (UINT32)Ids.size(), Ids.data(), Strings.data()), EFI_SUCCESS);
    EXPECT_EQ(Contents(Pkg), Package(Case.ExpectedBlocks + End));
    EXPECT_EQ(Ids, Case.ExpectedIds);
    FreePool(Pkg);
  }
}

TEST_F(StringPackageTest, PackageWhoseLastIdIs0xFFFFDropsEveryRequest) {
  // One block declaring 0xFFFF texts, each an empty string of two zero bytes, defines all ids from
  // 1 to 0xFFFF. The image is 52 + 3 + 131070 + 1 = 131126 bytes, so the third length byte is in
  // use too.
  Bytes All = {0x16, 0xFF, 0xFF};
  for (int I = 0; I < 0xFFFF; ++I) {
    All.push_back(0);
    All.push_back(0);
  }
  const Bytes Image = Package(All + End);
  VOID *Pkg = PoolPackage(Image);
  UINT16 Ids[2] = {0, 7};
  const CHAR16 *Strings[2] = {u"x", u"y"};
  ASSERT_EQ(InsertPackageStrings(&Pkg, 2, Ids, Strings), EFI_SUCCESS);
  EXPECT_EQ(Contents(Pkg), Image);
  // The zero stays, as no free id was left to give.
  EXPECT_EQ(Ids[0], 0);
  FreePool(Pkg);
}

TEST_F(StringPackageTest, RefusedTruncatedOrUnendedPackagesAreLeftAsTheyWere) {
  // Each image has one fault. The offset of 60, for example, lies past a package of 58 bytes, and
  // the last extended string ends at its length of 5 without a NUL, although the next block
  // follows directly.
  const struct {
    const char *Name;
    Bytes Image;
  } Cases[] = {
      {"ScsuString", Package(Str(u"a") + Bytes{0x10, 'a', 0} + End)},
      {"FontTypeAsPlainBlock", Package(Str(u"a") + Bytes{0x40, 0, 0, 0} + End)},
      {"UnknownType", Package(Str(u"a") + Bytes{0x50} + End)},
      {"ExtendedScsu", Package(Ext1(0x10, {'a', 0}) + End)},
      {"StringOffsetBelow47", Package(Str(u"a") + End, 46)},
      {"StringOffsetPastThePackage", Package(Str(u"a") + End, 60)},
      {"NoEndBlock", Package(Str(u"a") + Skip1(3))},
      {"TextWithoutNulAtThePackageEnd", Package(Str(u"a") + Bytes{0x14, 'b', 0})},
      {"SkipCountPastThePackageEnd", Package(Str(u"a") + Bytes{0x21, 0x01})},
      {"StringsCountBeyondItsTexts", Package(Bytes{0x16, 0x03, 0x00} + Text(u"a") + End)},
      {"ExtendedLengthPastThePackageEnd", Package(Bytes{0x31, 0x40, 0x40, 0x00, 0, 0} + End)},
      {"ExtendedLengthBelowItsHeader", Package(Bytes{0x30, 0x40, 0x02} + End)},
      {"ExtendedStringWithoutNulInItsLength", Package(Bytes{0x30, 0x14, 0x05, 'a', 0} + Str(u"b") + End)},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    VOID *Pkg = PoolPackage(Case.Image);
    VOID *const Before = Pkg;
    // An ordinary id that a well-formed package would accept, so the refusal comes from the image.
    UINT16 Ids[1] = {0x20};
    const CHAR16 *Strings[1] = {u"x"};
    EXPECT_EQ(InsertPackageStrings(&Pkg, 1, Ids, Strings), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Pkg, Before);
    // Compares by the image's known size instead of the length field in the buffer.
    EXPECT_EQ(Bytes((UINT8 *)Pkg, (UINT8 *)Pkg + Case.Image.size()), Case.Image);
    FreePool(Pkg);
  }
}

TEST_F(StringPackageTest, NoRequestsChangesNothingEvenWithoutArrays) {
  VOID *Pkg = PoolPackage(Package(Str(u"a") + End));
  VOID *const Before = Pkg;
  EXPECT_EQ(InsertPackageStrings(&Pkg, 0, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Pkg, Before);
  UINT16 Id = 0;
  const CHAR16 *Text = u"x";
  // With a count of 1 either missing array is refused; with 0 neither is needed.
  EXPECT_EQ(InsertPackageStrings(&Pkg, 1, nullptr, &Text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InsertPackageStrings(&Pkg, 1, &Id, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pkg, Before);
  FreePool(Pkg);
}

TEST_F(StringPackageTest, PieceLargerThanTheGrowthStepStillFits) {
  // The string's block is 1 + 12000 + 2 = 12003 bytes and has to fit in one piece.
  const std::u16string Long(6000, u'L');
  VOID *Pkg = PoolPackage(Package(Str(u"a") + End));
  UINT16 Id = 0;
  const CHAR16 *Text = Long.c_str();
  ASSERT_EQ(InsertPackageStrings(&Pkg, 1, &Id, &Text), EFI_SUCCESS);
  EXPECT_EQ(Contents(Pkg), Package(Str(u"a") + Str(Long) + End));
  EXPECT_EQ(Id, 2);
  FreePool(Pkg);
}

// Each allocation of a good run fails in turn: the package stays as it was, nothing leaks, and
// the status names what could not be had (LOAD_ERROR for a new string block).
TEST_F(StringPackageTest, EveryAllocationFailureKeepsThePackage) {
  // Long enough to make the output grow, so that the sweep has that allocation to fail as well.
  const std::u16string Long(6000, u'L');
  const Bytes Image = Package(Str(u"a") + Skip1(2) + Str(u"d") + End);
  const CHAR16 *Strings[2] = {u"short", Long.c_str()};
  VOID *Pkg = nullptr;
  VOID *Before = nullptr;
  UINT16 Ids[2];
  // Set when a run ends with LOAD_ERROR. Without the check at the end, the expectations for that
  // status could go unrun unnoticed.
  bool SawLoadError = false;
  sim::SweepAllocationFailures(Fw, sim::AllocationSweep<EFI_STATUS>{
      .Arrange =
          [&] {
            // Each run needs a fresh package and fresh ids, since a failed run may already have
            // written to Ids.
            Pkg = Before = PoolPackage(Image);
            Ids[0] = 0;
            Ids[1] = 0x40;
          },
      .Operation = [&] { return InsertPackageStrings(&Pkg, 2, Ids, Strings); },
      .Reference =
          [](EFI_STATUS Status, const sim::SweepRun &Run) {
            ASSERT_EQ(Status, EFI_SUCCESS);
            ASSERT_GE(Run.Allocations, 3u);  // start of the output, its growth for the long string, the trim
          },
      .Check =
          [&](EFI_STATUS Status, const sim::SweepRun &) {
            EXPECT_TRUE(Status == EFI_OUT_OF_RESOURCES || Status == EFI_LOAD_ERROR);
            // The zero request took id 2, the first of the gap, before the string for 0x40 failed.
            // So after this status the id array may have changed even though the package has not.
            if (Status == EFI_LOAD_ERROR) {
              SawLoadError = true;
              EXPECT_EQ(Ids[0], 2);  // written back before the string that failed
              EXPECT_EQ(Ids[1], 0x40);
            }
            EXPECT_EQ(Pkg, Before);
            EXPECT_EQ(Contents(Pkg), Image);
          },
      .Release = [&] { FreePool(Pkg); },
  });
  EXPECT_TRUE(SawLoadError);
}

}  // namespace
