// A fixture whose platform has the simulated boot manager, over either firmware fixture:
//   BootDriverTest: a DriverTest (the driver's functions called directly); the boot item
//                   table, the option lists and the app items the test built are released
//                   before the leak check.
//   BootImageTest:  a FirmwareTest (the image started).
// Manager lives as long as the firmware: ResetFirmware brings a new one that holds the same
// options, installed unless the fixture set InstallBootManager to false in its constructor.
// PlatformState() is what the platform holds, as text to compare before and after an operation.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "boot/BootItemTable.h"
#include "boot/AppItems.h"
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

  // The boot options in order with their devices, numbers, attributes and descriptions, the
  // options the boot order left out, and BootOrder.
  std::string PlatformState() const {
    std::string Text = "options" + DescribeOptions(Manager->BootOptions) + "\nunordered" + DescribeOptions(Manager->Unordered) + "\nBootOrder";
    if (const auto Order = this->Fw->GetUint16Variable(u"BootOrder")) {
      for (uint16_t Number : *Order) {
        Text += " " + std::to_string(Number);
      }
    } else {
      Text += " (none)";
    }
    return Text;
  }

  static std::string DescribeOptions(const std::vector<LoadOption> &Options) {
    std::string Text;
    for (const LoadOption &Option : Options) {
      char Head[40];
      std::snprintf(Head, sizeof Head, " %04x/%x:", (unsigned)Option.Number, (unsigned)Option.Attributes);
      Text += Head + (Option.Description ? ToUtf8(*Option.Description) : "(none)");
      if (!Option.Children.empty()) {
        Text += " [" + DescribeOptions(Option.Children) + " ]";
      }
    }
    return Text;
  }

  bool InstallBootManager = true;
  std::unique_ptr<SimBootManager> Manager;
};

using BootDriverTest = BootPlatformTest<DriverTest>;
using BootImageTest = BootPlatformTest<FirmwareTest>;

}  // namespace sim
