// Start-up of the image in the simulated firmware: the resident first start with its marker and
// notifications, the refresh trigger, a second start, and the failures that end the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "sim/BootManager.h"
#include "tests/support/AllocationSweep.h"
#include "tests/support/DriverTest.h"

namespace {

using sim::FirmwareTest;
using sim::PlatformOptions;

// Boot service wrappers the tests put into the firmware's table to watch or break one call.
EFI_LOCATE_PROTOCOL gRealLocateProtocol;
// A global because a boot service is a plain function pointer and the wrapper has no other way to
// reach the test. It must be zeroed before use.
int gRefreshLookups;
// Counts lookups of the refresh trigger and passes every call on unchanged, so the image sees
// normal results.
EFI_STATUS EFIAPI CountingLocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (*Protocol == REFRESH_TRIGGER_PROTOCOL_GUID) {
    ++gRefreshLookups;
  }
  return gRealLocateProtocol(Protocol, Registration, Interface);
}

EFI_REGISTER_PROTOCOL_NOTIFY gRealRegisterProtocolNotify;
// Refuses only the refresh trigger, so a registration for any other protocol still succeeds and
// has to be undone by the image.
EFI_STATUS EFIAPI FailingRefreshRegistration(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  if (*Protocol == REFRESH_TRIGGER_PROTOCOL_GUID) {
    return EFI_OUT_OF_RESOURCES;
  }
  return gRealRegisterProtocolNotify(Protocol, Event, Registration);
}

EFI_HANDLE_PROTOCOL gRealHandleProtocol;
// Hides the loaded image protocol on every handle while other protocols stay reachable.
EFI_STATUS EFIAPI NoLoadedImage(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  if (*Protocol == EFI_LOADED_IMAGE_PROTOCOL_GUID) {
    return EFI_UNSUPPORTED;
  }
  return gRealHandleProtocol(Handle, Protocol, Interface);
}

class EntryTest : public FirmwareTest {
protected:
  // Open events registered for installations of Guid.
  size_t NotificationsFor(const EFI_GUID &Guid) const {
    size_t Count = 0;
    for (const sim::EventInfo &Event : Fw->Events()) {
      // Counts registrations, not events: one event registered twice for Guid adds 2, so a doubled
      // registration shows up in the tests that expect 1.
      Count += std::count(Event.NotifyProtocols.begin(), Event.NotifyProtocols.end(), Guid);
    }
    return Count;
  }
  size_t Markers() const { return Fw->HandlesWith(MENU_PACKAGE_LIST_GUID).size(); }
};

