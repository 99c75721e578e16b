// The hostile platform decoder and its firmware.
#include "fuzz/support/Platform.h"

#include <cstdio>
#include <cstring>

#include "fuzz/support/Harness.h"

namespace fuzz {

namespace {

// Turns a stream of fuzz bytes into a boot option tree, an application list, variables and console
// modes, puts them into a fresh simulated firmware, and renders them as text for messages. One
// decoder runs once per platform, with a single budget of options for the tree and the
// applications, so early deep trees can leave nothing for later entries. Options are decoded
// before the order variables, which pick from the numbers already handed out. Loading leaves the
// decoded platform unchanged, so it can be loaded again or described afterwards.
const std::vector<uint8_t> mEndNode = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

// Length is only what the header claims, low byte first (0x1000 gives 00 10); the body is appended
// whole, so the two can disagree.
std::vector<uint8_t> Node(uint8_t Type, uint8_t SubType, uint16_t Length, const std::vector<uint8_t> &Body) {
  std::vector<uint8_t> Bytes = {Type, SubType, (uint8_t)Length, (uint8_t)(Length >> 8)};
  Bytes.insert(Bytes.end(), Body.begin(), Body.end());
  return Bytes;
}

class Decoder {
public:
  Decoder(Input &In, const PLATFORM_LIMITS &Limits, const std::u16string &OwnPath)
      : In(In), Limits(Limits), OwnPath(OwnPath) {}

  // The order and number of reads fix what a saved input decodes to. A used-up input reads as
  // zeros and ends quickly: no options, no applications, no variables, and the 40 x 12 mode.
  Platform Decode() {
    const uint8_t Shape = In.Byte();
    const size_t TopLevel = Shape < 200 ? In.Below(13) : In.Below((uint32_t)Limits.TopLevel + 1);
    for (size_t I = 0; I < TopLevel && Left > 0; ++I) {
      P.BootOptions.push_back(Option(false, 0));
    }
    const size_t Apps = In.Byte() < 224 ? In.Below(9) : In.Below(61);
    for (size_t I = 0; I < Apps && Left > 0; ++I) {
      P.Applications.push_back(Option(true, 0));
    }
    OrderVariable(u"BootOrder");
    OrderVariable(u"BootOrderDefault");
    OrderVariable(u"ProtectedBootOptions");
    LanguageVariable();
    const uint8_t Console = In.Byte();
    if (Console < 24) {
      static const sim::TextMode Modes[] = {{40, 12}, {20, 5}, {0, 0}, {200, 60}, {58, 20}, {1, 1}};
      // The odd mode goes first because LoadPlatform starts in mode 0.
      P.Modes = {Modes[Console % 6], {80, 25}};
    }
    // P is a member, so a plain return would copy it; after the move the decoder is spent.
    return std::move(P);
  }

private:
  uint16_t Number() {
    // A set bit picks an earlier number again, so options can share one. The repeat is pushed as
    // well and becomes likelier to be picked, while P.Numbers holds it once.
    const uint16_t N = In.Bit() && !Used.empty() ? Used[In.Below((uint32_t)Used.size())] : In.U16();
    Used.push_back(N);
    P.Numbers.insert(N);
    return N;
  }

  uint32_t Attributes(bool App) {
    static const uint32_t Boot[] = {LOAD_OPTION_ACTIVE, 0, LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN,
                                    LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP, LOAD_OPTION_HIDDEN,
                                    LOAD_OPTION_ACTIVE | LOAD_OPTION_FORCE_RECONNECT | 0xFFFF0000u};
    static const uint32_t Apps[] = {LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP, LOAD_OPTION_CATEGORY_APP,
                                    LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP | LOAD_OPTION_HIDDEN,
                                    LOAD_OPTION_ACTIVE, LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY};
    const uint8_t Kind = In.Byte();
    if (Kind < 128) {
      return App ? Apps[0] : Boot[0];
    }
    if (Kind < 248) {
      // Kind 130 gives an application entry 130 % 5 = 0, the usual attributes, but a boot option
      // entry 130 % 6 = 4, hidden without being active.
      return App ? Apps[Kind % 5] : Boot[Kind % 6];
    }
    return In.U32();
  }

