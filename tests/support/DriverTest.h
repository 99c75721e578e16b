// GoogleTest fixtures over the simulated firmware.
//   FirmwareTest: owns a sim::Firmware; misuse of the firmware (double free, foreign pointer,
//                 ...) becomes a test failure. For tests that start the image.
//   DriverTest:   also creates an image handle with a Loaded Image protocol and points the
//                 static driver library's module globals at the firmware, for tests that call
//                 the driver's functions directly; a test fails when it leaves pool blocks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "sim/Firmware.h"
#include "tests/support/DriverGlobals.h"

namespace sim {

class FirmwareTest : public ::testing::Test {
protected:
  // The platform every test of the fixture starts with; override to change it.
  virtual PlatformOptions Platform() const { return {}; }

  void SetUp() override;
  void TearDown() override;

  // Throws the firmware away and builds a new one (a fresh platform: nothing installed, no
  // variables, empty pool), e.g. between the runs of an allocation-failure sweep.
  virtual void ResetFirmware(PlatformOptions Options);
  void ResetFirmware() { ResetFirmware(Platform()); }

  // Fails the test when pool blocks allocated after allocation number Since are still live.
  void ExpectNoLeaks(uint64_t Since = 0);
  // Lets this test end with live pool blocks (e.g. a resident image's state).
  void AllowLeaks() { CheckLeaksAtEnd = false; }

  std::unique_ptr<Firmware> Fw;
  bool CheckLeaksAtEnd = false;
};

class DriverTest : public FirmwareTest {
protected:
  void SetUp() override;
  void TearDown() override;
  void ResetFirmware(PlatformOptions Options) override;
  using FirmwareTest::ResetFirmware;

  // Runs Body as the driver image runs: a key wait on an empty queue or gBS->Exit comes back
  // here instead of hanging or ending the test.
  StartResult RunDriver(const std::function<void()> &Body) { return Fw->Run(ImageHandle, Body); }

  EFI_HANDLE ImageHandle = nullptr;
};

}  // namespace sim
