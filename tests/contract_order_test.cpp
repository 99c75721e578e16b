// The orders and the form of docs/CONTRACT.md as a platform author reads them: each "order"
// table there (a heading ending in "order", then rows "| N | `Call(What)` | ... |") must be the
// sequence of calls the image makes in the simulated firmware, and the form written out there
// opcode by opcode must be the form the page registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sim/BootManager.h"
#include "sim/HiiDatabase.h"
#include "sim/SetupBrowser.h"
#include "tests/support/BootPlatform.h"

namespace {

// ---- The calls, as the contract writes them: Name(what it names) ----------------------------

std::vector<std::string> gCalls;

std::string Hex(unsigned Value, int Digits = 0) {
  char Out[16];
  std::snprintf(Out, sizeof Out, "0x%0*X", Digits, Value);
  return Out;
}


std::string GuidName(const EFI_GUID *Guid) {
  struct Named {
    const EFI_GUID *Guid;
    const char *Name;
  };
  static const Named Names[] = {
      {&EFI_LOADED_IMAGE_PROTOCOL_GUID, "EFI_LOADED_IMAGE_PROTOCOL_GUID"},
      {&EFI_DEVICE_PATH_PROTOCOL_GUID, "EFI_DEVICE_PATH_PROTOCOL_GUID"},
      {&EFI_HII_DATABASE_PROTOCOL_GUID, "EFI_HII_DATABASE_PROTOCOL_GUID"},
      {&EFI_HII_STRING_PROTOCOL_GUID, "EFI_HII_STRING_PROTOCOL_GUID"},
      {&EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, "EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID"},
      {&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, "EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID"},
      {&EFI_FORM_BROWSER2_PROTOCOL_GUID, "EFI_FORM_BROWSER2_PROTOCOL_GUID"},
      {&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID"},
      {&EFI_CONSOLE_CONTROL_PROTOCOL_GUID, "EFI_CONSOLE_CONTROL_PROTOCOL_GUID"},
      {&MENU_PACKAGE_LIST_GUID, "MENU_PACKAGE_LIST_GUID"},
      {&SETUP_PAGE_GUID, "SETUP_PAGE_GUID"},
      {&SETUP_TRIGGER_PROTOCOL_GUID, "SETUP_TRIGGER_PROTOCOL_GUID"},
      {&REFRESH_TRIGGER_PROTOCOL_GUID, "REFRESH_TRIGGER_PROTOCOL_GUID"},
      {&BOOT_OPTION_MANAGER_PROTOCOL_GUID, "BOOT_OPTION_MANAGER_PROTOCOL_GUID"},
      {&BROWSER_KEY_PROTOCOL_GUID, "BROWSER_KEY_PROTOCOL_GUID"},
      {&PLATFORM_USER_MANAGER_PROTOCOL_GUID, "PLATFORM_USER_MANAGER_PROTOCOL_GUID"},
  };
  for (const Named &Entry : Names) {
    if (Guid != nullptr && *Guid == *Entry.Guid) {
      return Entry.Name;
    }
  }
  return Guid == nullptr ? "NULL" : "another GUID";
}

std::string Text(const CHAR16 *Name) {
  if (Name == nullptr) {
    return "NULL";
  }
  std::string Out;
  for (; *Name != 0; ++Name) {
    Out += (char)*Name;
  }
  return Out;
}

void Called(const std::string &Name, const std::string &What = "") { gCalls.push_back(Name + "(" + What + ")"); }

EFI_BOOT_SERVICES gRealBs;
EFI_GET_VARIABLE gRealGetVariable;
EFI_HII_DATABASE_PROTOCOL gRealDatabase;
EFI_HII_STRING_PROTOCOL gRealString;
BOOT_OPTION_MANAGER_PROTOCOL gRealManager;

EFI_STATUS EFIAPI RecordedHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  Called("HandleProtocol", GuidName(Protocol));
  return gRealBs.HandleProtocol(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI RecordedLocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  Called("LocateProtocol", GuidName(Protocol));
  return gRealBs.LocateProtocol(Protocol, Registration, Interface);
}
EFI_STATUS EFIAPI RecordedRegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  Called("RegisterProtocolNotify", GuidName(Protocol));
  return gRealBs.RegisterProtocolNotify(Protocol, Event, Registration);
}
EFI_STATUS EFIAPI RecordedInstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type, VOID *Interface) {
  Called("InstallProtocolInterface", GuidName(Protocol));
  return gRealBs.InstallProtocolInterface(Handle, Protocol, Type, Interface);
}
EFI_STATUS EFIAPI RecordedUninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  Called("UninstallProtocolInterface", GuidName(Protocol));
  return gRealBs.UninstallProtocolInterface(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI RecordedCloseEvent(EFI_EVENT Event) {
  Called("CloseEvent");
  return gRealBs.CloseEvent(Event);
}
EFI_STATUS EFIAPI RecordedGetVariable(const CHAR16 *Name, const EFI_GUID *Vendor, UINT32 *Attributes, UINTN *Size, VOID *Data) {
  Called("GetVariable", Text(Name));
  return gRealGetVariable(Name, Vendor, Attributes, Size, Data);
}
std::string ListGuid(const EFI_HII_PACKAGE_LIST_HEADER *List) { return List == nullptr ? "NULL" : GuidName(&List->PackageListGuid); }
EFI_STATUS EFIAPI RecordedNewPackageList(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *List, EFI_HANDLE Driver,
                                         EFI_HII_HANDLE *Handle) {
  Called("NewPackageList", ListGuid(List));
  return gRealDatabase.NewPackageList(This, List, Driver, Handle);
}
EFI_STATUS EFIAPI RecordedUpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *List) {
  Called("UpdatePackageList", ListGuid(List));
  return gRealDatabase.UpdatePackageList(This, Handle, List);
}
EFI_STATUS EFIAPI RecordedRemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  Called("RemovePackageList");
  return gRealDatabase.RemovePackageList(This, Handle);
}
EFI_STATUS EFIAPI RecordedGetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE List, EFI_STRING_ID Id,
                                    EFI_STRING String, UINTN *Size, EFI_FONT_INFO **Font) {
  Called("GetString");
  return gRealString.GetString(This, Language, List, Id, String, Size, Font);
}
EFI_STATUS EFIAPI RecordedSetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE List, EFI_STRING_ID Id, const CHAR8 *Language,
                                    const CHAR16 *String, const EFI_FONT_INFO *Font) {
  Called("SetString");
  return gRealString.SetString(This, List, Id, Language, String, Font);
}
EFI_STATUS EFIAPI RecordedGetBootOptionTree(const CHAR16 *OrderName, UINT32 *Output1, UINT32 *Output2, BOOT_OPTION_NODE **Tree) {
  Called("GetBootOptionTree", Text(OrderName));
  return gRealManager.GetBootOptionTree(OrderName, Output1, Output2, Tree);
}
EFI_STATUS EFIAPI RecordedGetApplicationList(BOOT_OPTION_NODE **List) {
  Called("GetApplicationList");
  return gRealManager.GetApplicationList(List);
}
EFI_STATUS EFIAPI RecordedQueryState(UINT32 *State) {
  Called("QueryState");
  return gRealManager.QueryState(State);
}
std::string Numbers(const BOOT_OPTION_NODE *List) {
  std::string Out;
  for (; List != nullptr; List = List->Next) {
    Out += (Out.empty() ? "" : " ") + Hex(List->OptionNumber, 4);
  }
  return Out;
}
EFI_STATUS EFIAPI RecordedSetBootOrder(UINT32 Zero, BOOT_OPTION_NODE *List) {
  Called("SetBootOrder", Numbers(List));
  return gRealManager.SetBootOrder(Zero, List);
}
EFI_STATUS EFIAPI RecordedUpdateBootOption(BOOT_OPTION_NODE *Node) {
  const bool Blank = Node->Attributes == 0 && Node->Description == nullptr && Node->DevicePath == nullptr;
  Called("UpdateBootOption", Hex(Node->OptionNumber, 4) + (Blank ? " blank" : (Node->Attributes & LOAD_OPTION_ACTIVE) != 0 ? " active" : " inactive"));
  return gRealManager.UpdateBootOption(Node);
}

