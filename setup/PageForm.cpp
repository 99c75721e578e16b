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
#include "support/ScopeGuard.h"

namespace {

constexpr CHAR16 RowPlaceholder[] = u" <empty device>";
constexpr CHAR8 PageVarStoreName[] = "Order";

[[nodiscard]] EFI_STATUS NewOpcode(POOL_BUFFER &Out, UINT8 OpCode) {
  *Out.Address() = CreateOpcode(OpCode, sizeof(EFI_IFR_OP_HEADER));
  return Out.Get() != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Makes Child the last child of Parent. On success the child lives inside the parent's buffer.
[[nodiscard]] EFI_STATUS Nest(POOL_BUFFER &Parent, POOL_BUFFER &Child) {
  EFI_STATUS Status = InsertOpcode(NULL, Parent.Address(), Child.Address());
  if (!EFI_ERROR(Status)) {
    (void)Child.Release();  // no buffer of its own any more
  }
  return Status;
}

// Nests Child into Parent once the builder that made it returned Created.
[[nodiscard]] EFI_STATUS NestCreated(POOL_BUFFER &Parent, EFI_STATUS Created, POOL_BUFFER &Child) {
  return EFI_ERROR(Created) ? Created : Nest(Parent, Child);
}

// A new opcode without operands as the last child of Parent (ONE, LESS_THAN).
[[nodiscard]] EFI_STATUS NestNew(POOL_BUFFER &Parent, UINT8 OpCode) {
  POOL_BUFFER Child;
  return NestCreated(Parent, NewOpcode(Child, OpCode), Child);
}

// OpCode ONE: a SUPPRESS_IF or GRAY_OUT_IF whose condition always holds, for its body to follow.
[[nodiscard]] EFI_STATUS NewAlwaysBlock(POOL_BUFFER &Block, UINT8 OpCode) {
  EFI_STATUS Status = NewOpcode(Block, OpCode);
  return EFI_ERROR(Status) ? Status : NestNew(Block, EFI_IFR_ONE_OP);
}

// SUPPRESS_IF ONE { CHECKBOX 1999 }: a question the page never shows.
EFI_STATUS CreateHiddenCheckboxBlock(POOL_BUFFER &Block) {
  EFI_STATUS Status = NewAlwaysBlock(Block, EFI_IFR_SUPPRESS_IF_OP);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  POOL_BUFFER Checkbox;
  return NestCreated(Block, CreateCheckboxOpcode(HiddenCheckboxQuestionId, 0, 0, PageVarStoreId, 0, 0, 0, Checkbox.Address()),
                     Checkbox);
}

// SUPPRESS_IF ONE { NUMERIC 0x800 + r }: the number of child rows shown under top-level row r,
// a UINT16 at byte 1 + 2 x r of the varstore, answered by the page's callback.
EFI_STATUS AddChildCountQuestion(POOL_BUFFER &Form, INT32 Position) {
  POOL_BUFFER Block;
  EFI_STATUS Status = NewAlwaysBlock(Block, EFI_IFR_SUPPRESS_IF_OP);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  POOL_BUFFER Numeric;
  Status = NestCreated(Block,
                       CreateNumericOpcode((EFI_QUESTION_ID)(ChildCountQuestionBase + Position), 0, 0, PageVarStoreId,
                                           (UINT16)(1 + 2 * Position), EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_2, 0,
                                           MaxChildRows, 1, Numeric.Address()),
                       Numeric);
  return EFI_ERROR(Status) ? Status : Nest(Form, Block);
}

// Child row j of top-level row r:
// SUPPRESS_IF (QUESTION_REF1 0x800 + r { UINT64 j, LESS_THAN }) { GRAY_OUT_IF ONE { ACTION } }.
EFI_STATUS AddChildRow(POOL_BUFFER &Form, INT32 Position, UINT16 RowId, UINT8 Child) {
  POOL_BUFFER Reference;
  EFI_STATUS Status = CreateQuestionRef1Opcode((EFI_QUESTION_ID)(ChildCountQuestionBase + Position), Reference.Address());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  POOL_BUFFER Value;
  Status = NestCreated(Reference, CreateUint64Opcode(Child, Value.Address()), Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = NestNew(Reference, EFI_IFR_LESS_THAN_OP);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  POOL_BUFFER GrayOut;
  Status = NewAlwaysBlock(GrayOut, EFI_IFR_GRAY_OUT_IF_OP);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  POOL_BUFFER Suppress;
  Status = NewOpcode(Suppress, EFI_IFR_SUPPRESS_IF_OP);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Nest(Suppress, Reference);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 Id = (UINT16)(RowId + Child);
  POOL_BUFFER Action;
  Status = NestCreated(
      GrayOut, CreateActionOpcode(Id, Id, 0, 0, 0, EFI_IFR_FLAG_READ_ONLY | EFI_IFR_FLAG_CALLBACK, 0, Action.Address()),
      Action);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Nest(Suppress, GrayOut);
  return EFI_ERROR(Status) ? Status : Nest(Form, Suppress);
}

// The ACTION of top-level row r, then its child rows.
EFI_STATUS AddPageRow(POOL_BUFFER &Form, INT32 Position) {
  UINT16 RowId = PageRowId(Position);
  POOL_BUFFER Action;
  EFI_STATUS Status = NestCreated(
      Form, CreateActionOpcode(RowId, RowId, STR_PAGE_HELP, 0, 0, EFI_IFR_FLAG_CALLBACK, 0, Action.Address()), Action);
  for (UINT8 Child = 1; Child <= MaxChildRows && !EFI_ERROR(Status); ++Child) {
    Status = AddChildRow(Form, Position, RowId, Child);
  }
  return Status;
}

EFI_STATUS AddRowListMarker(POOL_BUFFER &Form, const EFI_GUID *Marker) {
  POOL_BUFFER Guid;
  return NestCreated(Form, CreateGuidOpcode(Marker, NULL, 0, Guid.Address()), Guid);
}

// FORM 1: subtitle, hidden checkbox, child-count questions, the row list between its markers.
EFI_STATUS BuildPageForm(POOL_BUFFER &Form, EFI_STRING_ID TitleId, INT32 Rows) {
  EFI_STATUS Status = CreateFormOpcode(PageFormId, TitleId, Form.Address());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  POOL_BUFFER Subtitle;
  Status = NestCreated(Form, CreateSubtitleOpcode(STR_BOOT_PRIORITY_ORDER, 0, 0, Subtitle.Address()), Subtitle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  POOL_BUFFER Hidden;
  Status = NestCreated(Form, CreateHiddenCheckboxBlock(Hidden), Hidden);
  for (INT32 Position = 0; MaxChildRows != 0 && Position < Rows && !EFI_ERROR(Status); ++Position) {
    Status = AddChildCountQuestion(Form, Position);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AddRowListMarker(Form, &ROW_LIST_START_GUID);
  for (INT32 Position = 0; Position < Rows && !EFI_ERROR(Status); ++Position) {
    Status = AddPageRow(Form, Position);
  }
  return EFI_ERROR(Status) ? Status : AddRowListMarker(Form, &ROW_LIST_END_GUID);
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
  // The copies go into the array's new entries; a failure releases those made so far.
  UINT32 Copied = 0;
  ARMED_SCOPE_GUARD ReleaseCopies([&] {
    for (UINT32 I = 0; I < Copied; ++I) {
      FreePool((*Packages)[Count + I]);
    }
  });
  for (UINT32 Offset = 0; Copied < LanguageCount; Offset += PackageLength(Builtin + Offset), ++Copied) {
    UINT32 Length = PackageLength(Builtin + Offset);
    VOID *Copy = AllocatePool(Length);
    if (Copy == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(Copy, Builtin + Offset, Length);
    (*Packages)[Count + Copied] = Copy;
  }

  INT32 Rows = CountTopLevelItems();
  UINT32 Requests = (UINT32)Rows * PageRowBlockSize;
  POOL_BUFFER IdArray(Requests != 0 ? AllocatePool(Requests * sizeof(UINT16)) : NULL);
  POOL_BUFFER TextArray(Requests != 0 ? AllocatePool(Requests * sizeof(CHAR16 *)) : NULL);
  auto *Ids = (UINT16 *)IdArray.Get();
  auto *Texts = (const CHAR16 **)TextArray.Get();
  if (Requests != 0 && (Ids == NULL || Texts == NULL)) {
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
  ReleaseCopies.disarm();
  *PackageCount = Count + LanguageCount;
  return EFI_SUCCESS;
}

EFI_STATUS BuildBootPriorityFormPackage(EFI_STRING_ID TitleId, EFI_STRING_ID HelpId, VOID ***Packages, UINT32 *PackageCount) {
  INT32 Rows = CountTopLevelItems();
  POOL_BUFFER Package;
  EFI_STATUS Status = CreatePackage(EFI_HII_PACKAGE_FORMS, NULL, 0, Package.Address());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  POOL_BUFFER FormSet;
  Status = CreateFormSetOpcode(&MENU_PACKAGE_LIST_GUID, TitleId, HelpId, 0, NULL, FormSet.Address());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  POOL_BUFFER VarStore;
  UINT16 Size = MaxChildRows != 0 ? (UINT16)(2 * Rows + 1) : 1;
  Status = NestCreated(
      FormSet, CreateVarStoreOpcode(&MENU_PACKAGE_LIST_GUID, PageVarStoreId, Size, PageVarStoreName, VarStore.Address()),
      VarStore);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  POOL_BUFFER Form;
  Status = NestCreated(FormSet, BuildPageForm(Form, TitleId, Rows), Form);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The package is root and parent at once: the form set goes at the end of its body.
  Status = InsertOpcode(Package.Address(), Package.Address(), FormSet.Address());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  (void)FormSet.Release();  // inside the package now
  Status = GrowPackageArray(Packages, *PackageCount, 1);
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
