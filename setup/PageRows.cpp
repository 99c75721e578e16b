// Row texts of the boot priority page from the boot item table, and their refresh in the
// current language through the HII String protocol. What each row's string holds is kept, so
// that an edit writes only the rows whose text it changed; a refresh writes every row.
#include "setup/PageRows.h"

#include "boot/BootItemTable.h"
#include "hii/MenuStrings.h"
#include "setup/SetupPage.h"
#include "setup/PageForm.h"
#include "support/Memory.h"
#include "support/Pool.h"
#include "support/Print.h"
#include "support/String.h"

namespace {

constexpr CHAR16 ArrowExpanded = 0x25BC;   // ▼
constexpr CHAR16 ArrowCollapsed = 0x25BA;  // ►
constexpr CHAR16 ChildIndent[] = u"         ";
// Room for a row's prefix: mark, blank, a number of up to 11 characters, dot, arrow, blank.
constexpr UINTN RowPrefixChars = 24;

// Nesting depth of the changes in progress and whether a refresh waits for their end.
UINT32 mPageUpdateDepth;
BOOLEAN mRefreshDeferred;

// The text each row string holds in mWrittenLanguage as this driver last wrote it, by row slot
// (top-level position x PageRowBlockSize + child row); NULL where it is not known. No slots
// (mWritten NULL) until the first write after the package list was registered.
CHAR16 **mWritten;
UINT32 mWrittenSlots;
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
  return Item->Expanded != 0 ? ArrowExpanded : ArrowCollapsed;
}

// A new row text: Prefix, the node's description, and when Second is given a blank and
// Second's description, control characters of the descriptions shown as blanks. NULL when the
// pool is exhausted.
CHAR16 *MakeRowText(const CHAR16 *Prefix, const BOOT_OPTION_NODE *Node, const BOOT_OPTION_NODE *Second) {
  UINTN PrefixChars = StrLen(Prefix);
  UINTN First = OptionDescriptionLength(Node);
  UINTN Other = Second != NULL ? 1 + OptionDescriptionLength(Second) : 0;
  CHAR16 *Text = (CHAR16 *)AllocatePool((PrefixChars + First + Other + 1) * sizeof(CHAR16));
  if (Text == NULL) {
    return NULL;
  }
  CopyMem(Text, Prefix, PrefixChars * sizeof(CHAR16));
  UINTN Used = PrefixChars;
  CopyDisplayChars(Text + Used, Node->Description, First);
  Used += First;
  if (Second != NULL) {
    Text[Used++] = u' ';
    CopyDisplayChars(Text + Used, Second->Description, Other - 1);
    Used += Other - 1;
  }
  Text[Used] = 0;
  return Text;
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

VOID ReplaceName(BOOT_ITEM *Item, CHAR16 *Text) {
  FreePool(Item->Name);
  Item->Name = Text;
}

}  // namespace

VOID BuildPageRowTexts(VOID) {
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
      const BOOT_OPTION_NODE *Only = OnlyShownChild(Item->Option);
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
    CHAR16 *Text = MakeRowText(Prefix, Item->Option, Second);
    if (Text == NULL) {
      return;  // the items not reached keep their old texts
    }
    ReplaceName(Item, Text);
  }
}

VOID BuildFlatPageRowTexts(VOID) {
  for (INT32 Index = 0; Index < GetBootItemCount(); ++Index) {
    BOOT_ITEM *Item = GetBootItem(Index);
    if (Item == NULL || Item->Name == NULL || Item->Option == NULL) {
      continue;
    }
    CHAR16 Prefix[RowPrefixChars];
    CHAR16 *At = WriteRowNumber(Prefix, RowMark(Item), Index + 1);  // "%c %2d. "
    At[0] = u' ';
    At[1] = 0;
    CHAR16 *Text = MakeRowText(Prefix, Item->Option, NULL);
    if (Text == NULL) {
      return;
    }
    ReplaceName(Item, Text);
  }
}

