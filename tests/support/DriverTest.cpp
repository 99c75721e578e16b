// The simulated-firmware test fixtures.
#include "tests/support/DriverTest.h"

namespace sim {

// Gives each test its own firmware and turns misuse or leftover pool blocks into test failures.
// SetUp calls the virtual ResetFirmware, so a DriverTest gets its image handle and bound globals
// from the same call.
void FirmwareTest::SetUp() { ResetFirmware(Platform()); }

void FirmwareTest::TearDown() {
  if (CheckLeaksAtEnd && Fw) {
    ExpectNoLeaks();
  }
  Fw.reset();
}

void FirmwareTest::ResetFirmware(PlatformOptions Options) {
  Fw.reset();
  Fw = std::make_unique<Firmware>(std::move(Options));
  Fw->SetFailureHandler([](const std::string &Message) { ADD_FAILURE() << "simulated firmware: " << Message; });
}

void FirmwareTest::ExpectNoLeaks(uint64_t Since) {
  const std::string Report = Fw->LeakReport(Since);
  EXPECT_TRUE(Report.empty()) << Report;
}

void DriverTest::SetUp() {
  // Set before the test body runs, so that AllowLeaks there can still switch it off.
  CheckLeaksAtEnd = true;
  FirmwareTest::SetUp();
}

void DriverTest::TearDown() {
  FirmwareTest::TearDown();
  ClearDriverGlobals();
}

void DriverTest::ResetFirmware(PlatformOptions Options) {
  // Cleared first, so the globals never point into the firmware destroyed next.
  ClearDriverGlobals();
  FirmwareTest::ResetFirmware(std::move(Options));
  ImageHandle = Fw->CreateImageHandle();
  BindDriverGlobals(*Fw, ImageHandle);
}

}  // namespace sim
