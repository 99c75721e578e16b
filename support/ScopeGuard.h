// Release on failure, keep on success: the driver's one way to undo what a failing step made. A
// function declares a pool buffer owner, or an armed scope guard for anything else, where the
// resource is born; every early return releases it, and the success path hands the buffer on
// (Release) or disarms the guard (disarm). What outlives the function (module state) has a
// release function of its own, which the guard calls on failure and the state's owner at its end.
//
// gBS->Exit does not come back: an owner or guard alive across it is never released.
#pragma once

#include "support/Pool.h"

// Owns one pool buffer (or none) and releases it when it goes out of scope.
class POOL_BUFFER {
public:
  POOL_BUFFER(VOID) = default;
  explicit POOL_BUFFER(VOID *Buffer) : Buffer(Buffer) {}
  ~POOL_BUFFER(VOID) { FreePool(Buffer); }
  POOL_BUFFER(const POOL_BUFFER &) = delete;
  POOL_BUFFER &operator=(const POOL_BUFFER &) = delete;
  POOL_BUFFER(POOL_BUFFER &&Other) : Buffer(Other.Release()) {}

  VOID *Get(VOID) const { return Buffer; }
  // Where a function that hands out a new buffer writes it (the owner then owns that buffer).
  // Taken while the owner holds none.
  VOID **Address(VOID) { return &Buffer; }
  // Gives the buffer away; the owner holds none afterwards.
  [[nodiscard]] VOID *Release(VOID) {
    VOID *Held = Buffer;
    Buffer = NULL;
    return Held;
  }

private:
  VOID *Buffer = NULL;
};

// Calls Undo when it goes out of scope, unless disarmed first: for what is not one buffer (an
// array of buffers, a registration, module state that a failure must leave as it was).
template <typename UNDO>
class ARMED_SCOPE_GUARD {
public:
  explicit ARMED_SCOPE_GUARD(UNDO Undo) : Undo(Undo) {}
  ~ARMED_SCOPE_GUARD(VOID) {
    if (Armed) {
      Undo();
    }
  }
  ARMED_SCOPE_GUARD(const ARMED_SCOPE_GUARD &) = delete;
  ARMED_SCOPE_GUARD &operator=(const ARMED_SCOPE_GUARD &) = delete;

  // Keeps what the guard would undo.
  VOID disarm(VOID) { Armed = FALSE; }

private:
  UNDO Undo;
  BOOLEAN Armed = TRUE;
};
