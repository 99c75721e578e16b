// Form opcode builder: byte layouts of every builder, scope measuring and nesting, and buffers
// left exactly as they were by every failure.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "setup/FormBuilder.h"
#include "support/Pool.h"
#include "tests/support/DriverTest.h"

namespace {

using Bytes = std::vector<UINT8>;

// The test GUID has sixteen differing bytes, so a field copied in the wrong order would show up.
// ClassGuids holds four entries, although the accepted form sets use at most three, so the
// four-class case can pass real data and be turned down for its count alone.
constexpr EFI_GUID TestGuid = {0x9c796776, 0x68f7, 0x4a45, {0xa5, 0x7d, 0xb9, 0xe1, 0xce, 0x61, 0x19, 0x7e}};
constexpr EFI_GUID ClassGuids[4] = {
    {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}},
    {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}},
    {0x33333333, 0x3333, 0x3333, {3, 3, 3, 3, 3, 3, 3, 3}},
    {0x44444444, 0x4444, 0x4444, {4, 4, 4, 4, 4, 4, 4, 4}},
};

// Takes the GUID as it lies in memory, so on a little-endian target the first three fields appear
// byte-swapped: a Data1 of 0x9c796776 gives 76 67 79 9c. The opcodes are expected to carry exactly
// this image.
Bytes GuidBytes(const EFI_GUID &Guid) {
  const auto *P = (const UINT8 *)&Guid;
  return Bytes(P, P + 16);
}
// A is taken by value, so a chain of concatenations extends a copy and leaves the named operands
// unchanged. CheckboxBytes and FormSetBytes can therefore be reused after appearing in an expected
// image.
Bytes operator+(Bytes A, const Bytes &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}
// Copies the bytes out, so a snapshot stays valid after an insertion has replaced or released the
// buffer. Size is not checked against the allocation: the caller must know that many bytes are
// readable.
Bytes At(const VOID *Buffer, size_t Size) { return Bytes((const UINT8 *)Buffer, (const UINT8 *)Buffer + Size); }
// The length is the low 24 bits, little-endian, and includes the 4-byte header; byte 3 is the
// package type and stays out of it. A6 03 00 reads as 0x3A6, which is 934.
UINT32 PackageLength(const VOID *Package) {
  const auto *P = (const UINT8 *)Package;
  return P[0] | (P[1] << 8) | (P[2] << 16);
}

// The helpers hand out pool buffers that the test owns. Once an insertion succeeds the child
// variable points into the parent's buffer, so the tests free just the outermost buffer; after a
// refused or failed insertion parent and child are still separate and each is freed.
class FormBuilderTest : public sim::DriverTest {
protected:
  // EXPECT_NE records a failure without leaving the helper, since ASSERT macros cannot be used in
  // a function that returns a value.
  VOID *Opcode(UINT8 Code, UINT8 Length) {
    VOID *Op = CreateOpcode(Code, Length);
    EXPECT_NE(Op, nullptr);
    return Op;
  }
  // No data variable and a size of 0 give a bare 4-byte header, 04 00 00 02, which is the smallest
  // root the insertion tests start from.
  VOID *EmptyPackage() {
    VOID *Pkg = nullptr;
    EXPECT_EQ(CreatePackage(EFI_HII_PACKAGE_FORMS, nullptr, 0, &Pkg), EFI_SUCCESS);
    return Pkg;
  }
  // A pool buffer holding Image, for hand-made opcodes and packages.
  VOID *Pool(const Bytes &Image) {
    VOID *Buffer = AllocatePool(Image.size());
    std::memcpy(Buffer, Image.data(), Image.size());
    return Buffer;
  }
};

// The first child costs more than its own length: the parent also gets the scope bit and a 2-byte
// END, so 2 + 2 + 2 = 6 bytes. Later children add just their length and go in front of that END.
TEST_F(FormBuilderTest, SuppressIfGainsScopeAndKeepsChildrenInInsertionOrder) {
  VOID *Suppress = Opcode(EFI_IFR_SUPPRESS_IF_OP, 2);
  EXPECT_EQ(At(Suppress, 2), (Bytes{0x0A, 0x02}));
  VOID *One = Opcode(EFI_IFR_ONE_OP, 2);
  ASSERT_EQ(InsertOpcode(nullptr, &Suppress, &One), EFI_SUCCESS);
  // 0x82 is the Length 2 with the scope bit 0x80 set. The header is still two bytes long, which is
  // why the child starts at offset 2.
  EXPECT_EQ(At(Suppress, 6), (Bytes{0x0A, 0x82, 0x53, 0x02, 0x29, 0x02}));
  EXPECT_EQ(One, (UINT8 *)Suppress + 2);

  VOID *Checkbox = nullptr;
  ASSERT_EQ(CreateCheckboxOpcode(0x1000, 0x1000, 7, 1, 3, EFI_IFR_FLAG_CALLBACK, 0, &Checkbox), EFI_SUCCESS);
  // The argument order is not the byte order: the third argument, 7, lands at offset 4, between
  // the two 0x1000 fields.
  const Bytes CheckboxBytes = {0x06, 0x0E, 0x00, 0x10, 0x07, 0x00, 0x00, 0x10, 0x01, 0x00, 0x03, 0x00, 0x04, 0x00};
  EXPECT_EQ(At(Checkbox, 14), CheckboxBytes);
  ASSERT_EQ(InsertOpcode(nullptr, &Suppress, &Checkbox), EFI_SUCCESS);
  // The END is carried along behind the new child, so the total is 6 + 14 = 20 bytes and the scope
  // still closes exactly once.
  EXPECT_EQ(At(Suppress, 20), (Bytes{0x0A, 0x82, 0x53, 0x02} + CheckboxBytes + Bytes{0x29, 0x02}));
  EXPECT_EQ(Checkbox, (UINT8 *)Suppress + 4);
  OPCODE_EXTENT Extent;
  ASSERT_EQ(GetOpcodeExtent(nullptr, Suppress, &Extent), EFI_SUCCESS);
  EXPECT_EQ(Extent.Kind, EFI_IFR_SUPPRESS_IF_OP);
  EXPECT_EQ(Extent.HeaderLength, 2);
  // The body counts the closing END as well: 2 for ONE, 14 for the checkbox and 2 for END.
  EXPECT_EQ(Extent.BodyLength, 18u);
  FreePool(Suppress);
}

