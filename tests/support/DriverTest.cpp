// The simulated-firmware test fixtures.
#include "tests/support/DriverTest.h"

#include "support/Globals.h"

namespace sim {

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
  CheckLeaksAtEnd = true;
  FirmwareTest::SetUp();
}

void DriverTest::TearDown() {
  FirmwareTest::TearDown();
  ClearDriverGlobals();
}

void DriverTest::ResetFirmware(PlatformOptions Options) {
  ClearDriverGlobals();
  FirmwareTest::ResetFirmware(std::move(Options));
  ImageHandle = Fw->CreateImageHandle();
  BindDriverGlobals(*Fw, ImageHandle);
}

}  // namespace sim
