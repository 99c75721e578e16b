// Row texts of the boot priority page from the boot item table, and their refresh in the
// current language through the HII String protocol. An edit writes only the rows whose text it
// changed, compared with the texts noted before it; a refresh writes every row.
#include "setup/PageRows.h"

#include "boot/BootItemTable.h"
#include "hii/MenuStrings.h"
#include "setup/PageForm.h"
#include "support/Memory.h"
#include "support/Pool.h"
#include "support/Print.h"
#include "support/String.h"

namespace {

constexpr CHAR16 ChildIndent[] = u"         ";
// Room for a row's prefix: mark, blank, a number of up to 11 characters, dot, arrow, blank.
constexpr UINTN RowPrefixChars = 24;

// Nesting depth of the changes in progress and whether a refresh waits for their end.
UINT32 mPageUpdateDepth;
BOOLEAN mRefreshDeferred;

// Whether every row string holds, in mWrittenLanguage, the name of the item shown in its row:
// the last write of the rows wrote each of them (or found it holding that text already). Not so
// until the first write after the package list was registered, nor after a refused string.
BOOLEAN mRowsKnown;
CHAR8 mWrittenLanguage[LANGUAGE_BUFFER_SIZE];

CHAR16 RowMark(const BOOT_ITEM *Item) {
  if ((Item->Flags & BOOT_ITEM_DELETED) != 0) {
    return u'x';
  }
  return Item->Enabled == 0 ? u'!' : u' ';
}

CHAR16 RowArrow(const BOOT_ITEM *Item) {
  if (Item->ChildCount == 0) {
    return u' ';
  }
  return Item->Expanded != 0 ? GEOMETRICSHAPE_DOWN_TRIANGLE : GEOMETRICSHAPE_RIGHT_TRIANGLE;
}

// "%c %2d.": the mark, a blank, the number in at least two columns and a dot; returns the place
// after the dot.
CHAR16 *WriteRowNumber(CHAR16 *Prefix, CHAR16 Mark, INT32 Number) {
  Prefix[0] = Mark;
  Prefix[1] = u' ';
  CHAR16 *At = PutDecimal(Prefix + 2, Number, 2);
  *At = u'.';
  return At + 1;
}

// Whether the last build of the row texts stopped at a text it could not allocate.
BOOLEAN mTextMissing;

// The table index of each item whose row text a build replaces, for its old text to be released
// only once the rows are written (NULL: released at once).
CHAR16 **mReplacedTexts;

VOID ReplaceRowText(INT32 Index, BOOT_ITEM *Item, CHAR16 *Text) {
  if (mReplacedTexts != NULL) {
    mReplacedTexts[Index] = Item->RowText;
  } else {
    FreePool(Item->RowText);
  }
  Item->RowText = Text;
}

// What an item's row shows: its row text, or its name while no build reached it (the pool ran
// out before).
CHAR16 *RowTextOf(const BOOT_ITEM *Item) { return Item->RowText != NULL ? Item->RowText : Item->Name; }

// Walks every row that shows an item: each top-level item, then up to MaxChildRows of its own
// devices in table order (a device that is a group itself is one row, its devices none); a row's
// slot is its top-level position x PageRowBlockSize + its child row. With Noted, notes the text
// of each row at its slot. Otherwise writes the text of each row into its string in Language,
// but for a row whose text is the one Before (when given) notes for it; returns whether the HII
// database refused a string (it keeps its old text; the others are still written).
BOOLEAN WalkRows(CHAR16 **Noted, CHAR16 *const *Before, CHAR8 *Language) {
  BOOLEAN Refused = FALSE;
  INT32 Position = -1;
  INT32 Top = -1;
  UINT32 Shown = 0;
  for (INT32 Index = 0; Index < GetBootItemCount(); ++Index) {
    BOOT_ITEM *Item = GetBootItem(Index);
    if (Item->ParentIndex == -1) {
      ++Position;
      Top = Index;
      Shown = 0;
    } else if (Item->ParentIndex != Top || Shown == MaxChildRows) {
      continue;  // a device of a device, or one past the child rows
    } else {
      ++Shown;
    }
    const UINT32 Slot = (UINT32)Position * PageRowBlockSize + Shown;
    CHAR16 *Text = RowTextOf(Item);
    if (Noted != NULL) {
      Noted[Slot] = Text;
    } else if (Text != NULL && (Before == NULL || Before[Slot] == NULL || StrCmp(Before[Slot], Text) != 0)) {
      Refused = EFI_ERROR(SetHiiString(DriverHiiHandle, (UINT16)(PageRowId(Position) + Shown), Language, Text, NULL)) || Refused;
    }
  }
  return Refused;
}

}  // namespace

VOID BuildPageRowTexts(VOID) {
  mTextMissing = FALSE;
  INT32 Number = 1;
  for (INT32 Index = 0; Index < GetBootItemCount(); ++Index) {
    BOOT_ITEM *Item = GetBootItem(Index);
    if (Item == NULL || Item->Option == NULL || Item->Option->Description == NULL) {
      continue;  // no description: no text and no row number
    }
    CHAR16 Prefix[RowPrefixChars];
    const BOOT_OPTION_NODE *Second = NULL;
    if (Item->ParentIndex != -1) {
      StrCpyS(Prefix, RowPrefixChars, ChildIndent);
    } else {
      const BOOT_OPTION_NODE *Only = FoldedChild(Item->Option);
      CHAR16 Arrow = RowArrow(Item);
      if (Only != NULL) {
        Second = Only;  // a group of one device: its description follows, no arrow
        Arrow = u' ';
      }
      CHAR16 *At = WriteRowNumber(Prefix, RowMark(Item), Number);  // "%c %2d.%c "
      At[0] = Arrow;
      At[1] = u' ';
      At[2] = 0;
      ++Number;
    }
    CHAR16 *Text = JoinDescriptions(Prefix, Item->Option, u" ", Second);
    if (Text == NULL) {
      mTextMissing = TRUE;
      return;  // the items not reached keep their old texts
    }
    ReplaceRowText(Index, Item, Text);
  }
}

