// Row texts of the boot priority setup page: built from the boot item table into each item's
// RowText and written into the page's package list for one language. Also the guard that keeps a
// refresh from reading the table and texts while the page is being built or edited.
#pragma once

#include "uefi/Uefi.h"

// Rebuilds every row text and writes the rows into the page's package list for Language; NULL
// means the current PlatformLang. While the page is being built or edited (between
// BeginPageUpdate and EndPageUpdate) the refresh is deferred and runs once at the end.
VOID RefreshPageStrings(CHAR8 *Language);

// Tree layout: top-level rows "%c %2d.%c %s" (a group with exactly one device: "%c %2d.%c %s %s"
// with a blank for the arrow), child rows nine blanks and the description.
VOID BuildPageRowTexts(VOID);
// Flat layout: every item "%c %2d. %s" with its table index + 1.
VOID BuildFlatPageRowTexts(VOID);

// What the rows show now, noted before an edit (a pool buffer, or NULL when the rows' strings
// are not known to hold their texts or the pool is exhausted); hand it to WritePageStrings.
[[nodiscard]] VOID *NotePageRows(VOID);
// What RefreshPageStrings does, without the guard (the page's build and its edits hold the guard
// themselves): rebuilds every row text and writes the rows for Language; with Noted from
// NotePageRows before an edit, only those whose text the edit changed. Releases Noted.
VOID WritePageStrings(CHAR8 *Language, VOID *Noted);
// Forgets what the row strings hold: the page's package list was registered anew, with the
// placeholders in every row.
VOID ForgetPageStrings(VOID);
// Rebuilds every row text and returns the text of each row id from the first (NULL for an id
// without one) in a pool array; NULL when the pool is exhausted, a text included.
[[nodiscard]] CHAR16 **BuildPageRowSlots(VOID);
// The row strings hold their texts in Language: the package list was registered with them.
VOID NotePageStringsWritten(const CHAR8 *Language);

// Marks the boot item table and the row texts as in the middle of a change. Calls nest.
VOID BeginPageUpdate(VOID);
// Ends the change; the outermost end runs a refresh that arrived in between, once.
VOID EndPageUpdate(VOID);
