// A set of option numbers with constant-time lookups (open addressing), so that work over n
// options stays linear: which numbers a list has named, and the place recorded for each.
#pragma once

#include "adapter/Runtime.h"

struct NUMBER_SLOT {
  UINT32 Key;  // number + 1; 0: empty
  UINT32 Value;
};
struct NUMBER_SET {
  NUMBER_SLOT *Slots;
  UINTN Mask;  // slot count - 1 (a power of two, at least twice the numbers it may hold)
};

// A set for up to Count numbers; FALSE when the pool is exhausted.
[[nodiscard]] BOOLEAN CreateNumberSet(NUMBER_SET *Set, UINTN Count);
VOID FreeNumberSet(NUMBER_SET *Set);
// Adds Number with Value unless it is there; FALSE when it was there already.
BOOLEAN AddNumber(NUMBER_SET *Set, UINT16 Number, INT32 Value = 0);
// The value of Number, or -1 when the set does not hold it.
INT32 FindNumber(const NUMBER_SET *Set, UINT16 Number);