// A call, or a pair of calls, repeated at once as one step: a variable is read twice (its
// size, then its value), a row text is written once per row, each of the menu's texts reads
// PlatformLang before each of its two fetches.
std::vector<std::string> Runs(const std::vector<std::string> &Calls) {
  std::vector<std::string> Out;
  for (const std::string &Call : Calls) {
    const size_t N = Out.size();
    if (N >= 1 && Out[N - 1] == Call) {
      continue;
    }
    if (N >= 3 && Out[N - 2] == Call && Out[N - 3] == Out[N - 1]) {
      Out.pop_back();  // A B A, and B again: the pair A B repeated
      continue;
    }
    Out.push_back(Call);
  }
  return Out;
}

// ---- What the contract says --------------------------------------------------------------

std::string Trim(const std::string &Text) {
  size_t Begin = Text.find_first_not_of(' ');
  size_t End = Text.find_last_not_of(' ');
  return Begin == std::string::npos ? "" : Text.substr(Begin, End - Begin + 1);
}

// The calls of the table after the heading that ends in Title: the first cell of each row a
// step number, the second the call in backticks.
std::vector<std::string> DocumentedOrder(const std::string &Title) {
  std::ifstream File(BOOTMENU_SOURCE_DIR "/docs/CONTRACT.md");
  std::vector<std::string> Calls;
  bool In = false;
  for (std::string Line; std::getline(File, Line);) {
    if (Line.rfind("#", 0) == 0) {
      In = Line.size() >= Title.size() && Line.compare(Line.size() - Title.size(), Title.size(), Title) == 0;
      continue;
    }
    if (!In || Line.rfind("| ", 0) != 0) {
      continue;
    }
    size_t First = Line.find('|', 1);
    size_t Second = Line.find('|', First + 1);
    std::string Step = Trim(Line.substr(1, First - 1));
    std::string Call = Trim(Line.substr(First + 1, Second - First - 1));
    if (Step.empty() || Step.find_first_not_of("0123456789") != std::string::npos) {
      continue;  // the header or its rule
    }
    EXPECT_TRUE(Call.size() > 2 && Call.front() == '`' && Call.back() == '`') << Title << ": " << Line;
    Calls.push_back(Call.substr(1, Call.size() - 2));
  }
  EXPECT_FALSE(Calls.empty()) << "docs/CONTRACT.md has no table under a heading ending in \"" << Title << "\"";
  return Calls;
}

