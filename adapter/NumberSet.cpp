// Option number sets (see NumberSet.h).
#include "adapter/NumberSet.h"

BOOLEAN CreateNumberSet(NUMBER_SET *Set, UINTN Count) {
  UINTN Slots = 16;
  while (Slots < 2 * Count && Slots < 0x20000) {
    Slots *= 2;
  }
  Set->Slots = (NUMBER_SLOT *)Alloc(Slots * sizeof(NUMBER_SLOT));
  Set->Mask = Slots - 1;
  return Set->Slots != NULL;
}

VOID FreeNumberSet(NUMBER_SET *Set) {
  Free(Set->Slots);
  Set->Slots = NULL;
}

static UINTN FirstSlot(const NUMBER_SET *Set, UINT16 Number) { return ((UINT32)Number * 40503u) & Set->Mask; }

BOOLEAN AddNumber(NUMBER_SET *Set, UINT16 Number, INT32 Value) {
  for (UINTN Slot = FirstSlot(Set, Number);; Slot = (Slot + 1) & Set->Mask) {
    NUMBER_SLOT &Entry = Set->Slots[Slot];
    if (Entry.Key == 0) {
      Entry.Key = (UINT32)Number + 1;
      Entry.Value = (UINT32)Value;
      return TRUE;
    }
    if (Entry.Key == (UINT32)Number + 1) {
      return FALSE;
    }
  }
}

INT32 FindNumber(const NUMBER_SET *Set, UINT16 Number) {
  for (UINTN Slot = FirstSlot(Set, Number);; Slot = (Slot + 1) & Set->Mask) {
    const NUMBER_SLOT &Entry = Set->Slots[Slot];
    if (Entry.Key == 0) {
      return -1;
    }
    if (Entry.Key == (UINT32)Number + 1) {
      return (INT32)Entry.Value;
    }
  }
}
