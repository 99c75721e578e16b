// Row texts of the boot priority page from the boot item table, and their refresh in the
// current language through the HII String protocol.
#include "setup/PageRows.h"

#include "boot/BootItemTable.h"
#include "core/MenuStrings.h"
#include "setup/SetupPage.h"
#include "setup/PageForm.h"
#include "support/Pool.h"
#include "support/Print.h"
#include "support/String.h"

namespace {

constexpr CHAR16 ArrowExpanded = 0x25BC;   // ▼
constexpr CHAR16 ArrowCollapsed = 0x25BA;  // ►
constexpr CHAR16 ChildIndent[] = u"         ";
// Room for the mark, blanks, a 10-digit number, the dot, the arrow and the separators.
constexpr UINTN RowFormatExtra = 24;

// Nesting depth of the changes in progress and whether a refresh waits for their end.
UINT32 mPageUpdateDepth;
BOOLEAN mRefreshDeferred;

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

UINTN TextChars(const CHAR16 *Text) { return Text != NULL ? StrLen(Text) : 0; }

// A new text of room for Chars characters and the NUL, or NULL.
CHAR16 *AllocateText(UINTN Chars, UINTN *Size) {
  *Size = (Chars + 1) * sizeof(CHAR16);
  return (CHAR16 *)AllocatePool(*Size);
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
    const CHAR16 *Description = Item->Option->Description;
    UINTN Size = 0;
    CHAR16 *Text = NULL;
    if (Item->ParentIndex != -1) {
      Text = AllocateText(StrLen(ChildIndent) + StrLen(Description), &Size);
      if (Text == NULL) {
        return;
      }
      UnicodeSPrint(Text, Size, u"%s%s", ChildIndent, Description);
    } else {
      const BOOT_OPTION_NODE *Only = Item->Option->FirstChild;
      if (Only != NULL && Only->Next == NULL) {
        Text = AllocateText(RowFormatExtra + StrLen(Description) + TextChars(Only->Description), &Size);
        if (Text == NULL) {
          return;
        }
        UnicodeSPrint(Text, Size, u"%c %2d.%c %s %s", (int)RowMark(Item), (int)Number, (int)u' ', Description, Only->Description);
      } else {
        Text = AllocateText(RowFormatExtra + StrLen(Description), &Size);
        if (Text == NULL) {
          return;
        }
        UnicodeSPrint(Text, Size, u"%c %2d.%c %s", (int)RowMark(Item), (int)Number, (int)RowArrow(Item), Description);
      }
      ++Number;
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
    const CHAR16 *Description = Item->Option->Description;
    UINTN Size = 0;
    CHAR16 *Text = AllocateText(RowFormatExtra + TextChars(Description), &Size);
    if (Text == NULL) {
      return;
    }
    UnicodeSPrint(Text, Size, u"%c %2d. %s", (int)RowMark(Item), (int)(Index + 1), Description);
    ReplaceName(Item, Text);
  }
}

VOID WritePageStrings(CHAR8 *Language) {
  if (Language == NULL) {
    Language = GetCurrentLanguage();
  }
  if (MaxChildRows != 0) {
    BuildPageRowTexts();
  } else {
    BuildFlatPageRowTexts();
  }
  for (INT32 Position = 0; Position < CountTopLevelItems(); ++Position) {
    INT32 Index = GetTopLevelItemIndex(Position);
    BOOT_ITEM *Item = GetBootItem(Index);
    if (Item == NULL) {
      continue;
    }
    UINT32 Shown = Item->ChildCount < MaxChildRows ? Item->ChildCount : MaxChildRows;
    UINT16 Id = PageRowId(Position);
    // A string the HII database refuses keeps its old text; the others are still written.
    if (Item->Name != NULL) {
      (void)SetHiiString(DriverHiiHandle, Id, Language, Item->Name, NULL);
    }
    for (UINT32 K = 0; K < Shown; ++K) {
      BOOT_ITEM *Child = GetBootItem(Index + (INT32)K + 1);
      if (Child != NULL && Child->Name != NULL) {
        (void)SetHiiString(DriverHiiHandle, (UINT16)(Id + K + 1), Language, Child->Name, NULL);
      }
    }
  }
}

VOID RefreshPageStrings(CHAR8 *Language) {
  if (mPageUpdateDepth != 0) {
    // Reached from the refresh trigger in the middle of a build or an edit: run it at the end,
    // in the language current then.
    mRefreshDeferred = TRUE;
    return;
  }
  BeginPageUpdate();
  WritePageStrings(Language);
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