  std::vector<uint8_t> DevicePath() {
    switch (In.Byte() % 10) {
      case 0:
        return {};  // the boot manager hands out an end node
      case 1: {
        // The driver's own file path, whole, cut, or with an End Instance node inside.
        std::vector<uint8_t> Own = sim::FilePathDevicePath(OwnPath);
        const uint8_t Cut = In.Byte();
        if (Cut < 64) {
          // The remainder is below the full size, so at least one byte goes and possibly all of
          // them.
          Own.resize(Cut % Own.size());
        } else if (Cut < 96) {
          Own.insert(Own.end() - 4, mEndNode.begin(), mEndNode.end());
          // The inserted node starts 8 bytes before the new end: a 30 byte path grows to 34, with
          // the node at 26 and its subtype at 27, which is size - 7.
          Own[Own.size() - 7] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
        }
        return Own;
      }
      case 2:
        return sim::FilePathDevicePath(In.Text(20));
      case 3:
      case 4: {
        // A vendor node with the hidden vendor GUID; its Length and the bytes there vary apart.
        std::vector<uint8_t> Body(sizeof(EFI_GUID));
        std::memcpy(Body.data(), &HIDDEN_VENDOR_GUID, sizeof(EFI_GUID));
        const std::vector<uint8_t> More = In.Bytes(24);
        Body.insert(Body.end(), More.begin(), More.end());
        const uint8_t Type = In.Bit() ? MESSAGING_DEVICE_PATH : In.Byte();
        const uint8_t SubType = In.Bit() ? MSG_VENDOR_DP : In.Byte();
        // The header's 4 bytes and the GUID's 16 make 20, so the listed lengths 19, 20 and 21 lie
        // just around a node holding the GUID alone.
        const uint16_t Length = NodeLength();
        std::vector<uint8_t> Path = Node(Type, SubType, Length, Body);
        if (In.Bit()) {
          Path.insert(Path.end(), mEndNode.begin(), mEndNode.end());
        }
        return Path;
      }
      case 5:
      case 6: {
        // Nodes of any type and Length (0 to 0xFFFF), with or without an end node.
        std::vector<uint8_t> Path;
        for (uint32_t N = 1 + In.Below(4); N > 0; --N) {
          // Read into locals one by one, since C++ leaves the evaluation order of call arguments
          // open and an input must decode the same way each time.
          const uint8_t Type = In.Byte(), SubType = In.Byte();
          const uint16_t Length = NodeLength();
          const std::vector<uint8_t> Node_ = Node(Type, SubType, Length, In.Bytes(24));
          Path.insert(Path.end(), Node_.begin(), Node_.end());
        }
        if (In.Bit()) {
          Path.insert(Path.end(), mEndNode.begin(), mEndNode.end());
        }
        return Path;
      }
      case 7:
        return {0xFF, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};  // an end node type with its high bit
      case 8:
        return In.Bytes(64);
      default:
        return sim::FilePathDevicePath(u"\\EFI\\Boot\\bootia32.efi");
    }
  }

  uint16_t NodeLength() {
    static const uint16_t Lengths[] = {0, 1, 2, 3, 4, 19, 20, 21, 35, 36, 37, 0x1000, 0x7FFF, 0xFFFF};
    const uint8_t Kind = In.Byte();
    // The table has 14 entries and 224 is 16 times 14, so each listed length is equally likely.
    return Kind < 224 ? Lengths[Kind % (sizeof Lengths / sizeof Lengths[0])] : In.U16();
  }

