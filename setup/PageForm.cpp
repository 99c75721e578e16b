// Construction of the boot priority page's packages. The form package's size follows from the
// number of rows, so it is written in one pass into one buffer of that size: every opcode is
// copied from a template made at compile time from the opcode layouts, and its ids are filled
// in. The string packages are the built-in ones grown by a placeholder string per row.
#include "setup/PageForm.h"

#include "boot/BootItemTable.h"
#include "hii/MenuStrings.h"
#include "support/Memory.h"
#include "support/Pool.h"
#include "support/ScopeGuard.h"

namespace {

constexpr CHAR16 RowPlaceholder[] = u" <empty device>";

// Opcodes laid out at compile time: each takes its header, the scope bit when it holds
// children, and its fields little-endian; every other byte is zero.
template <UINTN Size>
struct FORM_TEMPLATE {
  UINT8 Bytes[Size] = {};
  UINTN Used = 0;

  constexpr VOID Opcode(UINT8 OpCode, UINT8 Length, BOOLEAN Scope = FALSE) {
    Bytes[Used] = OpCode;
    Bytes[Used + 1] = (UINT8)(Length | (Scope ? EFI_IFR_SCOPE_BIT : 0));
    Used += Length;
  }
  constexpr VOID Put16(UINTN Offset, UINT16 Value) { WriteLittleEndian(Bytes + Offset, Value, 2); }
  constexpr VOID PutGuid(UINTN Offset, const EFI_GUID &Guid) {
    WriteLittleEndian(Bytes + Offset, Guid.Data1, 4);
    Put16(Offset + 4, Guid.Data2);
    Put16(Offset + 6, Guid.Data3);
    for (UINTN I = 0; I < 8; ++I) {
      Bytes[Offset + 8 + I] = Guid.Data4[I];
    }
  }
  // The question header of ACTION, CHECKBOX and NUMERIC, at bytes 2 to 12 of the opcode at At.
  constexpr VOID Question(UINTN At, UINT16 QuestionId, UINT16 Prompt, UINT16 Help, UINT16 VarStoreId, UINT16 VarOffset,
                          UINT8 Flags) {
    Put16(At + 2, Prompt);
    Put16(At + 4, Help);
    Put16(At + 6, QuestionId);
    Put16(At + 8, VarStoreId);
    Put16(At + 10, VarOffset);
    Bytes[At + 12] = Flags;
  }
  constexpr VOID End() { Opcode(EFI_IFR_END_OP, 2); }
  // A SUPPRESS_IF or GRAY_OUT_IF whose condition, ONE, always holds.
  constexpr VOID Always(UINT8 OpCode) {
    Opcode(OpCode, 2, TRUE);
    Opcode(EFI_IFR_ONE_OP, 2);
  }
};

// Where the form's ids go in the templates below.
constexpr UINTN FormSetAt = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr UINTN VarStoreAt = FormSetAt + 23;
constexpr UINTN FormAt = VarStoreAt + 28;
constexpr UINTN FormSetTitleAt = FormSetAt + 18, FormSetHelpAt = FormSetAt + 20;
constexpr UINTN VarStoreSizeAt = VarStoreAt + 20, FormTitleAt = FormAt + 4;
constexpr UINTN ChildCountNumericAt = 4;  // in the child-count block, after SUPPRESS_IF and ONE
constexpr UINTN ChildRowReferenceAt = 2, ChildRowValueAt = 8, ChildRowActionAt = 24;

// SUPPRESS_IF ONE { CHECKBOX 1999 }: a question the page never shows.
template <UINTN Size>
constexpr VOID CreateHiddenCheckboxBlock(FORM_TEMPLATE<Size> &T) {
  T.Always(EFI_IFR_SUPPRESS_IF_OP);
  const UINTN At = T.Used;
  T.Opcode(EFI_IFR_CHECKBOX_OP, 14);
  T.Question(At, HiddenCheckboxQuestionId, 0, 0, PageVarStoreId, 0, 0);
  T.End();
}

// The package header, FORM_SET, VARSTORE "Order", FORM 1, the subtitle and the hidden checkbox
// block; the titles, the help and the varstore's size are filled in.
constexpr FORM_TEMPLATE<88> MakeFormHead() {
  FORM_TEMPLATE<88> T;
  T.Bytes[3] = EFI_HII_PACKAGE_FORMS;
  T.Used = FormSetAt;
  T.Opcode(EFI_IFR_FORM_SET_OP, 23, TRUE);
  T.PutGuid(FormSetAt + 2, MENU_PACKAGE_LIST_GUID);
  T.Opcode(EFI_IFR_VARSTORE_OP, 28);
  T.PutGuid(VarStoreAt + 2, MENU_PACKAGE_LIST_GUID);
  T.Put16(VarStoreAt + 18, PageVarStoreId);
  const char Name[] = "Order";
  for (UINTN I = 0; I < sizeof Name; ++I) {
    T.Bytes[VarStoreAt + 22 + I] = (UINT8)Name[I];
  }
  T.Opcode(EFI_IFR_FORM_OP, 6, TRUE);
  T.Put16(FormAt + 2, PageFormId);
  const UINTN Subtitle = T.Used;
  T.Opcode(EFI_IFR_SUBTITLE_OP, 7);
  T.Put16(Subtitle + 2, STR_BOOT_PRIORITY_ORDER);
  CreateHiddenCheckboxBlock(T);
  return T;
}

// SUPPRESS_IF ONE { NUMERIC 0x800 + r }: the number of child rows shown under top-level row r,
// a UINT16 at byte 1 + 2 x r of the varstore, answered by the page's callback.
constexpr FORM_TEMPLATE<44> MakeChildCountBlock() {
  FORM_TEMPLATE<44> T;
  T.Always(EFI_IFR_SUPPRESS_IF_OP);
  T.Opcode(EFI_IFR_NUMERIC_OP, 38);
  T.Question(ChildCountNumericAt, 0, 0, 0, PageVarStoreId, 0, EFI_IFR_FLAG_CALLBACK);
  T.Bytes[ChildCountNumericAt + 13] = EFI_IFR_NUMERIC_SIZE_2;
  T.Put16(ChildCountNumericAt + 16, MaxChildRows);  // minimum 0, maximum, step 1
  T.Put16(ChildCountNumericAt + 18, 1);
  T.End();
  return T;
}

// The ACTION of a top-level row; its ids are filled in.
constexpr FORM_TEMPLATE<15> MakeRowAction() {
  FORM_TEMPLATE<15> T;
  T.Opcode(EFI_IFR_ACTION_OP, 15);
  T.Question(0, 0, 0, STR_PAGE_HELP, 0, 0, EFI_IFR_FLAG_CALLBACK);
  return T;
}

// Child row j of top-level row r:
// SUPPRESS_IF (QUESTION_REF1 0x800 + r { UINT64 j, LESS_THAN }) { GRAY_OUT_IF ONE { ACTION } }.
constexpr FORM_TEMPLATE<43> MakeChildRow() {
  FORM_TEMPLATE<43> T;
  T.Opcode(EFI_IFR_SUPPRESS_IF_OP, 2, TRUE);
  T.Opcode(EFI_IFR_QUESTION_REF1_OP, 4, TRUE);
  T.Opcode(EFI_IFR_UINT64_OP, 10);
  T.Opcode(EFI_IFR_LESS_THAN_OP, 2);
  T.End();
  T.Always(EFI_IFR_GRAY_OUT_IF_OP);
  T.Opcode(EFI_IFR_ACTION_OP, 15);
  T.Question(ChildRowActionAt, 0, 0, 0, 0, 0, EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK);
  T.End();
  T.End();
  return T;
}

constexpr FORM_TEMPLATE<18> MakeRowListMarker(const EFI_GUID &Marker) {
  FORM_TEMPLATE<18> T;
  T.Opcode(EFI_IFR_GUID_OP, 18);
  T.PutGuid(2, Marker);
  return T;
}

constexpr FORM_TEMPLATE<88> FormHead = MakeFormHead();
constexpr FORM_TEMPLATE<44> ChildCountBlock = MakeChildCountBlock();
constexpr FORM_TEMPLATE<15> RowAction = MakeRowAction();
constexpr FORM_TEMPLATE<43> ChildRow = MakeChildRow();
constexpr FORM_TEMPLATE<18> RowListStart = MakeRowListMarker(ROW_LIST_START_GUID);
constexpr FORM_TEMPLATE<18> RowListEnd = MakeRowListMarker(ROW_LIST_END_GUID);
static_assert(FormHead.Used == 88 && ChildCountBlock.Used == 44 && RowAction.Used == 15 && ChildRow.Used == 43 &&
                  RowListStart.Used == 18,
              "the templates are filled exactly");
// The closing ENDs of the FORM and the FORM_SET.
constexpr UINT8 FormTail[4] = {EFI_IFR_END_OP, 2, EFI_IFR_END_OP, 2};

constexpr UINTN ChildCountBlockSize = MaxChildRows != 0 ? sizeof ChildCountBlock.Bytes : 0;
constexpr UINTN RowBlockSize = sizeof RowAction.Bytes + MaxChildRows * sizeof ChildRow.Bytes;
constexpr UINTN FormFixedSize = sizeof FormHead.Bytes + 2 * sizeof RowListStart.Bytes + sizeof FormTail;
static_assert(FormFixedSize == 128 && (MaxChildRows != 8 || ChildCountBlockSize + RowBlockSize == 403),
              "the form package is 128 + 403 x R bytes with eight child rows");

VOID Put16(UINT8 *Bytes, UINTN Offset, UINT16 Value) { WriteLittleEndian(Bytes + Offset, Value, 2); }

// Copies a template to *At and moves *At past it; returns where it went.
template <UINTN Size>
UINT8 *Emit(UINT8 **At, const FORM_TEMPLATE<Size> &Template) {
  UINT8 *Opcodes = *At;
  CopyMem(Opcodes, Template.Bytes, Size);
  *At += Size;
  return Opcodes;
}

VOID AddChildCountQuestion(UINT8 **At, INT32 Position) {
  UINT8 *Block = Emit(At, ChildCountBlock);
  Put16(Block, ChildCountNumericAt + 6, (UINT16)(ChildCountQuestionBase + Position));
  Put16(Block, ChildCountNumericAt + 10, (UINT16)(1 + 2 * Position));
}

// The ACTION of top-level row r, then its child rows.
VOID AddPageRow(UINT8 **At, INT32 Position) {
  const UINT16 RowId = PageRowId(Position);
  UINT8 *Action = Emit(At, RowAction);
  Put16(Action, 2, RowId);
  Put16(Action, 6, RowId);
  for (UINT8 Child = 1; Child <= MaxChildRows; ++Child) {
    UINT8 *Row = Emit(At, ChildRow);
    const UINT16 Id = (UINT16)(RowId + Child);
    Put16(Row, ChildRowReferenceAt + 2, (UINT16)(ChildCountQuestionBase + Position));
    Row[ChildRowValueAt] = Child;
    Put16(Row, ChildRowActionAt + 2, Id);
    Put16(Row, ChildRowActionAt + 6, Id);
  }
}

}  // namespace

