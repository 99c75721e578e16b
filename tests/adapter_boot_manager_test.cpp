// The adapter (BootMenuAdapter) started in the simulated firmware over Boot#### variables as
// stock firmware keeps them: the option tree grouped by device, hostile load options, the save
// as a plain BootOrder, enabled states and deletions, the lists it serves the driver, and the
// page's entry in the front page once the driver's page is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/HiiDatabase.h"
#include "tests/support/DriverTest.h"

namespace {

constexpr EFI_GUID AdapterVendor = {0xed12a0b2, 0xbd20, 0x4536, {0xa0, 0x14, 0x9b, 0x57, 0xe4, 0xe4, 0xe6, 0xdd}};
constexpr EFI_GUID AdapterFormSet = {0x772d75dd, 0xa77f, 0x4545, {0x83, 0x50, 0xb1, 0x35, 0xc5, 0x39, 0xd9, 0x88}};

using Bytes = std::vector<uint8_t>;

Bytes Node(uint8_t Type, uint8_t SubType, Bytes Data) {
  Bytes N = {Type, SubType, (uint8_t)(Data.size() + 4), (uint8_t)((Data.size() + 4) >> 8)};
  N.insert(N.end(), Data.begin(), Data.end());
  return N;
}
Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes P;
  for (const Bytes &N : Nodes) {
    P.insert(P.end(), N.begin(), N.end());
  }
  Bytes End = Node(0x7F, 0xFF, {});
  P.insert(P.end(), End.begin(), End.end());
  return P;
}
const Bytes Pci = Node(1, 1, {0x02, 0x1F});
const Bytes Sata = Node(3, 18, {0, 0, 0xFF, 0xFF, 0, 0});
const Bytes Partition = Node(4, 1, Bytes(38, 0));
const Bytes CdRom = Node(4, 2, Bytes(20, 0));
const Bytes Usb = Node(3, 5, {1, 0});
const Bytes Mac = Node(3, 11, Bytes(33, 0));
const Bytes FvFile = Node(4, 6, Bytes(16, 0x7C));

Bytes LoadOption(uint32_t Attributes, std::u16string Description, const Bytes &FilePath, Bytes Optional = {}) {
  Bytes Data = {(uint8_t)Attributes, (uint8_t)(Attributes >> 8), (uint8_t)(Attributes >> 16), (uint8_t)(Attributes >> 24),
                (uint8_t)FilePath.size(), (uint8_t)(FilePath.size() >> 8)};
  for (char16_t C : Description + u'\0') {
    Data.push_back((uint8_t)C);
    Data.push_back((uint8_t)(C >> 8));
  }
  Data.insert(Data.end(), FilePath.begin(), FilePath.end());
  Data.insert(Data.end(), Optional.begin(), Optional.end());
  return Data;
}

std::u16string BootName(uint16_t Number) {
  static const char Digits[] = "0123456789ABCDEF";
  std::u16string Name = u"Boot";
  for (int Shift = 12; Shift >= 0; Shift -= 4) {
    Name += (char16_t)Digits[(Number >> Shift) & 0xF];
  }
  return Name;
}

std::string Text(const CHAR16 *S) {
  std::string Out;
  for (; S != nullptr && *S != 0; ++S) {
    Out += *S < 0x80 ? (char)*S : '?';
  }
  return Out;
}

// A node as "number description [children]".
std::string Show(const BOOT_OPTION_NODE *Node) {
  std::string Out;
  for (; Node != nullptr; Node = Node->Next) {
    char Number[8];
    snprintf(Number, sizeof Number, "%04x", Node->OptionNumber);
    Out += std::string(Out.empty() ? "" : ", ") + Number + (Node->Description != nullptr ? " " + Text(Node->Description) : "");
    if (Node->FirstChild != nullptr) {
      Out += " [" + Show(Node->FirstChild) + "]";
    }
  }
  return Out;
}

class AdapterTest : public sim::FirmwareTest {
protected:
  void SetUp() override {
    sim::FirmwareTest::SetUp();
    AllowLeaks();  // the resident adapter's notifications and protocols stay
  }