// The size is chosen so that the package length needs its second byte: 4 + 930 = 934 = 0x3A6. A
// package is bounded by its length field, so taking a child adds neither a scope bit nor an END to
// it.
TEST_F(FormBuilderTest, PackageTakingA930ByteFormSetHasLength934AndNoEnd) {
  VOID *Pkg = EmptyPackage();
  EXPECT_EQ(At(Pkg, 4), (Bytes{0x04, 0x00, 0x00, 0x02}));

  // 23 + 7 x 127 + 4 x 4 + END 2 = 930 bytes.
  VOID *FormSet = nullptr;
  ASSERT_EQ(CreateFormSetOpcode(&TestGuid, 8, 7, 0, nullptr, &FormSet), EFI_SUCCESS);
  // 18 bytes of opcode header and GUID plus 109 bytes of data make 127, the largest value the
  // 7-bit Length can hold. Just the first data byte is 0xAB; the rest are zero.
  const UINT8 Data[109] = {0xAB};
  for (int I = 0; I < 7; ++I) {
    VOID *Guid = nullptr;
    ASSERT_EQ(CreateGuidOpcode(&ClassGuids[0], Data, 109, &Guid), EFI_SUCCESS);
    ASSERT_EQ(InsertOpcode(nullptr, &FormSet, &Guid), EFI_SUCCESS);
  }
  for (int I = 0; I < 4; ++I) {
    VOID *Ref = nullptr;
    ASSERT_EQ(CreateQuestionRef1Opcode((UINT16)I, &Ref), EFI_SUCCESS);
    ASSERT_EQ(InsertOpcode(nullptr, &FormSet, &Ref), EFI_SUCCESS);
  }
  OPCODE_EXTENT Extent;
  ASSERT_EQ(GetOpcodeExtent(nullptr, FormSet, &Extent), EFI_SUCCESS);
  ASSERT_EQ(Extent.HeaderLength + Extent.BodyLength, 930u);
  // The snapshot must come before the insertion, which redirects FormSet into the package.
  const Bytes FormSetBytes = At(FormSet, 930);

  // The package is both root and parent here, so the same variable is passed twice and must end up
  // holding the new root.
  ASSERT_EQ(InsertOpcode(&Pkg, &Pkg, &FormSet), EFI_SUCCESS);
  EXPECT_EQ(At(Pkg, 934), (Bytes{0xA6, 0x03, 0x00, 0x02} + FormSetBytes));
  EXPECT_EQ(FormSet, (UINT8 *)Pkg + 4);
  // Passing the root itself as the element measures the whole package: the kind is
  // OPCODE_EXTENT_PACKAGE instead of an opcode, and the header is 4 bytes.
  ASSERT_EQ(GetOpcodeExtent(Pkg, Pkg, &Extent), EFI_SUCCESS);
  EXPECT_EQ(Extent.Kind, OPCODE_EXTENT_PACKAGE);
  EXPECT_EQ(Extent.HeaderLength, 4);
  EXPECT_EQ(Extent.BodyLength, 930u);
  FreePool(Pkg);
}

