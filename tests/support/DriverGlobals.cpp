// The driver's module globals bound to a simulated firmware.
#include "tests/support/DriverGlobals.h"

#include "support/Globals.h"

namespace sim {

// Copies the firmware's tables, the image's handle and its protocols into the driver's globals,
// and resets them. gST must be set before the console pointers are read through it. Clearing only
// writes null, so it also works once the firmware is gone.
void BindDriverGlobals(Firmware &Fw, EFI_HANDLE ImageHandle) {
  gImageHandle = ImageHandle;
  gST = Fw.SystemTable();
  gBS = Fw.BootServices();
  gRT = Fw.RuntimeServices();
  gLoadedImage = Fw.LoadedImage(ImageHandle);
  gConIn = gST->ConIn;
  gConOut = gST->ConOut;
  auto Database = Fw.FindProtocol(EFI_HII_DATABASE_PROTOCOL_GUID);
  gHiiDatabase = Database ? (EFI_HII_DATABASE_PROTOCOL *)*Database : nullptr;
}

void ClearDriverGlobals() {
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  gLoadedImage = nullptr;
  gConIn = nullptr;
  gConOut = nullptr;
  gHiiDatabase = nullptr;
}

}  // namespace sim
