// The simulated HII database and String protocol, called through their protocol pointers as the
// driver calls them: package list validation, strings over every block kind, SetString's
// re-encoding, removal, update, listing and export.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "hii/MenuStrings.h"
#include "sim/HiiDatabase.h"
#include "tests/support/BuiltInPackages.h"

namespace {

using Bytes = std::vector<UINT8>;

// The two GUIDs differ in Data1 already, so comparing that field is enough to tell which one a
// list carries.
constexpr EFI_GUID ListGuid = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID OtherGuid = {0xaabbccdd, 0x1122, 0x3344, {8, 7, 6, 5, 4, 3, 2, 1}};

// Lets callers pass raw bytes in braces. The other overload takes a whole buffer, such as a
// finished block or package.
void Append(Bytes &B, std::initializer_list<UINT8> More) { B.insert(B.end(), More); }
void Append(Bytes &B, const Bytes &More) { B.insert(B.end(), More.begin(), More.end()); }
// Low byte first, as HII data is little-endian: 0x1234 becomes 34 12. The casts are needed because
// braces don't allow narrowing.
void Put16(Bytes &B, uint16_t V) { Append(B, {(UINT8)V, (UINT8)(V >> 8)}); }
void PutText(Bytes &B, const std::u16string &Text) {
  for (char16_t C : Text) {
    Put16(B, C);
  }
  Put16(B, 0);
}
// Copies the bytes unconverted, so "\xe9" is stored as the single byte E9.
void PutAscii(Bytes &B, const std::string &Text) {
  B.insert(B.end(), Text.begin(), Text.end());
  B.push_back(0);
}
Bytes Ucs2(const std::u16string &Text) {
  // One type byte, then two bytes per character and for the NUL: "hi" takes 1 + 4 + 2 = 7 bytes.
  Bytes B{EFI_HII_SIBT_STRING_UCS2};
  PutText(B, Text);
  return B;
}

// A string package: header with Language, then Blocks as given (END not added).
Bytes StringPackage(const std::string &Language, const Bytes &Blocks) {
  // The fixed part of the header: 4 bytes of length and type, 4 of HdrSize, 4 of StringInfoOffset,
  // 32 of LanguageWindow and 2 of LanguageName. The language tag follows at offset 46.
  Bytes P(46, 0);
  PutAscii(P, Language);
  // Goes into both HdrSize and StringInfoOffset, so the blocks start right behind the tag. For
  // "en-US" it is 46 + 6 = 52.
  uint32_t Hdr = (uint32_t)P.size();
  std::memcpy(&P[4], &Hdr, 4);
  std::memcpy(&P[8], &Hdr, 4);
  P[44] = 1;  // LanguageName
  Append(P, Blocks);
  // Has to wait until the blocks are in, since the length covers the whole package. It takes the
  // first three bytes, and the type set below is the fourth.
  SetHiiPackageLength((EFI_HII_PACKAGE_HEADER *)P.data(), (UINT32)P.size());
  P[3] = EFI_HII_PACKAGE_STRINGS;
  return P;
}

// A form package: two well-formed opcodes, the first carrying Marker.
Bytes FormPackage(UINT8 Marker) { return Bytes{9, 0, 0, EFI_HII_PACKAGE_FORMS, 0x0E, 0x03, Marker, 0x29, 0x02}; }

Bytes GuidPackage(const EFI_GUID &Guid) {
  // 24 is the header of 4, the GUID of 16 and the 4 data bytes added at the end.
  Bytes P{24, 0, 0, EFI_HII_PACKAGE_TYPE_GUID};
  const UINT8 *G = (const UINT8 *)&Guid;
  P.insert(P.end(), G, G + 16);
  Append(P, {9, 9, 9, 9});
  return P;
}

Bytes PackageList(const EFI_GUID &Guid, std::initializer_list<Bytes> Packages) {
  // The list header: 16 bytes of GUID and 4 of PackageLength, which is filled in last.
  Bytes L(20, 0);
  std::memcpy(L.data(), &Guid, 16);
  for (const Bytes &P : Packages) {
    Append(L, P);
  }
  Append(L, {4, 0, 0, EFI_HII_PACKAGE_END});
  // The length includes the list header and the END package, so it can be taken only after both
  // are in place.
  uint32_t Length = (uint32_t)L.size();
  std::memcpy(&L[16], &Length, 4);
  return L;
}

// One block of every kind, with the ids they define:
//   1 STRING_UCS2, 2 STRING_UCS2_FONT, 3-4 STRINGS_UCS2, 5-6 STRINGS_UCS2_FONT,
//   7 STRING_SCSU, 8 STRING_SCSU_FONT, 9-10 STRINGS_SCSU, 11-12 STRINGS_SCSU_FONT,
//   13 DUPLICATE of 1, 14-16 SKIP1, 17-18 SKIP2, font blocks in EXT1/EXT2/EXT4 (no ids),
//   19 STRING_UCS2, 20 STRING_UCS2 inside an EXT2 block, 21 DUPLICATE of 13, then END.
Bytes AllBlockKinds() {
  // Ids are not stored anywhere: they follow from the order of the blocks, starting at 1. A block
  // added or removed here shifts the later ids, and AllBlockKindsTexts has to change with it.
  Bytes B = Ucs2(u"one");
  // The _FONT kinds carry one more byte, the font id, ahead of the text or the count.
  Append(B, {EFI_HII_SIBT_STRING_UCS2_FONT, 3});
  PutText(B, u"two");
  Append(B, {EFI_HII_SIBT_STRINGS_UCS2});
  // A 16-bit count comes before the texts, and each text takes an id of its own, here 3 and 4.
  Put16(B, 2);
  PutText(B, u"three");
  PutText(B, u"f\u00f6ur");
  Append(B, {EFI_HII_SIBT_STRINGS_UCS2_FONT, 4});
  Put16(B, 2);
  PutText(B, u"five");
  PutText(B, u"\u516d");
  Append(B, {EFI_HII_SIBT_STRING_SCSU});
  PutAscii(B, "seven");
  Append(B, {EFI_HII_SIBT_STRING_SCSU_FONT, 5});
  PutAscii(B, "eight");
  Append(B, {EFI_HII_SIBT_STRINGS_SCSU});
  Put16(B, 2);
  PutAscii(B, "nine");
  // A byte above 7F in SCSU text: E9 stands for U+00E9, so id 10 reads back as "café".
  PutAscii(B, "caf\xe9");
  Append(B, {EFI_HII_SIBT_STRINGS_SCSU_FONT, 6});
  Put16(B, 2);
  PutAscii(B, "eleven");
  PutAscii(B, "");
  Append(B, {EFI_HII_SIBT_DUPLICATE});
  // A duplicate holds the id of the string it repeats and no text, yet it takes an id itself.
  Put16(B, 1);
  // Skip blocks use up ids without giving them strings. SKIP1 has an 8-bit count and covers 14 to
  // 16, SKIP2 has a 16-bit count and covers 17 and 18.
  Append(B, {EFI_HII_SIBT_SKIP1, 3});
  Append(B, {EFI_HII_SIBT_SKIP2});
  Put16(B, 2);
  // Font blocks: FontId, FontSize, FontStyle, FontName.
  Append(B, {EFI_HII_SIBT_EXT2, EFI_HII_SIBT_FONT, 15, 0, 1, 19, 0, 0, 0, 0, 0, 'A', 0, 0, 0});
  // The length counts the whole block and differs in width: 8 bits in EXT1, 16 in EXT2, 32 in
  // EXT4. Here 5 is three header bytes and two of data. Reading the wrong width would lose the
  // start of the next block.
  Append(B, {EFI_HII_SIBT_EXT1, EFI_HII_SIBT_FONT, 5, 0xEE, 0xEE});
  Append(B, {EFI_HII_SIBT_EXT4, EFI_HII_SIBT_FONT, 8, 0, 0, 0, 0x00, 0x14});
  Append(B, Ucs2(u"nineteen"));
  // 18 is the 4-byte extended header and 14 bytes of text, (6 + 1) * 2. Unlike the font blocks,
  // this one takes an id.
  Append(B, {EFI_HII_SIBT_EXT2, EFI_HII_SIBT_STRING_UCS2, 18, 0});
  PutText(B, u"twenty");
  Append(B, {EFI_HII_SIBT_DUPLICATE});
  // Points at a duplicate, so a reader has to follow two steps, 21 to 13 to 1, to reach "one".
  Put16(B, 13);
  B.push_back(EFI_HII_SIBT_END);
  return B;
}

// What GetString gives for each id of AllBlockKinds: the text, or nullopt for EFI_NOT_FOUND.
const std::vector<std::pair<EFI_STRING_ID, std::optional<std::u16string>>> &AllBlockKindsTexts() {
  // Besides the skipped ids, the table tests both ends of the id range, 0 and 0xFFFF, and 22, the
  // first id past the last block.
  static const std::vector<std::pair<EFI_STRING_ID, std::optional<std::u16string>>> Texts = {
      {0, std::nullopt},     {1, u"one"},          {2, u"two"},           {3, u"three"},        {4, u"f\u00f6ur"},
      {5, u"five"},          {6, u"\u516d"},       {7, u"seven"},         {8, u"eight"},        {9, u"nine"},
      {10, u"caf\u00e9"},    {11, u"eleven"},      {12, u""},             {13, u"one"},         {14, std::nullopt},
      {15, std::nullopt},    {16, std::nullopt},   {17, std::nullopt},    {18, std::nullopt},   {19, u"nineteen"},
      {20, u"twenty"},       {21, u"one"},         {22, std::nullopt},    {0xFFFF, std::nullopt},
  };
  return Texts;
}

// Each test gets a new database through Owner, so handles, counts and the export of all lists
// depend only on what that test registered. The helpers call the protocol functions, while direct
// calls on Owner serve to look at the result.
class HiiTest : public ::testing::Test {
protected:
  EFI_HII_HANDLE Register(const Bytes &List, EFI_HANDLE DriverHandle = nullptr) {
    EFI_HII_HANDLE Handle = nullptr;
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(Hdb->NewPackageList(Hdb, (const EFI_HII_PACKAGE_LIST_HEADER *)List.data(), DriverHandle, &Handle), EFI_SUCCESS);
    return Handle;
  }

