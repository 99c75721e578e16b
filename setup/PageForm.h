// The HII packages of the "Boot Priority Order" setup page: a copy of every built-in string
// package grown by a placeholder string per row, and the form package with one action row per
// top-level boot item and its greyed child rows. Reads the boot item table.
#pragma once

#include "hii/PackageList.h"
#include "uefi/Uefi.h"

// The page's driver handle and the HII handle of its package list, set by the first successful
// page build; the row texts are written into that package list.
extern EFI_HANDLE DriverHandle;
extern EFI_HII_HANDLE DriverHiiHandle;

// Child rows under each top-level row; 0 makes the page a flat list.
constexpr UINT8 MaxChildRows = 8;
// Row ids: the string id of a row's text and the question id of its row.
constexpr UINT16 PageRowIdBase = 0x1000;
constexpr UINT16 PageRowBlockSize = (UINT16)(MaxChildRows + 1);
// Hidden child-count question of top-level row r: ChildCountQuestionBase + r.
constexpr UINT16 ChildCountQuestionBase = 0x800;
constexpr EFI_QUESTION_ID HiddenCheckboxQuestionId = 1999;
constexpr UINT16 PageVarStoreId = 1;
constexpr EFI_FORM_ID PageFormId = 1;

// Id of top-level row Position (16-bit arithmetic); its child row k is that id + k.
constexpr UINT16 PageRowId(INT32 Position) { return (UINT16)(PageRowIdBase + Position * PageRowBlockSize); }

// Top-level rows the page shows at most, the options after them having no row (the table is
// built with this limit): every id of the form must stay unique and inside its range. The
// child-count questions 0x800 + r run up to the first row id; the rows' ids, each row's the
// string id of its text, end at 0xFFFF; the varstore of 2 R + 1 bytes fits its UINT16 size.
// With eight child rows the first bound is the least: 2,048 rows.
constexpr INT32 MaxPageRows = [] {
  INT32 Rows = (0x10000 - PageRowIdBase) / PageRowBlockSize;
  if (MaxChildRows != 0) {
    Rows = Rows < PageRowIdBase - ChildCountQuestionBase ? Rows : PageRowIdBase - ChildCountQuestionBase;
    Rows = Rows < (0xFFFF - 1) / 2 ? Rows : (0xFFFF - 1) / 2;
  }
  return Rows;
}();
static_assert(MaxChildRows != 8 || MaxPageRows == 2048, "2,048 rows with eight child rows");
static_assert(ChildCountQuestionBase > HiddenCheckboxQuestionId, "the hidden checkbox's id is its own");

// Appends every built-in string package (en-US, fr-FR, ja-JP, ko-KR) to the array, each holding
// a placeholder string under every row id. With RowTexts (a text or NULL per row id, from the
// first), the package tagged Language holds each row's text instead, where it has one.
// *Packages is the array (NULL when empty), *PackageCount its count; both grow.
// EFI_OUT_OF_RESOURCES when the array or a package cannot be had: the count is unchanged and
// *Packages still holds a valid array.
[[nodiscard]] EFI_STATUS BuildPageStringPackages(VOID ***Packages, UINT32 *PackageCount, CHAR16 *const *RowTexts = NULL,
                                                 const CHAR8 *Language = NULL);

// Appends the page's form package: TitleId titles the form set and the form, HelpId is the form
// set's help. EFI_SUCCESS, or the first failing builder's status (EFI_OUT_OF_RESOURCES when the
// pool runs out); on failure nothing is appended and no buffer of the build is left behind.
[[nodiscard]] EFI_STATUS BuildBootPriorityFormPackage(EFI_STRING_ID TitleId, EFI_STRING_ID HelpId, VOID ***Packages, UINT32 *PackageCount);

// The arrays of both are released with FreePackageArray.