  void SetOption(uint16_t Number, const Bytes &Data) { Fw->SetGlobalVariable(BootName(Number), Data); }

  // The options of a small stock machine, in BootOrder: the shell, two disks, a USB stick, the
  // network, a DVD, a hidden disk and an application.
  void StockOptions() {
    SetOption(1, LoadOption(LOAD_OPTION_ACTIVE, u"EFI Internal Shell", Path({FvFile})));
    SetOption(2, LoadOption(LOAD_OPTION_ACTIVE, u"SATA Disk", Path({Pci, Sata})));
    SetOption(3, LoadOption(LOAD_OPTION_ACTIVE, u"USB Stick", Path({Pci, Usb})));
    SetOption(4, LoadOption(LOAD_OPTION_ACTIVE, u"debian", Path({Pci, Sata, Partition}), {1, 2, 3}));
    SetOption(5, LoadOption(LOAD_OPTION_ACTIVE, u"PXE IPv4", Path({Pci, Mac})));
    SetOption(6, LoadOption(LOAD_OPTION_ACTIVE, u"DVD", Path({Pci, Sata, CdRom})));
    SetOption(7, LoadOption(LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN, u"Recovery", Path({Pci, Sata, Partition})));
    SetOption(8, LoadOption(LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP, u"UiApp", Path({FvFile})));
    Fw->SetUint16Variable(u"BootOrder", {8, 1, 2, 3, 4, 5, 6, 7});
  }

  void StartAdapter() {
    ASSERT_EQ(Fw->StartImage(BOOTMENU_ADAPTER_IMAGE_PATH).Status, EFI_SUCCESS);
    auto Found = Fw->FindProtocol(BOOT_OPTION_MANAGER_PROTOCOL_GUID);
    ASSERT_TRUE(Found.has_value());
    Manager = (BOOT_OPTION_MANAGER_PROTOCOL *)*Found;
    Variables = (PLATFORM_VARIABLE_PROTOCOL *)*Fw->FindProtocol(PLATFORM_VARIABLE_PROTOCOL_GUID);
  }

  std::string Tree() {
    BOOT_OPTION_NODE *Nodes = nullptr;
    UINT32 A = 0, B = 0;
    EFI_STATUS Status = Manager->GetBootOptionTree(nullptr, &A, &B, &Nodes);
    std::string Out = EFI_ERROR(Status) ? "error" : Show(Nodes);
    Release(Nodes);
    return Out;
  }

  void Release(BOOT_OPTION_NODE *Node) {
    while (Node != nullptr) {
      BOOT_OPTION_NODE *Next = Node->Next;
      Release(Node->FirstChild);
      for (void *Buffer : {(void *)Node->Description, (void *)Node->DevicePath, (void *)Node->OptionalData}) {
        if (Buffer != nullptr) {
          EXPECT_EQ(Fw->FreePool(Buffer), EFI_SUCCESS);
        }
      }
      EXPECT_EQ(Fw->FreePool(Node), EFI_SUCCESS);
      Node = Next;
    }
  }