// The parent sits in the middle of the root, with a subtitle after it. Growing the form set by the
// 6-byte form and its new 2-byte END must push the subtitle back by 8 bytes, and the package
// length has to grow with it, from 34 to 42.
TEST_F(FormBuilderTest, InsertingIntoAnOpcodeInsideTheRootKeepsWhatFollowsIt) {
  VOID *Pkg = EmptyPackage();
  VOID *FormSet = nullptr;
  ASSERT_EQ(CreateFormSetOpcode(&TestGuid, 8, 7, 0, nullptr, &FormSet), EFI_SUCCESS);
  const Bytes FormSetBytes = At(FormSet, 23);
  ASSERT_EQ(InsertOpcode(&Pkg, &Pkg, &FormSet), EFI_SUCCESS);
  VOID *Subtitle = nullptr;
  ASSERT_EQ(CreateSubtitleOpcode(3, 4, 0, &Subtitle), EFI_SUCCESS);
  ASSERT_EQ(InsertOpcode(&Pkg, &Pkg, &Subtitle), EFI_SUCCESS);
  // The subtitle insertion was given just Pkg and Subtitle, so FormSet still held its address in
  // the previous root. It has to be recomputed before it can serve as a parent; the form set is
  // the first element, right behind the 4-byte header.
  FormSet = (UINT8 *)Pkg + 4;  // moved with the new root

  VOID *Form = nullptr;
  ASSERT_EQ(CreateFormOpcode(1, 8, &Form), EFI_SUCCESS);
  ASSERT_EQ(InsertOpcode(&Pkg, &FormSet, &Form), EFI_SUCCESS);
  Bytes OpenFormSet = FormSetBytes;
  // Gaining a first child changes one byte of the form set itself, the scope bit in its Length:
  // 0x17 becomes 0x97.
  OpenFormSet[1] |= 0x80;
  const Bytes Expected = Bytes{4 + 23 + 6 + 2 + 7, 0, 0, 0x02} + OpenFormSet + Bytes{0x01, 0x06, 0x01, 0x00, 0x08, 0x00} +
                         Bytes{0x29, 0x02} + Bytes{0x02, 0x07, 0x03, 0x00, 0x04, 0x00, 0x00};
  EXPECT_EQ(At(Pkg, Expected.size()), Expected);
  EXPECT_EQ(PackageLength(Pkg), Expected.size());
  EXPECT_EQ(FormSet, (UINT8 *)Pkg + 4);
  // The form starts behind the 4-byte package header and the 23-byte form set opcode.
  EXPECT_EQ(Form, (UINT8 *)Pkg + 27);
  FreePool(Pkg);
}

// The reference gets its child first and is then inserted as a finished 8-byte block, so two ENDs
// end up side by side. Measuring must count depth: stopping at the first END would give the outer
// scope a body of 8 bytes instead of 10.
TEST_F(FormBuilderTest, NestedScopeMeasuresToTheOuterEnd) {
  VOID *Ref = nullptr;
  ASSERT_EQ(CreateQuestionRef1Opcode(0x800, &Ref), EFI_SUCCESS);
  VOID *One = Opcode(EFI_IFR_ONE_OP, 2);
  ASSERT_EQ(InsertOpcode(nullptr, &Ref, &One), EFI_SUCCESS);
  VOID *Suppress = Opcode(EFI_IFR_SUPPRESS_IF_OP, 2);
  ASSERT_EQ(InsertOpcode(nullptr, &Suppress, &Ref), EFI_SUCCESS);
  EXPECT_EQ(At(Suppress, 12), (Bytes{0x0A, 0x82, 0x40, 0x84, 0x00, 0x08, 0x53, 0x02, 0x29, 0x02, 0x29, 0x02}));
  VOID *Pkg = EmptyPackage();
  ASSERT_EQ(InsertOpcode(&Pkg, &Pkg, &Suppress), EFI_SUCCESS);

  OPCODE_EXTENT Extent;
  ASSERT_EQ(GetOpcodeExtent(Pkg, (UINT8 *)Pkg + 4, &Extent), EFI_SUCCESS);
  EXPECT_EQ(Extent.Kind, EFI_IFR_SUPPRESS_IF_OP);
  EXPECT_EQ(Extent.HeaderLength, 2);
  EXPECT_EQ(Extent.BodyLength, 10u);
  // The inner scope takes the first END: 2 bytes of ONE and 2 of END. Its own header is 4 bytes,
  // although its Length byte reads 0x84.
  ASSERT_EQ(GetOpcodeExtent(Pkg, (UINT8 *)Pkg + 6, &Extent), EFI_SUCCESS);
  EXPECT_EQ(Extent.Kind, EFI_IFR_QUESTION_REF1_OP);
  EXPECT_EQ(Extent.HeaderLength, 4);
  EXPECT_EQ(Extent.BodyLength, 4u);
  FreePool(Pkg);
}

