// The built-in string packages, written by the driver.
#include "tests/support/BuiltInPackages.h"

#include <memory>

#include "hii/MenuStrings.h"
#include "hii/PackageList.h"
#include "sim/Firmware.h"
#include "support/Globals.h"
#include "tests/support/DriverGlobals.h"

namespace sim {

std::vector<std::vector<UINT8>> BuiltInStringPackages() {
  // Without a firmware the driver's globals point at, one just for this (only one may be alive).
  std::unique_ptr<Firmware> Own;
  if (gBS == NULL) {
    Own = std::make_unique<Firmware>();
    BindDriverGlobals(*Own, Own->CreateImageHandle());
  }
  std::vector<std::vector<UINT8>> Packages;
  VOID **Array = NULL;
  UINT32 Count = 0;
  if (AppendMenuPackages(&Array, &Count, 0, 0, NULL) == EFI_SUCCESS) {
    for (UINT32 I = 0; I < Count; ++I) {
      const auto *Bytes = (const UINT8 *)Array[I];
      Packages.emplace_back(Bytes, Bytes + HiiPackageLength((const EFI_HII_PACKAGE_HEADER *)Bytes));
    }
    FreePackageArray(Array, Count);
  }
  if (Own) {
    ClearDriverGlobals();
  }
  return Packages;
}

}  // namespace sim
