// The boot item table: the driver's model of the platform's boot groups and devices, one flat
// array in which every item is followed directly by its descendants. Built from the boot
// manager's option tree and the BootOrder, BootOrderDefault and ProtectedBootOptions variables.
#pragma once

#include "support/KeyIndex.h"
#include "uefi/Uefi.h"

// Bits of BOOT_ITEM::Flags.
constexpr UINT8 BOOT_ITEM_MENU_HIDDEN = 0x04;
constexpr UINT8 BOOT_ITEM_DELETED = 0x08;
constexpr UINT8 BOOT_ITEM_PROTECTED = 0x10;
// A save wrote the item's enabled state to the platform (and writes it back if the save fails).
constexpr UINT8 BOOT_ITEM_STATE_WRITTEN = 0x20;


// DefaultRank of an option that the default order list does not hold: past every place of a
// list of any length.
constexpr UINT32 DefaultRankUnlisted = 0xFFFFFFFF;
// The table's first capacity; an append that finds it full doubles it, so that a table of many
// items is copied only a few times.
constexpr INT32 BootItemTableGrowth = 10;

struct BOOT_ITEM {
  CHAR16 *Name;              // the option's name, owned by the table
  CHAR16 *RowText;           // the setup page's text of the item's row, owned by the table; NULL until built
  UINT8 Expanded;            // 1 when a group shows its children
  UINT8 Enabled;             // LOAD_OPTION_ACTIVE of the option node when made
  UINT8 Flags;               // BOOT_ITEM_MENU_HIDDEN, BOOT_ITEM_DELETED, BOOT_ITEM_PROTECTED
  UINT32 ChildCount;         // items appended with this item as parent
  INT32 ParentIndex;         // -1 for a top-level item
  BOOT_OPTION_NODE *Option;  // points into the option tree, not owned
  UINT16 OptionNumber;
  UINT16 LoadIndex;          // table index at build time; moves keep it
  UINT32 DefaultRank;        // first position in BootOrderDefault, or DefaultRankUnlisted
  // For a top-level item made from a device of an option without a description, that option:
  // it has no row, its devices stand in its place of the order and rank as it does, and they
  // are not moved (the option's order of its devices is its own). NULL for any other item.
  const BOOT_OPTION_NODE *Nameless;
};

// A UINT16 list read whole from a variable. Read is set once the variable was found. The default
// order and the protected list get an index from option number + 1 to the first position that
// holds it at the build (a build without room for it fails); lookups go through the index.
struct BOOT_OPTION_LIST {
  UINT16 *Entries;
  UINTN Size;  // bytes
  BOOLEAN Read;
  KEY_INDEX Index;
};

// The table's data. Its fields are changed only through the functions below.
struct BOOT_ITEM_TABLE {
  UINT32 Changes;  // raised by every change of the items' order or number
  // Top-level items a build makes at most (0: no limit); the options past them get no item,
  // like options without a row. Kept across builds.
  INT32 TopLevelLimit;
  INT32 TopLevelCount;  // items with ParentIndex -1
  // The first top-level node the last build gave no item for the limit (NULL: none); a save
  // puts it and the nodes after it after every row.
  BOOT_OPTION_NODE *PastLimit;
  INT32 Count;
  INT32 Capacity;
  BOOT_ITEM **Items;
  BOOT_OPTION_NODE *OptionTree;      // the tree the last build received; owned
  BOOLEAN Complete;                  // the last build ran to its end: every shown option has its item
  BOOT_OPTION_LIST LoadedOrder;      // BootOrder (or the named order) as the last build read it
  BOOT_OPTION_LIST DefaultOrder;     // BootOrderDefault, kept from its first successful read
  BOOT_OPTION_LIST ProtectedOptions; // ProtectedBootOptions, kept from its first successful read
};

// The one table of this image instance.
BOOT_ITEM_TABLE *GetBootItemTable(VOID);

// Builds the table from the boot manager's option tree. OrderName is NULL (the platform's
// current order) or the name of the order variable just written. The caller has released any
// earlier table. Returns the lookup's or GetBootOptionTree's status, EFI_NOT_FOUND for an empty
// tree, EFI_OUT_OF_RESOURCES when the pool runs out (items added so far stay until released).
[[nodiscard]] EFI_STATUS BuildBootItemTable(const CHAR16 *OrderName);
// Releases the items, their names and row texts, the array and the option tree, and leaves the table
// incomplete. The loaded order and the two lists stay.
VOID FreeBootItemTable(VOID);
// Releases the loaded order and the default and protected lists, which otherwise stay for the
// image's life; a menu run calls it at its end so that it leaves nothing behind.
VOID FreeBootOptionLists(VOID);
// Releases a chain of option nodes with their children, descriptions, paths and data.
VOID FreeOptionNodes(BOOT_OPTION_NODE *First);
// Characters of a node's description before its NUL, never read past DescriptionSize: the
// description is the platform's. 0 for a node without one.
UINTN OptionDescriptionLength(const BOOT_OPTION_NODE *Node);