TEST_F(FormBuilderTest, ElementsOutsideTheBodyOrWithUnclosedScopesDoNotMeasure) {
  // Body: SUPPRESS_IF (scope) ONE, no END before the package ends.
  VOID *Unclosed = Pool({0x08, 0x00, 0x00, 0x02, 0x0A, 0x82, 0x53, 0x02});
  // Body: an opcode whose Length runs past the package.
  VOID *Overlong = Pool({0x08, 0x00, 0x00, 0x02, 0x0A, 0x82, 0x53, 0x10});
  // Body: an opcode of Length 0, which would never advance.
  VOID *ZeroLength = Pool({0x08, 0x00, 0x00, 0x02, 0x0A, 0x82, 0x53, 0x00});
  OPCODE_EXTENT Extent;
  // The three images differ in why the scan cannot finish: the body ends with the scope open, an
  // opcode of Length 16 starts 2 bytes before the end, or a Length of 0 gives no next position.
  EXPECT_EQ(GetOpcodeExtent(Unclosed, (UINT8 *)Unclosed + 4, &Extent), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetOpcodeExtent(Unclosed, (UINT8 *)Unclosed + 2, &Extent), EFI_INVALID_PARAMETER);  // in the header
  EXPECT_EQ(GetOpcodeExtent(Unclosed, (UINT8 *)Unclosed + 8, &Extent), EFI_INVALID_PARAMETER);  // at its end
  EXPECT_EQ(GetOpcodeExtent(Overlong, (UINT8 *)Overlong + 4, &Extent), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetOpcodeExtent(ZeroLength, (UINT8 *)ZeroLength + 4, &Extent), EFI_INVALID_PARAMETER);
  // An opcode without the scope bit needs no END, so it measures from its own Length even though
  // the scope around it is never closed.
  ASSERT_EQ(GetOpcodeExtent(Unclosed, (UINT8 *)Unclosed + 6, &Extent), EFI_SUCCESS);  // ONE itself
  EXPECT_EQ(Extent.Kind, EFI_IFR_ONE_OP);
  EXPECT_EQ(Extent.BodyLength, 0u);

  // Nothing is done with an unmeasurable parent or child.
  const Bytes Before = At(Unclosed, 8);
  // Root and parent go in through separate copies, so Unclosed keeps the original address to
  // compare both against afterwards.
  VOID *Parent = Unclosed;
  VOID *One = Opcode(EFI_IFR_ONE_OP, 2);
  VOID *Body = (UINT8 *)Unclosed + 4;
  EXPECT_EQ(InsertOpcode(&Parent, &Body, &One), EFI_INVALID_PARAMETER);
  VOID *BadChild = Pool({0x0A, 0x00});  // Length 0: not an opcode
  VOID *Suppress = Opcode(EFI_IFR_SUPPRESS_IF_OP, 2);
  // Here the parent is valid and the child is not. The child must be measured before the parent is
  // touched, otherwise Suppress could be left with a scope bit or an END and no child.
  EXPECT_EQ(InsertOpcode(nullptr, &Suppress, &BadChild), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Parent, Unclosed);
  EXPECT_EQ(Body, (UINT8 *)Unclosed + 4);
  EXPECT_EQ(At(Unclosed, 8), Before);
  EXPECT_EQ(At(Suppress, 2), (Bytes{0x0A, 0x02}));
  for (VOID *Buffer : {Unclosed, Overlong, ZeroLength, One, BadChild, Suppress}) {
    FreePool(Buffer);
  }
}

// A UINT64 parent takes UINT64 children; a 3-byte END offered as a child once closed the
// parent's scope early, so the next insertion kept only its 0x29 byte and the one after read
// past the parent's buffer. An END of any Length is refused as a child, and the children that
// follow land in the scope as if it had never been offered.
TEST_F(FormBuilderTest, EndIsRefusedAsAChildAndLaterChildrenStayInTheScope) {
  // Each opcode is 10 bytes with the value in its lowest data byte, so every child can be told
  // apart by its value and its position checked.
  const auto Uint64 = [&](UINT64 Value) {
    VOID *Op = nullptr;
    EXPECT_EQ(CreateUint64Opcode(Value, &Op), EFI_SUCCESS);
    return Op;
  };
  // Only the parent has the scope bit, which turns its Length byte 0x0A into 0x8A. The value is a
  // single byte because the tests use 1 to 5.
  const auto Uint64Bytes = [](UINT8 Value, bool Scope) {
    return Bytes{0x45, (UINT8)(Scope ? 0x8A : 0x0A), Value, 0, 0, 0, 0, 0, 0, 0};
  };
  // 2 is the Length of a real END, so refusal cannot depend on an unusual size; 127 is the largest
  // Length that fits in 7 bits.
  for (UINT8 EndLength : {3, 2, 127}) {
    SCOPED_TRACE("END of Length " + std::to_string(EndLength));
    VOID *Parent = Uint64(1);
    for (UINT64 Value : {2, 3}) {
      VOID *Child = Uint64(Value);
      ASSERT_EQ(InsertOpcode(nullptr, &Parent, &Child), EFI_SUCCESS);
    }
    // The parent holds two children by now: 10 + 2 x 10 + 2 for END = 32 bytes.
    const Bytes Before = At(Parent, 32);
    // Comparing the address as well as the bytes also catches a refusal that had already moved the
    // parent to a new buffer.
    VOID *const ParentBefore = Parent;
    VOID *End = Opcode(EFI_IFR_END_OP, EndLength);
    VOID *const EndBefore = End;
    EXPECT_EQ(InsertOpcode(nullptr, &Parent, &End), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Parent, ParentBefore);
    EXPECT_EQ(End, EndBefore);
    EXPECT_EQ(At(Parent, 32), Before);
    FreePool(End);
    for (UINT64 Value : {4, 5}) {
      VOID *Child = Uint64(Value);
      ASSERT_EQ(InsertOpcode(nullptr, &Parent, &Child), EFI_SUCCESS);
    }
    OPCODE_EXTENT Extent;
    ASSERT_EQ(GetOpcodeExtent(nullptr, Parent, &Extent), EFI_SUCCESS);
    // Four children of 10 bytes and one END of 2 make 42; with the parent's own 10 bytes that is
    // the 52 compared below.
    EXPECT_EQ(Extent.BodyLength, 4u * 10 + 2);
    const Bytes Expected = Uint64Bytes(1, true) + Uint64Bytes(2, false) + Uint64Bytes(3, false) +
                           Uint64Bytes(4, false) + Uint64Bytes(5, false) + Bytes{0x29, 0x02};
    EXPECT_EQ(At(Parent, 52), Expected);
    FreePool(Parent);
  }
}