  // GetString through the protocol as the driver calls it: size query, then the fetch.
  EFI_STATUS Get(EFI_HII_HANDLE Handle, const char *Language, EFI_STRING_ID Id, std::u16string *Text) {
    UINTN Size = 0;
    EFI_STATUS Status = Str->GetString(Str, (const CHAR8 *)Language, Handle, Id, nullptr, &Size, nullptr);
    // Any other status is the final answer, such as EFI_NOT_FOUND, and leaves Text as it was.
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return Status;
    }
    // One element more than needed, filled with 0xAAAA, so the NUL checked below must have been
    // written by GetString.
    std::vector<CHAR16> Buffer(Size / 2 + 1, 0xAAAA);
    Status = Str->GetString(Str, (const CHAR8 *)Language, Handle, Id, Buffer.data(), &Size, nullptr);
    EXPECT_EQ(Buffer[Size / 2 - 1], 0) << "NUL at the end of the reported size";
    // Size is in bytes and includes the NUL: "hi" reports 6, which gives 6 / 2 - 1 = 2 characters.
    Text->assign((const char16_t *)Buffer.data(), Size / 2 - 1);
    return Status;
  }

  EFI_STATUS Set(EFI_HII_HANDLE Handle, const char *Language, EFI_STRING_ID Id, const std::u16string &Text) {
    // SetString takes the handle and id ahead of the language, whereas GetString takes the
    // language first.
    return Str->SetString(Str, Handle, Id, (const CHAR8 *)Language, (const CHAR16 *)Text.c_str(), nullptr);
  }

