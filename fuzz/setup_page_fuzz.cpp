// Fuzz target: the Boot Priority Order page over a hostile platform. The image starts
// resident, the setup trigger builds the page, and the simulated browser opens it; then come
// the input's actions.
//
// Input: the platform (fuzz/support/Platform.h: up to 40 options, 20 at the top, 6 levels deep,
// the order variables, PlatformLang), the current user (none, administrator, another access,
// no current user, or up to four raw user info records), then up to 48 actions of a byte each
// and their operands: browser moves, '+', '-', '!', Del and Enter on the cursor row or on any
// question, saves (F10), the restore and default requests, refresh and setup triggers, and
// direct Callbacks with any action, question id, type, value and BROWSER_KEY_PROTOCOL contents.
//
// Oracle, beyond the sanitizers: the page appears unless the platform has no boot option;
// after every action each pool block is still held by the driver's state or the firmware's
// protocol database (no leak); a save when no Del has been given hands SetBootOrder every
// top-level option of the loaded tree and deletes nothing; the firmware sees no misuse.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Entry.h"
#include "fuzz/support/Harness.h"
#include "fuzz/support/Platform.h"
#include "setup/PageForm.h"
#include "sim/SetupBrowser.h"
#include "sim/UserManager.h"

namespace {

constexpr fuzz::PLATFORM_LIMITS Limits = {40, 20, 6};
constexpr int MaxActions = 48;

void SetUser(fuzz::Input &In, sim::SimUserManager &Users) {
  switch (In.Byte() % 6) {
    case 0:
      return;  // no user manager
    case 1:
      Users.SetUser(sim::SimUserKind::Administrator);
      break;
    case 2:
      Users.SetUser(sim::SimUserKind::OtherAccess, HIDDEN_VENDOR_GUID);
      break;
    case 3:
      Users.SetUser(sim::SimUserKind::Administrator);
      Users.SetCurrentUser(false);
      break;
    default: {
      // Records too short for their InfoType or an access control, or whose InfoSize lies.
      std::vector<std::vector<UINT8>> Records;
      for (uint32_t N = In.Below(5); N > 0; --N) {
        std::vector<UINT8> Record = In.Bytes(80);
        if (Record.size() > 16 && In.Bit()) {
          Record[16] = EFI_USER_INFO_ACCESS_POLICY_RECORD;
        }
        if (Record.size() >= 48 && In.Bit()) {
          std::memcpy(&Record[32], &EFI_USER_INFO_ACCESS_SETUP_ADMIN_GUID, sizeof(EFI_GUID));
        }
        Records.push_back(std::move(Record));
      }
      Users.SetRecords(std::move(Records));
      break;
    }
  }
  fuzz::Check(Users.Install() == EFI_SUCCESS, "the user manager did not install");
}

// A question id: a row's, a child-count question's, the cursor's, or any.
EFI_QUESTION_ID Question(fuzz::Input &In, const sim::SetupBrowser &Browser) {
  const uint8_t Kind = In.Byte();
  if (Kind < 96 && !Browser.Rows().empty()) {
    return Browser.Rows()[In.Below((uint32_t)Browser.Rows().size())].QuestionId;
  }
  if (Kind < 144) {
    return (EFI_QUESTION_ID)(ChildCountQuestionBase + In.Below(24));
  }
  if (Kind < 192) {
    return Browser.CursorQuestion();
  }
  return In.U16();
}

EFI_INPUT_KEY PageKey(fuzz::Input &In) {
  static const EFI_INPUT_KEY Keys[] = {sim::Key::Char(u'+'), sim::Key::Char(u'-'), sim::Key::Char(u'!'),
                                       sim::Key::Delete,     sim::Key::Enter,      sim::Key::Char(u'a'),
                                       {SCAN_DELETE, u'+'},  {0, 0}};
  const uint8_t Kind = In.Byte();
  return Kind < 224 ? Keys[Kind % (sizeof Keys / sizeof Keys[0])] : EFI_INPUT_KEY{In.U16(), In.U16()};
}

// A Callback as any browser flow might make it, with the key protocol set as it likes.
void DirectCallback(fuzz::Input &In, sim::Firmware &Fw, sim::SetupBrowser &Browser, bool &SawDelete) {
  static const EFI_BROWSER_ACTION Actions[] = {EFI_BROWSER_ACTION_CHANGING,  EFI_BROWSER_ACTION_CHANGED,
                                               EFI_BROWSER_ACTION_RETRIEVE,  EFI_BROWSER_ACTION_FORM_OPEN,
                                               EFI_BROWSER_ACTION_FORM_CLOSE, EFI_BROWSER_ACTION_SUBMITTED};
  static const UINT32 Requests[] = {BROWSER_REQUEST_NONE, BROWSER_REQUEST_C001, BROWSER_REQUEST_RESTORE_LOADED,
                                    BROWSER_REQUEST_C003, BROWSER_REQUEST_RESTORE_DEFAULT};
  const uint8_t ActionKind = In.Byte();
  const EFI_BROWSER_ACTION Action = ActionKind < 240 ? Actions[ActionKind % 6] : (EFI_BROWSER_ACTION)In.U32();
  const EFI_QUESTION_ID QuestionId = Question(In, Browser);
  const UINT8 Type = In.Byte();
  const uint8_t RequestKind = In.Byte();
  const UINT32 Request = RequestKind < 240 ? Requests[RequestKind % 5] : In.U32();
  const EFI_INPUT_KEY Key = PageKey(In);
  const uint8_t Pointers = In.Byte();
  EFI_IFR_TYPE_VALUE Value{};
  const std::vector<uint8_t> ValueBytes = In.Bytes(sizeof Value);
  std::copy(ValueBytes.begin(), ValueBytes.end(), (uint8_t *)&Value);
  EFI_BROWSER_ACTION_REQUEST ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;

  const std::vector<EFI_HANDLE> Page = Fw.HandlesWith(SETUP_PAGE_GUID);
  const auto KeyProtocol = Fw.FindProtocol(BROWSER_KEY_PROTOCOL_GUID);
  const auto AccessProtocol =
      Page.empty() ? std::nullopt : Fw.FindProtocol(EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, Page[0]);
  if (!KeyProtocol || !AccessProtocol) {
    return;
  }
  auto *Access = (EFI_HII_CONFIG_ACCESS_PROTOCOL *)*AccessProtocol;
  auto *Keys = (BROWSER_KEY_PROTOCOL *)*KeyProtocol;
  Keys->Key = Key;
  Keys->Request = Request;
  Keys->NewQuestionId = 0;
  SawDelete = SawDelete || Key.ScanCode == SCAN_DELETE;
  (void)Access->Callback(Access, Action, QuestionId, Type, (Pointers & 1) != 0 ? nullptr : &Value,
                         (Pointers & 2) != 0 ? nullptr : &ActionRequest);
  Keys->Request = BROWSER_REQUEST_NONE;
  Browser.Reread();
}

// F10, with the save oracle when no Del has been given.
void Save(sim::Firmware &Fw, const sim::SimBootManager &Manager, sim::SetupBrowser &Browser, bool SawDelete) {
  std::map<uint16_t, sim::LoadOption> Loaded;  // copies: the save reorders the manager's options
  for (const sim::LoadOption &O : Manager.BootOptions) {
    Loaded.emplace(O.Number, O);
  }
  const size_t LogBefore = Fw.CallLog().size();
  (void)Browser.Save();
  if (SawDelete) {
    return;
  }
  for (size_t I = LogBefore; I < Fw.CallLog().size(); ++I) {
    fuzz::Check(Fw.CallLog()[I].find(" delete") == std::string::npos, "a save without Del deleted an option");
  }
  for (const std::vector<uint16_t> &List : fuzz::LoggedNumbers(Fw, LogBefore, "SetBootOrder")) {
    const std::set<uint16_t> Listed(List.begin(), List.end());
    for (const auto &[Number, Option] : Loaded) {
      fuzz::Check(Listed.count(Number) != 0,
                  "a save without Del left option " + std::to_string(Number) + " out of the boot order (" +
                      fuzz::DescribeOption(Option) + ")");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  const fuzz::Platform P = fuzz::DecodePlatform(In, Limits, sim::PlatformOptions{}.ImageFilePath);
  fuzz::Show(fuzz::DescribePlatform(P));
  fuzz::LoadedPlatform L = fuzz::LoadPlatform(P);
  sim::Firmware &Fw = *L.Fw;
  sim::SimUserManager Users(Fw.BootServices());
  SetUser(In, Users);

  fuzz::ResetDriverState();
  const sim::StartResult Resident = Fw.StartEntry(_ModuleEntryPoint);
  fuzz::Check(Resident.Returned() && Resident.Status == EFI_SUCCESS, "the resident start failed");
  fuzz::Check(sim::InstallSetupTriggerProtocol(Fw.BootServices()) == EFI_SUCCESS, "no setup trigger");
  sim::SetupBrowser Browser(Fw.SystemTable());
  const EFI_STATUS Open = Browser.Open();
  if (P.BootOptions.empty()) {
    fuzz::Check(Open == EFI_NOT_FOUND, "a page appeared without boot options");
    return 0;
  }
  fuzz::Check(Open == EFI_SUCCESS, "the page did not open");
  fuzz::CheckNothingLeaked(Fw, "the page build");

  bool SawDelete = false;
  for (int Step = 0; Step < MaxActions && !In.Empty(); ++Step) {
    const uint8_t Action = In.Byte() % 16;
    switch (Action) {
      case 0:
        Browser.Up();
        break;
      case 1:
        Browser.Down();
        break;
      case 2:
        (void)Browser.MoveTo(Question(In, Browser));
        break;
      case 3:
      case 4: {
        const EFI_INPUT_KEY Key = PageKey(In);
        SawDelete = SawDelete || Key.ScanCode == SCAN_DELETE;
        (void)Browser.PressKey(Key.ScanCode, Key.UnicodeChar);
        break;
      }
      case 5: {
        const EFI_QUESTION_ID QuestionId = Question(In, Browser);
        const EFI_INPUT_KEY Key = PageKey(In);
        SawDelete = SawDelete || Key.ScanCode == SCAN_DELETE;
        (void)Browser.SendKey(QuestionId, Key.ScanCode, Key.UnicodeChar);
        break;
      }
      case 6:
      case 7:
        Save(Fw, *L.Manager, Browser, SawDelete);
        break;
      case 8:
        (void)Browser.SendRequest(BROWSER_REQUEST_RESTORE_LOADED);
        break;
      case 9:
        (void)Browser.SendRequest(BROWSER_REQUEST_RESTORE_DEFAULT);
        break;
      case 10:
        fuzz::Check(sim::InstallRefreshTriggerProtocol(Fw.BootServices()) == EFI_SUCCESS, "no refresh trigger");
        Browser.Reread();
        break;
      case 11:
        fuzz::Check(sim::InstallSetupTriggerProtocol(Fw.BootServices()) == EFI_SUCCESS, "no setup trigger");
        Browser.Reread();
        break;
      default:
        DirectCallback(In, Fw, Browser, SawDelete);
        break;
    }
    fuzz::Show("after action " + std::to_string(Action) + ":\n" + Browser.Render());
    fuzz::CheckNothingLeaked(Fw, "action " + std::to_string(Step));
  }
  fuzz::ShowCallLog(Fw);
  return 0;
}