// Only a 2-byte END closes a scope, also in a package made from the caller's bytes, so an
// insertion never keeps part of a longer one.
TEST_F(FormBuilderTest, ScopeClosedByALongerEndDoesNotMeasure) {
  // Body: SUPPRESS_IF (scope) ONE, END of Length 3; then the same closed by a 2-byte END.
  const Bytes LongEnd = {0x0B, 0x00, 0x00, 0x02, 0x0A, 0x82, 0x53, 0x02, 0x29, 0x03, 0x00};
  // Pkg and Good share the same scope and child and differ in the END and the package length, 11
  // against 10, so the END's Length alone decides whether the scope measures.
  VOID *Pkg = Pool(LongEnd);
  VOID *Good = Pool({0x0A, 0x00, 0x00, 0x02, 0x0A, 0x82, 0x53, 0x02, 0x29, 0x02});
  OPCODE_EXTENT Extent;
  EXPECT_EQ(GetOpcodeExtent(Pkg, (UINT8 *)Pkg + 4, &Extent), EFI_INVALID_PARAMETER);
  ASSERT_EQ(GetOpcodeExtent(Good, (UINT8 *)Good + 4, &Extent), EFI_SUCCESS);
  EXPECT_EQ(Extent.BodyLength, 4u);
  VOID *Parent = (UINT8 *)Pkg + 4;
  VOID *One = Opcode(EFI_IFR_ONE_OP, 2);
  // The parent is an opcode inside the root, and it is refused because its extent cannot be found;
  // the child and all 11 bytes of the package stay as they were.
  EXPECT_EQ(InsertOpcode(&Pkg, &Parent, &One), EFI_INVALID_PARAMETER);
  EXPECT_EQ(At(Pkg, 11), LongEnd);
  // A lone END measures as the opcode it is.
  VOID *End = Opcode(EFI_IFR_END_OP, 3);
  // Outside a scope search a 3-byte END is just an opcode without the scope bit, so its header is
  // its whole Length.
  ASSERT_EQ(GetOpcodeExtent(nullptr, End, &Extent), EFI_SUCCESS);
  EXPECT_EQ(Extent.HeaderLength, 3);
  for (VOID *Buffer : {Pkg, Good, One, End}) {
    FreePool(Buffer);
  }
}