// The fenced block after the heading that ends in Title.
std::vector<std::string> DocumentedBlock(const std::string &Title) {
  std::ifstream File(BOOTMENU_SOURCE_DIR "/docs/CONTRACT.md");
  std::vector<std::string> Lines;
  bool In = false, Fenced = false;
  for (std::string Line; std::getline(File, Line);) {
    if (!Fenced && Line.rfind("#", 0) == 0) {
      In = Line.size() >= Title.size() && Line.compare(Line.size() - Title.size(), Title.size(), Title) == 0;
      continue;
    }
    if (In && Line.rfind("```", 0) == 0) {
      if (Fenced) {
        break;
      }
      Fenced = true;
      continue;
    }
    if (Fenced) {
      Lines.push_back(Line);
    }
  }
  EXPECT_FALSE(Lines.empty()) << "docs/CONTRACT.md has no block under a heading ending in \"" << Title << "\"";
  return Lines;
}

std::string Join(const std::vector<std::string> &Lines) {
  std::string Out;
  for (const std::string &Line : Lines) {
    Out += Line + "\n";
  }
  return Out;
}

// ---- The form, one statement a line ------------------------------------------------------

unsigned Get16(const std::vector<UINT8> &Bytes, size_t At) { return (unsigned)Bytes[At] | (unsigned)Bytes[At + 1] << 8; }

