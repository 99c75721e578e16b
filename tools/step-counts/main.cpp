// step-counts: the driver's steps on a platform of N boot options in the simulated firmware, each
// step ended by a callgrind dump named after it, for scripts/step-counts.py to split into the
// driver's own instructions and those of the firmware services it calls. Run it under
// `valgrind --tool=callgrind --toggle-collect=...` on the driver's entry points; outside
// valgrind it runs the same steps and says whether each went as it should.
//
//   step-counts --options N
// The platform: option numbers 1 to N in blocks of ten, each six devices followed by a group of
// three devices; BootOrder the top level in that order, BootOrderDefault the same with its first
// and last option exchanged (so that a restore moves two blocks and rewrites few rows, while its
// sort still takes every block), ProtectedBootOptions the first option, two applications.
//
//   step-counts --adapter --options N
// The adapter's boot manager instead, on N Boot#### variables as stock firmware keeps them (see
// StockOption), each of its calls collected on its own (CALLGRIND_TOGGLE_COLLECT around it; the
// adapter's start through --toggle-collect=_ModuleEntryPoint).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_DUMP_STATS_AT(Name) ((void)(Name))  // without valgrind's headers: the steps only
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include "sim/BootManager.h"
#include "sim/Firmware.h"
#include "sim/PlatformDescription.h"
#include "sim/SetupBrowser.h"