TEST_F(EntryTest, FirstStartInstallsMarkerArmsBothNotificationsAndStaysResident) {
  sim::StartResult Result = Fw->StartImage();
  ASSERT_TRUE(Result.Returned());
  EXPECT_EQ(Result.Status, EFI_SUCCESS);

  // The marker is on the image's own handle, with no interface.
  EXPECT_TRUE(Fw->HasProtocol(Result.ImageHandle, MENU_PACKAGE_LIST_GUID));
  // Pointing the variable at itself makes it non-null beforehand, so the null found afterwards
  // must have been written by LocateProtocol.
  VOID *Interface = &Interface;
  EXPECT_EQ(Fw->BootServices()->LocateProtocol(&MENU_PACKAGE_LIST_GUID, NULL, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, nullptr);
  EXPECT_TRUE(Fw->HasProtocol(Result.ImageHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID));  // still loaded

  EXPECT_EQ(NotificationsFor(SETUP_TRIGGER_PROTOCOL_GUID), 1u);
  EXPECT_EQ(NotificationsFor(REFRESH_TRIGGER_PROTOCOL_GUID), 1u);
  for (const sim::EventInfo &Event : Fw->Events()) {
    // Events without a protocol registration are passed over; they may have other types and
    // priority levels.
    if (!Event.NotifyProtocols.empty()) {
      EXPECT_EQ(Event.Type, EVT_NOTIFY_SIGNAL);
      EXPECT_EQ(Event.NotifyTpl, TPL_CALLBACK);
      EXPECT_FALSE(Event.Signalled);  // not signalled at registration
    }
  }
}

// Allocation 1, 2, ... of the resident start fails until one start completes: every start
// stays resident with its marker and both notifications, and leaves no pool block behind.
TEST_F(EntryTest, TheFirstStartStaysResidentWhicheverAllocationFails) {
  // Every run begins on a fresh platform, so a marker or an event from an earlier run cannot
  // satisfy the counts. The sweep ends with the first start that completes.
  sim::SweepAllocationFailures(Fw, sim::AllocationSweep<sim::StartResult>{
      .Platform = [&] { ResetFirmware(); },
      .Operation = [&] { return Fw->StartImage(); },
      .Check =
          [&](const sim::StartResult &Result, const sim::SweepRun &) {
            // A fatal assertion in this lambda leaves only the lambda, not the test.
            ASSERT_TRUE(Result.Returned());
            EXPECT_EQ(Result.Status, EFI_SUCCESS);
            EXPECT_EQ(Markers(), 1u);
            EXPECT_EQ(NotificationsFor(SETUP_TRIGGER_PROTOCOL_GUID), 1u);
            EXPECT_EQ(NotificationsFor(REFRESH_TRIGGER_PROTOCOL_GUID), 1u);
          },
      .UntilARunCompletes = true,
  });
}

TEST_F(EntryTest, EveryLaterInstallOfTheRefreshTriggerReachesItsHandlerOnce) {
  int Before = 0;
  // A notification covers installations made after its registration, so this instance adds nothing
  // to the three counted below.
  Fw->InstallProtocol(REFRESH_TRIGGER_PROTOCOL_GUID, &Before);  // before the driver: never seen
  ASSERT_TRUE(Fw->StartImage().Returned());

  gRealLocateProtocol = Fw->BootServices()->LocateProtocol;
  // Hooked in only after the start, so lookups made during start-up are not counted.
  Fw->BootServices()->LocateProtocol = CountingLocateProtocol;
  gRefreshLookups = 0;
  int Triggers[3];
  for (int &Trigger : Triggers) {
    Fw->InstallProtocol(REFRESH_TRIGGER_PROTOCOL_GUID, &Trigger);
  }
  // Three installations give three lookups, one each. A handler that searched again until nothing
  // was found would exceed this number.
  EXPECT_EQ(gRefreshLookups, 3);
  Fw->BootServices()->LocateProtocol = gRealLocateProtocol;
  // The event survives its own notifications, so it needs no new registration after each trigger.
  EXPECT_EQ(NotificationsFor(REFRESH_TRIGGER_PROTOCOL_GUID), 1u);  // stays armed
}

TEST_F(EntryTest, SecondStartRunsTheMenuAndRegistersNothing) {
  sim::SimBootManager Manager(*Fw);
  Manager.BootOptions = {sim::BootDevice(1, u"Hard Disk")};
  Manager.Applications = {sim::Application(0x10, u"Shell")};
  Manager.Install();
  ASSERT_TRUE(Fw->StartImage().Returned());
  // Taken after the resident start, so the comparison below covers the second start alone.
  size_t Events = Fw->Events().size();

  // The key has to be queued first, because StartImage comes back only when the menu has been
  // left.
  Fw->PushKey(sim::Key::Esc);
  sim::StartResult Second = Fw->StartImage();
  ASSERT_TRUE(Second.Returned());
  EXPECT_EQ(Second.Status, EFI_SUCCESS);
  // The second image gets no marker of its own; the single one counted next is still that of the
  // resident image.
  EXPECT_FALSE(Fw->HasProtocol(Second.ImageHandle, MENU_PACKAGE_LIST_GUID));
  EXPECT_EQ(Markers(), 1u);
  EXPECT_EQ(Fw->Events().size(), Events);
  EXPECT_EQ(NotificationsFor(SETUP_TRIGGER_PROTOCOL_GUID), 1u);
  EXPECT_EQ(NotificationsFor(REFRESH_TRIGGER_PROTOCOL_GUID), 1u);
}

TEST_F(EntryTest, FailingRefreshRegistrationEndsTheImageAndLeavesNothingRegistered) {
  size_t Events = Fw->Events().size();
  gRealRegisterProtocolNotify = Fw->BootServices()->RegisterProtocolNotify;
  Fw->BootServices()->RegisterProtocolNotify = FailingRefreshRegistration;
  sim::StartResult Result = Fw->StartImage();
  // The real service is put back before the checks, so that only the start itself runs with the
  // failure.
  Fw->BootServices()->RegisterProtocolNotify = gRealRegisterProtocolNotify;

  // The image ends through Exit here, unlike the resident start, which returns from its entry
  // point.
  EXPECT_TRUE(Result.Exited);
  EXPECT_EQ(Result.Status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Markers(), 0u);
  // An equal count means that events created before the failure were closed again.
  EXPECT_EQ(Fw->Events().size(), Events);
  // A setup trigger installed now reaches nothing of the unloaded image.
  int Trigger = 0;
  Fw->InstallProtocol(SETUP_TRIGGER_PROTOCOL_GUID, &Trigger);
  EXPECT_TRUE(Fw->Failures().empty());
}

TEST_F(EntryTest, MissingLoadedImageReturnsUnsupportedWithoutExit) {
  size_t Events = Fw->Events().size();
  gRealHandleProtocol = Fw->BootServices()->HandleProtocol;
  Fw->BootServices()->HandleProtocol = NoLoadedImage;
  sim::StartResult Result = Fw->StartImage();
  Fw->BootServices()->HandleProtocol = gRealHandleProtocol;

  // Without the loaded image protocol the entry point hands the error back as its return value and
  // does not call Exit, and it has created no lasting event by then.
  ASSERT_TRUE(Result.Returned());
  EXPECT_EQ(Result.Status, EFI_UNSUPPORTED);
  EXPECT_EQ(Markers(), 0u);
  EXPECT_EQ(Fw->Events().size(), Events);
}

struct MissingProtocolCase {
  const char *Name;
  bool PlatformOptions::*Present;
  const EFI_GUID *NullInterface;  // installed with a NULL interface instead, or none
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the case.
void PrintTo(const MissingProtocolCase &Case, std::ostream *Out) { *Out << Case.Name; }

// EntryTest already derives from the plain test fixture, so only the parameter interface is added
// here.
class MissingProtocolTest : public EntryTest, public ::testing::WithParamInterface<MissingProtocolCase> {
protected:
  PlatformOptions Platform() const override {
    PlatformOptions Options;
    // Member access binds tighter than .*, so Present is read from the parameter first and then
    // applied to Options. The other switches keep their defaults, which leaves one protocol
    // missing per case.
    Options.*GetParam().Present = false;
    return Options;
  }
};

TEST_P(MissingProtocolTest, EndsTheImageThroughExitWithNotFoundAndInstallsNothing) {
  if (GetParam().NullInterface != nullptr) {
    Fw->InstallProtocol(*GetParam().NullInterface, nullptr);  // allowed by InstallProtocolInterface
  }
  size_t Events = Fw->Events().size();
  sim::StartResult Result = Fw->StartImage();
  EXPECT_TRUE(Result.Exited);
  EXPECT_EQ(Result.Status, EFI_NOT_FOUND);
  EXPECT_EQ(Markers(), 0u);
  EXPECT_EQ(Fw->Events().size(), Events);
  EXPECT_EQ(NotificationsFor(SETUP_TRIGGER_PROTOCOL_GUID), 0u);
  ExpectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(Platforms, MissingProtocolTest,
                         ::testing::Values(MissingProtocolCase{"FormBrowser2", &PlatformOptions::FormBrowser2, nullptr},
                                           MissingProtocolCase{"ConfigRouting", &PlatformOptions::ConfigRouting, nullptr},
                                           MissingProtocolCase{"HiiDatabase", &PlatformOptions::HiiDatabase, nullptr},
                                           MissingProtocolCase{"FormBrowser2WithANullInterface", &PlatformOptions::FormBrowser2,
                                                               &EFI_FORM_BROWSER2_PROTOCOL_GUID},
                                           MissingProtocolCase{"ConfigRoutingWithANullInterface", &PlatformOptions::ConfigRouting,
                                                               &EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID},
                                           MissingProtocolCase{"HiiDatabaseWithANullInterface", &PlatformOptions::HiiDatabase,
                                                               &EFI_HII_DATABASE_PROTOCOL_GUID}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