// A missing variable and a variable holding null are different cases. Null is refused for the
// parent, and for a root that was passed by address, but a child variable holding null means there
// is nothing to insert and succeeds.
TEST_F(FormBuilderTest, MissingVariablesAreRefusedAndAnEmptyChildIsNothingToDo) {
  VOID *Suppress = Opcode(EFI_IFR_SUPPRESS_IF_OP, 2);
  VOID *None = nullptr;
  VOID *One = Opcode(EFI_IFR_ONE_OP, 2);
  EXPECT_EQ(InsertOpcode(nullptr, nullptr, &One), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InsertOpcode(nullptr, &Suppress, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InsertOpcode(nullptr, &None, &One), EFI_INVALID_PARAMETER);
  EXPECT_EQ(InsertOpcode(&None, &Suppress, &One), EFI_INVALID_PARAMETER);
  VOID *const Before = Suppress;
  // Success here must not open a scope: the parent keeps Length 2 without the scope bit and gets
  // no END.
  EXPECT_EQ(InsertOpcode(nullptr, &Suppress, &None), EFI_SUCCESS);
  EXPECT_EQ(Suppress, Before);
  EXPECT_EQ(At(Suppress, 2), (Bytes{0x0A, 0x02}));
  FreePool(Suppress);
  FreePool(One);
}

// Build receives the address of the out variable. Expected serves twice, as the byte image and,
// through its size, as the length the opcode must report.
struct BuilderCase {
  const char *Name;
  std::function<EFI_STATUS(VOID **)> Build;
  Bytes Expected;
};

TEST_F(FormBuilderTest, BuildersFillTheirBytes) {
  // Multi-byte arguments mostly have differing bytes, so swapped order is visible: 0x1234 must
  // appear as 34 12. Variable-length opcodes follow from their parts: the name "Order" gives 22 +
  // 5 + 1 = 28 bytes, and three classes give 23 + 3 x 16 = 71 = 0x47. A numeric is 38 bytes at
  // every width: 14 fixed, then minimum, maximum and step packed at the chosen width, with zeros
  // filling the remainder of 24 bytes. At 16 bits that is 6 bytes of values and 18 of padding.
  const BuilderCase Cases[] = {
      {"Form", [](VOID **O) { return CreateFormOpcode(0x1234, 8, O); }, {0x01, 0x06, 0x34, 0x12, 0x08, 0x00}},
      {"Subtitle", [](VOID **O) { return CreateSubtitleOpcode(0x0102, 0x0304, 0x05, O); },
       {0x02, 0x07, 0x02, 0x01, 0x04, 0x03, 0x05}},
      {"Action",
       [](VOID **O) { return CreateActionOpcode(0x1009, 0x1009, 7, 1, 0x20, EFI_IFR_FLAG_CALLBACK, 0x55, O); },
       {0x0C, 0x0F, 0x09, 0x10, 0x07, 0x00, 0x09, 0x10, 0x01, 0x00, 0x20, 0x00, 0x04, 0x55, 0x00}},
      {"Uint64", [](VOID **O) { return CreateUint64Opcode(0x0102030405060708ull, O); },
       {0x45, 0x0A, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"QuestionRef1", [](VOID **O) { return CreateQuestionRef1Opcode(0x0801, O); }, {0x40, 0x04, 0x01, 0x08}},
      {"Guid", [](VOID **O) { return CreateGuidOpcode(&TestGuid, "\x01\x02", 2, O); },
       Bytes{0x5F, 0x14} + GuidBytes(TestGuid) + Bytes{1, 2}},
      {"VarStoreOrderIs28Bytes", [](VOID **O) { return CreateVarStoreOpcode(&TestGuid, 1, 0x10, "Order", O); },
       Bytes{0x24, 0x1C} + GuidBytes(TestGuid) + Bytes{0x01, 0x00, 0x10, 0x00, 'O', 'r', 'd', 'e', 'r', 0}},
      {"FormSetWithoutClassIs23Bytes", [](VOID **O) { return CreateFormSetOpcode(&TestGuid, 8, 7, 0, nullptr, O); },
       Bytes{0x0E, 0x17} + GuidBytes(TestGuid) + Bytes{0x08, 0x00, 0x07, 0x00, 0x00}},
      {"FormSetOneClass", [](VOID **O) { return CreateFormSetOpcode(&TestGuid, 8, 7, 1, ClassGuids, O); },
       Bytes{0x0E, 0x27} + GuidBytes(TestGuid) + Bytes{0x08, 0x00, 0x07, 0x00, 0x01} + GuidBytes(ClassGuids[0])},
      {"FormSetThreeClasses", [](VOID **O) { return CreateFormSetOpcode(&TestGuid, 8, 7, 3, ClassGuids, O); },
       Bytes{0x0E, 0x47} + GuidBytes(TestGuid) + Bytes{0x08, 0x00, 0x07, 0x00, 0x03} + GuidBytes(ClassGuids[0]) +
           GuidBytes(ClassGuids[1]) + GuidBytes(ClassGuids[2])},
      {"NumericSixteenBits",
       [](VOID **O) { return CreateNumericOpcode(0x800, 1, 2, 1, 4, 0, EFI_IFR_NUMERIC_SIZE_2, 0, 8, 1, O); },
       Bytes{0x07, 0x26, 0x01, 0x00, 0x02, 0x00, 0x00, 0x08, 0x01, 0x00, 0x04, 0x00, 0x00, 0x01} +
           Bytes{0x00, 0x00, 0x08, 0x00, 0x01, 0x00} + Bytes(18, 0)},
      {"NumericEightBits",
       [](VOID **O) { return CreateNumericOpcode(1, 1, 2, 1, 0, 0, EFI_IFR_NUMERIC_SIZE_1, 1, 0xFF, 2, O); },
       Bytes{0x07, 0x26, 1, 0, 2, 0, 1, 0, 1, 0, 0, 0, 0, 0x00} + Bytes{0x01, 0xFF, 0x02} + Bytes(21, 0)},
      {"NumericThirtyTwoBits",
       [](VOID **O) {
         // The minimum's four bytes all differ, so its little-endian order shows as 4, 3, 2, 1,
         // while the maximum fills its field completely and must still be accepted.
         return CreateNumericOpcode(1, 1, 2, 1, 0, 0, EFI_IFR_NUMERIC_SIZE_4, 0x01020304, 0xFFFFFFFF, 5, O);
       },
       Bytes{0x07, 0x26, 1, 0, 2, 0, 1, 0, 1, 0, 0, 0, 0, 0x02} + Bytes{4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0} +
           Bytes(12, 0)},
      {"NumericSixtyFourBits",
       [](VOID **O) { return CreateNumericOpcode(1, 1, 2, 1, 0, 0, EFI_IFR_NUMERIC_SIZE_8, 1, ~0ull, 2, O); },
       Bytes{0x07, 0x26, 1, 0, 2, 0, 1, 0, 1, 0, 0, 0, 0, 0x03} + Bytes{1, 0, 0, 0, 0, 0, 0, 0} + Bytes(8, 0xFF) +
           Bytes{2, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const BuilderCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    VOID *Built = nullptr;
    ASSERT_EQ(Case.Build(&Built), EFI_SUCCESS);
    OPCODE_EXTENT Extent;
    ASSERT_EQ(GetOpcodeExtent(nullptr, Built, &Extent), EFI_SUCCESS);
    // A freshly built opcode has no scope bit, so its header is the entire opcode and its body is
    // empty.
    EXPECT_EQ(Extent.HeaderLength, Case.Expected.size());
    EXPECT_EQ(Extent.BodyLength, 0u);
    EXPECT_EQ(At(Built, Case.Expected.size()), Case.Expected);
    FreePool(Built);
  }
}

// Refused arguments: the status, and nothing allocated. The out variable keeps what it held.
TEST_F(FormBuilderTest, BuildersRefuseWhatDoesNotFit) {
  // The name opcode has 22 fixed bytes and a terminating zero: 104 characters make 127, the last
  // Length that fits, and 105 make 128, which would run into the scope bit.
  const std::string Name104(104, 'n'), Name105(105, 'n');
  // One byte more than fits: 18 + 110 = 128.
  const UINT8 Data[110] = {};
  // Four classes would still fit in the Length, 23 + 4 x 16 = 87, so that refusal comes from the
  // class count. The numeric cases put the oversized value in the maximum, the minimum and the
  // step in turn, each just one above what its width can hold, so all three must be checked.
  const struct {
    const char *Name;
    std::function<EFI_STATUS(VOID **)> Build;
    EFI_STATUS Expected;
  } Cases[] = {
      {"FormSetFourClasses", [](VOID **O) { return CreateFormSetOpcode(&TestGuid, 8, 7, 4, ClassGuids, O); },
       EFI_INVALID_PARAMETER},
      {"FormSetCountWithoutClasses", [](VOID **O) { return CreateFormSetOpcode(&TestGuid, 8, 7, 1, nullptr, O); },
       EFI_INVALID_PARAMETER},
      {"FormSetWithoutGuid", [](VOID **O) { return CreateFormSetOpcode(nullptr, 8, 7, 0, nullptr, O); },
       EFI_INVALID_PARAMETER},
      {"FormIdZero", [](VOID **O) { return CreateFormOpcode(0, 8, O); }, EFI_INVALID_PARAMETER},
      {"VarStoreName105", [&](VOID **O) { return CreateVarStoreOpcode(&TestGuid, 1, 1, Name105.c_str(), O); },
       EFI_INVALID_PARAMETER},
      {"GuidData110", [&](VOID **O) { return CreateGuidOpcode(&TestGuid, Data, 110, O); }, EFI_INVALID_PARAMETER},
      {"NumericByteMaximum256",
       [](VOID **O) { return CreateNumericOpcode(1, 1, 2, 1, 0, 0, EFI_IFR_NUMERIC_SIZE_1, 0, 256, 1, O); },
       EFI_NUMERIC_VALUE_TOO_LARGE},
      {"NumericWordMinimum65536",
       [](VOID **O) { return CreateNumericOpcode(1, 1, 2, 1, 0, 0, EFI_IFR_NUMERIC_SIZE_2, 0x10000, 0, 1, O); },
       EFI_NUMERIC_VALUE_TOO_LARGE},
      {"NumericDwordStep",
       [](VOID **O) {
         return CreateNumericOpcode(1, 1, 2, 1, 0, 0, EFI_IFR_NUMERIC_SIZE_4, 0, 1, 0x100000000ull, O);
       },
       EFI_NUMERIC_VALUE_TOO_LARGE},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const uint64_t Before = Fw->AllocationCount();
    // The address of the case is neither null nor a pool buffer, so both clearing the out variable
    // and storing an allocation in it would be noticed.
    VOID *Sentinel = (VOID *)&Case;
    VOID *Out = Sentinel;
    EXPECT_EQ(Case.Build(&Out), Case.Expected);
    EXPECT_EQ(Out, Sentinel);
    ExpectNoLeaks(Before);
  }
  VOID *Longest = nullptr;
  ASSERT_EQ(CreateVarStoreOpcode(&TestGuid, 1, 1, Name104.c_str(), &Longest), EFI_SUCCESS);
  // The Length byte is at its limit of 127 with the scope bit still clear.
  EXPECT_EQ(((UINT8 *)Longest)[1], 127);
  FreePool(Longest);
  // The status has its two top bits set, and their place depends on the width of EFI_STATUS, so
  // the expected constant differs between 32-bit and 64-bit builds.
  EXPECT_EQ((UINT64)EFI_NUMERIC_VALUE_TOO_LARGE, sizeof(EFI_STATUS) == 4 ? 0xC00000CAull : 0xC0000000000000CAull);
}

// The data variable is both input and output: its bytes are copied in, then it is redirected to
// the copy. The source is a constant stack array, so the package has to own its own body, and
// freeing the package is enough.
TEST_F(FormBuilderTest, PackageCopiesItsDataAndPointsTheVariableAtTheBody) {
  const UINT8 Source[3] = {7, 8, 9};
  VOID *Data = (VOID *)Source;
  VOID *Pkg = nullptr;
  ASSERT_EQ(CreatePackage(0x04, &Data, 3, &Pkg), EFI_SUCCESS);
  EXPECT_EQ(At(Pkg, 7), (Bytes{0x07, 0x00, 0x00, 0x04, 7, 8, 9}));
  EXPECT_EQ(Data, (UINT8 *)Pkg + 4);
  FreePool(Pkg);

  // A variable holding null with a non-zero size reserves a zeroed body, 4 + 2 = 6 bytes in all,
  // and tells the caller where to fill it in.
  VOID *NoData = nullptr;
  ASSERT_EQ(CreatePackage(0x02, &NoData, 2, &Pkg), EFI_SUCCESS);
  EXPECT_EQ(At(Pkg, 6), (Bytes{0x06, 0x00, 0x00, 0x02, 0, 0}));
  EXPECT_EQ(NoData, (UINT8 *)Pkg + 4);
  FreePool(Pkg);
  EXPECT_EQ(CreatePackage(0x02, nullptr, 0, nullptr), EFI_INVALID_PARAMETER);
}

// Each allocation fails in turn: builders report it, and an insertion leaves every buffer and
// variable as it was.
TEST_F(FormBuilderTest, AllocationFailuresLeaveEveryBufferAsItWas) {
  // The out variables start as a non-null address so that the two outcomes can be told apart: the
  // form and form set builders store null when allocation fails, while the numeric builder leaves
  // the variable alone. CreateOpcode has no status and reports failure through its null result.
  Fw->FailAllocation(1);
  VOID *Form = (VOID *)this;
  EXPECT_EQ(CreateFormOpcode(1, 2, &Form), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Form, nullptr);
  Fw->FailAllocation(1);
  VOID *FormSet = (VOID *)this;
  EXPECT_EQ(CreateFormSetOpcode(&TestGuid, 1, 2, 0, nullptr, &FormSet), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(FormSet, nullptr);
  Fw->FailAllocation(1);
  VOID *Numeric = (VOID *)this;
  EXPECT_EQ(CreateNumericOpcode(1, 1, 1, 1, 0, 0, 0, 0, 1, 1, &Numeric), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Numeric, (VOID *)this);
  Fw->FailAllocation(1);
  EXPECT_EQ(CreateOpcode(EFI_IFR_ONE_OP, 2), nullptr);
  Fw->FailAllocation(1);
  VOID *Pkg = nullptr;
  EXPECT_EQ(CreatePackage(2, nullptr, 0, &Pkg), EFI_OUT_OF_RESOURCES);

  // Root package > form set > form, then a subtitle into the form within the root.
  Pkg = EmptyPackage();
  ASSERT_EQ(CreateFormSetOpcode(&TestGuid, 1, 2, 0, nullptr, &FormSet), EFI_SUCCESS);
  ASSERT_EQ(CreateFormOpcode(1, 2, &Form), EFI_SUCCESS);
  // The form set is completed on its own first, without a root, and then moved into the package as
  // one block of 23 + 6 + 2 = 31 bytes.
  ASSERT_EQ(InsertOpcode(nullptr, &FormSet, &Form), EFI_SUCCESS);
  ASSERT_EQ(InsertOpcode(&Pkg, &Pkg, &FormSet), EFI_SUCCESS);
  Form = (UINT8 *)Pkg + 4 + 23;  // the form moved with its form set
  // 4 + 31 = 35 bytes. The snapshot is taken after the last setup insertion, so any difference
  // later comes from the failing one.
  const Bytes RootBefore = At(Pkg, PackageLength(Pkg));
  VOID *Subtitle = nullptr;
  ASSERT_EQ(CreateSubtitleOpcode(1, 2, 0, &Subtitle), EFI_SUCCESS);
  const Bytes ChildBefore = At(Subtitle, 7);
  VOID *const RootPtr = Pkg, *const FormPtr = Form, *const ChildPtr = Subtitle;

  Fw->FailAllocation(1);
  // This insertion would have to set the form's scope bit, add an END and raise the package
  // length. None of that may reach the old root before the new buffer has been obtained.
  EXPECT_EQ(InsertOpcode(&Pkg, &Form, &Subtitle), EFI_OUT_OF_RESOURCES);
  Fw->FailAllocation(0);
  EXPECT_EQ(Pkg, RootPtr);
  EXPECT_EQ(Form, FormPtr);
  EXPECT_EQ(Subtitle, ChildPtr);
  EXPECT_EQ(At(Pkg, RootBefore.size()), RootBefore);
  EXPECT_EQ(At(Subtitle, 7), ChildBefore);

  // Without a root: the parent's own buffer.
  VOID *Suppress = Opcode(EFI_IFR_SUPPRESS_IF_OP, 2);
  VOID *const SuppressPtr = Suppress;
  Fw->FailAllocation(1);
  // The same subtitle is offered again, which is possible because the first failure left its
  // variable and bytes intact.
  EXPECT_EQ(InsertOpcode(nullptr, &Suppress, &Subtitle), EFI_OUT_OF_RESOURCES);
  Fw->FailAllocation(0);
  EXPECT_EQ(Suppress, SuppressPtr);
  EXPECT_EQ(Subtitle, ChildPtr);
  EXPECT_EQ(At(Suppress, 2), (Bytes{0x0A, 0x02}));
  EXPECT_EQ(At(Subtitle, 7), ChildBefore);

  // And the same insertion succeeds once the pool has room.
  ASSERT_EQ(InsertOpcode(&Pkg, &Form, &Subtitle), EFI_SUCCESS);
  EXPECT_EQ(PackageLength(Pkg), RootBefore.size() + 7 + 2);  // the subtitle and the form's new END
  // Suppress never took a child and is still a buffer of its own. The form set, form and subtitle
  // all live inside Pkg and go with it.
  FreePool(Suppress);
  FreePool(Pkg);
}

}  // namespace