namespace {

std::vector<uint8_t> Uint16List(const std::vector<uint16_t> &Values) {
  std::vector<uint8_t> Bytes;
  for (uint16_t Value : Values) {
    Bytes.push_back((uint8_t)Value);
    Bytes.push_back((uint8_t)(Value >> 8));
  }
  return Bytes;
}

std::u16string Name(const char *Kind, unsigned Number) {
  std::string Text = std::string(Kind) + " " + std::to_string(Number);
  return std::u16string(Text.begin(), Text.end());
}

sim::PlatformDescription MakePlatform(unsigned Options) {
  sim::PlatformDescription P;
  std::vector<uint16_t> Order;
  for (unsigned Number = 1; Number <= Options;) {
    if ((Number - 1) % 10 == 6 && Number + 3 <= Options) {
      std::vector<sim::LoadOption> Devices;
      for (unsigned D = 1; D <= 3; ++D) {
        Devices.push_back(sim::BootDevice((uint16_t)(Number + D), Name("Disk", Number + D)));
      }
      P.BootOptions.push_back(sim::BootGroup((uint16_t)Number, Name("Group", Number), Devices));
      Order.push_back((uint16_t)Number);
      Number += 4;
    } else {
      P.BootOptions.push_back(sim::BootDevice((uint16_t)Number, Name("Device", Number)));
      Order.push_back((uint16_t)Number);
      Number += 1;
    }
  }
  std::vector<uint16_t> Default = Order;
  std::swap(Default.front(), Default.back());
  P.Variables.push_back({u"PlatformLang", {'e', 'n', '-', 'U', 'S', 0}});
  P.Variables.push_back({u"BootOrder", Uint16List(Order)});
  P.Variables.push_back({u"BootOrderDefault", Uint16List(Default)});
  P.Variables.push_back({u"ProtectedBootOptions", Uint16List({1})});
  P.Applications.push_back(sim::Application(0x2000, u"Shell"));
  P.Applications.push_back(sim::Application(0x2001, u"Tool"));
  return P;
}

bool gFailed = false;

void Step(const char *Name, bool Ok) {
  CALLGRIND_DUMP_STATS_AT(Name);
  if (!Ok) {
    std::fprintf(stderr, "step-counts: step \"%s\" did not go as it should\n", Name);
    gFailed = true;
  }
}

// Resident start, page build, the page's keys on the middle row (a group), the two restores and
// the save.
void RunPage(const sim::PlatformDescription &Platform) {
  sim::Firmware Fw(sim::OptionsFor(Platform));
  Fw.SetFailureHandler([](const std::string &Message) {
    std::fprintf(stderr, "step-counts: the driver misused the firmware: %s\n", Message.c_str());
    gFailed = true;
  });
  sim::SimBootManager Manager(Fw);
  sim::ApplyPlatform(Platform, Fw, Manager);
  Step("resident start", Fw.StartImage().Returned());
  Step("page build", !EFI_ERROR(sim::InstallSetupTriggerProtocol(Fw.BootServices())));
  sim::SetupBrowser Browser(Fw.SystemTable());
  Step("page open", !EFI_ERROR(Browser.Open()));
  // The group row of the block of seven rows that holds the middle row (rows 6, 13, 20, ...).
  size_t Rows = 0;
  for (const sim::SetupBrowser::Row &R : Browser.Rows()) {
    Rows += R.Selectable ? 1 : 0;
  }
  size_t Target = Rows / 2 / 7 * 7 + 6;
  bool Placed = Browser.MoveTo((EFI_QUESTION_ID)(0x1000 + 9 * Target));
  // "default" and "restore": the browser's requests for the default and the loaded order.
  for (const char *Key : {"+", "-", "enter", "!", "del", "default", "restore"}) {
    bool Ok = Placed && !EFI_ERROR(Browser.Press(Key)) && Browser.LastCallbackStatus == EFI_SUCCESS;
    Step((std::string("page ") + Key).c_str(), Ok);
  }
  Step("page save", !EFI_ERROR(Browser.Press("f10")) && Browser.RouteConfigCalls == 1);
}

// Resident start, then the menu run up to its first key wait (its first draw).
void RunMenu(const sim::PlatformDescription &Platform) {
  sim::Firmware Fw(sim::OptionsFor(Platform));
  sim::SimBootManager Manager(Fw);
  sim::ApplyPlatform(Platform, Fw, Manager);
  Step("resident start", Fw.StartImage().Returned());
  Step("menu start", Fw.StartImage().StoppedWaitingForKey);
  Fw.DiscardLiveBlocks();  // the menu stopped in its key wait, holding its buffers
}

// ---- the adapter ----

void Append(std::vector<uint8_t> &Out, std::initializer_list<uint8_t> Bytes) { Out.insert(Out.end(), Bytes); }

// A device path node: type, subtype, a 16-bit length, then Size - 4 bytes of Fill.
void AppendNode(std::vector<uint8_t> &Path, uint8_t Type, uint8_t SubType, uint16_t Size, uint8_t Fill = 0) {
  Append(Path, {Type, SubType, (uint8_t)Size, (uint8_t)(Size >> 8)});
  Path.insert(Path.end(), Size - 4u, Fill);
}

// Boot#### Number of a stock machine, after its place in a block of ten: three SATA disks and an
// OS loader on a partition of one (Hard Disks), a DVD (Optical Drives), a USB stick, a network
// boot, a file of the firmware's volume (the shell: in no group), an application of the firmware
// (the application list) and a hidden disk option.
std::vector<uint8_t> StockOption(unsigned Number) {
  const unsigned Kind = (Number - 1) % 10;
  std::vector<uint8_t> Path;
  if (Kind != 7 && Kind != 8) {
    AppendNode(Path, 1, 1, 6);  // PCI
  }
  switch (Kind) {
  case 4: AppendNode(Path, 3, 18, 10); AppendNode(Path, 4, 2, 24); break;  // SATA, CD-ROM
  case 5: AppendNode(Path, 3, 5, 6); break;  // USB
  case 6: AppendNode(Path, 3, 11, 37); break;  // MAC address
  case 7: case 8: AppendNode(Path, 4, 6, 20, 0x7C); break;  // a file of a firmware volume
  case 3: AppendNode(Path, 3, 18, 10); AppendNode(Path, 4, 1, 42); break;  // SATA, partition
  default: AppendNode(Path, 3, 18, 10); break;  // SATA
  }
  AppendNode(Path, 0x7F, 0xFF, 4);
  const uint32_t Attributes = LOAD_OPTION_ACTIVE | (Kind == 8 ? LOAD_OPTION_CATEGORY_APP : 0) | (Kind == 9 ? LOAD_OPTION_HIDDEN : 0);
  std::vector<uint8_t> Data;
  Append(Data, {(uint8_t)Attributes, (uint8_t)(Attributes >> 8), (uint8_t)(Attributes >> 16), (uint8_t)(Attributes >> 24),
                (uint8_t)Path.size(), (uint8_t)(Path.size() >> 8)});
  for (char16_t C : Name("Option", Number) + u'\0') {
    Append(Data, {(uint8_t)C, (uint8_t)(C >> 8)});
  }
  Data.insert(Data.end(), Path.begin(), Path.end());
  if (Kind == 3) {
    Append(Data, {'o', 's', 0});  // the loader's optional data
  }
  return Data;
}

std::u16string BootVariableName(unsigned Number) {
  char Text[9];
  std::snprintf(Text, sizeof Text, "Boot%04X", Number);
  return std::u16string(Text, Text + 8);
}

void ReleaseNodes(sim::Firmware &Fw, BOOT_OPTION_NODE *Node) {
  while (Node != nullptr) {
    BOOT_OPTION_NODE *Next = Node->Next;
    ReleaseNodes(Fw, Node->FirstChild);
    for (void *Buffer : {(void *)Node->Description, (void *)Node->DevicePath, (void *)Node->OptionalData, (void *)Node}) {
      if (Buffer != nullptr) {
        (void)Fw.FreePool(Buffer);  // a failure is reported by the firmware's failure handler
      }
    }
    Node = Next;
  }
}

// The adapter's start, then each call of its boot manager as the driver makes them: the tree (the
// page build, the menu), the save (SetBootOrder with the first and last top-level entries
// exchanged; UpdateBootOption on a device and on a group), the application list.
void RunAdapter(unsigned Options) {
  sim::Firmware Fw;
  Fw.SetFailureHandler([](const std::string &Message) {
    std::fprintf(stderr, "step-counts: the adapter misused the firmware: %s\n", Message.c_str());
    gFailed = true;
  });
  std::vector<uint16_t> Order;
  for (unsigned Number = 1; Number <= Options; ++Number) {
    Fw.SetGlobalVariable(BootVariableName(Number), StockOption(Number));
    Order.push_back((uint16_t)Number);
  }
  Fw.SetUint16Variable(u"BootOrder", Order);
  Fw.SetGlobalVariable(u"PlatformLang", {'e', 'n', 0});
  Step("adapter start", Fw.StartImage(BOOTMENU_ADAPTER_IMAGE_PATH).Status == EFI_SUCCESS);
  auto Found = Fw.FindProtocol(BOOT_OPTION_MANAGER_PROTOCOL_GUID);
  if (!Found.has_value()) {
    Step("adapter tree", false);
    return;
  }
  BOOT_OPTION_MANAGER_PROTOCOL *Manager = (BOOT_OPTION_MANAGER_PROTOCOL *)*Found;
  BOOT_OPTION_NODE *Tree = nullptr;
  UINT32 Output1 = 0, Output2 = 0;
  CALLGRIND_TOGGLE_COLLECT;
  EFI_STATUS Status = Manager->GetBootOptionTree(nullptr, &Output1, &Output2, &Tree);
  CALLGRIND_TOGGLE_COLLECT;
  Step("adapter tree", Status == EFI_SUCCESS && Tree != nullptr && Tree->Next != nullptr);
  if (Tree == nullptr || Tree->Next == nullptr) {
    return;
  }
  // The top level relinked with its first and last entries exchanged.
  std::vector<BOOT_OPTION_NODE *> Top;
  BOOT_OPTION_NODE *Group = nullptr;
  BOOT_OPTION_NODE *Device = nullptr;
  for (BOOT_OPTION_NODE *Node = Tree; Node != nullptr; Node = Node->Next) {
    Top.push_back(Node);
    (Node->FirstChild != nullptr ? Group : Device) = Node;
  }
  std::swap(Top.front(), Top.back());
  for (size_t I = 0; I < Top.size(); ++I) {
    Top[I]->Next = I + 1 < Top.size() ? Top[I + 1] : nullptr;
  }
  BOOT_OPTION_NODE *Moved = Top.front();
  CALLGRIND_TOGGLE_COLLECT;
  Status = Manager->SetBootOrder(0, Moved);
  CALLGRIND_TOGGLE_COLLECT;
  Step("adapter set order", Status == EFI_SUCCESS);
  for (BOOT_OPTION_NODE *Node : {Device, Group}) {
    if (Node == nullptr) {
      Step("adapter update", false);
      continue;
    }
    Node->Attributes &= ~LOAD_OPTION_ACTIVE;
    CALLGRIND_TOGGLE_COLLECT;
    Status = Manager->UpdateBootOption(Node);
    CALLGRIND_TOGGLE_COLLECT;
    Step(Node == Group ? "adapter update group" : "adapter update device", Status == EFI_SUCCESS);
  }
  ReleaseNodes(Fw, Moved);
  BOOT_OPTION_NODE *Applications = nullptr;
  CALLGRIND_TOGGLE_COLLECT;
  Status = Manager->GetApplicationList(&Applications);
  CALLGRIND_TOGGLE_COLLECT;
  Step("adapter application list", Status == EFI_SUCCESS && Applications != nullptr);
  ReleaseNodes(Fw, Applications);
}

}  // namespace

int main(int argc, char **argv) {
  const bool Adapter = argc == 4 && std::string(argv[1]) == "--adapter";
  if ((argc != 3 && !Adapter) || std::string(argv[argc - 2]) != "--options" || std::atoi(argv[argc - 1]) < 10) {
    std::fprintf(stderr, "usage: step-counts [--adapter] --options N (N at least 10)\n");
    return 2;
  }
  const unsigned Options = (unsigned)std::atoi(argv[argc - 1]);
  if (Adapter) {
    RunAdapter(Options);
    return gFailed ? 1 : 0;
  }
  sim::PlatformDescription Platform = MakePlatform(Options);
  RunPage(Platform);
  RunMenu(Platform);
  return gFailed ? 1 : 0;
}