  Bytes ExportOne(EFI_HII_HANDLE Handle) {
    UINTN Size = 0;
    EXPECT_EQ(Hdb->ExportPackageLists(Hdb, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    // Exactly the size the query reported, so the second call shows that the reported size is
    // enough.
    Bytes Out(Size);
    EXPECT_EQ(Hdb->ExportPackageLists(Hdb, Handle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *)Out.data()), EFI_SUCCESS);
    EXPECT_EQ(Size, Out.size());
    return Out;
  }

  // Must stay ahead of Hdb and Str: members are initialised in the order of declaration, and both
  // get their value from Owner.
  sim::HiiDatabase Owner;
  EFI_HII_DATABASE_PROTOCOL *Hdb = Owner.DatabaseProtocol();
  EFI_HII_STRING_PROTOCOL *Str = Owner.StringProtocol();
};

// ---- Validation ----

struct BadList {
  // Also becomes the name of the test, so it must be unique and contain only letters, digits and
  // underscores.
  const char *Name;
  std::function<void(Bytes &)> Spoil;  // applied to a good list with one string package
};

// Gets the helpers from HiiTest and one BadList for each run from the parameter interface.
class RefusedList : public HiiTest, public ::testing::WithParamInterface<BadList> {};

// The good list: header (20), string package (52 header + "hi" block 7 + END 1 = 60 bytes at
// offset 20), END package at 80; 84 bytes.
Bytes GoodList() { return PackageList(ListGuid, {StringPackage("en-US", [] { Bytes B = Ucs2(u"hi"); B.push_back(0); return B; }())}); }

// Changes only the stored length. The vector keeps its size, so the header can claim more or fewer
// bytes than there are.
void SetListLength(Bytes &L, uint32_t Length) { std::memcpy(&L[16], &Length, 4); }
void SetPackageLength(Bytes &L, size_t Offset, uint32_t Length) { SetHiiPackageLength((EFI_HII_PACKAGE_HEADER *)&L[Offset], Length); }

TEST_P(RefusedList, NewPackageListRefusesWithInvalidParameter) {
  Bytes L = GoodList();
  ASSERT_EQ(L.size(), 84u);
  // Shows that the list is good before the change, so the refusal below is due to Spoil alone.
  ASSERT_TRUE(sim::HiiDatabase::IsValidPackageList((const EFI_HII_PACKAGE_LIST_HEADER *)L.data()));
  GetParam().Spoil(L);
  L.resize(L.size() + 64, 0);  // slack, so that an overrun is refused rather than read past the buffer
  EFI_HII_HANDLE Handle = nullptr;
  EXPECT_EQ(Hdb->NewPackageList(Hdb, (const EFI_HII_PACKAGE_LIST_HEADER *)L.data(), nullptr, &Handle), EFI_INVALID_PARAMETER);
  // A refused list must leave nothing behind in the database.
  EXPECT_TRUE(Owner.Lists().empty());
}

// Offsets in the good list: the tag's NUL at 71, the block type at 72, the text from 73, its NUL
// at 77 and 78, the END block at 79. Length 23 is one below header and END package together, 82
// cuts the END package in half, 88 leaves 4 bytes behind it. An EXT1 block of length 40 at 72
// would reach 112, past the package's end at 80.
INSTANTIATE_TEST_SUITE_P(
    Hii, RefusedList,
    ::testing::Values(
        BadList{"ListLengthBelowHeaderAndEnd", [](Bytes &L) { SetListLength(L, 23); }},
        BadList{"ListLengthShortOfEndPackage", [](Bytes &L) { SetListLength(L, 82); }},
        BadList{"ListLengthPastEndPackage", [](Bytes &L) { SetListLength(L, 88); }},
        BadList{"NoEndPackage", [](Bytes &L) { SetListLength(L, 80); }},
        BadList{"PackageLengthBelowFour", [](Bytes &L) { SetPackageLength(L, 20, 3); }},
        BadList{"PackageLengthOverrunsList", [](Bytes &L) { SetPackageLength(L, 20, 200); }},
        BadList{"EndPackageLongerThanHeader", [](Bytes &L) { SetPackageLength(L, 80, 8); L.insert(L.end(), 4, 0); SetListLength(L, 88); }},
        BadList{"StringPackageWithoutEndBlock", [](Bytes &L) { L.erase(L.begin() + 79); SetPackageLength(L, 20, 59); SetListLength(L, 83); }},
        BadList{"TextRunsPastPackage", [](Bytes &L) { L[77] = 'x'; L[79] = 'y'; }},
        BadList{"LanguageTagWithoutNul", [](Bytes &L) { L[20 + 51] = 'X'; }},
        BadList{"StringInfoOffsetPastPackage", [](Bytes &L) { L[20 + 8] = 60; }},
        BadList{"HeaderSizeBelowLanguage", [](Bytes &L) { L[20 + 4] = 46; }},
        BadList{"UnknownBlockType", [](Bytes &L) { L[72] = EFI_HII_SIBT_FONT; }},
        BadList{"ExtendedBlockPastPackage", [](Bytes &L) { L[72] = EFI_HII_SIBT_EXT1; L[73] = EFI_HII_SIBT_FONT; L[74] = 40; }},
        BadList{"FormOpcodeOfLengthZero", [](Bytes &L) {
          // The second opcode has length 0, so a walk that trusted it would stay on the same
          // opcode forever.
          Bytes Form{8, 0, 0, EFI_HII_PACKAGE_FORMS, 0x0E, 0x02, 0x29, 0x00};
          L.insert(L.begin() + 80, Form.begin(), Form.end());
          // The 8-byte form package went in ahead of the END package: 84 + 8 = 92. The list length
          // is right, so only the opcode is bad.
          SetListLength(L, 92);
        }}),
    [](const ::testing::TestParamInfo<BadList> &Info) { return std::string(Info.param.Name); });

TEST_F(HiiTest, NewPackageListRefusesNullArguments) {
  Bytes L = GoodList();
  EFI_HII_HANDLE Handle = nullptr;
  EXPECT_EQ(Hdb->NewPackageList(Hdb, nullptr, nullptr, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Hdb->NewPackageList(Hdb, (const EFI_HII_PACKAGE_LIST_HEADER *)L.data(), nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Owner.Lists().empty());
}

TEST_F(HiiTest, NewPackageListKeepsItsOwnCopyUnderANewHandle) {
  Bytes L = GoodList();
  // Only its address matters: it serves as a driver handle that GetPackageListHandle has to return
  // unchanged.
  int DriverHandleObject = 0;
  EFI_HII_HANDLE First = Register(L, &DriverHandleObject);
  // The same bytes and GUID make a second list. The handle tells lists apart, the GUID does not,
  // so FindByGuid returns both in the order of registration.
  EFI_HII_HANDLE Second = Register(L);
  EXPECT_NE(First, nullptr);
  EXPECT_NE(First, Second);
  std::fill(L.begin(), L.end(), 0);  // the caller releases its buffer after registering
  std::u16string Text;
  EXPECT_EQ(Get(First, "en-US", 1, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"hi");
  EFI_HANDLE Driver = nullptr;
  EXPECT_EQ(Hdb->GetPackageListHandle(Hdb, First, &Driver), EFI_SUCCESS);
  EXPECT_EQ(Driver, &DriverHandleObject);
  EXPECT_EQ(Owner.FindByGuid(ListGuid), (std::vector<EFI_HII_HANDLE>{First, Second}));
  // A removed list's handle is never handed out again.
  EXPECT_EQ(Hdb->RemovePackageList(Hdb, Second), EFI_SUCCESS);
  // Registers the same content again, so nothing but the handle could tell the new list from the
  // removed one.
  EXPECT_NE(Register(GoodList()), Second);
}

// ---- GetString ----

TEST_F(HiiTest, GetStringReadsEveryBlockKind) {
  EFI_HII_HANDLE Handle = Register(PackageList(ListGuid, {StringPackage("en-US", AllBlockKinds())}));
  for (const auto &[Id, Expected] : AllBlockKindsTexts()) {
    SCOPED_TRACE(Id);
    std::u16string Text;
    EFI_STATUS Status = Get(Handle, "en-US", Id, &Text);
    if (Expected) {
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(Text, *Expected);
      // The direct lookup must agree with the protocol, since other tests use it in place of Get.
      EXPECT_EQ(Owner.String(Handle, "en-US", Id), Expected);
    } else {
      EXPECT_EQ(Status, EFI_NOT_FOUND);
    }
  }
  // 21 ids less the five skipped ones. Duplicates count as strings.
  EXPECT_EQ(Owner.StringCount(Handle, "en-US"), 16u);
}

TEST_F(HiiTest, GetStringSizesAndErrors) {
  Bytes Blocks = Ucs2(u"Boot");
  Blocks.push_back(0);
  EFI_HII_HANDLE Handle = Register(PackageList(ListGuid, {StringPackage("en-US", Blocks), StringPackage("fr-FR", Blocks)}));
  const CHAR8 *En = (const CHAR8 *)"en-US";
  CHAR16 Buffer[8] = {};

  UINTN Size = 0;
  EXPECT_EQ(Str->GetString(Str, En, Handle, 1, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 10u);  // "Boot" and its NUL
  // One byte short of the 10 needed. The call must fail and set the size to 10 again.
  Size = 9;
  EXPECT_EQ(Str->GetString(Str, En, Handle, 1, Buffer, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 10u);
  Size = 10;
  EXPECT_EQ(Str->GetString(Str, En, Handle, 1, Buffer, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::u16string((const char16_t *)Buffer), u"Boot");

  struct Case {
    const char *Name;
    const CHAR8 *Language;
    EFI_HII_HANDLE List;
    EFI_STRING_ID Id;
    CHAR16 *String;
    UINTN Size;
    bool NullSize;
    EFI_STATUS Expected;
  };
  // The last three cases separate the two kinds of miss. A tag is compared whole, so "en" does not
  // select "en-US" and gives EFI_INVALID_LANGUAGE, whereas id 2 in a language that is held gives
  // EFI_NOT_FOUND.
  const Case Cases[] = {
      {"NullLanguage", nullptr, Handle, 1, Buffer, sizeof(Buffer), false, EFI_INVALID_PARAMETER},
      {"NullSize", En, Handle, 1, Buffer, 0, true, EFI_INVALID_PARAMETER},
      {"NullStringWithSize", En, Handle, 1, nullptr, 16, false, EFI_INVALID_PARAMETER},
      {"UnknownHandle", En, (EFI_HII_HANDLE)0x1234, 1, Buffer, sizeof(Buffer), false, EFI_NOT_FOUND},
      {"NullHandle", En, nullptr, 1, Buffer, sizeof(Buffer), false, EFI_NOT_FOUND},
      {"LanguageNotHeld", (const CHAR8 *)"ja-JP", Handle, 1, Buffer, sizeof(Buffer), false, EFI_INVALID_LANGUAGE},
      {"LanguagePrefixOnly", (const CHAR8 *)"en", Handle, 1, Buffer, sizeof(Buffer), false, EFI_INVALID_LANGUAGE},
      {"IdNotHeld", (const CHAR8 *)"fr-FR", Handle, 2, Buffer, sizeof(Buffer), false, EFI_NOT_FOUND},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh copy for each call, because GetString may write the size back and the table is
    // const.
    UINTN S = C.Size;
    EXPECT_EQ(Str->GetString(Str, C.Language, C.List, C.Id, C.String, C.NullSize ? nullptr : &S, nullptr), C.Expected);
  }
}

TEST_F(HiiTest, ScsuTextWithTagBytesIsNotDecoded) {
  Bytes Blocks{EFI_HII_SIBT_STRING_SCSU};
  // The literal is split because b and c are hex digits and would otherwise be read as part of the
  // \x escape.
  PutAscii(Blocks, "a\x0f" "bc");  // SCU: switch to Unicode mode
  Blocks.push_back(0);
  EFI_HII_HANDLE Handle = Register(PackageList(ListGuid, {StringPackage("en-US", Blocks)}));
  UINTN Size = 0;
  // The size query already fails, as the length of the text isn't known without decoding it.
  EXPECT_EQ(Str->GetString(Str, (const CHAR8 *)"en-US", Handle, 1, nullptr, &Size, nullptr), EFI_UNSUPPORTED);
}

// ---- SetString ----

TEST_F(HiiTest, SetStringWritesAUcs2BlockInPlace) {
  Bytes Blocks = Ucs2(u"a");
  Append(Blocks, Ucs2(u"bb"));
  Append(Blocks, Ucs2(u"c"));
  Blocks.push_back(0);
  EFI_HII_HANDLE Handle = Register(PackageList(ListGuid, {StringPackage("en-US", Blocks)}));
  // The new text is longer than "bb": its block grows from 7 to 11 bytes, so the block of id 3 has
  // to move by 4.
  ASSERT_EQ(Set(Handle, "en-US", 2, u"XYZW"), EFI_SUCCESS);

  Bytes Expected = Ucs2(u"a");
  Append(Expected, Ucs2(u"XYZW"));
  Append(Expected, Ucs2(u"c"));
  Expected.push_back(0);
  Bytes Package = StringPackage("en-US", Expected);  // 52 + 5 + 11 + 5 + 1 = 74 bytes
  ASSERT_EQ(Package.size(), 74u);
  // Compares bytes and not texts, so a needless re-encoding of the neighbouring blocks would fail
  // here as well.
  EXPECT_EQ(Owner.Packages(Handle, EFI_HII_PACKAGE_STRINGS), std::vector<Bytes>{Package});
}

// Changing any one id of a package with every block kind leaves every other id as it was.
TEST_F(HiiTest, SetStringOfEachIdKeepsEveryOtherId) {
  for (const auto &[Target, Old] : AllBlockKindsTexts()) {
    // Skipped and unknown ids have no string to replace. SetStringErrors covers them.
    if (!Old) {
      continue;
    }
    SCOPED_TRACE(Target);
    // Registered anew for each id, so every change starts from the untouched blocks. The form
    // package in front means the string package is not the first in the list.
    EFI_HII_HANDLE Handle = Register(PackageList(ListGuid, {FormPackage(1), StringPackage("en-US", AllBlockKinds())}));
    ASSERT_EQ(Set(Handle, "en-US", Target, u"new \u00e9t\u00e9 text"), EFI_SUCCESS);
    for (const auto &[Id, Expected] : AllBlockKindsTexts()) {
      SCOPED_TRACE(Id);
      std::u16string Text;
      EFI_STATUS Status = Get(Handle, "en-US", Id, &Text);
      if (!Expected) {
        EXPECT_EQ(Status, EFI_NOT_FOUND);
        continue;
      }
      EXPECT_EQ(Status, EFI_SUCCESS);
      // This is hardest for the duplicates. Ids 13 and 21 take their text from id 1, so after a
      // change of id 1 both must still read "one", and after a change of 13 so must 21.
      EXPECT_EQ(Text, Id == Target ? u"new \u00e9t\u00e9 text" : *Expected);
    }
    // The rewritten package is well formed and its Length is its size.
    Bytes Exported = ExportOne(Handle);
    EXPECT_TRUE(sim::HiiDatabase::IsValidPackageList((const EFI_HII_PACKAGE_LIST_HEADER *)Exported.data()));
    ASSERT_EQ(Hdb->RemovePackageList(Hdb, Handle), EFI_SUCCESS);
  }
}

TEST_F(HiiTest, SetStringErrors) {
  EFI_HII_HANDLE Handle = Register(PackageList(ListGuid, {StringPackage("en-US", AllBlockKinds())}));
  EXPECT_EQ(Set(Handle, "en-US", 15, u"x"), EFI_NOT_FOUND);  // inside a SKIP gap
  EXPECT_EQ(Set(Handle, "en-US", 22, u"x"), EFI_NOT_FOUND);  // past the last id
  EXPECT_EQ(Set(Handle, "fr-FR", 1, u"x"), EFI_INVALID_LANGUAGE);
  EXPECT_EQ(Set((EFI_HII_HANDLE)0x1234, "en-US", 1, u"x"), EFI_NOT_FOUND);
  EXPECT_EQ(Str->SetString(Str, Handle, 1, (const CHAR8 *)"en-US", nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->SetString(Str, Handle, 1, nullptr, (const CHAR16 *)u"x", nullptr), EFI_INVALID_PARAMETER);
  // None of the refused calls may have changed a byte, so the export equals the list as it was
  // registered.
  EXPECT_EQ(Owner.Export(Handle), PackageList(ListGuid, {StringPackage("en-US", AllBlockKinds())}));
}

TEST_F(HiiTest, SetStringChangesOnlyTheGivenLanguage) {
  Bytes Blocks = Ucs2(u"Boot");
  Blocks.push_back(0);
  EFI_HII_HANDLE Handle = Register(PackageList(ListGuid, {StringPackage("en-US", Blocks), StringPackage("fr-FR", Blocks)}));
  // The new text is longer than "Boot", so the second package grows while the first, with the same
  // id and text, must stay as it is.
  ASSERT_EQ(Set(Handle, "fr-FR", 1, u"D\u00e9marrer"), EFI_SUCCESS);
  EXPECT_EQ(Owner.String(Handle, "fr-FR", 1), u"D\u00e9marrer");
  EXPECT_EQ(Owner.String(Handle, "en-US", 1), u"Boot");
}

// ---- Remove, update, list, export ----

TEST_F(HiiTest, RemovedListIsGone) {
  EFI_HII_HANDLE Handle = Register(GoodList());
  ASSERT_EQ(Hdb->RemovePackageList(Hdb, Handle), EFI_SUCCESS);
  EXPECT_FALSE(Owner.Contains(Handle));
  std::u16string Text;
  // A handle kept after the removal is answered with a status in reads, writes and a second
  // removal alike.
  EXPECT_EQ(Get(Handle, "en-US", 1, &Text), EFI_NOT_FOUND);
  EXPECT_EQ(Set(Handle, "en-US", 1, u"x"), EFI_NOT_FOUND);
  EXPECT_EQ(Hdb->RemovePackageList(Hdb, Handle), EFI_NOT_FOUND);
  EXPECT_EQ(Hdb->RemovePackageList(Hdb, nullptr), EFI_NOT_FOUND);
}

TEST_F(HiiTest, ExportRoundTrip) {
  Bytes EnBlocks = Ucs2(u"Boot");
  EnBlocks.push_back(0);
  Bytes First = PackageList(ListGuid, {StringPackage("en-US", EnBlocks), FormPackage(7)});
  Bytes Second = PackageList(OtherGuid, {StringPackage("en-US", AllBlockKinds())});
  EFI_HII_HANDLE A = Register(First);
  EFI_HII_HANDLE B = Register(Second);

  EXPECT_EQ(ExportOne(A), First);
  EXPECT_EQ(ExportOne(B), Second);
  Bytes All = First;
  Append(All, Second);
  // A null handle exports all lists one after the other in the order of registration, each with
  // its own header and END package.
  EXPECT_EQ(ExportOne(nullptr), All);

  // One byte short: the call fails and reports the full size.
  UINTN Size = First.size() - 1;
  Bytes Buffer(First.size());
  EXPECT_EQ(Hdb->ExportPackageLists(Hdb, A, &Size, (EFI_HII_PACKAGE_LIST_HEADER *)Buffer.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, First.size());
  EXPECT_EQ(Hdb->ExportPackageLists(Hdb, A, nullptr, nullptr), EFI_INVALID_PARAMETER);
  Size = 4;
  // A null buffer is accepted only with size 0, which asks for the size. With 4 it is an error.
  EXPECT_EQ(Hdb->ExportPackageLists(Hdb, A, &Size, nullptr), EFI_INVALID_PARAMETER);
  Size = 0;
  EXPECT_EQ(Hdb->ExportPackageLists(Hdb, (EFI_HII_HANDLE)0x1234, &Size, nullptr), EFI_NOT_FOUND);

  // An exported list registers again as it was.
  EFI_HII_HANDLE Again = Register(ExportOne(B));
  for (const auto &[Id, Expected] : AllBlockKindsTexts()) {
    // Owner.String gives nullopt for an id without a string, so gaps are compared in the same way
    // as texts.
    EXPECT_EQ(Owner.String(Again, "en-US", Id), Expected) << Id;
  }
  EXPECT_EQ(Owner.FormPackage(A), FormPackage(7));
  EXPECT_EQ(Owner.FormPackage(B), std::nullopt);
}

TEST_F(HiiTest, UpdatePackageListReplacesPackagesOfTheNewTypes) {
  Bytes Old = Ucs2(u"old");
  Old.push_back(0);
  Bytes New = Ucs2(u"new");
  New.push_back(0);
  EFI_HII_HANDLE Handle = Register(PackageList(ListGuid, {StringPackage("en-US", Old), StringPackage("fr-FR", Old), FormPackage(1)}));

  // Carries another GUID than the registered list, so the check further down can show that an
  // update takes the packages and not the GUID.
  Bytes Update = PackageList(OtherGuid, {StringPackage("en-US", New)});
  ASSERT_EQ(Hdb->UpdatePackageList(Hdb, Handle, (const EFI_HII_PACKAGE_LIST_HEADER *)Update.data()), EFI_SUCCESS);
  // Both old string packages went, the form stayed, the list kept its GUID.
  EXPECT_EQ(Owner.Languages(Handle), std::vector<std::string>{"en-US"});
  EXPECT_EQ(Owner.String(Handle, "en-US", 1), u"new");
  EXPECT_EQ(Owner.FormPackage(Handle), FormPackage(1));
  EXPECT_EQ(Owner.Find(Handle)->Guid.Data1, ListGuid.Data1);

  Update = PackageList(ListGuid, {FormPackage(2)});
  ASSERT_EQ(Hdb->UpdatePackageList(Hdb, Handle, (const EFI_HII_PACKAGE_LIST_HEADER *)Update.data()), EFI_SUCCESS);
  EXPECT_EQ(Owner.Packages(Handle, EFI_HII_PACKAGE_FORMS), std::vector<Bytes>{FormPackage(2)});
  // The second update held only a form, so the strings of the first one must still be there.
  EXPECT_EQ(Owner.String(Handle, "en-US", 1), u"new");

  EXPECT_EQ(Hdb->UpdatePackageList(Hdb, (EFI_HII_HANDLE)0x1234, (const EFI_HII_PACKAGE_LIST_HEADER *)Update.data()), EFI_NOT_FOUND);
  EXPECT_EQ(Hdb->UpdatePackageList(Hdb, Handle, nullptr), EFI_INVALID_PARAMETER);
  // Offset 16 is the low byte of the length. The list has 20 + 9 + 4 = 33 bytes, so the upper
  // bytes are zero and the length becomes 3.
  Update[16] = 3;  // PackageLength below the header
  EXPECT_EQ(Hdb->UpdatePackageList(Hdb, Handle, (const EFI_HII_PACKAGE_LIST_HEADER *)Update.data()), EFI_INVALID_PARAMETER);
  // The list is checked before anything is replaced, so a refused update leaves the old form in
  // place.
  EXPECT_EQ(Owner.Packages(Handle, EFI_HII_PACKAGE_FORMS), std::vector<Bytes>{FormPackage(2)});
}

TEST_F(HiiTest, ListPackageListsByType) {
  EFI_HII_HANDLE Strings = Register(GoodList());
  // Has the same list GUID as the first list. A search by GUID looks at the GUID package inside,
  // so OtherGuid finds this list and ListGuid finds none.
  EFI_HII_HANDLE Form = Register(PackageList(ListGuid, {FormPackage(1), GuidPackage(OtherGuid)}));

  // Asks for the size first and then fetches, as Get does. On any other status than
  // EFI_BUFFER_TOO_SMALL it returns at once and leaves Out alone.
  auto List = [&](UINT8 Type, const EFI_GUID *Guid, std::vector<EFI_HII_HANDLE> *Out) {
    UINTN Size = 0;
    EFI_STATUS Status = Hdb->ListPackageLists(Hdb, Type, Guid, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      return Status;
    }
    EXPECT_EQ(Size % sizeof(EFI_HII_HANDLE), 0u);
    Out->assign(Size / sizeof(EFI_HII_HANDLE), nullptr);
    return Hdb->ListPackageLists(Hdb, Type, Guid, &Size, Out->data());
  };
  std::vector<EFI_HII_HANDLE> Found;
  EXPECT_EQ(List(EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, (std::vector<EFI_HII_HANDLE>{Strings, Form}));
  EXPECT_EQ(List(EFI_HII_PACKAGE_STRINGS, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, std::vector<EFI_HII_HANDLE>{Strings});
  EXPECT_EQ(List(EFI_HII_PACKAGE_FORMS, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, std::vector<EFI_HII_HANDLE>{Form});
  EXPECT_EQ(List(EFI_HII_PACKAGE_TYPE_GUID, &OtherGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, std::vector<EFI_HII_HANDLE>{Form});
  EXPECT_EQ(List(EFI_HII_PACKAGE_TYPE_GUID, &ListGuid, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(List(EFI_HII_PACKAGE_FONTS, nullptr, &Found), EFI_NOT_FOUND);
  // The GUID is required for this type, whereas the searches by other types above pass null.
  EXPECT_EQ(List(EFI_HII_PACKAGE_TYPE_GUID, nullptr, &Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Hdb->ListPackageLists(Hdb, EFI_HII_PACKAGE_TYPE_ALL, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HiiTest, GetLanguagesJoinsTheTags) {
  // No strings at all: a language is listed because its package exists, not because it has text.
  Bytes Blocks{EFI_HII_SIBT_END};
  EFI_HII_HANDLE Handle =
      Register(PackageList(ListGuid, {StringPackage("en-US", Blocks), FormPackage(1), StringPackage("fr-FR", Blocks), StringPackage("en-US", Blocks)}));
  UINTN Size = 0;
  EXPECT_EQ(Str->GetLanguages(Str, Handle, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  // Two tags of 5 characters, the semicolon and the NUL. The second en-US package adds nothing,
  // since each tag is listed once.
  EXPECT_EQ(Size, 12u);
  char Buffer[12];
  Size = sizeof(Buffer);
  EXPECT_EQ(Str->GetLanguages(Str, Handle, (CHAR8 *)Buffer, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Buffer, "en-US;fr-FR");
  EXPECT_EQ(Str->GetLanguages(Str, (EFI_HII_HANDLE)0x1234, (CHAR8 *)Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Str->GetLanguages(Str, Handle, (CHAR8 *)Buffer, nullptr), EFI_INVALID_PARAMETER);
}

// The driver's built-in string packages, registered as they are.
TEST_F(HiiTest, BuiltInMenuStringsGiveFourLanguagesOf53Strings) {
  Bytes L(20, 0);
  for (const Bytes &Package : sim::BuiltInStringPackages()) {
    L.insert(L.end(), Package.begin(), Package.end());
  }
  Append(L, {4, 0, 0, EFI_HII_PACKAGE_END});
  uint32_t Length = (uint32_t)L.size();
  std::memcpy(&L[16], &Length, 4);
  EFI_HII_HANDLE Handle = Register(L);

  EXPECT_EQ(Owner.Languages(Handle), (std::vector<std::string>{"en-US", "fr-FR", "ja-JP", "ko-KR"}));
  for (const char *Language : {"en-US", "fr-FR", "ja-JP", "ko-KR"}) {
    EXPECT_EQ(Owner.StringCount(Handle, Language), 53u) << Language;
    std::u16string Text;
    EXPECT_EQ(Get(Handle, Language, 20, &Text), EFI_SUCCESS);
    EXPECT_EQ(Text, u"");
    EXPECT_EQ(Get(Handle, Language, 54, &Text), EFI_NOT_FOUND);
  }
  EXPECT_EQ(Owner.String(Handle, "ja-JP", STR_BOOT_MENU), u" ブート・メニュー ");
}

}  // namespace
