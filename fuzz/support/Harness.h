// What every fuzz target shares: the simulated firmware with misuse turned into a crash, the
// driver's module state put back as loaded, and the pool blocks that nothing holds any more.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/Firmware.h"
#include "tests/support/DriverGlobals.h"

namespace fuzz {

// With FUZZ_SHOW set in the environment, targets print what an input did (screens, pages, the
// firmware's call log), for a look at a reproducer or a seed.
bool Showing();
void Show(const std::string &Text);
void ShowCallLog(const sim::Firmware &Fw);

// Prints the message and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const std::string &Message);
inline void Check(bool Condition, const std::string &Message) {
  if (!Condition) {
    Fail(Message);
  }
}

// A fresh simulated firmware; every misuse it notices (double free, foreign pointer, wait that
// can never end, ...) fails the input.
std::unique_ptr<sim::Firmware> NewFirmware(sim::PlatformOptions Options = {});

// Puts the driver's writable module state back as it was when the program was loaded, as a
// fresh copy of the image would have it. Call before every image start.
void ResetDriverState();

// The live pool blocks that nothing reaches: neither the driver's module state, nor an
// interface installed in the protocol database or an event's notify context, nor a block they
// reach (conservatively, through any pointer-aligned word that points into a block).
std::vector<sim::PoolBlock> UnreachableBlocks(sim::Firmware &Fw);
// Fails the input when UnreachableBlocks is not empty; What names the step.
void CheckNothingLeaked(sim::Firmware &Fw, const std::string &What);

}  // namespace fuzz