EFI_STATUS BuildPageStringPackages(VOID ***Packages, UINT32 *PackageCount, CHAR16 *const *RowTexts, const CHAR8 *Language) {
  // A placeholder under every row id of every language: the page's ids start far enough past
  // the built-in ones for one SKIP2 block.
  static_assert(PageRowIdBase - (MENU_STRING_COUNT + 1) > 0xFF, "a SKIP2 block reaches the first row");
  const UINT32 Requests = (UINT32)CountTopLevelItems() * PageRowBlockSize;
  return AppendMenuPackages(Packages, PackageCount, PageRowIdBase, Requests, RowPlaceholder, RowTexts, Language);
}

EFI_STATUS BuildBootPriorityFormPackage(EFI_STRING_ID TitleId, EFI_STRING_ID HelpId, VOID ***Packages, UINT32 *PackageCount) {
  const INT32 Rows = CountTopLevelItems();
  const UINTN Size = FormFixedSize + (UINTN)Rows * (ChildCountBlockSize + RowBlockSize);
  if (Size > 0xFFFFFF) {
    return EFI_INVALID_PARAMETER;  // more than a package's 24-bit Length can hold
  }
  POOL_BUFFER Package(AllocatePool(Size));
  auto *Bytes = (UINT8 *)Package.Get();
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *At = Bytes;
  Emit(&At, FormHead);
  SetHiiPackageLength((EFI_HII_PACKAGE_HEADER *)Bytes, (UINT32)Size);
  Put16(Bytes, FormSetTitleAt, TitleId);
  Put16(Bytes, FormSetHelpAt, HelpId);
  Put16(Bytes, VarStoreSizeAt, MaxChildRows != 0 ? (UINT16)(2 * Rows + 1) : 1);
  Put16(Bytes, FormTitleAt, TitleId);
  for (INT32 Position = 0; MaxChildRows != 0 && Position < Rows; ++Position) {
    AddChildCountQuestion(&At, Position);
  }
  Emit(&At, RowListStart);
  for (INT32 Position = 0; Position < Rows; ++Position) {
    AddPageRow(&At, Position);
  }
  Emit(&At, RowListEnd);
  CopyMem(At, FormTail, sizeof FormTail);

  EFI_STATUS Status = GrowPackageArray(Packages, *PackageCount, 1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  (*Packages)[*PackageCount] = Package.Release();
  *PackageCount += 1;
  return EFI_SUCCESS;
}
