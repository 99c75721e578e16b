// The driver's built-in string packages as it registers them, for tests that start from them.
#pragma once

#include <vector>

#include "uefi/Uefi.h"

namespace sim {

// The packages AppendMenuPackages writes without extra strings, one per built-in language in
// its order, each as its bytes. Written in the simulated firmware the driver's module globals
// point at, else in one of their own (the globals are then cleared again).
std::vector<std::vector<UINT8>> BuiltInStringPackages();

}  // namespace sim
