// The driver's module globals pointed at a simulated firmware, for tests and fuzz targets that
// call the driver's functions directly (no GoogleTest here: the fuzz build has none).
#pragma once

#include "sim/Firmware.h"

namespace sim {

// Points the driver's module globals (support/Globals.h) at Fw, as the entry point would for
// ImageHandle; gHiiDatabase is NULL when the platform has no HII database.
void BindDriverGlobals(Firmware &Fw, EFI_HANDLE ImageHandle);
// Sets every module global back to NULL.
void ClearDriverGlobals();

}  // namespace sim
