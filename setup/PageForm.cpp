// Construction of the boot priority page's packages. The form is assembled bottom-up: every
// opcode is nested into its parent only once its own scope is complete, so each insertion copies
// a small buffer.
#include "setup/PageForm.h"

#include "boot/BootItemTable.h"
#include "hii/MenuStrings.h"
#include "setup/FormBuilder.h"
#include "setup/StringPackage.h"
#include "support/Memory.h"
#include "support/Pool.h"

namespace {

constexpr CHAR16 RowPlaceholder[] = u" <empty device>";
constexpr CHAR8 PageVarStoreName[] = "Order";

// Owns one opcode or package buffer of the build; whatever it still holds when the build stops
// is released.
class OPCODE_BUFFER {
public:
  OPCODE_BUFFER() = default;
  ~OPCODE_BUFFER() { FreePool(Buffer); }
  OPCODE_BUFFER(const OPCODE_BUFFER &) = delete;
  OPCODE_BUFFER &operator=(const OPCODE_BUFFER &) = delete;
  // Gives the buffer away; the owner holds none afterwards.
  VOID *Release() {
    VOID *Held = Buffer;
    Buffer = NULL;
    return Held;
  }
  VOID *Buffer = NULL;
};

[[nodiscard]] EFI_STATUS NewOpcode(OPCODE_BUFFER &Out, UINT8 OpCode) {
  Out.Buffer = CreateOpcode(OpCode, sizeof(EFI_IFR_OP_HEADER));
  return Out.Buffer != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Makes Child the last child of Parent. On success the child lives inside the parent's buffer.
[[nodiscard]] EFI_STATUS Nest(OPCODE_BUFFER &Parent, OPCODE_BUFFER &Child) {
  EFI_STATUS Status = InsertOpcode(NULL, &Parent.Buffer, &Child.Buffer);
  if (!EFI_ERROR(Status)) {
    Child.Buffer = NULL;
  }
  return Status;
}

// SUPPRESS_IF ONE { CHECKBOX 1999 }: a question the page never shows.
EFI_STATUS CreateHiddenCheckboxBlock(OPCODE_BUFFER &Block) {
  OPCODE_BUFFER One;
  OPCODE_BUFFER Checkbox;
  EFI_STATUS Status = NewOpcode(Block, EFI_IFR_SUPPRESS_IF_OP);
  if (!EFI_ERROR(Status)) {
    Status = NewOpcode(One, EFI_IFR_ONE_OP);
  }
  if (!EFI_ERROR(Status)) {
    Status = Nest(Block, One);
  }
  if (!EFI_ERROR(Status)) {
    Status = CreateCheckboxOpcode(HiddenCheckboxQuestionId, 0, 0, PageVarStoreId, 0, 0, 0, &Checkbox.Buffer);
  }
  if (!EFI_ERROR(Status)) {
    Status = Nest(Block, Checkbox);
  }
  return Status;
}

// SUPPRESS_IF ONE { NUMERIC 0x800 + r }: the number of child rows shown under top-level row r,
// a UINT16 at byte 1 + 2 x r of the varstore, answered by the page's callback.
EFI_STATUS AddChildCountQuestion(OPCODE_BUFFER &Form, INT32 Position) {
  OPCODE_BUFFER Block;
  OPCODE_BUFFER One;
  OPCODE_BUFFER Numeric;
  EFI_STATUS Status = NewOpcode(Block, EFI_IFR_SUPPRESS_IF_OP);
  if (!EFI_ERROR(Status)) {
    Status = NewOpcode(One, EFI_IFR_ONE_OP);
  }
  if (!EFI_ERROR(Status)) {
    Status = Nest(Block, One);
  }
  if (!EFI_ERROR(Status)) {
    Status = CreateNumericOpcode((EFI_QUESTION_ID)(ChildCountQuestionBase + Position), 0, 0, PageVarStoreId,
                                 (UINT16)(1 + 2 * Position), EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_2, 0,
                                 MaxChildRows, 1, &Numeric.Buffer);
  }
  if (!EFI_ERROR(Status)) {
    Status = Nest(Block, Numeric);
  }
  if (!EFI_ERROR(Status)) {
    Status = Nest(Form, Block);
  }
  return Status;
}

// Child row j of top-level row r:
// SUPPRESS_IF (QUESTION_REF1 0x800 + r { UINT64 j, LESS_THAN }) { GRAY_OUT_IF ONE { ACTION } }.
EFI_STATUS AddChildRow(OPCODE_BUFFER &Form, INT32 Position, UINT16 RowId, UINT8 Child) {
  OPCODE_BUFFER Suppress;
  OPCODE_BUFFER Reference;
  OPCODE_BUFFER Value;
  OPCODE_BUFFER LessThan;
  OPCODE_BUFFER GrayOut;
  OPCODE_BUFFER One;
  OPCODE_BUFFER Action;
  EFI_STATUS Status = CreateQuestionRef1Opcode((EFI_QUESTION_ID)(ChildCountQuestionBase + Position), &Reference.Buffer);
  if (!EFI_ERROR(Status)) {
    Status = CreateUint64Opcode(Child, &Value.Buffer);
  }
  if (!EFI_ERROR(Status)) {
    Status = NewOpcode(LessThan, EFI_IFR_LESS_THAN_OP);
  }
  if (!EFI_ERROR(Status)) {
    Status = Nest(Reference, Value);
  }
  if (!EFI_ERROR(Status)) {
    Status = Nest(Reference, LessThan);
  }
  if (!EFI_ERROR(Status)) {
    Status = NewOpcode(GrayOut, EFI_IFR_GRAY_OUT_IF_OP);
  }
  if (!EFI_ERROR(Status)) {
    Status = NewOpcode(One, EFI_IFR_ONE_OP);
  }
  if (!EFI_ERROR(Status)) {
    Status = Nest(GrayOut, One);
  }
  if (!EFI_ERROR(Status)) {
    Status = NewOpcode(Suppress, EFI_IFR_SUPPRESS_IF_OP);
  }
  if (!EFI_ERROR(Status)) {
    Status = Nest(Suppress, Reference);
  }
  if (!EFI_ERROR(Status)) {
    UINT16 Id = (UINT16)(RowId + Child);
    Status = CreateActionOpcode(Id, Id, 0, 0, 0, EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK, 0, &Action.Buffer);
  }
  if (!EFI_ERROR(Status)) {
    Status = Nest(GrayOut, Action);
  }
  if (!EFI_ERROR(Status)) {
    Status = Nest(Suppress, GrayOut);
  }
  if (!EFI_ERROR(Status)) {
    Status = Nest(Form, Suppress);
  }
  return Status;
}

// The ACTION of top-level row r, then its child rows.
EFI_STATUS AddPageRow(OPCODE_BUFFER &Form, INT32 Position) {
  UINT16 RowId = PageRowId(Position);
  OPCODE_BUFFER Action;
  EFI_STATUS Status = CreateActionOpcode(RowId, RowId, STR_PAGE_HELP, 0, 0, EFI_IFR_FLAG_CALLBACK, 0, &Action.Buffer);
  if (!EFI_ERROR(Status)) {
    Status = Nest(Form, Action);
  }
  for (UINT8 Child = 1; Child <= MaxChildRows && !EFI_ERROR(Status); ++Child) {
    Status = AddChildRow(Form, Position, RowId, Child);
  }
  return Status;
}

EFI_STATUS AddRowListMarker(OPCODE_BUFFER &Form, const EFI_GUID *Marker) {
  OPCODE_BUFFER Guid;
  EFI_STATUS Status = CreateGuidOpcode(Marker, NULL, 0, &Guid.Buffer);
  if (!EFI_ERROR(Status)) {
    Status = Nest(Form, Guid);
  }
  return Status;
}

// FORM 1: subtitle, hidden checkbox, child-count questions, the row list between its markers.
EFI_STATUS BuildPageForm(OPCODE_BUFFER &Form, EFI_STRING_ID TitleId, INT32 Rows) {
  EFI_STATUS Status = CreateFormOpcode(PageFormId, TitleId, &Form.Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  {
    OPCODE_BUFFER Subtitle;
    Status = CreateSubtitleOpcode(STR_BOOT_PRIORITY_ORDER, 0, 0, &Subtitle.Buffer);
    if (!EFI_ERROR(Status)) {
      Status = Nest(Form, Subtitle);
    }
  }
  if (!EFI_ERROR(Status)) {
    OPCODE_BUFFER Hidden;
    Status = CreateHiddenCheckboxBlock(Hidden);
    if (!EFI_ERROR(Status)) {
      Status = Nest(Form, Hidden);
    }
  }
  for (INT32 Position = 0; MaxChildRows != 0 && Position < Rows && !EFI_ERROR(Status); ++Position) {
    Status = AddChildCountQuestion(Form, Position);
  }
  if (!EFI_ERROR(Status)) {
    Status = AddRowListMarker(Form, &ROW_LIST_START_GUID);
  }
  for (INT32 Position = 0; Position < Rows && !EFI_ERROR(Status); ++Position) {
    Status = AddPageRow(Form, Position);
  }
  if (!EFI_ERROR(Status)) {
    Status = AddRowListMarker(Form, &ROW_LIST_END_GUID);
  }
  return Status;
}

// Grows the caller's array by Extra entries. On failure the old array stays in place, so that
// the caller can still release what it holds.
EFI_STATUS GrowPackageArray(VOID ***Packages, UINT32 Count, UINT32 Extra) {
  VOID **Grown = (VOID **)ReallocatePool(Count * sizeof(VOID *), (Count + Extra) * sizeof(VOID *), *Packages);
  if (Grown == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Packages = Grown;
  return EFI_SUCCESS;
}

UINT32 PackageLength(const VOID *Package) { return HiiPackageLength((const EFI_HII_PACKAGE_HEADER *)Package); }

}  // namespace

EFI_STATUS BuildPageStringPackages(VOID ***Packages, UINT32 *PackageCount) {
  // The built-in packages follow the array's total length word back to back.
  const UINT8 *Builtin = gMenuStrings + sizeof(UINT32);
  UINT32 Total = 0;
  CopyMem(&Total, gMenuStrings, sizeof Total);
  UINT32 BuiltinSize = Total - (UINT32)sizeof(UINT32);
  UINT32 LanguageCount = 0;
  for (UINT32 Offset = 0; Offset < BuiltinSize && PackageLength(Builtin + Offset) != 0;
       Offset += PackageLength(Builtin + Offset)) {
    ++LanguageCount;
  }

  UINT32 Count = *PackageCount;
  EFI_STATUS Status = GrowPackageArray(Packages, Count, LanguageCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Copied = 0;
  for (UINT32 Offset = 0; Copied < LanguageCount; Offset += PackageLength(Builtin + Offset), ++Copied) {
    UINT32 Length = PackageLength(Builtin + Offset);
    VOID *Copy = AllocatePool(Length);
    if (Copy == NULL) {
      break;
    }
    CopyMem(Copy, Builtin + Offset, Length);
    (*Packages)[Count + Copied] = Copy;
  }

  INT32 Rows = CountTopLevelItems();
  UINT32 Requests = (UINT32)Rows * PageRowBlockSize;
  UINT16 *Ids = NULL;
  const CHAR16 **Texts = NULL;
  if (Copied == LanguageCount && Requests != 0) {
    Ids = (UINT16 *)AllocatePool(Requests * sizeof(UINT16));
    Texts = (const CHAR16 **)AllocatePool(Requests * sizeof(CHAR16 *));
  }
  if (Copied < LanguageCount || (Requests != 0 && (Ids == NULL || Texts == NULL))) {
    for (UINT32 I = 0; I < Copied; ++I) {
      FreePool((*Packages)[Count + I]);
    }
    FreePool(Ids);
    FreePool((VOID *)Texts);
    return EFI_OUT_OF_RESOURCES;
  }

  for (UINT32 I = 0; I < Requests; ++I) {
    Texts[I] = RowPlaceholder;
  }
  for (UINT32 Language = 0; Language < LanguageCount && Requests != 0; ++Language) {
    // The editor writes the ids it assigns back into the array: refill it for every package.
    for (UINT32 I = 0; I < Requests; ++I) {
      Ids[I] = (UINT16)(PageRowIdBase + I);
    }
    // A language whose insertion fails keeps its plain copy; the page still works in the others.
    (void)InsertPackageStrings(&(*Packages)[Count + Language], Requests, Ids, Texts);
  }
  FreePool(Ids);
  FreePool((VOID *)Texts);
  *PackageCount = Count + LanguageCount;
  return EFI_SUCCESS;
}

EFI_STATUS BuildBootPriorityFormPackage(EFI_STRING_ID TitleId, EFI_STRING_ID HelpId, VOID ***Packages, UINT32 *PackageCount) {
  INT32 Rows = CountTopLevelItems();
  OPCODE_BUFFER Package;
  OPCODE_BUFFER FormSet;
  OPCODE_BUFFER VarStore;
  OPCODE_BUFFER Form;

  EFI_STATUS Status = CreatePackage(EFI_HII_PACKAGE_FORMS, NULL, 0, &Package.Buffer);
  if (!EFI_ERROR(Status)) {
    Status = CreateFormSetOpcode(&MENU_PACKAGE_LIST_GUID, TitleId, HelpId, 0, NULL, &FormSet.Buffer);
  }
  if (!EFI_ERROR(Status)) {
    UINT16 Size = MaxChildRows != 0 ? (UINT16)(2 * Rows + 1) : 1;
    Status = CreateVarStoreOpcode(&MENU_PACKAGE_LIST_GUID, PageVarStoreId, Size, PageVarStoreName, &VarStore.Buffer);
  }
  if (!EFI_ERROR(Status)) {
    Status = BuildPageForm(Form, TitleId, Rows);
  }
  if (!EFI_ERROR(Status)) {
    Status = Nest(FormSet, VarStore);
  }
  if (!EFI_ERROR(Status)) {
    Status = Nest(FormSet, Form);
  }
  if (!EFI_ERROR(Status)) {
    // The package is root and parent at once: the form set goes at the end of its body.
    Status = InsertOpcode(&Package.Buffer, &Package.Buffer, &FormSet.Buffer);
    if (!EFI_ERROR(Status)) {
      FormSet.Buffer = NULL;
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = GrowPackageArray(Packages, *PackageCount, 1);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  (*Packages)[*PackageCount] = Package.Release();
  *PackageCount += 1;
  return EFI_SUCCESS;
}

VOID FreePackageArray(VOID **Packages, UINT32 PackageCount) {
  if (Packages == NULL) {
    return;
  }
  for (UINT32 I = 0; I < PackageCount; ++I) {
    FreePool(Packages[I]);
  }
  FreePool(Packages);
}