namespace {

// Writes Text into the row string Id (row slot Slot) unless it is known to hold it already.
// A string the HII database refuses keeps its old text, and what is known of it stays.
VOID WriteRowString(UINT16 Id, UINT32 Slot, CHAR8 *Language, CHAR16 *Text, BOOLEAN Always) {
  CHAR16 **Known = mWritten != NULL && Slot < mWrittenSlots ? &mWritten[Slot] : NULL;
  if (!Always && Known != NULL && *Known != NULL && StrCmp(*Known, Text) == 0) {
    return;
  }
  if (EFI_ERROR(SetHiiString(DriverHiiHandle, Id, Language, Text, NULL)) || Known == NULL) {
    return;
  }
  FreePool(*Known);
  *Known = StrDuplicate(Text);  // without room it is not known, and written next time again
}

// Forgets the texts known in another language than Language, and makes room for the rows'
// slots when there is none yet.
VOID KnowRowsIn(const CHAR8 *Language) {
  if (mWritten != NULL && AsciiStrCmp(mWrittenLanguage, Language) != 0) {
    ForgetPageStrings();
  }
  if (mWritten == NULL) {
    const UINT32 Slots = (UINT32)CountTopLevelItems() * PageRowBlockSize;
    mWritten = (CHAR16 **)AllocateZeroPool((Slots != 0 ? Slots : 1) * sizeof(CHAR16 *));
    mWrittenSlots = mWritten != NULL ? Slots : 0;
    // The languages GetCurrentLanguage gives fit the buffer; a longer one is cut, never overrun.
    UINTN Length = AsciiStrLen(Language);
    Length = Length < sizeof mWrittenLanguage ? Length : sizeof mWrittenLanguage - 1;
    CopyMem(mWrittenLanguage, Language, Length);
    mWrittenLanguage[Length] = 0;
  }
}

VOID WriteStrings(CHAR8 *Language, BOOLEAN AllRows) {
  if (Language == NULL) {
    Language = GetCurrentLanguage();
  }
  if (MaxChildRows != 0) {
    BuildPageRowTexts();
  } else {
    BuildFlatPageRowTexts();
  }
  KnowRowsIn(Language);
  INT32 Position = 0;
  for (INT32 Index = 0; Index < GetBootItemCount(); ++Index) {
    BOOT_ITEM *Item = GetBootItem(Index);
    if (Item->ParentIndex != -1) {
      continue;
    }
    const UINT16 Id = PageRowId(Position);
    const UINT32 Slot = (UINT32)Position * PageRowBlockSize;
    ++Position;
    if (Item->Name != NULL) {
      WriteRowString(Id, Slot, Language, Item->Name, AllRows);
    }
    // The child rows show the group's own devices in table order; a device that is a group
    // itself is one row, its devices none.
    UINT32 Shown = 0;
    for (INT32 ChildIndex = Index + 1; Shown < MaxChildRows; ++ChildIndex) {
      BOOT_ITEM *Child = GetBootItem(ChildIndex);
      if (Child == NULL || Child->ParentIndex == -1) {
        break;  // the end of the group's block
      }
      if (Child->ParentIndex != Index) {
        continue;
      }
      ++Shown;
      if (Child->Name != NULL) {
        WriteRowString((UINT16)(Id + Shown), Slot + Shown, Language, Child->Name, AllRows);
      }
    }
  }
}

}  // namespace

VOID WritePageStrings(CHAR8 *Language) { WriteStrings(Language, FALSE); }

VOID ForgetPageStrings(VOID) {
  for (UINT32 Slot = 0; Slot < mWrittenSlots; ++Slot) {
    FreePool(mWritten[Slot]);
  }
  FreePool(mWritten);
  mWritten = NULL;
  mWrittenSlots = 0;
}

VOID RefreshPageStrings(CHAR8 *Language) {
  if (mPageUpdateDepth != 0) {
    // Reached from the refresh trigger in the middle of a build or an edit: run it at the end,
    // in the language current then.
    mRefreshDeferred = TRUE;
    return;
  }
  BeginPageUpdate();
  WriteStrings(Language, TRUE);
  EndPageUpdate();
}

VOID BeginPageUpdate(VOID) { ++mPageUpdateDepth; }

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
