// The key index: Fibonacci hashing of the key into a power-of-two slot array, linear probing.
#include "support/KeyIndex.h"

#include "support/Memory.h"
#include "support/Pool.h"

namespace {

// Keys up to this many: the slots stay far below the pool's reach and the bit count below 32.
constexpr UINTN MaxKeys = 0x1000000;

// The first slot to probe for Key: the top bits of the product, which every key bit reaches.
UINT32 HomeSlot(const KEY_INDEX *Index, UINTN Key) {
  UINT32 Folded = (UINT32)Key ^ (UINT32)((UINT64)Key >> 32);
  return (UINT32)(Folded * 0x9E3779B1u) >> Index->Shift;
}

UINT32 SlotMask(const KEY_INDEX *Index) { return 0xFFFFFFFFu >> Index->Shift; }

}  // namespace

BOOLEAN CreateKeyIndex(KEY_INDEX *Index, UINTN Count) {
  Index->Slots = NULL;
  Index->Room = Count;
  // At least twice the keys, and at least two slots so that a free one always remains.
  UINT32 Bits = 1;
  while (Count <= MaxKeys && ((UINTN)1 << Bits) < 2 * Count) {
    ++Bits;
  }
  Index->Shift = 32 - Bits;
  if (Count > MaxKeys) {
    return FALSE;
  }
  const UINTN Size = ((UINTN)1 << Bits) * sizeof(KEY_INDEX_SLOT);
  Index->Slots = (KEY_INDEX_SLOT *)AllocateZeroedPool(Size);
  return Index->Slots != NULL;
}

VOID AddKey(KEY_INDEX *Index, UINTN Key, INT32 Value) {
  if (Index->Slots == NULL || Key == 0 || Index->Room == 0) {
    return;
  }
  const UINT32 Mask = SlotMask(Index);
  // The slot count is at least twice the keys that may be added, so a free slot ends the probe.
  for (UINT32 Slot = HomeSlot(Index, Key);; Slot = (Slot + 1) & Mask) {
    if (Index->Slots[Slot].Key == Key) {
      return;
    }
    if (Index->Slots[Slot].Key == 0) {
      Index->Slots[Slot].Key = Key;
      Index->Slots[Slot].Value = Value;
      --Index->Room;
      return;
    }
  }
}

INT32 FindKey(const KEY_INDEX *Index, UINTN Key) {
  if (Index->Slots == NULL || Key == 0) {
    return -1;
  }
  const UINT32 Mask = SlotMask(Index);
  for (UINT32 Slot = HomeSlot(Index, Key); Index->Slots[Slot].Key != 0; Slot = (Slot + 1) & Mask) {
    if (Index->Slots[Slot].Key == Key) {
      return Index->Slots[Slot].Value;
    }
  }
  return -1;
}

VOID FreeKeyIndex(KEY_INDEX *Index) {
  FreePool(Index->Slots);
  Index->Slots = NULL;
}
