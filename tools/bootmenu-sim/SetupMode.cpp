// The setup page run of bootmenu-sim: the platform side (boot manager, user manager, triggers)
// and the simulated setup browser around the driver's resident image.
#include "SetupMode.h"

#include <cstdio>
#include <deque>
#include <iostream>

#include "sim/BootManager.h"
#include "sim/SetupBrowser.h"
#include "sim/UserManager.h"

namespace bootmenu_sim {

namespace {

// Runs the setup page once with a list of named keys and prints the parts that were asked for.
// RunSetup builds the firmware and its managers, starts the image, installs the setup trigger,
// opens the browser and presses the keys, in that order. Meanwhile RecordUpdateBootOption queues
// the attributes of each updated node in a global, and CallLine takes them off again when the call
// log is printed. The two stay in step only while the log is walked once, from its start.
const char *const SetupKeys[] = {"up", "down", "+", "-", "!", "del", "enter", "f10", "restore", "default", "refresh"};

// The attributes of every UpdateBootOption node, in call order, for the call listing.
std::deque<UINT32> gUpdatedAttributes;
// The boot manager's own function, which RecordUpdateBootOption forwards to; it must be set before
// the replacement goes in.
BOOT_OPTION_MANAGER_UPDATE_BOOT_OPTION gUpdateBootOption;

// Notes the attributes before forwarding, so the queue holds the values the caller passed in. A
// null node is forwarded without an entry.
EFI_STATUS EFIAPI RecordUpdateBootOption(BOOT_OPTION_NODE *Node) {
  if (Node != nullptr) {
    gUpdatedAttributes.push_back(Node->Attributes);
  }
  return gUpdateBootOption(Node);
}

std::string Hex(const std::vector<uint8_t> &Data) {
  static const char Digits[] = "0123456789abcdef";
  std::string Out;
  for (uint8_t Byte : Data) {
    Out += Digits[Byte >> 4];
    Out += Digits[Byte & 15];
  }
  return Out;
}

// The call log in the setup listing's words: a NULL order, and the attributes a node carried.
std::string CallLine(const std::string &Line) {
  if (Line == "SetBootOrder -") {
    return "SetBootOrder NULL";
  }
  // Both endings need a test, since " inactive" does not end in " active" with its leading space.
  // The prefix has 17 characters, which keeps both subtractions in range.
  if (Line.rfind("UpdateBootOption ", 0) == 0 && (Line.size() > 7) &&
      (Line.compare(Line.size() - 7, 7, " active") == 0 || Line.compare(Line.size() - 9, 9, " inactive") == 0) &&
      !gUpdatedAttributes.empty()) {
    char Attributes[16];
    std::snprintf(Attributes, sizeof Attributes, "0x%08x", (unsigned)gUpdatedAttributes.front());
    gUpdatedAttributes.pop_front();
    // The search starts after the 17-character prefix and finds the space behind the node's name,
    // so "UpdateBootOption N active" with a queued 1 becomes "UpdateBootOption N attributes
    // 0x00000001".
    return Line.substr(0, Line.find(' ', 17)) + " attributes " + Attributes;
  }
  // A delete line is printed unchanged but still uses up its queue entry; otherwise the lines
  // after it would show the attributes of earlier calls.
  if (Line.rfind("UpdateBootOption ", 0) == 0 && Line.size() > 7 && Line.compare(Line.size() - 7, 7, " delete") == 0 &&
      !gUpdatedAttributes.empty()) {
    gUpdatedAttributes.pop_front();
  }
  return Line;
}

}  // namespace

bool IsSetupKeyName(std::string_view Name) {
  for (const char *Key : SetupKeys) {
    if (Name == Key) {
      return true;
    }
  }
  return false;
}

int RunSetup(const sim::PlatformDescription &Platform, const std::optional<std::string> &Language,
             const SetupRequest &Request) {
  // Lives outside the firmware's block because the failure handler refers to it, and is read only
  // after the firmware is gone.
  std::vector<std::string> Failures;
  int Exit = 0;
  {
    sim::Firmware Fw(sim::OptionsFor(Platform));
    Fw.SetFailureHandler([&Failures](const std::string &Message) { Failures.push_back(Message); });
    sim::SimBootManager Manager(Fw);
    sim::ApplyPlatform(Platform, Fw, Manager);
    gUpdatedAttributes.clear();
    // The original pointer is saved before the replacement, or RecordUpdateBootOption would call
    // itself without end.
    gUpdateBootOption = Manager.Protocol()->UpdateBootOption;
    Manager.Protocol()->UpdateBootOption = RecordUpdateBootOption;
    if (Language) {
      Fw.SetAsciiVariable(u"PlatformLang", *Language);
    }
    sim::SimUserManager Users(Fw.BootServices());
    // Without a UserAccess entry no user manager is installed. A value other than "admin" and
    // "none" is read as a GUID.
    if (Platform.UserAccess) {
      if (*Platform.UserAccess == "admin") {
        Users.SetUser(sim::SimUserKind::Administrator);
      } else if (*Platform.UserAccess == "none") {
        Users.SetUser(sim::SimUserKind::NoAccessPolicy);
      } else {
        Users.SetUser(sim::SimUserKind::OtherAccess, sim::ParseGuidText(*Platform.UserAccess).value_or(EFI_GUID{}));
      }
      (void)Users.Install();
    }

    sim::StartResult Resident = Fw.StartImage();
    bool ResidentOk = Resident.Returned() && Resident.Status == EFI_SUCCESS;
    sim::SetupBrowser Browser(Fw.SystemTable());
    bool Opened = false;
    // The trigger and the browser follow only a successful resident start. If it fails, Opened
    // stays false and the keys are skipped, while variables and calls can still be printed.
    if (ResidentOk) {
      (void)sim::InstallSetupTriggerProtocol(Fw.BootServices());
      Opened = !EFI_ERROR(Browser.Open());
    }
    if (Opened) {
      for (const std::string &Key : Request.Keys) {
        if (Key == "refresh") {
          (void)sim::InstallRefreshTriggerProtocol(Fw.BootServices());
          Browser.Reread();  // the browser shows the page as it now reads
        } else {
          (void)Browser.Press(Key);
        }
      }
    }

    if (Request.Page && Opened) {
      std::cout << Browser.Render();
    }
    if (Request.Variables) {
      for (const sim::Variable &Variable : Fw.Variables()) {
        std::cout << sim::ToUtf8(Variable.Name) << ": " << Hex(Variable.Data) << '\n';
      }
    }
    if (Request.Calls) {
      for (const std::string &Line : Fw.CallLog()) {
        std::cout << CallLine(Line) << '\n';
      }
      if (!ResidentOk) {
        std::cout << "resident start: exit " << sim::StatusName(Resident.Status) << '\n';
      } else if (!Opened) {
        std::cout << "no setup page\n";
      }
    }
    // Standard output is flushed before anything goes to stderr, so the two keep their order when
    // both reach the same place.
    std::cout.flush();
    if (!ResidentOk) {
      std::fprintf(stderr, "bootmenu-sim: the first start of the image did not stay resident (%s)\n",
                   sim::StatusName(Resident.Status).c_str());
      Exit = 1;
    } else if (!Opened) {
      std::fprintf(stderr, "bootmenu-sim: the platform's setup browser found no setup page\n");
      Exit = 1;
    }
    // The resident image keeps its page for the rest of the boot: not a leak.
    Fw.DiscardLiveBlocks();
  }
  // Reported misuse makes the exit status 1 even when the page opened and all the output was
  // printed.
  for (const std::string &Failure : Failures) {
    std::fprintf(stderr, "bootmenu-sim: firmware misuse: %s\n", Failure.c_str());
    Exit = 1;
  }
  return Exit;
}

}  // namespace bootmenu_sim
