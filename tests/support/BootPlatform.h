// A fixture whose platform has the simulated boot manager, over either firmware fixture:
//   BootDriverTest: a DriverTest (the driver's functions called directly); the boot item
//                   table, the option lists and the app items the test built are released
//                   before the leak check.
//   BootImageTest:  a FirmwareTest (the image started).
// Manager lives as long as the firmware: ResetFirmware brings a new one that holds the same
// options, installed unless the fixture set InstallBootManager to false in its constructor.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "boot/BootItemTable.h"
#include "menu/AppItems.h"
#include "sim/BootManager.h"
#include "tests/support/DriverTest.h"

namespace sim {

template <typename BASE>
class BootPlatformTest : public BASE {
protected:
  void TearDown() override {
    if constexpr (std::is_base_of_v<DriverTest, BASE>) {
      FreeBootItemTable();
      FreeBootOptionLists();
      (void)FreeAppItems();  // always EFI_SUCCESS
    }
    Manager.reset();
    BASE::TearDown();
  }

  void ResetFirmware(PlatformOptions Options) override {
    std::vector<LoadOption> Boot, Apps;
    if (Manager) {
      Boot = std::move(Manager->BootOptions);
      Apps = std::move(Manager->Applications);
    }
    Manager.reset();
    BASE::ResetFirmware(std::move(Options));
    Manager = std::make_unique<SimBootManager>(*this->Fw);
    Manager->BootOptions = std::move(Boot);
    Manager->Applications = std::move(Apps);
    if (InstallBootManager) {
      Manager->Install();
    }
  }
  using BASE::ResetFirmware;

  bool InstallBootManager = true;
  std::unique_ptr<SimBootManager> Manager;
};

using BootDriverTest = BootPlatformTest<DriverTest>;
using BootImageTest = BootPlatformTest<FirmwareTest>;

}  // namespace sim