VOID BuildFlatPageRowTexts(VOID) {
  mTextMissing = FALSE;
  for (INT32 Index = 0; Index < GetBootItemCount(); ++Index) {
    BOOT_ITEM *Item = GetBootItem(Index);
    if (Item == NULL || Item->Name == NULL || Item->Option == NULL) {
      continue;
    }
    CHAR16 Prefix[RowPrefixChars];
    CHAR16 *At = WriteRowNumber(Prefix, RowMark(Item), Index + 1);  // "%c %2d. "
    At[0] = u' ';
    At[1] = 0;
    CHAR16 *Text = JoinDescriptions(Prefix, Item->Option, u" ", NULL);
    if (Text == NULL) {
      mTextMissing = TRUE;
      return;
    }
    ReplaceRowText(Index, Item, Text);
  }
}

namespace {

// Rebuilds every row text and writes the rows into the page's package list for Language (NULL:
// the current language). With Noted, what NotePageRows noted before an edit, a row whose text
// is the one noted for it is left as it is, while the strings are known to hold the noted texts
// in this language; every other row is written. Releases Noted.
VOID WriteStrings(CHAR8 *Language, VOID *Noted) {
  if (Language == NULL) {
    Language = GetCurrentLanguage();
  }
  auto **Before = (CHAR16 **)Noted;
  if (!mRowsKnown || AsciiStrCmp(mWrittenLanguage, Language) != 0) {
    FreePool(Before);
    Before = NULL;
  }
  // The old texts are compared with the new ones, so they are released only afterwards.
  const UINTN Items = (UINTN)GetBootItemCount();
  if (Before != NULL) {
    mReplacedTexts = (CHAR16 **)AllocateZeroedPool((Items != 0 ? Items : 1) * sizeof(CHAR16 *));
    if (mReplacedTexts == NULL) {
      FreePool(Before);
      Before = NULL;
    }
  }
  if (MaxChildRows != 0) {
    BuildPageRowTexts();
  } else {
    BuildFlatPageRowTexts();
  }
  const BOOLEAN Refused = WalkRows(NULL, Before, Language);
  if (mReplacedTexts != NULL) {
    for (UINTN Index = 0; Index < Items; ++Index) {
      FreePool(mReplacedTexts[Index]);
    }
    FreePool(mReplacedTexts);
    mReplacedTexts = NULL;
  }
  FreePool(Before);
  NotePageStringsWritten(Language);
  mRowsKnown = !Refused;
}

CHAR16 **NoteRows(VOID) {
  const UINTN Slots = (UINTN)CountTopLevelItems() * PageRowBlockSize;
  auto **Noted = (CHAR16 **)AllocateZeroedPool((Slots != 0 ? Slots : 1) * sizeof(CHAR16 *));
  if (Noted != NULL) {
    (void)WalkRows(Noted, NULL, NULL);  // noting refuses nothing
  }
  return Noted;
}

}  // namespace

VOID *NotePageRows(VOID) { return mRowsKnown ? NoteRows() : NULL; }

CHAR16 **BuildPageRowSlots(VOID) {
  if (MaxChildRows != 0) {
    BuildPageRowTexts();
  } else {
    BuildFlatPageRowTexts();
  }
  return mTextMissing ? NULL : NoteRows();  // the rows are then written one by one, with texts made again
}

VOID NotePageStringsWritten(const CHAR8 *Language) {
  mRowsKnown = TRUE;
  // The languages GetCurrentLanguage gives fit the buffer; a longer one is cut, never overrun.
  UINTN Length = AsciiStrLen(Language);
  Length = Length < sizeof mWrittenLanguage ? Length : sizeof mWrittenLanguage - 1;
  CopyMem(mWrittenLanguage, Language, Length);
  mWrittenLanguage[Length] = 0;
}

VOID WritePageStrings(CHAR8 *Language, VOID *Noted) { WriteStrings(Language, Noted); }

VOID ForgetPageStrings(VOID) { mRowsKnown = FALSE; }

VOID RefreshPageStrings(CHAR8 *Language) {
  if (mPageUpdateDepth != 0) {
    // Reached from the refresh trigger in the middle of a build or an edit: run it at the end,
    // in the language current then.
    mRefreshDeferred = TRUE;
    return;
  }
  BeginPageUpdate();
  WriteStrings(Language, NULL);
  EndPageUpdate();
}

// Out of line: inlined copies cost more than the calls.
__attribute__((noinline)) VOID BeginPageUpdate(VOID) { ++mPageUpdateDepth; }

VOID EndPageUpdate(VOID) {
  if (mPageUpdateDepth == 0) {
    return;
  }
  --mPageUpdateDepth;
  if (mPageUpdateDepth == 0 && mRefreshDeferred) {
    mRefreshDeferred = FALSE;
    RefreshPageStrings(NULL);
  }
}
