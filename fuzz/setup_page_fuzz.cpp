// Fuzz target: the Boot Priority Order page over a hostile platform. The image starts
// resident, the setup trigger builds the page, and the simulated browser opens it; then come
// the input's actions.
//
// Input: the platform (fuzz/support/Platform.h: up to 40 options, 20 at the top, 6 levels deep,
// or up to 2,100 alike on the cheap path, and a few counts up to 6,828; the order variables,
// PlatformLang; variables that change between reads, NULL interfaces, a variable store that
// refuses a write), the current user (none, administrator, another access, no current user, up
// to four raw user info records, or a user manager that fails or misreports at any record), then
// up to 48 actions (6 on the cheap path) of a byte each and their operands: browser moves, '+',
// '-', '!', Del and Enter on the cursor row or on any question, saves (F10), the restore and
// default requests, refresh and setup triggers, and direct Callbacks with any action, question
// id, type, value and BROWSER_KEY_PROTOCOL contents.
//
// Oracle, beyond the sanitizers: the page appears unless the platform has no boot option (or
// a NULL boot manager, or no HII protocols); its form uses every question id once and stores
// every question inside its varstore; no string of the page's own (ids below the first row id)
// is ever written; after every action each pool block is still held by the driver's state or
// the firmware's protocol database (no leak); a user who may not administer setup (by the
// contract's rules, worked out from the user manager the input made) changes nothing on the
// platform: no enabled state, no deletion, no order but the platform's own; a save when no Del
// has been given hands SetBootOrder every top-level option of the loaded tree and deletes
// nothing; on a platform that numbers every option once, a save that succeeds leaves the page
// showing the rows it showed (those not marked for deletion, in order, with their enabled
// states), one that fails leaves the platform as it was; after the default order request the rows stand in the order of BootOrderDefault, the
// unlisted ones last; the firmware sees no misuse.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "boot/BootItemTable.h"
#include "core/Entry.h"
#include "fuzz/support/Harness.h"
#include "fuzz/support/Platform.h"
#include "setup/PageForm.h"
#include "sim/HiiDatabase.h"
#include "sim/SetupBrowser.h"
#include "sim/UserManager.h"