std::string GuidAt(const std::vector<UINT8> &Bytes, size_t At) {
  char Out[40];
  std::snprintf(Out, sizeof Out, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                (unsigned)(Bytes[At] | Bytes[At + 1] << 8 | Bytes[At + 2] << 16 | (unsigned)Bytes[At + 3] << 24), Get16(Bytes, At + 4),
                Get16(Bytes, At + 6), Bytes[At + 8], Bytes[At + 9], Bytes[At + 10], Bytes[At + 11], Bytes[At + 12], Bytes[At + 13],
                Bytes[At + 14], Bytes[At + 15]);
  return Out;
}

// The question header of CHECKBOX, NUMERIC and ACTION: id, prompt, help, varstore, offset, flags.
std::string Question(const std::vector<UINT8> &Bytes, size_t At) {
  return Hex(Get16(Bytes, At + 6), 4) + " prompt " + Hex(Get16(Bytes, At + 2), 4) + " help " + std::to_string(Get16(Bytes, At + 4)) +
         " varstore " + std::to_string(Get16(Bytes, At + 8)) + " offset " + std::to_string(Get16(Bytes, At + 10)) + " flags " +
         Hex(Bytes[At + 12], 2);
}

std::string Opcode(const std::vector<UINT8> &Bytes, size_t At) {
  switch (Bytes[At]) {
  case EFI_IFR_FORM_SET_OP:
    return "FORM_SET " + GuidAt(Bytes, At + 2) + " title " + std::to_string(Get16(Bytes, At + 18)) + " help " +
           std::to_string(Get16(Bytes, At + 20));
  case EFI_IFR_VARSTORE_OP:
    return "VARSTORE " + GuidAt(Bytes, At + 2) + " id " + std::to_string(Get16(Bytes, At + 18)) + " size " +
           std::to_string(Get16(Bytes, At + 20)) + " \"" + std::string((const char *)&Bytes[At + 22]) + "\"";
  case EFI_IFR_FORM_OP:
    return "FORM " + std::to_string(Get16(Bytes, At + 2)) + " title " + std::to_string(Get16(Bytes, At + 4));
  case EFI_IFR_SUBTITLE_OP:
    return "SUBTITLE prompt " + std::to_string(Get16(Bytes, At + 2)) + " help " + std::to_string(Get16(Bytes, At + 4)) + " flags " +
           Hex(Bytes[At + 6], 2);
  case EFI_IFR_CHECKBOX_OP:
    return "CHECKBOX " + Question(Bytes, At) + " checkbox-flags " + Hex(Bytes[At + 13], 2);
  case EFI_IFR_NUMERIC_OP:
    return "NUMERIC " + Question(Bytes, At) + " numeric-flags " + Hex(Bytes[At + 13], 2) + " min " + std::to_string(Get16(Bytes, At + 14)) +
           " max " + std::to_string(Get16(Bytes, At + 16)) + " step " + std::to_string(Get16(Bytes, At + 18));
  case EFI_IFR_ACTION_OP:
    return "ACTION " + Question(Bytes, At) + " config " + std::to_string(Get16(Bytes, At + 13));
  case EFI_IFR_SUPPRESS_IF_OP:
    return "SUPPRESS_IF";
  case EFI_IFR_GRAY_OUT_IF_OP:
    return "GRAY_OUT_IF";
  case EFI_IFR_QUESTION_REF1_OP:
    return "QUESTION_REF1 " + Hex(Get16(Bytes, At + 2), 4);
  case EFI_IFR_UINT64_OP:
    return "UINT64 " + std::to_string(Get16(Bytes, At + 2) | (uint64_t)Get16(Bytes, At + 4) << 16 | (uint64_t)Get16(Bytes, At + 6) << 32 |
                                      (uint64_t)Get16(Bytes, At + 8) << 48);
  case EFI_IFR_LESS_THAN_OP:
    return "LESS_THAN";
  case EFI_IFR_ONE_OP:
    return "ONE";
  case EFI_IFR_GUID_OP:
    return "GUID " + GuidAt(Bytes, At + 2);
  default:
    return "opcode " + Hex(Bytes[At], 2);
  }
}

