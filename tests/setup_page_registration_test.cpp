// The setup trigger's handler as the platform's event dispatch sees it: the status it ends
// with, the level it leaves, and its event, which stays armed until a build succeeds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "boot/BootItemTable.h"
#include "setup/PageForm.h"
#include "setup/SetupPage.h"
#include "sim/BootManager.h"
#include "sim/HiiDatabase.h"
#include "support/Globals.h"
#include "tests/support/BootPlatform.h"

namespace {

// Calls InstallSetupPage directly on the simulated firmware, with two boot options and an open
// notify event prepared for each test. The fixture leaves the boot manager protocol out, so each
// test installs it at the point its scenario needs it. Tests of the finished page fetch its config
// access protocol from DriverHandle and call the members as a setup browser would. Event, Manager
// and Fw are the state the tests share with the handler.
class SetupRegistrationTest : public sim::BootDriverTest {
protected:
  SetupRegistrationTest() { InstallBootManager = false; }
  void SetUp() override {
    sim::BootDriverTest::SetUp();
    AllowLeaks();  // the page stays registered with the static driver library's state
    Manager->BootOptions = {sim::BootGroup(1, u"Hard Drive", {sim::BootDevice(3, u"Disk A"), sim::BootDevice(5, u"Disk B")}),
                         sim::BootDevice(2, u"USB Stick")};
    Fw->SetUint16Variable(u"BootOrder", {1, 2});
    ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnSetupTriggerInstalled, NULL, &Event), EFI_SUCCESS);
  }
  // Asks the firmware rather than the variable: InstallSetupPage receives Event by value, so the
  // handle here keeps its old value after the event is closed.
  bool EventOpen() const { return Fw->FindEvent(Event).has_value(); }

  EFI_EVENT Event = nullptr;
};

TEST_F(SetupRegistrationTest, FailuresEndAtTheLevelFoundWithTheEventOpen) {
  // Arrange brings about one fault and Undo takes it away again, so that the next case meets only
  // its own.
  struct Case {
    const char *Name;
    void (*Arrange)(sim::Firmware &Fw, sim::SimBootManager &Boot);
    void (*Undo)(sim::Firmware &Fw, sim::SimBootManager &Boot);
    EFI_STATUS Expected;
  };
  // The order matters. The first case needs the boot manager to be absent, and its Undo installs
  // it, which the later cases and the successful call after the loop rely on.
  const Case Cases[] = {
      {"no boot manager", [](sim::Firmware &, sim::SimBootManager &) {},
       [](sim::Firmware &, sim::SimBootManager &Boot) { Boot.Install(); }, EFI_NOT_FOUND},
      {"the option tree cannot be had", [](sim::Firmware &, sim::SimBootManager &Boot) { Boot.TreeStatus = EFI_DEVICE_ERROR; },
       [](sim::Firmware &, sim::SimBootManager &Boot) { Boot.TreeStatus.reset(); }, EFI_DEVICE_ERROR},
      {"the pool is exhausted", [](sim::Firmware &Fw, sim::SimBootManager &) { Fw.FailAllocation(1, true); },
       [](sim::Firmware &Fw, sim::SimBootManager &) { Fw.FailAllocation(0); }, EFI_OUT_OF_RESOURCES},
  };
  // The handler is called by hand here, so the test raises the level itself to the one the event
  // was created with.
  EFI_TPL Entry = gBS->RaiseTPL(TPL_CALLBACK);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    C.Arrange(*Fw, *Manager);
    EXPECT_EQ(InstallSetupPage(Event), C.Expected);
    C.Undo(*Fw, *Manager);
    EXPECT_EQ(Fw->CurrentTpl(), TPL_CALLBACK);
    EXPECT_TRUE(EventOpen());
    // A failure must leave no half-built page behind, so no handle may carry the page's record.
    EXPECT_TRUE(Fw->HandlesWith(SETUP_PAGE_GUID).empty());
  }
  // The next installation of the trigger builds the page and closes the event.
  EXPECT_EQ(InstallSetupPage(Event), EFI_SUCCESS);
  EXPECT_EQ(Fw->CurrentTpl(), TPL_CALLBACK);
  EXPECT_FALSE(EventOpen());
  gBS->RestoreTPL(Entry);

  ASSERT_EQ(Fw->HandlesWith(SETUP_PAGE_GUID).size(), 1u);
  EFI_HANDLE Page = Fw->HandlesWith(SETUP_PAGE_GUID)[0];
  // The page's protocols sit on the driver's own handle, not on a new one.
  EXPECT_EQ(Page, DriverHandle);
  auto *Record = (SETUP_PAGE_RECORD *)*Fw->FindProtocol(SETUP_PAGE_GUID, Page);
  EXPECT_EQ(Record->Length, sizeof(SETUP_PAGE_RECORD));
  EXPECT_EQ(Record->Type, 4);
  EXPECT_EQ(Record->Reserved, 0);
  EXPECT_EQ(Record->HiiHandle, DriverHiiHandle);
  EXPECT_TRUE(Fw->HasProtocol(Page, EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID));
  EXPECT_TRUE(Fw->HasProtocol(Page, EFI_DEVICE_PATH_PROTOCOL_GUID));
  EXPECT_EQ(Fw->Hii().FindByGuid(SETUP_PAGE_GUID), std::vector<EFI_HII_HANDLE>{DriverHiiHandle});
}