namespace {

constexpr fuzz::PLATFORM_LIMITS Limits = {40, 20, 6, 2100};
constexpr int MaxActions = 48;
constexpr int MaxActionsWithManyOptions = 6;  // each one re-reads and checks a page of thousands

// Faults of a hostile user manager at up to five places of the walk (see SimUserManager::Fault).
void DecodeUserFaults(fuzz::Input &In, sim::SimUserManager &Users) {
  static const EFI_STATUS Errors[] = {EFI_ACCESS_DENIED, EFI_DEVICE_ERROR, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES,
                                      EFI_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER};
  const uint8_t Current = In.Byte();
  if (Current >= 200) {
    Users.CurrentStatus = Errors[Current % 6];
  }
  const size_t Positions = Users.UserRecords().size() + 1;
  for (uint32_t N = In.Below(4); N > 0; --N) {
    const size_t At = In.Below((uint32_t)Positions);
    if (Users.Faults.size() <= At) {
      Users.Faults.resize(At + 1);
    }
    sim::SimUserManager::Fault &F = Users.Faults[At];
    const uint8_t Kind = In.Byte();
    const EFI_STATUS Error = Errors[In.Below(6)];
    // A lie keeps the size GetInfo asks for above 0: a record of 0 bytes is never asked for.
    const INT32 Size = At < Users.UserRecords().size() ? (INT32)Users.UserRecords()[At].size() : 0;
    static const INT32 Lies[] = {-1, 1, 16, -17, -48, 100};
    const INT32 Lie = Lies[In.Below(6)];
    switch (Kind % 6) {
      case 0: F.Next = Error; break;
      case 1: F.NextNull = true; break;
      case 2: F.SizeQuery = Error; break;
      case 3: F.SizeQueryLie = Size + Lie >= 1 ? Lie : 0; break;
      case 4: F.Read = Error; break;
      default: F.ReadLie = Lie; break;
    }
  }
}

void SetUser(fuzz::Input &In, sim::SimUserManager &Users) {
  switch (In.Byte() % 8) {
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
    case 6:
    case 7: {
      static const sim::SimUserKind Kinds[] = {sim::SimUserKind::Administrator, sim::SimUserKind::OtherAccess,
                                               sim::SimUserKind::NoAccessPolicy};
      Users.SetUser(Kinds[In.Below(3)], HIDDEN_VENDOR_GUID);
      DecodeUserFaults(In, Users);
      break;
    }
  }
  fuzz::Check(Users.Install() == EFI_SUCCESS, "the user manager did not install");
}

// Whether the current user may administer setup by the contract's rules, worked out from what
// the user manager holds and how it answers: no user manager, no current user (Current answers
// EFI_NOT_FOUND or no user), or a walk of the records that ends (EFI_NOT_FOUND or a NULL
// handle) without an access policy record: yes; the first access policy record read whole (48
// bytes or more, by the size GetInfo reports) decides by its access GUID; any other error: no.
bool MayAdminister(const sim::SimUserManager &Users, bool Installed) {
  if (!Installed) {
    return true;
  }
  if (EFI_ERROR(Users.CurrentStatus)) {
    return Users.CurrentStatus == EFI_NOT_FOUND;
  }
  if (!Users.CurrentUserPresent()) {
    return true;
  }
  const std::vector<std::vector<UINT8>> &Records = Users.UserRecords();
  for (size_t At = 0;; ++At) {
    const sim::SimUserManager::Fault F = At < Users.Faults.size() ? Users.Faults[At] : sim::SimUserManager::Fault{};
    if (EFI_ERROR(F.Next)) {
      return F.Next == EFI_NOT_FOUND;
    }
    if (F.NextNull || At >= Records.size()) {
      return true;
    }
    const std::vector<UINT8> &Record = Records[At];
    if (EFI_ERROR(F.SizeQuery)) {
      return false;
    }
    if (Record.empty()) {
      if (EFI_ERROR(F.Read)) {
        return false;
      }
      continue;  // answered at once with nothing
    }
    const int64_t Asked = (int64_t)Record.size() + F.SizeQueryLie;
    if (Asked < (int64_t)Record.size() || EFI_ERROR(F.Read)) {
      return false;  // the second GetInfo fails
    }
    const int64_t Reported = std::max<int64_t>(0, (int64_t)Record.size() + F.ReadLie);
    const size_t Size = (size_t)std::min(Reported, Asked);
    auto ByteAt = [&](size_t I) { return I < Record.size() ? Record[I] : (UINT8)0; };
    if (Size >= 17 && ByteAt(16) == EFI_USER_INFO_ACCESS_POLICY_RECORD) {
      if (Size < 48) {
        return false;
      }
      UINT8 Guid[sizeof(EFI_GUID)];
      for (size_t I = 0; I < sizeof Guid; ++I) {
        Guid[I] = ByteAt(32 + I);
      }
      return std::memcmp(Guid, &EFI_USER_INFO_ACCESS_SETUP_ADMIN_GUID, sizeof Guid) == 0;
    }
  }
}

// The top-level items of the page, as (option number, enabled) pairs, leaving out those marked
// for deletion when Unmarked.
std::vector<std::pair<UINT16, UINT8>> TopLevelRows(bool Unmarked) {
  std::vector<std::pair<UINT16, UINT8>> Rows;
  for (INT32 Position = 0;; ++Position) {
    const BOOT_ITEM *Item = GetBootItem(GetTopLevelItemIndex(Position));
    if (Item == nullptr) {
      return Rows;
    }
    if (!Unmarked || (Item->Flags & BOOT_ITEM_DELETED) == 0) {
      Rows.emplace_back(Item->OptionNumber, Item->Enabled);
    }
  }
}

// Every node below Node, mapped to Number.
void MapBelow(const BOOT_OPTION_NODE *Node, UINT16 Number, std::map<const BOOT_OPTION_NODE *, UINT16> &Units) {
  for (const BOOT_OPTION_NODE *Child = Node->FirstChild; Child != nullptr; Child = Child->Next) {
    Units[Child] = Number;
    MapBelow(Child, Number, Units);
  }
}

// After the default order request: the top-level items in the order of the default list the
// driver read (first places), the unlisted ones after every listed one. The devices of a
// top-level option without a description rank as that option: they stand in its place of the
// boot order.
void CheckDefaultOrder() {
  const BOOT_ITEM_TABLE *Table = GetBootItemTable();
  const BOOT_OPTION_LIST &Default = Table->DefaultOrder;
  std::map<UINT16, size_t> Rank;
  for (size_t I = Default.Size / 2; Default.Entries != nullptr && I-- > 0;) {
    Rank[Default.Entries[I]] = I;
  }
  std::map<const BOOT_OPTION_NODE *, UINT16> Units;
  for (const BOOT_OPTION_NODE *Node = Table->OptionTree; Node != nullptr; Node = Node->Next) {
    if (Node->Description == nullptr) {
      MapBelow(Node, Node->OptionNumber, Units);
    }
  }
  size_t Previous = 0;
  for (INT32 Position = 0; GetBootItem(GetTopLevelItemIndex(Position)) != nullptr; ++Position) {
    const BOOT_ITEM *Item = GetBootItem(GetTopLevelItemIndex(Position));
    const auto Unit = Units.find(Item->Option);
    const UINT16 Number = Unit != Units.end() ? Unit->second : Item->OptionNumber;
    const auto It = Rank.find(Number);
    const size_t Now = It != Rank.end() ? It->second : SIZE_MAX;
    fuzz::Check(Now >= Previous, "after the default order request option " + std::to_string(Number) +
                                     (Now == SIZE_MAX ? " (not listed)" : " (listed " + std::to_string(Now) + ")") +
                                     " stands after one listed " + std::to_string(Previous));
    Previous = Now;
  }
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
void DirectCallback(fuzz::Input &In, sim::Firmware &Fw, sim::SetupBrowser &Browser, bool &SawDelete, bool Admin) {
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
  if (!KeyProtocol || !AccessProtocol || *KeyProtocol == nullptr) {
    return;
  }
  auto *Access = (EFI_HII_CONFIG_ACCESS_PROTOCOL *)*AccessProtocol;
  auto *Keys = (BROWSER_KEY_PROTOCOL *)*KeyProtocol;
  Keys->Key = Key;
  Keys->Request = Request;
  Keys->NewQuestionId = 0;
  SawDelete = SawDelete || Key.ScanCode == SCAN_DELETE;
  const EFI_STATUS Status = Access->Callback(Access, Action, QuestionId, Type, (Pointers & 1) != 0 ? nullptr : &Value,
                                             (Pointers & 2) != 0 ? nullptr : &ActionRequest);
  Keys->Request = BROWSER_REQUEST_NONE;
  if (Request == BROWSER_REQUEST_RESTORE_DEFAULT && Status == EFI_SUCCESS && Admin) {
    CheckDefaultOrder();
  }
  Browser.Reread();
}

// What the platform holds: each top-level option with its attributes and its members.
std::string Held(const sim::SimBootManager &Manager) {
  std::string Text;
  for (const sim::LoadOption &O : Manager.BootOptions) {
    Text += " " + std::to_string(O.Number) + "/" + std::to_string(O.Attributes) + "[";
    for (const sim::LoadOption &C : O.Children) {
      Text += " " + std::to_string(C.Number) + "/" + std::to_string(C.Attributes);
    }
    Text += " ]";
  }
  return Text;
}

// F10, with the save oracles: what a save may change, and what the page shows afterwards.
void Save(sim::Firmware &Fw, const sim::SimBootManager &Manager, sim::SetupBrowser &Browser, bool SawDelete, bool Admin,
          const fuzz::Platform &P) {
  std::map<uint16_t, sim::LoadOption> Loaded;  // copies: the save reorders the manager's options
  std::vector<uint16_t> Order;
  for (const sim::LoadOption &O : Manager.BootOptions) {
    Loaded.emplace(O.Number, O);
    Order.push_back(O.Number);
  }
  const std::string Before = Held(Manager);
  const auto OrderBefore = Fw.GetUint16Variable(u"BootOrder");
  const auto Shown = TopLevelRows(true);
  const BOOLEAN Whole = GetBootItemTable()->Complete;
  const size_t LogBefore = Fw.CallLog().size();
  // A save undoes one refused write, or a store that refuses from its first write on; a store
  // that starts refusing everything after a write of the save went through leaves that write.
  const bool Undoable = !P.FailingWritesAfter || Fw.FailingVariableWrite() <= Fw.VariableWrites() + 1;
  const EFI_STATUS Status = Browser.Save();
  if (!Admin) {
    for (size_t I = LogBefore; I < Fw.CallLog().size(); ++I) {
      fuzz::Check(Fw.CallLog()[I].rfind("UpdateBootOption", 0) != 0, "a non-administrator's save reached the platform: " + Fw.CallLog()[I]);
    }
    for (const std::vector<uint16_t> &List : fuzz::LoggedNumbers(Fw, LogBefore, "SetBootOrder")) {
      fuzz::Check(List == Order, "a non-administrator's save handed over another order");
    }
  }
  // A platform that numbers two options alike cannot tell them apart when it stores one.
  if (!P.UniqueNumbers) {
  } else if (Status != EFI_SUCCESS) {
    // Nor after a deletion went through: a deleted option cannot be stored again.
    bool Deleted = false;
    for (size_t I = LogBefore; I < Fw.CallLog().size(); ++I) {
      const std::string &Call = Fw.CallLog()[I];
      Deleted = Deleted || (Call.size() > 7 && Call.compare(Call.size() - 7, 7, " delete") == 0);
    }
    if (Undoable && !Deleted) {
      fuzz::Check(Held(Manager) == Before, "a failed save changed the platform");
      // BootOrder as it was, or the platform's own order where the loaded order was handed back;
      // one the platform changes between reads is its own.
      std::vector<uint16_t> Platform;
      for (const sim::LoadOption &O : Manager.BootOptions) {
        Platform.push_back(O.Number);
      }
      const auto OrderNow = Fw.GetUint16Variable(u"BootOrder");
      const bool Changing = std::any_of(P.Changes.begin(), P.Changes.end(), [](const auto &C) { return C.first == u"BootOrder"; });
      fuzz::Check(Changing || OrderNow == OrderBefore || OrderNow == Platform, "a failed save changed BootOrder");
    }
  } else if (Whole) {
    // The page shows what was saved; options past the row cap may come up into the rows freed.
    const auto After = TopLevelRows(false);
    auto Text = [](const std::vector<std::pair<UINT16, UINT8>> &Rows) {
      std::string Out;
      for (const auto &[Number, Enabled] : Rows) {
        Out += " " + std::to_string(Number) + (Enabled != 0 ? "" : "!");
      }
      return Out;
    };
    fuzz::Check(After.size() >= Shown.size() && std::equal(Shown.begin(), Shown.end(), After.begin()),
                "after a save the page shows other rows than it saved: saved" + Text(Shown) + ", shown" + Text(After));
  }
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
  if (fuzz::Showing()) {
    fuzz::Show(fuzz::DescribePlatform(P));
  }
  fuzz::LoadedPlatform L = fuzz::LoadPlatform(P);
  sim::Firmware &Fw = *L.Fw;
  sim::SimUserManager Users(Fw.BootServices());
  if ((P.NullInterfaces & fuzz::NULL_USER_MANAGER) != 0) {
    Fw.InstallProtocol(PLATFORM_USER_MANAGER_PROTOCOL_GUID, nullptr);
  }
  SetUser(In, Users);
  const bool Admin = (P.NullInterfaces & fuzz::NULL_USER_MANAGER) != 0 ||
                     MayAdminister(Users, !Fw.HandlesWith(PLATFORM_USER_MANAGER_PROTOCOL_GUID).empty());
  fuzz::Show(Admin ? "the user may administer setup" : "the user may not administer setup");
  if ((P.NullInterfaces & fuzz::NULL_BROWSER_KEY) != 0) {
    Fw.InstallProtocol(BROWSER_KEY_PROTOCOL_GUID, nullptr);
  }
  Fw.Hii().OnSetString = [&Fw](EFI_HII_HANDLE List, EFI_STRING_ID Id, const char *Language) {
    const std::vector<EFI_HII_HANDLE> Page = Fw.Hii().FindByGuid(SETUP_PAGE_GUID);
    fuzz::Check(Page.empty() || List != Page.front() || Id >= PageRowIdBase,
                "string " + std::to_string(Id) + " of the page's own was written in " + Language);
  };

  fuzz::ResetDriverState();
  const sim::StartResult Resident = Fw.StartEntry(_ModuleEntryPoint);
  if (!fuzz::HasStartProtocols(P)) {
    fuzz::Check(Resident.Exited && Resident.Status == EFI_NOT_FOUND, "a start without its HII protocols did not exit with EFI_NOT_FOUND");
    return 0;
  }
  fuzz::Check(Resident.Returned() && Resident.Status == EFI_SUCCESS, "the resident start failed");
  fuzz::Check(sim::InstallSetupTriggerProtocol(Fw.BootServices()) == EFI_SUCCESS, "no setup trigger");
  sim::SetupBrowser Browser(Fw.SystemTable());
  const EFI_STATUS Open = Browser.Open();
  if (P.BootOptions.empty() || (P.NullInterfaces & fuzz::NULL_BOOT_MANAGER) != 0) {
    fuzz::Check(Open == EFI_NOT_FOUND, "a page appeared without boot options or boot manager");
    return 0;
  }
  fuzz::Check(Open == EFI_SUCCESS, "the page did not open");
  auto CheckForm = [&Browser](const std::string &When) {
    for (const std::string &Problem : Browser.FormProblems()) {
      fuzz::Fail("the form " + When + ": " + Problem);
    }
  };
  CheckForm("as built");
  fuzz::CheckNothingLeaked(Fw, "the page build");

  bool SawDelete = false;
  const int Actions = P.BootOptions.size() > (size_t)Limits.TopLevel ? MaxActionsWithManyOptions : MaxActions;
  for (int Step = 0; Step < Actions && !In.Empty(); ++Step) {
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
        Save(Fw, *L.Manager, Browser, SawDelete, Admin, P);
        CheckForm("after a save");
        break;
      case 8:
        (void)Browser.SendRequest(BROWSER_REQUEST_RESTORE_LOADED);
        break;
      case 9:
        if (Browser.SendRequest(BROWSER_REQUEST_RESTORE_DEFAULT) == EFI_SUCCESS && Admin) {
          CheckDefaultOrder();
        }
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
        DirectCallback(In, Fw, Browser, SawDelete, Admin);
        break;
    }
    if (!Admin) {
      for (const std::string &Call : Fw.CallLog()) {
        fuzz::Check(Call.rfind("UpdateBootOption", 0) != 0, "a non-administrator's edit reached the platform: " + Call);
      }
    }
    // A block lost at one action stays lost: an input is checked once after its last action, the
    // check being a fifth of its time; a replay with FUZZ_SHOW checks after each, to name it.
    if (fuzz::Showing()) {
      fuzz::Show("after action " + std::to_string(Action) + ":\n" + Browser.Render());
      fuzz::CheckNothingLeaked(Fw, "action " + std::to_string(Step));
    }
  }
  fuzz::CheckNothingLeaked(Fw, "the actions");
  fuzz::ShowCallLog(Fw);
  return 0;
}