// The form package: its size, then one line per statement. FORM_SET and FORM open a block of
// indented lines; any other scope (the conditions) stays on its statement's line, in braces.
std::vector<std::string> RenderForm(const std::vector<UINT8> &Package) {
  const size_t Length = Package[0] | Package[1] << 8 | Package[2] << 16;
  std::vector<std::string> Lines = {"forms package, " + std::to_string(Length) + " bytes"};
  std::vector<bool> Blocks;  // per open scope: a block of lines (FORM_SET, FORM) or inline
  std::string Line;
  for (size_t At = sizeof(EFI_HII_PACKAGE_HEADER); At + 2 <= Package.size() && At < Length;) {
    const UINT8 Op = Package[At], Size = Package[At + 1] & 0x7F;
    const bool Scope = (Package[At + 1] & EFI_IFR_SCOPE_BIT) != 0;
    const std::string Indent(2 * std::count(Blocks.begin(), Blocks.end(), true), ' ');
    if (Size < 2) {
      ADD_FAILURE() << "an opcode of " << (int)Size << " bytes at " << At;
      break;
    }
    if (Op == EFI_IFR_END_OP) {
      bool Block = !Blocks.empty() && Blocks.back();
      if (!Blocks.empty()) {
        Blocks.pop_back();
      }
      if (Block) {
        Lines.push_back(std::string(2 * std::count(Blocks.begin(), Blocks.end(), true), ' ') + "}");
      } else {
        Line += " }";
        if (std::count(Blocks.begin(), Blocks.end(), false) == 0) {
          Lines.push_back(Line);
          Line.clear();
        }
      }
    } else {
      const bool Block = Scope && (Op == EFI_IFR_FORM_SET_OP || Op == EFI_IFR_FORM_OP);
      Line += (Line.empty() ? Indent : " ") + Opcode(Package, At) + (Scope ? " {" : "");
      if (Scope) {
        Blocks.push_back(Block);
      }
      if (std::count(Blocks.begin(), Blocks.end(), false) == 0) {
        Lines.push_back(Line);
        Line.clear();
      }
    }
    At += Size;
  }
  return Lines;
}

class ContractOrderTest : public sim::BootImageTest {
protected:
  void SetUp() override {
    sim::BootImageTest::SetUp();
    AllowLeaks();  // the resident image keeps its page
    Manager->BootOptions = {sim::BootGroup(0x0001, u"Hard Drive", {sim::BootDevice(0x0003, u"Disk A"), sim::BootDevice(0x0005, u"Disk B")}),
                            sim::BootDevice(0x0002, u"USB Stick")};
    Manager->Applications = {sim::BootDevice(0x0010, u"Shell")};
    Fw->SetUint16Variable(u"BootOrder", {0x0001, 0x0002});
    Fw->SetUint16Variable(u"BootOrderDefault", {0x0002, 0x0001});
    Fw->SetUint16Variable(u"ProtectedBootOptions", {0x0001});
    Fw->SetAsciiVariable(u"PlatformLang", "en-US");
    Record();
  }
  void TearDown() override {
    gCalls.clear();
    sim::BootImageTest::TearDown();
  }

  // Puts the recording functions into the tables the image reaches.
  void Record() {
    EFI_BOOT_SERVICES *Bs = Fw->BootServices();
    gRealBs = *Bs;
    Bs->HandleProtocol = RecordedHandleProtocol;
    Bs->LocateProtocol = RecordedLocateProtocol;
    Bs->RegisterProtocolNotify = RecordedRegisterProtocolNotify;
    Bs->InstallProtocolInterface = RecordedInstallProtocolInterface;
    Bs->UninstallProtocolInterface = RecordedUninstallProtocolInterface;
    Bs->CloseEvent = RecordedCloseEvent;
    gRealGetVariable = Fw->RuntimeServices()->GetVariable;
    Fw->RuntimeServices()->GetVariable = RecordedGetVariable;
    EFI_HII_DATABASE_PROTOCOL *Database = Fw->Hii().DatabaseProtocol();
    gRealDatabase = *Database;
    Database->NewPackageList = RecordedNewPackageList;
    Database->UpdatePackageList = RecordedUpdatePackageList;
    Database->RemovePackageList = RecordedRemovePackageList;
    EFI_HII_STRING_PROTOCOL *String = Fw->Hii().StringProtocol();
    gRealString = *String;
    String->GetString = RecordedGetString;
    String->SetString = RecordedSetString;
    BOOT_OPTION_MANAGER_PROTOCOL *Protocol = Manager->Protocol();
    gRealManager = *Protocol;
    Protocol->GetBootOptionTree = RecordedGetBootOptionTree;
    Protocol->GetApplicationList = RecordedGetApplicationList;
    Protocol->QueryState = RecordedQueryState;
    Protocol->SetBootOrder = RecordedSetBootOrder;
    Protocol->UpdateBootOption = RecordedUpdateBootOption;
    gCalls.clear();
  }

