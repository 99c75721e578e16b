// The boot priority page's packages, byte for byte: the form package against a layout written
// out from the page's design, and the four language packages grown by a placeholder per row.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "boot/BootItemTable.h"
#include "hii/MenuStrings.h"
#include "setup/PageForm.h"
#include "tests/support/StringPackage.h"
#include "support/Pool.h"
#include "sim/BootManager.h"
#include "tests/support/AllocationSweep.h"
#include "tests/support/BuiltInPackages.h"
#include "tests/support/BootPlatform.h"

namespace {

using Bytes = std::vector<UINT8>;

// ---- The expected form package, written out opcode by opcode ----

void Put16(Bytes &Out, UINT16 Value) {
  // Low byte first, as multi-byte IFR fields are stored: 0x1009 goes out as 09 10.
  Out.push_back((UINT8)Value);
  Out.push_back((UINT8)(Value >> 8));
}

// Copies the GUID as it lies in memory, so the bytes match a package built by storing the EFI_GUID
// structure directly.
void PutGuid(Bytes &Out, const EFI_GUID &Guid) {
  const UINT8 *P = (const UINT8 *)&Guid;
  Out.insert(Out.end(), P, P + sizeof Guid);
}

// Writes the two-byte opcode header. Length counts the header itself and takes the low seven bits;
// the top bit says the opcode opens a scope, which a later End must close. A scoped form set of 23
// bytes gets 0x97 as its second byte.
void Op(Bytes &Out, UINT8 Code, UINT8 Length, bool Scope) {
  Out.push_back(Code);
  Out.push_back((UINT8)(Length | (Scope ? 0x80 : 0)));
}

void End(Bytes &Out) { Op(Out, EFI_IFR_END_OP, 2, false); }

// Question header: prompt, help, question id, varstore id, offset, flags.
void Question(Bytes &Out, UINT16 Id, UINT16 Prompt, UINT16 Help, UINT16 VarStore, UINT16 Offset, UINT8 Flags) {
  Put16(Out, Prompt);
  Put16(Out, Help);
  Put16(Out, Id);
  Put16(Out, VarStore);
  Put16(Out, Offset);
  Out.push_back(Flags);
}

// Length 15 is the 2-byte header, the 11-byte question header and the 2-byte config string id,
// left at 0. Variable store 0 means that the action has no storage behind it.
void Action(Bytes &Out, UINT16 Id, UINT16 Prompt, UINT16 Help, UINT8 Flags) {
  Op(Out, EFI_IFR_ACTION_OP, 15, false);
  Question(Out, Id, Prompt, Help, 0, 0, Flags);
  Put16(Out, 0);
}

// Builds the reference bytes for a page with the given number of rows. Every Length passed to Op
// must equal the bytes really appended, and every scoped Op needs its own End, or the opcodes
// after it would be misread.
Bytes ExpectedFormPackage(unsigned Rows, UINT16 Title, UINT16 Help) {
  Bytes B;
  B.resize(4);  // package header, filled in at the end
  Op(B, EFI_IFR_FORM_SET_OP, 23, true);
  PutGuid(B, MENU_PACKAGE_LIST_GUID);
  Put16(B, Title);
  Put16(B, Help);
  B.push_back(0);
  Op(B, EFI_IFR_VARSTORE_OP, 28, false);
  PutGuid(B, MENU_PACKAGE_LIST_GUID);
  Put16(B, 1);
  // The store holds one byte for the hidden checkbox at offset 0, then a 16-bit value per row at
  // offset 1 + 2 * R. Two rows take 5 bytes, with the row values at offsets 1 and 3.
  Put16(B, (UINT16)(2 * Rows + 1));
  for (char C : std::string("Order")) B.push_back((UINT8)C);
  B.push_back(0);
  Op(B, EFI_IFR_FORM_OP, 6, true);
  Put16(B, 1);
  Put16(B, Title);
  Op(B, EFI_IFR_SUBTITLE_OP, 7, false);
  Put16(B, 8);
  Put16(B, 0);
  B.push_back(0);
  // Hidden checkbox.
  Op(B, EFI_IFR_SUPPRESS_IF_OP, 2, true);
  // A constant true as the condition keeps the question suppressed for good, while it still exists
  // in the form with its id and storage.
  Op(B, EFI_IFR_ONE_OP, 2, false);
  Op(B, EFI_IFR_CHECKBOX_OP, 14, false);
  Question(B, 1999, 0, 0, 1, 0, 0);
  B.push_back(0);
  End(B);
  for (unsigned R = 0; R < Rows; ++R) {
    Op(B, EFI_IFR_SUPPRESS_IF_OP, 2, true);
    Op(B, EFI_IFR_ONE_OP, 2, false);
    size_t Start = B.size();
    Op(B, EFI_IFR_NUMERIC_OP, 38, false);
    // Row R's hidden numeric has id 0x800 + R. The conditions further down read it through this
    // id, so both places must use the same base.
    Question(B, (UINT16)(0x800 + R), 0, 0, 1, (UINT16)(1 + 2 * R), EFI_IFR_FLAG_CALLBACK);
    B.push_back(EFI_IFR_NUMERIC_SIZE_2);
    // Minimum 0, maximum 8 and step 1: the value ranges over the eight detail lines a row can
    // show.
    Put16(B, 0);
    Put16(B, 8);
    Put16(B, 1);
    // The opcode reserves room for three 64-bit limits even when 16-bit ones are used. 20 bytes
    // are written so far, so 18 zeros pad it to 38.
    B.resize(Start + 38, 0);
    End(B);
  }
  Op(B, EFI_IFR_GUID_OP, 18, false);
  PutGuid(B, ROW_LIST_START_GUID);
  for (unsigned R = 0; R < Rows; ++R) {
    // Each row owns nine consecutive ids, one for its own line and eight for its details. Row 0
    // has 0x1000 to 0x1008, row 1 has 0x1009 to 0x1011. The same number serves as question id and
    // as prompt string id, which is why the string packages need a text for each.
    UINT16 L = (UINT16)(0x1000 + R * 9);
    Action(B, L, L, 7, EFI_IFR_FLAG_CALLBACK);
    for (UINT16 J = 1; J <= 8; ++J) {
      Op(B, EFI_IFR_SUPPRESS_IF_OP, 2, true);
      Op(B, EFI_IFR_QUESTION_REF1_OP, 4, true);
      Put16(B, (UINT16)(0x800 + R));
      Op(B, EFI_IFR_UINT64_OP, 10, false);
      Put16(B, J);
      // The constant is 64 bits wide; J fills the low two bytes and these zeros the other six.
      B.resize(B.size() + 6, 0);
      Op(B, EFI_IFR_LESS_THAN_OP, 2, false);
      // Closes the scope opened by the question reference, which ends the condition. The two Ends
      // after the action close the gray-out and then the suppression.
      End(B);
      Op(B, EFI_IFR_GRAY_OUT_IF_OP, 2, true);
      Op(B, EFI_IFR_ONE_OP, 2, false);
      Action(B, (UINT16)(L + J), (UINT16)(L + J), 0, EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK);
      End(B);
      End(B);
    }
  }
  Op(B, EFI_IFR_GUID_OP, 18, false);
  PutGuid(B, ROW_LIST_END_GUID);
  End(B);  // form
  End(B);  // form set
  // The length is known only now. It covers the 4-byte header too and takes 24 bits, with the
  // package type in the fourth byte.
  UINT32 Length = (UINT32)B.size();
  B[0] = (UINT8)Length;
  B[1] = (UINT8)(Length >> 8);
  B[2] = (UINT8)(Length >> 16);
  B[3] = EFI_HII_PACKAGE_FORMS;
  return B;
}

// Takes the size from the package's own header, so a wrong length there shows up as a wrong-sized
// copy in the comparisons.
Bytes PackageBytes(const VOID *Package) {
  const UINT8 *P = (const UINT8 *)Package;
  UINT32 Length = HiiPackageLength((const EFI_HII_PACKAGE_HEADER *)Package);
  return Bytes(P, P + Length);
}

std::vector<Bytes> BuiltinPackages() { return sim::BuiltInStringPackages(); }

// ---- Fixture: a platform with a chosen number of top-level boot items ----

class PageFormTest : public sim::BootDriverTest {
protected:
  // Rows top-level items: every second one a group of two devices.
  void BuildTable(unsigned Rows) {
    // Clears the table of an earlier call, since one test calls this several times with different
    // row counts. With zero rows nothing is built afterwards and the table stays empty.
    FreeBootItemTable();
    Manager->BootOptions.clear();
    std::vector<UINT16> Order;
    for (unsigned R = 0; R < Rows; ++R) {
      // Steps of 0x10 leave room for the group members: row 0 is group 0x10 with devices 0x11 and
      // 0x12, row 1 is the single device 0x20. Only the top-level numbers go into BootOrder.
      UINT16 Number = (UINT16)(0x10 * (R + 1));
      std::u16string Name = u"Device " + std::u16string(1, (char16_t)(u'A' + R));
      if (R % 2 == 0) {
        Manager->BootOptions.push_back(sim::BootGroup(Number, Name, {sim::BootDevice((UINT16)(Number + 1), u"one"), sim::BootDevice((UINT16)(Number + 2), u"two")}));
      } else {
        Manager->BootOptions.push_back(sim::BootDevice(Number, Name));
      }
      Order.push_back(Number);
    }
    Fw->SetUint16Variable(u"BootOrder", Order);
    if (Rows != 0) {
      ASSERT_EQ(BuildBootItemTable(NULL), EFI_SUCCESS);
    }
    ASSERT_EQ(CountTopLevelItems(), (INT32)Rows);
  }
};

TEST_F(PageFormTest, FormPackageMatchesThePageLayoutByteForByte) {
  for (unsigned Rows : {0u, 1u, 2u, 5u}) {
    SCOPED_TRACE("rows " + std::to_string(Rows));
    BuildTable(Rows);
    VOID **Packages = nullptr;
    UINT32 Count = 0;
    ASSERT_EQ(BuildBootPriorityFormPackage(STR_BOOT_MENU, 0, &Packages, &Count), EFI_SUCCESS);
    ASSERT_EQ(Count, 1u);
    Bytes Form = PackageBytes(Packages[0]);
    // The fixed part takes 128 bytes. A row adds 44 for its suppressed numeric, 15 for its action
    // and 8 * 43 for the detail lines, 403 in all.
    EXPECT_EQ(Form.size(), 128u + 403u * Rows);
    EXPECT_EQ(Form, ExpectedFormPackage(Rows, STR_BOOT_MENU, 0));
    FreePackageArray(Packages, Count);
  }
}

TEST_F(PageFormTest, TwoRowsGiveA934BytePackageWithTheirQuestionIds) {
  BuildTable(2);
  VOID **Packages = nullptr;
  UINT32 Count = 0;
  ASSERT_EQ(BuildBootPriorityFormPackage(STR_BOOT_MENU, 0, &Packages, &Count), EFI_SUCCESS);
  Bytes Form = PackageBytes(Packages[0]);
  ASSERT_EQ(Form.size(), 934u);
  // 934 is 0x3A6, stored low byte first in three bytes, followed by the forms package type 2.
  EXPECT_EQ((std::vector<UINT8>(Form.begin(), Form.begin() + 4)), (std::vector<UINT8>{0xA6, 0x03, 0x00, 0x02}));
  // The question ids of every question opcode, in form order.
  std::vector<UINT16> Ids;
  // Steps from opcode to opcode by the length byte with its scope bit masked off. The id lies 6
  // bytes in, after the opcode header, prompt and help.
  for (size_t P = 4; P < Form.size(); P += Form[P + 1] & 0x7F) {
    UINT8 Code = Form[P];
    if (Code == EFI_IFR_ACTION_OP || Code == EFI_IFR_CHECKBOX_OP || Code == EFI_IFR_NUMERIC_OP) {
      Ids.push_back((UINT16)(Form[P + 6] | (Form[P + 7] << 8)));
    }
  }
  std::vector<UINT16> Expected = {1999, 0x800, 0x801};
  for (UINT16 Id = 0x1000; Id <= 0x1011; ++Id) Expected.push_back(Id);
  EXPECT_EQ(Ids, Expected);
  FreePackageArray(Packages, Count);
}

TEST_F(PageFormTest, LanguagePackagesGrowByAPlaceholderPerRow) {
  BuildTable(2);
  VOID **Packages = nullptr;
  UINT32 Count = 0;
  ASSERT_EQ(BuildPageStringPackages(&Packages, &Count), EFI_SUCCESS);
  // Appends to the array the string packages already fill, so the form package lands at index 4,
  // after the four languages.
  ASSERT_EQ(BuildBootPriorityFormPackage(STR_BOOT_MENU, 0, &Packages, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 5u);
  std::vector<Bytes> Builtin = BuiltinPackages();
  ASSERT_EQ(Builtin.size(), 4u);
  const char *Languages[] = {"en-US", "fr-FR", "ja-JP", "ko-KR"};
  // One SKIP2 over ids 54..0xFFF, then 18 blocks " <empty device>" for 0x1000..0x1011.
  Bytes Tail = {EFI_HII_SIBT_SKIP2, 0xCA, 0x0F};
  // Two rows of nine ids make 18 blocks. Each takes 33 bytes: the block type, 15 two-byte
  // characters and a two-byte terminator.
  for (int I = 0; I < 18; ++I) {
    Tail.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char C : std::string(" <empty device>")) {
      Tail.push_back((UINT8)C);
      Tail.push_back(0);
    }
    Tail.push_back(0);
    Tail.push_back(0);
  }
  Tail.push_back(EFI_HII_SIBT_END);
  for (int L = 0; L < 4; ++L) {
    SCOPED_TRACE(Languages[L]);
    Bytes Page = PackageBytes(Packages[L]);
    // The tail is 3 + 18 * 33 + 1 = 598 bytes, and it replaces the built-in one-byte END block, so
    // the growth is 597.
    ASSERT_EQ(Page.size(), Builtin[L].size() + 597);
    // The language name follows the fixed part of the string package header, which is 46 bytes
    // long.
    EXPECT_EQ(std::string((const char *)Page.data() + 46), Languages[L]);
    // Everything up to the built-in END block stays; the placeholders follow it.
    Bytes Expected(Builtin[L].begin(), Builtin[L].end() - 1);
    Expected.insert(Expected.end(), Tail.begin(), Tail.end());
    UINT32 Length = (UINT32)Expected.size();
    Expected[0] = (UINT8)Length;
    Expected[1] = (UINT8)(Length >> 8);
    Expected[2] = (UINT8)(Length >> 16);
    EXPECT_EQ(Page, Expected);
  }
  EXPECT_EQ(PackageBytes(Packages[0]).size(), 1591u);
  EXPECT_EQ(((UINT8 *)Packages[4])[3], EFI_HII_PACKAGE_FORMS);
  FreePackageArray(Packages, Count);
}

TEST_F(PageFormTest, NoRowsGivePlainCopiesAndTheBareForm) {
  BuildTable(0);
  VOID **Packages = nullptr;
  UINT32 Count = 0;
  ASSERT_EQ(BuildPageStringPackages(&Packages, &Count), EFI_SUCCESS);
  ASSERT_EQ(BuildBootPriorityFormPackage(STR_BOOT_MENU, 0, &Packages, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 5u);
  std::vector<Bytes> Builtin = BuiltinPackages();
  for (int L = 0; L < 4; ++L) {
    // Without rows not even a skip block is added, so the packages must equal the built-in ones
    // exactly.
    EXPECT_EQ(PackageBytes(Packages[L]), Builtin[L]);
  }
  EXPECT_EQ(PackageBytes(Packages[4]).size(), 128u);
  FreePackageArray(Packages, Count);
}

// The language packages are what the string package editor makes of the built-in ones with a
// request per row id, also for more rows than the ids up to 0xFFFF can take.
TEST_F(PageFormTest, LanguagePackagesAreWhatTheStringEditorMakesOfTheBuiltInOnes) {
  for (UINT32 Requests : {1u, 18u, 0xF000u}) {
    SCOPED_TRACE("requests " + std::to_string(Requests));
    VOID **Packages = nullptr;
    UINT32 Count = 0;
    ASSERT_EQ(AppendMenuPackages(&Packages, &Count, 0x1000, Requests, u" <empty device>"), EFI_SUCCESS);
    ASSERT_EQ(Count, 4u);
    std::vector<UINT16> Ids(Requests);
    std::vector<const CHAR16 *> Texts(Requests, u" <empty device>");
    std::vector<Bytes> Builtin = BuiltinPackages();
    for (UINT32 L = 0; L < 4; ++L) {
      for (UINT32 I = 0; I < Requests; ++I) {
        Ids[I] = (UINT16)(0x1000 + I);
      }
      VOID *Edited = AllocatePool(Builtin[L].size());
      std::memcpy(Edited, Builtin[L].data(), Builtin[L].size());
      ASSERT_EQ(InsertPackageStrings(&Edited, Requests, Ids.data(), Texts.data()), EFI_SUCCESS);
      EXPECT_EQ(PackageBytes(Packages[L]), PackageBytes(Edited));
      FreePool(Edited);
    }
    FreePackageArray(Packages, Count);
  }
}

// Every allocation of a build fails in turn: the build reports it and leaves nothing behind.
TEST_F(PageFormTest, EveryAllocationFailureIsReportedWithoutLeaks) {
  BuildTable(2);
  struct Build {
    const char *Name;
    // A plain function pointer is enough because the lambdas below capture nothing; array and
    // count come in as arguments.
    EFI_STATUS (*Run)(VOID ***, UINT32 *);
  };
  const Build Builds[] = {
      {"string packages", [](VOID ***P, UINT32 *C) { return BuildPageStringPackages(P, C); }},
      {"form package", [](VOID ***P, UINT32 *C) { return BuildBootPriorityFormPackage(STR_BOOT_MENU, 0, P, C); }},
  };
  for (const Build &B : Builds) {
    SCOPED_TRACE(B.Name);
    VOID **Packages = nullptr;
    UINT32 Count = 0;
    // The callbacks capture Packages and Count by reference, so Arrange, the build, the checks and
    // Release all work on the same array. Reference expects success from the undisturbed build,
    // Check expects the out-of-resources status with the old count and contents.
    sim::SweepAllocationFailures(Fw, sim::AllocationSweep<EFI_STATUS>{
        .Arrange =
            [&] {
              // An array that already holds a package: it must survive a failure untouched.
              Packages = (VOID **)Fw->AllocatePool(EfiBootServicesData, sizeof(VOID *));
              Packages[0] = Fw->AllocatePool(EfiBootServicesData, 4);
              // A smallest possible package: a bare header whose length field is 4, its own size.
              std::memcpy(Packages[0], "\x04\x00\x00\x05", 4);
              Count = 1;
            },
        .Operation = [&] { return B.Run(&Packages, &Count); },
        .Reference = [&](EFI_STATUS Status, const sim::SweepRun &) { ASSERT_EQ(Status, EFI_SUCCESS); },
        .Check =
            [&](EFI_STATUS Status, const sim::SweepRun &) {
              EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
              EXPECT_EQ(Count, 1u);
              ASSERT_NE(Packages, nullptr);
              EXPECT_EQ(std::memcmp(Packages[0], "\x04\x00\x00\x05", 4), 0);
            },
        .Release = [&] { FreePackageArray(Packages, Count); },
    });
  }
}

}  // namespace
