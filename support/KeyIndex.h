// A lookup from non-zero keys (option numbers, node pointers) to INT32 values, built once and
// then read: open addressing over at least twice as many slots as keys, so that a lookup takes
// a probe or two, for the places that would otherwise search a list once per item.
#pragma once

#include "uefi/Uefi.h"

struct KEY_INDEX_SLOT {
  UINTN Key;  // 0: the slot is free
  INT32 Value;
};

struct KEY_INDEX {
  KEY_INDEX_SLOT *Slots;  // NULL: the index holds nothing
  UINT32 Shift;           // 32 minus the bits of the slot count
  UINTN Room;             // keys that may still be added
};

// An empty index with room for Count keys. FALSE when the pool is exhausted: the index then
// holds nothing and FindKey finds nothing.
[[nodiscard]] BOOLEAN CreateKeyIndex(KEY_INDEX *Index, UINTN Count);
// Adds Key (not 0) with Value, unless the index holds Key already (the first value stays), and
// up to the Count the index was made for.
VOID AddKey(KEY_INDEX *Index, UINTN Key, INT32 Value);
// The value added with Key, or -1.
INT32 FindKey(const KEY_INDEX *Index, UINTN Key);
// Releases the slots; the index then holds nothing.
VOID FreeKeyIndex(KEY_INDEX *Index);