  sim::LoadOption Option(bool App, size_t Depth) {
    // Callers test Left > 0 first, or this unsigned count would wrap. Counting before the children
    // are decoded lets nested calls see the reduced budget.
    --Left;
    sim::LoadOption O;
    O.Number = Number();
    O.Attributes = Attributes(App);
    const uint8_t Description = In.Byte();
    if (Description < 16) {
      // no description at all
    } else if (Description < 48) {
      O.DescriptionBytes = In.Bytes(41);  // any bytes, often without a NUL
    } else {
      O.Description = In.Text(Description < 240 ? 30 : 300);
    }
    // One byte steers several fields: below 24 it sets a description size, from 216 to 239 a
    // device path size, and from 240 it drops the path, so an option gets at most one of these.
    const uint8_t Sizes = In.Byte();
    if (Sizes < 24) {
      O.DescriptionSize = In.Below(Sizes < 12 ? 4 : 100);
    }
    O.DevicePath = DevicePath();
    if (Sizes >= 240) {
      O.NoDevicePath = true;
    } else if (Sizes >= 216) {
      O.DevicePathSize = (uint16_t)In.Below(40);
    }
    if (In.Byte() < 96) {
      O.OptionalData = In.Bytes(300);
    }
    // Top-level options have depth 0, so a limit of 2 allows children and grandchildren.
    if (Depth < Limits.Depth) {
      const uint8_t Kind = In.Byte();
      const size_t Children = App ? (Kind >= 250 ? 1 : 0)  // an application's children are only released
                              : Kind < 150              ? 0
                              : Kind < 240              ? 1 + In.Below(4)
                                                        : 5 + In.Below(16);
      for (size_t I = 0; I < Children && Left > 0; ++I) {
        O.Children.push_back(Option(App, Depth + 1));
      }
    }
    return O;
  }

  void OrderVariable(const std::u16string &Name) {
    std::vector<uint8_t> Data;
    switch (In.Byte() % 6) {
      case 0:
        return;  // missing
      case 1:
        break;  // empty
      case 2:
        Data = In.Bytes(7);  // odd sizes among them
        break;
      case 3:
      case 4: {
        for (uint32_t N = In.Below(40); N > 0; --N) {
          // Values read afresh may name no option and are not added to P.Numbers.
          const uint16_t Value = !Used.empty() && In.Byte() < 200 ? Used[In.Below((uint32_t)Used.size())] : In.U16();
          Data.push_back((uint8_t)Value);
          Data.push_back((uint8_t)(Value >> 8));
        }
        if (In.Byte() < 32) {
          Data.push_back(In.Byte());  // a stray odd byte
        }
        break;
      }
      default:
        // Up to 2 * 4999 + 1 = 9999 bytes, sized before filling, so even a short input can give a
        // long variable padded with zeros.
        Data.assign(2 * In.Below(5000) + In.Bit(), 0);
        for (uint8_t &B : Data) {
          B = In.Byte();
        }
        break;
    }
    P.Variables.emplace_back(Name, std::move(Data));
  }

  void LanguageVariable() {
    static const char *const Tags[] = {"en-US", "fr-FR", "ja-JP", "ko-KR", "en", "fr", "de-DE", "fr-FR;en-US", ""};
    std::vector<uint8_t> Data;
    const uint8_t Kind = In.Byte();
    if (Kind < 32) {
      return;
    }
    if (Kind < 160) {
      // Kind 40 gives 40 % 9 = 4, the bare en, stored as three bytes with its NUL; the raw branch
      // may have none.
      const std::string Tag = Tags[Kind % (sizeof Tags / sizeof Tags[0])];
      Data.assign(Tag.begin(), Tag.end());
      Data.push_back(0);
    } else {
      Data = In.Bytes(100);
    }
    P.Variables.emplace_back(u"PlatformLang", std::move(Data));
  }