// The handler is entered at TPL_CALLBACK and builds at TPL_APPLICATION.
namespace build_level {
sim::Firmware *gFw;
// The replaced protocol member is a plain function without a context argument, so the hook reaches
// its data through these globals.
std::vector<EFI_TPL> gLevels;
BOOT_OPTION_MANAGER_GET_BOOT_OPTION_TREE gGetTree;
// Notes the level at which the tree is asked for, then forwards to the saved member so that the
// build goes on with the real tree.
EFI_STATUS EFIAPI GetBootOptionTree(const CHAR16 *OrderName, UINT32 *Output1, UINT32 *Output2, BOOT_OPTION_NODE **Tree) {
  gLevels.push_back(gFw->CurrentTpl());
  return gGetTree(OrderName, Output1, Output2, Tree);
}
}  // namespace build_level

TEST_F(SetupRegistrationTest, ThePageIsBuiltAtTheApplicationLevel) {
  namespace b = build_level;
  Manager->Install();
  b::gFw = Fw.get();
  // The member has to be saved before it is overwritten, or the hook would forward to itself.
  b::gGetTree = Manager->Protocol()->GetBootOptionTree;
  Manager->Protocol()->GetBootOptionTree = b::GetBootOptionTree;
  EFI_TPL Entry = gBS->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(InstallSetupPage(Event), EFI_SUCCESS);
  EXPECT_EQ(Fw->CurrentTpl(), TPL_CALLBACK);
  gBS->RestoreTPL(Entry);
  // A single entry also shows that one build asks for the tree exactly once.
  EXPECT_EQ(b::gLevels, std::vector<EFI_TPL>{TPL_APPLICATION});
}

// Without the browser's key protocol every callback fails with the lookup's status.
TEST_F(SetupRegistrationTest, CallbackWithoutTheBrowserKeyProtocolFails) {
  Manager->Install();
  ASSERT_EQ(InstallSetupPage(Event), EFI_SUCCESS);
  auto *Access = (EFI_HII_CONFIG_ACCESS_PROTOCOL *)*Fw->FindProtocol(EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, DriverHandle);
  EFI_IFR_TYPE_VALUE Value{};
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  for (EFI_BROWSER_ACTION Action : {EFI_BROWSER_ACTION_CHANGING, EFI_BROWSER_ACTION_RETRIEVE}) {
    EXPECT_EQ(Access->Callback(Access, Action, 0x800, EFI_IFR_TYPE_NUM_SIZE_16, &Value, &Request), EFI_NOT_FOUND);
  }
  // The failed callbacks must leave the caller's value as it was.
  EXPECT_EQ(Value.u64, 0u);
}

// The page keeps no configuration: every request is answered as one that matches nothing, with
// Progress at the request's start and no results, which EDK2's routing reads after any status.
TEST_F(SetupRegistrationTest, ExtractConfigFindsNothingAndPointsProgressAtTheRequest) {
  Manager->Install();
  ASSERT_EQ(InstallSetupPage(Event), EFI_SUCCESS);
  auto *Access = (EFI_HII_CONFIG_ACCESS_PROTOCOL *)*Fw->FindProtocol(EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, DriverHandle);
  CHAR16 Request[] = u"GUID=00&NAME=00&PATH=00&OFFSET=0&WIDTH=5";
  for (EFI_STRING Asked : {(EFI_STRING)Request, (EFI_STRING) nullptr}) {
    SCOPED_TRACE(Asked == nullptr ? "no request" : "a request");
    EFI_STRING Progress = (EFI_STRING)u"untouched";
    EFI_STRING Results = (EFI_STRING)u"untouched";
    EXPECT_EQ(Access->ExtractConfig(Access, Asked, &Progress, &Results), EFI_NOT_FOUND);
    EXPECT_EQ(Progress, Asked);
    EXPECT_EQ(Results, nullptr);
  }
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(Access->ExtractConfig(Access, Request, &Progress, nullptr), EFI_INVALID_PARAMETER);
  EFI_STRING Results = nullptr;
  EXPECT_EQ(Access->ExtractConfig(Access, Request, nullptr, &Results), EFI_INVALID_PARAMETER);
}

}  // namespace