  std::vector<uint16_t> Served(const CHAR16 *Name) {
    UINTN Size = 0;
    EXPECT_EQ(Variables->GetVariable(Name, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<uint16_t> List(Size / 2);
    EXPECT_EQ(Variables->GetVariable(Name, &Size, List.data()), EFI_SUCCESS);
    return List;
  }

  BOOT_OPTION_MANAGER_PROTOCOL *Manager = nullptr;
  PLATFORM_VARIABLE_PROTOCOL *Variables = nullptr;
};

TEST_F(AdapterTest, GroupsTheOptionsByDeviceWhereTheFirstOfEachStands) {
  StockOptions();
  StartAdapter();
  EXPECT_EQ(Tree(),
            "0008 UiApp, 0001 EFI Internal Shell, ff00 Hard Disks:  [0002 SATA Disk, 0004 debian], ff02 USB:  [0003 USB Stick], "
            "ff03 Network:  [0005 PXE IPv4], ff01 Optical Drives:  [0006 DVD], 0007 Recovery");
  Fw->SetAsciiVariable(u"PlatformLang", "fr");
  EXPECT_NE(Tree().find("ff00 Disques durs :  [0002"), std::string::npos);
  Fw->SetAsciiVariable(u"PlatformLang", "ko-KR");
  EXPECT_NE(Tree().find("ff00 ?? ???:  [0002"), std::string::npos);
}

TEST_F(AdapterTest, AGroupTakesANumberNoBootOptionUses) {
  StockOptions();
  SetOption(0xFF00, LoadOption(LOAD_OPTION_ACTIVE, u"Vendor", Path({Node(1, 4, Bytes(16, 1))})));
  StartAdapter();
  EXPECT_NE(Tree().find("fefc Hard Disks:  [0002"), std::string::npos) << Tree();
}

// Malformed Boot#### variables: each listed one stays in its place as a node without a
// description (no row, kept by a save), nothing is read past its size; a missing one and a
// number listed twice leave no node.
TEST_F(AdapterTest, MalformedListedOptionsKeepTheirPlaceWithoutADescription) {
  const Bytes Good = LoadOption(LOAD_OPTION_ACTIVE, u"Disk", Path({Sata}));
  Bytes NoNul = {1, 0, 0, 0, 4, 0, 'D', 0, 'i', 0};
  Bytes LongPathList = Good;
  LongPathList[4] = 0xFF;
  Bytes ShortPathList = Good;
  ShortPathList[4] = 2;
  Bytes ZeroNode = Good;
  ZeroNode[6 + 10 + 2] = 0;  // the first node's length
  ZeroNode[6 + 10 + 3] = 0;
  Bytes NoEnd = LoadOption(LOAD_OPTION_ACTIVE, u"Disk", Sata);
  const std::vector<std::pair<const char *, Bytes>> Cases = {
      {"five bytes", {1, 0, 0, 0, 4}}, {"description without NUL", NoNul}, {"path list past the end", LongPathList},
      {"path list of 2", ShortPathList}, {"node of length 0", ZeroNode}, {"path without end node", NoEnd},
  };
  for (const auto &[Name, Data] : Cases) {
    SCOPED_TRACE(Name);
    ResetFirmware();
    SetOption(1, Good);
    SetOption(2, Data);
    SetOption(3, Good);
    Fw->SetUint16Variable(u"BootOrder", {2, 1, 9, 3, 2});
    StartAdapter();
    EXPECT_EQ(Tree(), "0002, ff00 Hard Disks:  [0001 Disk, 0003 Disk]");
  }
}

TEST_F(AdapterTest, SaveWritesAPlainBootOrderWithEachGroupsMembersInItsPlace) {
  StockOptions();
  StartAdapter();
  BOOT_OPTION_NODE *Nodes = nullptr;
  UINT32 A = 0, B = 0;
  ASSERT_EQ(Manager->GetBootOptionTree(nullptr, &A, &B, &Nodes), EFI_SUCCESS);
  // The page's order: the USB group first, the disks' members swapped.
  BOOT_OPTION_NODE *UiApp = Nodes, *Shell = UiApp->Next, *Disks = Shell->Next, *UsbGroup = Disks->Next;
  Disks->Next = UsbGroup->Next;
  UsbGroup->Next = UiApp;
  BOOT_OPTION_NODE *First = Disks->FirstChild;
  Disks->FirstChild = First->Next;
  First->Next = nullptr;
  Disks->FirstChild->Next = First;
  EXPECT_EQ(Manager->SetBootOrder(0, UsbGroup), EFI_SUCCESS);
  EXPECT_EQ(Fw->GetUint16Variable(u"BootOrder"), (std::vector<uint16_t>{3, 8, 1, 4, 2, 5, 6, 7}));
  Release(UsbGroup);
  EXPECT_EQ(Tree(), "ff02 USB:  [0003 USB Stick], 0008 UiApp, 0001 EFI Internal Shell, ff00 Hard Disks:  [0004 debian, 0002 SATA Disk], "
                    "ff03 Network:  [0005 PXE IPv4], ff01 Optical Drives:  [0006 DVD], 0007 Recovery");
  EXPECT_EQ(Manager->SetBootOrder(0, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(Fw->GetGlobalVariable(u"BootOrder").has_value());
}

// The firmware's own enumeration (after the adapter's start) deletes and re-creates the options
// it made, appended to BootOrder: each one that kept its number goes back to its place, a new
// one stays after them; a group is enabled while one of its members is.
TEST_F(AdapterTest, OptionsTheFirmwareMadeAgainGoBackToTheirPlaces) {
  StockOptions();
  StartAdapter();
  SetOption(9, LoadOption(LOAD_OPTION_ACTIVE, u"New Disk", Path({Pci, Sata})));
  Fw->SetUint16Variable(u"BootOrder", {8, 2, 3, 4, 5, 6, 7, 1, 9});
  SetOption(2, LoadOption(0, u"SATA Disk", Path({Pci, Sata})));
  SetOption(4, LoadOption(0, u"debian", Path({Pci, Sata, Partition}), {1, 2, 3}));
  EXPECT_EQ(Tree(), "0008 UiApp, 0001 EFI Internal Shell, ff00 Hard Disks:  [0002 SATA Disk, 0004 debian, 0009 New Disk], "
                    "ff02 USB:  [0003 USB Stick], ff03 Network:  [0005 PXE IPv4], ff01 Optical Drives:  [0006 DVD], 0007 Recovery");
  EXPECT_EQ(Fw->GetUint16Variable(u"BootOrder"), (std::vector<uint16_t>{8, 1, 2, 3, 4, 5, 6, 7, 9}));
  SetOption(9, LoadOption(0, u"New Disk", Path({Pci, Sata})));
  BOOT_OPTION_NODE *Nodes = nullptr;
  UINT32 A = 0, B = 0;
  ASSERT_EQ(Manager->GetBootOptionTree(nullptr, &A, &B, &Nodes), EFI_SUCCESS);
  EXPECT_EQ(Nodes->Next->Next->Attributes & LOAD_OPTION_ACTIVE, 0u) << "no member of the group is enabled";
  // What the adapter saved is the order it keeps from then on.
  EXPECT_EQ(Manager->SetBootOrder(0, Nodes->Next), EFI_SUCCESS);
  Release(Nodes);
  Fw->SetUint16Variable(u"BootOrder", {1, 2, 4, 9, 3, 5, 6, 7, 8});
  (void)Tree();
  EXPECT_EQ(Fw->GetUint16Variable(u"BootOrder"), (std::vector<uint16_t>{1, 2, 4, 9, 3, 5, 6, 7, 8}));
}

TEST_F(AdapterTest, EnablesDisablesAndDeletesOptionsButNoGroup) {
  StockOptions();
  StartAdapter();
  const Bytes Before = *Fw->GetGlobalVariable(u"Boot0004");
  BOOT_OPTION_NODE Option = {};
  Option.OptionNumber = 4;
  Option.Attributes = 0;
  Option.DescriptionSize = 2;  // not blank
  EXPECT_EQ(Manager->UpdateBootOption(&Option), EFI_SUCCESS);
  Bytes Expected = Before;
  Expected[0] &= ~LOAD_OPTION_ACTIVE;
  EXPECT_EQ(*Fw->GetGlobalVariable(u"Boot0004"), Expected) << "only the active bit changes";

  BOOT_OPTION_NODE Blank = {};
  Blank.OptionNumber = 3;
  EXPECT_EQ(Manager->UpdateBootOption(&Blank), EFI_SUCCESS);
  EXPECT_FALSE(Fw->GetGlobalVariable(u"Boot0003").has_value());
  EXPECT_EQ(Fw->GetUint16Variable(u"BootOrder"), (std::vector<uint16_t>{8, 1, 2, 4, 5, 6, 7}));
  Blank.OptionNumber = 0xFF00;
  EXPECT_EQ(Manager->UpdateBootOption(&Blank), EFI_ACCESS_DENIED) << "a group is no option";

  // A group's state is its members'.
  BOOT_OPTION_NODE *Nodes = nullptr;
  UINT32 A = 0, B = 0;
  ASSERT_EQ(Manager->GetBootOptionTree(nullptr, &A, &B, &Nodes), EFI_SUCCESS);
  BOOT_OPTION_NODE *Disks = Nodes->Next->Next;
  ASSERT_EQ(Disks->OptionNumber, 0xFF00);
  Disks->Attributes = 0;
  EXPECT_EQ(Manager->UpdateBootOption(Disks), EFI_SUCCESS);
  EXPECT_EQ((*Fw->GetGlobalVariable(u"Boot0002"))[0] & LOAD_OPTION_ACTIVE, 0);
  Release(Nodes);
}

TEST_F(AdapterTest, RecordsTheDefaultOrderOnceAndServesTheListsWithTheGroups) {
  StockOptions();
  StartAdapter();
  EXPECT_EQ(Fw->GetVariable(u"BootOrderDefault", AdapterVendor), Fw->GetGlobalVariable(u"BootOrder"));
  // A group ranks where its first member does; every group is protected.
  EXPECT_EQ(Served(u"BootOrderDefault"), (std::vector<uint16_t>{8, 1, 0xFF00, 2, 0xFF02, 3, 4, 0xFF03, 5, 0xFF01, 6, 7}));
  EXPECT_EQ(Served(u"ProtectedBootOptions"), (std::vector<uint16_t>{0xFF00, 0xFF01, 0xFF02, 0xFF03}));
  Fw->SetVariable(u"ProtectedBootOptions", AdapterVendor, {5, 0});
  EXPECT_EQ(Served(u"ProtectedBootOptions"), (std::vector<uint16_t>{5, 0xFF00, 0xFF01, 0xFF02, 0xFF03}));
  UINTN Size = 0;
  EXPECT_EQ(Variables->GetVariable(u"BootOrder", &Size, nullptr), EFI_NOT_FOUND) << "only the platform's lists";

  // A later start (the next boot) keeps the recorded order.
  Fw->SetUint16Variable(u"BootOrder", {1, 2});
  StartAdapter();
  EXPECT_EQ(Fw->GetVariable(u"BootOrderDefault", AdapterVendor), (Bytes{8, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0}));
}

// With the driver resident first (its Driver#### comes first), the adapter's start has the
// driver build its page, and then lists it in the front page: a form set of the platform-setup
// class with one 33-byte cross-reference to form 1 of the page's form set.
TEST_F(AdapterTest, TheDriversPageIsBuiltAndListedInTheFrontPage) {
  StockOptions();
  ASSERT_EQ(Fw->StartImage().Status, EFI_SUCCESS);
  StartAdapter();
  ASSERT_TRUE(Fw->FindProtocol(SETUP_PAGE_GUID).has_value()) << "the setup trigger came with the form browser";
  std::vector<EFI_HII_HANDLE> Entry = Fw->Hii().FindByGuid(AdapterFormSet);
  ASSERT_EQ(Entry.size(), 1u);
  const std::vector<UINT8> List = Fw->Hii().Export(Entry[0]);
  const Bytes SetupClass = {0x71, 0x99, 0x03, 0x93, 0x45, 0x85, 0x04, 0x4b, 0xb4, 0x5e, 0x32, 0xeb, 0x83, 0x26, 0x04, 0x0e};
  const Bytes PageFormSet = {0x76, 0x67, 0x79, 0x9c, 0xf7, 0x68, 0x45, 0x4a, 0xa5, 0x7d, 0xb9, 0xe1, 0xce, 0x61, 0x19, 0x7e};
  auto Find = [&](const Bytes &Needle) { return std::search(List.begin(), List.end(), Needle.begin(), Needle.end()) != List.end(); };
  EXPECT_TRUE(Find(SetupClass)) << "the platform-setup class GUID";
  Bytes Ref = {EFI_IFR_REF_OP, 33, 1, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  Ref.insert(Ref.end(), PageFormSet.begin(), PageFormSet.end());
  EXPECT_TRUE(Find(Ref)) << "the cross-reference to form 1 of the page";
}

// The browser adaptation on the driver's page, as EDK2's browser would call it: the key filter
// from the page's FORM_OPEN to its FORM_CLOSE, a key's Callback, the edit discarded when the page
// is left unsaved, and the rows rewritten when PlatformLang changed before the page opened.
TEST_F(AdapterTest, ThePageIsShownWithTheKeyFilterAndLeftWithoutItsUnsavedEdits) {
  StockOptions();
  ASSERT_EQ(Fw->StartImage().Status, EFI_SUCCESS);
  StartAdapter();
  auto *Record = (SETUP_PAGE_RECORD *)*Fw->FindProtocol(SETUP_PAGE_GUID);
  ASSERT_EQ(Fw->HandlesWith(SETUP_PAGE_GUID).size(), 1u);
  EFI_HANDLE DriverHandle = Fw->HandlesWith(SETUP_PAGE_GUID)[0];
  auto *Access = (EFI_HII_CONFIG_ACCESS_PROTOCOL *)*Fw->FindProtocol(EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, DriverHandle);
  auto *Key = (BROWSER_KEY_PROTOCOL *)*Fw->FindProtocol(BROWSER_KEY_PROTOCOL_GUID);
  auto Row = [&](int R, const char *Language) { return sim::ToUtf8(*Fw->Hii().String(Record->HiiHandle, Language, 0x1000 + 9 * R)); };
  const std::string Shell = Row(0, "en-US");
  ASSERT_NE(Shell.find("EFI Internal Shell"), std::string::npos) << Shell;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Console = Fw->SystemTable()->ConIn;
  EFI_IFR_TYPE_VALUE Value = {};
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Fw->SetAsciiVariable(u"PlatformLang", "fr-FR");
  (void)Access->Callback(Access, EFI_BROWSER_ACTION_FORM_OPEN, 0x1000, 0, &Value, &Request);
  // The rows in the language the page opens in (the group names stay those of the tree's build
  // until the next one, after a save).
  EXPECT_NE(Row(1, "fr-FR").find("Hard Disks"), std::string::npos) << Row(1, "fr-FR");
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Filter = Fw->SystemTable()->ConIn;
  ASSERT_NE(Filter, Console) << "the key filter while the page is shown";
  Fw->PushKey({SCAN_NULL, u'+'});
  EFI_INPUT_KEY Read = {};
  ASSERT_EQ(Filter->ReadKeyStroke(Filter, &Read), EFI_SUCCESS);
  EXPECT_EQ(Read.UnicodeChar, CHAR_CARRIAGE_RETURN) << "'+' reaches the browser as Enter";
  EXPECT_EQ(Key->Key.UnicodeChar, u'+') << "and the page as itself";
  (void)Access->Callback(Access, EFI_BROWSER_ACTION_CHANGING, 0x1009, EFI_IFR_TYPE_ACTION, &Value, &Request);
  EXPECT_NE(Row(0, "fr-FR").find("Hard Disks"), std::string::npos) << "the disks moved up";
  (void)Access->Callback(Access, EFI_BROWSER_ACTION_FORM_CLOSE, 0x1000, 0, &Value, &Request);
  EXPECT_EQ(Fw->SystemTable()->ConIn, Console) << "no filter once the page is closed";
  EXPECT_NE(Row(0, "fr-FR").find("EFI Internal Shell"), std::string::npos) << "the unsaved move is discarded";
  EXPECT_EQ(Fw->GetUint16Variable(u"BootOrder"), (std::vector<uint16_t>{8, 1, 2, 3, 4, 5, 6, 7})) << "nothing saved";
}

}  // namespace