  Input &In;
  const PLATFORM_LIMITS &Limits;
  const std::u16string &OwnPath;
  // Must stay declared after Limits, since members are initialised in declaration order.
  size_t Left = Limits.Options;
  std::vector<uint16_t> Used;
  Platform P;
};

}  // namespace

// In is left just past the bytes used, so the caller can draw further choices from the rest.
Platform DecodePlatform(Input &In, const PLATFORM_LIMITS &Limits, const std::u16string &OwnPath) {
  return Decoder(In, Limits, OwnPath).Decode();
}

LoadedPlatform LoadPlatform(const Platform &P) {
  LoadedPlatform L;
  sim::PlatformOptions Options;
  if (!P.Modes.empty()) {
    Options.Modes = P.Modes;
    Options.StartMode = 0;
  }
  L.Fw = NewFirmware(Options);
  // The firmware lives on the heap, so its address stays the same when L is returned.
  L.Manager = std::make_unique<sim::SimBootManager>(*L.Fw);
  L.Manager->BootOptions = P.BootOptions;
  L.Manager->Applications = P.Applications;
  L.Manager->Install();
  for (const auto &[Name, Data] : P.Variables) {
    L.Fw->SetGlobalVariable(Name, Data);
  }
  return L;
}

std::string DescribeOption(const sim::LoadOption &Option) {
  char Attributes[16];
  std::snprintf(Attributes, sizeof Attributes, "0x%08x", (unsigned)Option.Attributes);
  std::string Text = "number " + std::to_string(Option.Number) + ", attributes " + Attributes + ", ";
  if (Option.DescriptionBytes) {
    Text += "description of " + std::to_string(Option.DescriptionBytes->size()) + " raw bytes";
  } else if (Option.Description) {
    Text += "description of " + std::to_string(Option.Description->size()) + " characters";
  } else {
    Text += "no description";
  }
  if (Option.DescriptionSize) {
    Text += " (size " + std::to_string(*Option.DescriptionSize) + ")";
  }
  Text += Option.NoDevicePath ? ", no device path" : ", path " + sim::HexBytes(Option.DevicePath.data(), Option.DevicePath.size());
  return Text + ", " + std::to_string(Option.Children.size()) + " children";
}

namespace {
void DescribeOptions(const std::vector<sim::LoadOption> &Options, const std::string &Indent, std::string &Out) {
  for (const sim::LoadOption &O : Options) {
    Out += Indent + DescribeOption(O) + "\n";
    DescribeOptions(O.Children, Indent + "  ", Out);
  }
}
}  // namespace

std::string DescribePlatform(const Platform &P) {
  std::string Out = "boot options:\n";
  DescribeOptions(P.BootOptions, "  ", Out);
  Out += "applications:\n";
  DescribeOptions(P.Applications, "  ", Out);
  for (const auto &[Name, Data] : P.Variables) {
    Out += sim::ToUtf8(Name) + " = " + sim::HexBytes(Data.data(), Data.size()) + "\n";
  }
  for (const sim::TextMode &Mode : P.Modes) {
    Out += "mode " + std::to_string(Mode.Columns) + " x " + std::to_string(Mode.Rows) + "\n";
  }
  return Out;
}

// Passing the log size from before a step as From gives the calls of that step alone; a matching
// line without numbers still adds an empty list.
std::vector<std::vector<uint16_t>> LoggedNumbers(const sim::Firmware &Fw, size_t From, const std::string &Name) {
  std::vector<std::vector<uint16_t>> Calls;
  const std::vector<std::string> &Log = Fw.CallLog();
  for (size_t I = From; I < Log.size(); ++I) {
    // The space after the name keeps longer names with the same beginning from matching.
    if (Log[I].compare(0, Name.size() + 1, Name + " ") != 0) {
      continue;
    }
    std::vector<uint16_t> Numbers;
    for (size_t At = Log[I].find(" 0x"); At != std::string::npos; At = Log[I].find(" 0x", At + 1)) {
      // Skips the space and the 0x, then takes at most four digits: 0x0003 0x0010 gives 3 and 16.
      Numbers.push_back((uint16_t)std::stoul(Log[I].substr(At + 3, 4), nullptr, 16));
    }
    Calls.push_back(std::move(Numbers));
  }
  return Calls;
}

}  // namespace fuzz