// A new pool string: Prefix, the description of First, and when Second is given, Between and the
// description of Second (nothing when it has none). Descriptions are read only within their
// DescriptionSize, control characters shown as blanks. NULL when the pool is exhausted.
[[nodiscard]] CHAR16 *JoinDescriptions(const CHAR16 *Prefix, const BOOT_OPTION_NODE *First, const CHAR16 *Between,
                                       const BOOT_OPTION_NODE *Second);

// A group node's only device when it is active and not hidden, whatever its category bits:
// the group is folded, shown as one item with it. NULL for any other node.
const BOOT_OPTION_NODE *FoldedChild(const BOOT_OPTION_NODE *Node);

// Reads a variable under the EFI global variable GUID whole into a new zero-filled pool buffer.
// A missing variable gives EFI_NOT_FOUND (or the platform's status) with *Data NULL and *Size 0;
// EFI_OUT_OF_RESOURCES when the buffer cannot be allocated.
[[nodiscard]] EFI_STATUS ReadGlobalVariable(const CHAR16 *Name, VOID **Data, UINTN *Size);
// The same for a variable of the platform (BootOrderDefault, ProtectedBootOptions): under the EFI
// global variable GUID first; when that finds none (EFI_NOT_FOUND), through the platform's
// PLATFORM_VARIABLE_PROTOCOL where one is installed.
[[nodiscard]] EFI_STATUS ReadPlatformVariable(const CHAR16 *Name, VOID **Data, UINTN *Size);

// Building blocks, also used when the table is re-ordered.
// Nameless: the option without a description at the top level whose devices First holds, or NULL.
[[nodiscard]] EFI_STATUS AddOptionNodes(BOOT_OPTION_NODE *First, INT32 ParentIndex, const BOOT_OPTION_NODE *Nameless = NULL);
[[nodiscard]] BOOT_ITEM *CreateBootItem(const CHAR16 *Name, INT32 ParentIndex, UINT16 OptionNumber, UINT8 Enabled, BOOT_OPTION_NODE *Option);
[[nodiscard]] INT32 AppendBootItem(BOOT_ITEM *Item);

// Readers. Indexes are table indexes; -1 means none.
INT32 GetBootItemCount(VOID);
BOOT_ITEM *GetBootItem(INT32 Index);
INT32 GetTopLevelItemIndex(INT32 Position);
INT32 CountTopLevelItems(VOID);
UINT32 GetDefaultRank(UINT16 OptionNumber);
BOOLEAN IsProtectedOption(UINT16 OptionNumber);
// The option tree the last build received (NULL after a release), the loaded order as it read
// it, and whether it ran to its end.
BOOT_OPTION_NODE *GetLoadedOptionTree(VOID);
const BOOT_OPTION_LIST *GetLoadedBootOrder(VOID);
BOOLEAN IsBootItemTableComplete(VOID);

// Setters by table index. EFI_SUCCESS; EFI_INVALID_PARAMETER for an index without an item.
[[nodiscard]] EFI_STATUS SetBootItemExpanded(INT32 Index, UINT8 Value);
// Only the table changes; the platform hears of it at SaveBootOrder.
[[nodiscard]] EFI_STATUS SetBootItemEnabled(INT32 Index, UINT8 Value);
// Set: marks the item for deletion and closes it. Clear: removes the mark only.
[[nodiscard]] EFI_STATUS MarkBootItemDeleted(INT32 Index, BOOLEAN Set);

// A sort key of a top-level item.
typedef UINT32 (*BOOT_ITEM_SORT_KEY)(const BOOT_ITEM *Item);
// Lays the top-level blocks out anew in one pass: with Key, sorted by it (a stable merge sort, so
// blocks with equal keys keep their order), else with the blocks at positions A and B (both
// valid) exchanged. Each block keeps its items in their order, and every ParentIndex names the
// same parent at its new index. EFI_OUT_OF_RESOURCES, the table unchanged, when the scratch
// array cannot be had.
[[nodiscard]] EFI_STATUS LayOutBootItemBlocks(BOOT_ITEM_SORT_KEY Key, INT32 A, INT32 B);