  void StartResident() {
    sim::StartResult Start = Fw->StartImage();
    ASSERT_TRUE(Start.Returned());
    ASSERT_EQ(Start.Status, EFI_SUCCESS);
  }
};

TEST_F(ContractOrderTest, TheResidentStartAndThePageBuildCallInTheContractsOrder) {
  StartResident();
  EXPECT_EQ(Join(Runs(gCalls)), Join(DocumentedOrder("Start-up order")));
  gCalls.clear();
  ASSERT_EQ(sim::InstallSetupTriggerProtocol(Fw->BootServices()), EFI_SUCCESS);
  ASSERT_FALSE(gCalls.empty());
  EXPECT_EQ(gCalls.front(), "InstallProtocolInterface(SETUP_TRIGGER_PROTOCOL_GUID)") << "the platform's own call";
  gCalls.erase(gCalls.begin());
  EXPECT_EQ(Join(Runs(gCalls)), Join(DocumentedOrder("Page build order")));
}

TEST_F(ContractOrderTest, ASaveCallsInTheContractsOrder) {
  StartResident();
  ASSERT_EQ(sim::InstallSetupTriggerProtocol(Fw->BootServices()), EFI_SUCCESS);
  sim::SetupBrowser Browser(Fw->SystemTable());
  ASSERT_EQ(Browser.Open(), EFI_SUCCESS);
  for (const char *Key : {"!", "-", "up", "del"}) {
    ASSERT_EQ(Browser.Press(Key), EFI_SUCCESS) << Key;
  }
  ASSERT_EQ(Browser.Render(), "1000      > x  1.  USB Stick\n1009        !  2.► Hard Drive\n");
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  ASSERT_EQ(gRealBs.HandleProtocol(Fw->HandlesWith(SETUP_PAGE_GUID).front(), &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, (VOID **)&Access),
            EFI_SUCCESS);
  gCalls.clear();  // what the browser asked before: not the save's
  CHAR16 Configuration[] = u"";
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(Access->RouteConfig(Access, Configuration, &Progress), EFI_SUCCESS);
  EXPECT_EQ(Join(Runs(gCalls)), Join(DocumentedOrder("Save order")));
}

TEST_F(ContractOrderTest, AMenuRunCallsInTheContractsOrder) {
  StartResident();
  gCalls.clear();
  Fw->PushKeys("esc");
  sim::StartResult Menu = Fw->StartImage();
  ASSERT_TRUE(Menu.Returned());
  EXPECT_EQ(Menu.Status, EFI_SUCCESS);
  EXPECT_EQ(Join(Runs(gCalls)), Join(DocumentedOrder("Menu run order")));
}

TEST_F(ContractOrderTest, ThePagesFormIsTheContractsFormStatementForStatement) {
  StartResident();
  ASSERT_EQ(sim::InstallSetupTriggerProtocol(Fw->BootServices()), EFI_SUCCESS);
  const std::vector<EFI_HII_HANDLE> Page = Fw->Hii().FindByGuid(SETUP_PAGE_GUID);
  ASSERT_EQ(Page.size(), 1u);
  const std::optional<std::vector<UINT8>> Form = Fw->Hii().FormPackage(Page.front());
  ASSERT_TRUE(Form.has_value());
  EXPECT_EQ(Join(RenderForm(*Form)), Join(DocumentedBlock("for two rows")));
}

}  // namespace
