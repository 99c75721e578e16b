// The hostile platform decoder and its firmware.
#include "fuzz/support/Platform.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "fuzz/support/Harness.h"
#include "sim/HiiDatabase.h"

namespace fuzz {

namespace {

// A complete end node: type, subtype and a 16-bit length of 4, low byte first.
const std::vector<uint8_t> mEndNode = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

// Length goes into the header as given and is not checked against Body, so a node can claim more
// or fewer bytes than follow it. Length 0x1000 becomes the bytes 0x00, 0x10.
std::vector<uint8_t> Node(uint8_t Type, uint8_t SubType, uint16_t Length, const std::vector<uint8_t> &Body) {
  std::vector<uint8_t> Bytes = {Type, SubType, (uint8_t)Length, (uint8_t)(Length >> 8)};
  Bytes.insert(Bytes.end(), Body.begin(), Body.end());
  return Bytes;
}

// Turns the input into one Platform. Every read consumes input, so the order of the reads decides
// what each later byte means, and moving one changes the platform an existing input decodes to.
// Left, Used and P are shared by the methods: Option spends Left and records its number in Used,
// and the order variables then draw from Used.
class Decoder {
public:
  Decoder(Input &In, const PLATFORM_LIMITS &Limits, const std::u16string &OwnPath)
      : In(In), Limits(Limits), OwnPath(OwnPath) {}

  // Good for one call, because it moves P out at the end. Options and applications come before the
  // order variables and Hostile, which pick most list entries from the numbers already in Used.
  Platform Decode() {
    const uint8_t Shape = In.Byte();
    const bool Many = Shape >= 250;
    if (Many) {
      ManyOptions();
    } else {
      // Shape below 200 gives 0 to 12 top-level options, 200 to 249 up to Limits.TopLevel, and the
      // six values from 250 take the ManyOptions path.
      const size_t TopLevel = Shape < 200 ? In.Below(13) : In.Below((uint32_t)Limits.TopLevel + 1);
      // Nested children spend the same Left, so one wide tree can end this loop before TopLevel is
      // reached.
      for (size_t I = 0; I < TopLevel && Left > 0; ++I) {
        P.BootOptions.push_back(Option(false, 0));
      }
    }
    // Usually 0 to 8 applications, otherwise up to 60. After ManyOptions the whole budget is still
    // there for them, since that path does not touch Left.
    const size_t Apps = In.Byte() < 224 ? In.Below(9) : In.Below(61);
    for (size_t I = 0; I < Apps && Left > 0; ++I) {
      P.Applications.push_back(Option(true, 0));
    }
    // ManyOptions has already added its own order variables, built from its numbers.
    if (!Many) {
      OrderVariable(u"BootOrder");
      OrderVariable(u"BootOrderDefault");
      OrderVariable(u"ProtectedBootOptions");
    }
    LanguageVariable();
    const uint8_t Console = In.Byte();
    if (Console < 24) {
      static const sim::TextMode Modes[] = {{40, 12}, {20, 5}, {0, 0}, {200, 60}, {58, 20}, {1, 1}};
      // The odd mode goes first because LoadPlatform starts the console in mode 0. Console 9 picks
      // entry 3, so the console starts at 200 x 60 with 80 x 25 as its second mode. From 24 up
      // Modes stays empty, which means the usual ones.
      P.Modes = {Modes[Console % 6], {80, 25}};
    }
    Hostile();
    return std::move(P);
  }

private:
  uint16_t Number() {
    // About half the draws repeat an earlier number once there is one. Repeats are pushed to Used
    // again, so a number handed out twice becomes likelier to come up a third time.
    const uint16_t N = In.Bit() && !Used.empty() ? Used[In.Below((uint32_t)Used.size())] : In.U16();
    Used.push_back(N);
    // The insert must stay the left operand: after the first duplicate UniqueNumbers is false, and
    // with the operands swapped the insert would be skipped and Numbers would miss every later
    // number.
    P.UniqueNumbers = P.Numbers.insert(N).second && P.UniqueNumbers;
    return N;
  }

  // Half the kinds give the ordinary attributes, 128 to 247 pick from the table for the option's
  // kind, and the last eight take any 32 bits. Kind 130 makes a boot option hidden but not active
  // (130 % 6 = 4), and an application ordinary (130 % 5 = 0).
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
      return App ? Apps[Kind % 5] : Boot[Kind % 6];
    }
    return In.U32();
  }

  // Returns raw path bytes that need not form a valid path: they can be empty, cut short, lack an
  // end node or hold lengths that do not match their nodes. Only some cases build a well-formed
  // path.
  std::vector<uint8_t> DevicePath() {
    switch (In.Byte() % 10) {
      case 0:
        return {};  // the boot manager hands out an end node
      case 1: {
        // The driver's own file path, whole, cut, or with an End Instance node inside.
        std::vector<uint8_t> Own = sim::FilePathDevicePath(OwnPath);
        const uint8_t Cut = In.Byte();
        if (Cut < 64) {
          // The remainder is below the full size, so this shortens the path every time, down to no
          // bytes at all for a Cut of 0.
          Own.resize(Cut % Own.size());
        } else if (Cut < 96) {
          // Relies on the path closing with a 4-byte end node. The new node lands just before it,
          // at size - 8 to size - 5, so its subtype is the byte at size - 7.
          Own.insert(Own.end() - 4, mEndNode.begin(), mEndNode.end());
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
        // Drawn in its own statement, as C++ does not fix the order in which arguments are
        // evaluated; several input reads inside one call could be taken in a different order by
        // another compiler.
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
    // Mostly edge values: 3 and 4 lie around the bare header, and 19, 20 and 21 around a header
    // with a GUID (4 + 16).
    static const uint16_t Lengths[] = {0, 1, 2, 3, 4, 19, 20, 21, 35, 36, 37, 0x1000, 0x7FFF, 0xFFFF};
    const uint8_t Kind = In.Byte();
    // With 14 lengths and 224 = 14 * 16, each table entry gets 16 of the 256 kinds; the last 32
    // kinds take any length.
    return Kind < 224 ? Lengths[Kind % (sizeof Lengths / sizeof Lengths[0])] : In.U16();
  }

  // Builds one option and, recursively, its children. Callers must check that Left is above 0
  // first: it is unsigned, and decrementing it at 0 would wrap it to a huge budget. The option's
  // own number is drawn before its children's, so a child can repeat its parent's.
  sim::LoadOption Option(bool App, size_t Depth) {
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
    // One byte drives two distortions from separate ranges: below 24 a false description size,
    // from 216 up a false or absent device path. An option therefore gets one of them at most.
    const uint8_t Sizes = In.Byte();
    if (Sizes < 24) {
      O.DescriptionSize = In.Below(Sizes < 12 ? 4 : 100);
    }
    // Decoded even when NoDevicePath is set next, so the bytes after it keep their meaning
    // whichever way Sizes falls.
    O.DevicePath = DevicePath();
    if (Sizes >= 240) {
      O.NoDevicePath = true;
    } else if (Sizes >= 216) {
      O.DevicePathSize = (uint16_t)In.Below(40);
    }
    if (In.Byte() < 96) {
      O.OptionalData = In.Bytes(300);
    }
    // Top-level options have Depth 0. With Limits.Depth at 2, options at depths 0 and 1 may have
    // children and those at depth 2 may not.
    if (Depth < Limits.Depth) {
      const uint8_t Kind = In.Byte();
      // A boot option has no children below 150, 1 to 4 below 240, and 5 to 20 from there on.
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

  // A missing value adds no variable, while an empty one adds a variable with no data; the two
  // stay distinct in P.Variables.
  void OrderVariable(const std::u16string &Name) {
    std::optional<std::vector<uint8_t>> Data = OrderValue();
    if (Data) {
      P.Variables.emplace_back(Name, std::move(*Data));
    }
  }

  // For P.Changes, whose values are plain byte lists: a missing value becomes an empty one here.
  std::vector<uint8_t> OrderBytes() { return OrderValue().value_or(std::vector<uint8_t>{}); }

  // A UINT16 list variable's value; none for a missing variable.
  std::optional<std::vector<uint8_t>> OrderValue() {
    std::vector<uint8_t> Data;
    switch (In.Byte() % 6) {
      case 0:
        return std::nullopt;  // missing
      case 1:
        break;  // empty
      case 2:
        Data = In.Bytes(7);  // odd sizes among them
        break;
      case 3:
      case 4: {
        for (uint32_t N = In.Below(40); N > 0; --N) {
          // Roughly four entries in five name a number already handed out, so the list mostly
          // refers to real options, often more than once; the others can name options that do not
          // exist.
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
        // A long list of 0 to 9999 bytes, with odd sizes possible.
        Data.assign(2 * In.Below(5000) + In.Bit(), 0);
        for (uint8_t &B : Data) {
          B = In.Byte();
        }
        break;
    }
    return Data;
  }

  static std::vector<uint8_t> Uint16Bytes(const std::vector<uint16_t> &Values) {
    std::vector<uint8_t> Bytes;
    for (uint16_t V : Values) {
      Bytes.push_back((uint8_t)V);
      Bytes.push_back((uint8_t)(V >> 8));
    }
    return Bytes;
  }

  // The cheap path for many options: a count (up to past the page's row cap), then a few bytes
  // that shape every option alike: groups, options without a description, hidden ones, and the
  // order variables made from the numbers.
  void ManyOptions() {
    static const uint32_t Counts[] = {255, 256, 300, 2047, 2048, 2049, 6826, 6827, 6828};
    const uint8_t Kind = In.Byte();
    // The table favours counts around 256 and 2048; other kinds take any count up to Limits.Many.
    const size_t Count = Kind < 128 ? Counts[Kind % (sizeof Counts / sizeof Counts[0])] : In.Below((uint32_t)Limits.Many + 1);
    // Numbers run on from here, an option's first and then its children's, and wrap from 0xFFFF to
    // 0. The largest table count with GroupEvery 1 uses 6828 * 3 = 20484 numbers, so it wraps at
    // most once and repeats none.
    uint16_t Next = In.U16();
    const uint8_t GroupEvery = In.Byte();        // 0: no groups; else every Nth option holds devices
    const uint8_t NamelessEvery = In.Byte();     // every Nth group without a description
    const uint8_t HiddenEvery = In.Byte();       // every Nth option hidden
    const uint8_t DefaultKind = In.Byte();
    const uint16_t DefaultCut = In.U16();
    const uint8_t ProtectedEvery = In.Byte();
    std::vector<uint16_t> Top;
    for (size_t I = 0; I < Count; ++I) {
      sim::LoadOption O;
      O.Number = Next++;
      // Two letters count in base 26, the fast one first: I = 27 gives "Dbb". Descriptions repeat
      // after 676 options.
      O.Description = u"D" + std::u16string(1, (char16_t)(u'a' + I % 26)) + std::u16string(1, (char16_t)(u'a' + I / 26 % 26));
      // HiddenEvery 3 hides options 2, 5, 8 and so on; 1 hides them all.
      if (HiddenEvery != 0 && I % HiddenEvery == (size_t)HiddenEvery - 1) {
        O.Attributes |= LOAD_OPTION_HIDDEN;
      }
      if (GroupEvery != 0 && I % GroupEvery == 0) {
        // Groups hold 1, 2 and 3 devices in turn: with GroupEvery 4, options 0, 4 and 8 get 1, 2
        // and 3, and option 12 gets 1 again.
        for (size_t M = 0; M < 1 + I / GroupEvery % 3; ++M) {
          O.Children.push_back(sim::BootDevice(Next, u"M"));
          P.Numbers.insert(Next++);
        }
        if (NamelessEvery != 0 && I / GroupEvery % NamelessEvery == 0) {
          O.Description.reset();
        }
      }
      P.Numbers.insert(O.Number);
      Top.push_back(O.Number);
      P.BootOptions.push_back(std::move(O));
    }
    // Lets applications and the changing order values refer to these options. Only top-level
    // numbers go in; the children's are in P.Numbers alone, which is still enough for Number to
    // notice a repeat.
    Used.assign(Top.begin(), Top.end());
    P.Variables.emplace_back(u"BootOrder", Uint16Bytes(Top));
    std::vector<uint16_t> Default;
    switch (DefaultKind % 4) {
      case 0:
        break;  // none
      case 1:
        Default.assign(Top.rbegin(), Top.rend());
        break;
      case 2:
        // All but the first ones, in their order: the first ones are not listed.
        Default.assign(Top.begin() + std::min<size_t>(DefaultCut, Top.size()), Top.end());
        break;
      default:
        // A rotation, cut.
        for (size_t I = 0; I < Top.size(); ++I) {
          // For the numbers 10 to 14 and a DefaultCut of 2 this gives 12, 13, 14, 10, 11. With
          // DefaultKind 11 the resize then drops 11 / 4 = 2 entries, leaving 12, 13, 14.
          Default.push_back(Top[(I + DefaultCut) % Top.size()]);
        }
        Default.resize(Default.size() - std::min<size_t>(DefaultKind / 4, Default.size()));
        break;
    }
    if (DefaultKind % 4 != 0) {
      P.Variables.emplace_back(u"BootOrderDefault", Uint16Bytes(Default));
    }
    if (ProtectedEvery != 0) {
      std::vector<uint16_t> Protected;
      for (size_t I = 0; I < Top.size(); I += ProtectedEvery) {
        Protected.push_back(Top[I]);
      }
      P.Variables.emplace_back(u"ProtectedBootOptions", Uint16Bytes(Protected));
    }
  }

  // What a hostile platform does beyond its options: variables that change between reads,
  // NULL interfaces, a variable store that refuses a write. A first byte of 0: none of it.
  void Hostile() {
    // The low three bits switch the three kinds of trouble independently, so one platform can have
    // them all.
    const uint8_t Kind = In.Byte();
    if ((Kind & 1) != 0) {
      static const char16_t *const Names[] = {u"BootOrder", u"BootOrderDefault", u"ProtectedBootOptions", u"PlatformLang"};
      for (uint32_t N = 1 + In.Below(4); N > 0; --N) {
        const std::u16string Name = Names[In.Below(4)];
        std::vector<std::vector<uint8_t>> Values;
        // At least one value each: the callback in LoadPlatform indexes up to Values.size() - 1,
        // which would wrap on an empty list.
        for (uint32_t V = 1 + In.Below(3); V > 0; --V) {
          Values.push_back(Name == u"PlatformLang" ? LanguageBytes() : OrderBytes());
        }
        P.Changes.emplace_back(Name, std::move(Values));
      }
    }
    if ((Kind & 2) != 0) {
      P.NullInterfaces = In.Byte();
    }
    if ((Kind & 4) != 0) {
      static const EFI_STATUS Statuses[] = {EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR, EFI_WRITE_PROTECTED};
      // Starts at 1 because 0 stands for no failing write.
      P.FailingWrite = 1 + In.Below(12);
      // One byte picks both status and extent: 200 gives EFI_WRITE_PROTECTED (200 % 3 = 2) and,
      // being at least 192, makes every later write fail too.
      const uint8_t How = In.Byte();
      P.FailingWriteStatus = Statuses[How % 3];
      P.FailingWritesAfter = How >= 192;
    }
  }

  void LanguageVariable() {
    const uint8_t Kind = In.Byte();
    if (Kind >= 32) {
      P.Variables.emplace_back(u"PlatformLang", LanguageValue(Kind));
    }
  }

  // Skips the kinds below 32, which LanguageVariable uses for a missing variable.
  std::vector<uint8_t> LanguageBytes() { return LanguageValue(32 + In.Below(224)); }

  // Kinds below 160 give a tag with its NUL, such as "fr-FR;en-US" for 34 (34 % 9 = 7). The others
  // give raw bytes that may hold no NUL, so GetCurrentLanguage has to end such a value itself.
  std::vector<uint8_t> LanguageValue(uint8_t Kind) {
    static const char *const Tags[] = {"en-US", "fr-FR", "ja-JP", "ko-KR", "en", "fr", "de-DE", "fr-FR;en-US", ""};
    std::vector<uint8_t> Data;
    if (Kind < 160) {
      const std::string Tag = Tags[Kind % (sizeof Tags / sizeof Tags[0])];
      Data.assign(Tag.begin(), Tag.end());
      Data.push_back(0);
    } else {
      Data = In.Bytes(100);
    }
    return Data;
  }

  Input &In;
  const PLATFORM_LIMITS &Limits;
  const std::u16string &OwnPath;
  // Options and applications still allowed, children included. It is initialised from Limits and
  // so must stay declared after it.
  size_t Left = Limits.Options;
  // Numbers in the order drawn, repeats included, for picking by index; P.Numbers holds each one
  // once.
  std::vector<uint16_t> Used;
  Platform P;
};

}  // namespace

Platform DecodePlatform(Input &In, const PLATFORM_LIMITS &Limits, const std::u16string &OwnPath) {
  return Decoder(In, Limits, OwnPath).Decode();
}

bool HasStartProtocols(const Platform &P) {
  // The other NULL_* bits, NULL_HII_STRING among them, do not count against starting.
  return (P.NullInterfaces & (NULL_HII_DATABASE | NULL_CONFIG_ROUTING | NULL_FORM_BROWSER)) == 0;
}

// Steps run in a fixed order: the firmware without the protocols that are to be NULL, then the
// NULL interfaces, then the real ones and the boot manager, then the variables, and last the read
// and write trouble.
LoadedPlatform LoadPlatform(const Platform &P) {
  LoadedPlatform L;
  sim::PlatformOptions Options;
  if (!P.Modes.empty()) {
    Options.Modes = P.Modes;
    Options.StartMode = 0;
  }
  // A NULL interface goes in first; the firmware's own HII protocols come after it.
  const uint32_t Null = P.NullInterfaces;
  Options.HiiDatabase = (Null & NULL_HII_DATABASE) == 0;
  Options.HiiString = (Null & NULL_HII_STRING) == 0;
  Options.ConfigRouting = (Null & NULL_CONFIG_ROUTING) == 0;
  Options.FormBrowser2 = (Null & NULL_FORM_BROWSER) == 0;
  L.Fw = NewFirmware(Options);
  sim::Firmware &Fw = *L.Fw;
  const std::pair<uint32_t, const EFI_GUID *> Nulls[] = {
      {NULL_HII_DATABASE, &EFI_HII_DATABASE_PROTOCOL_GUID},     {NULL_HII_STRING, &EFI_HII_STRING_PROTOCOL_GUID},
      {NULL_CONFIG_ROUTING, &EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID}, {NULL_FORM_BROWSER, &EFI_FORM_BROWSER2_PROTOCOL_GUID},
      {NULL_BOOT_MANAGER, &BOOT_OPTION_MANAGER_PROTOCOL_GUID},   {NULL_CONSOLE_CONTROL, &EFI_CONSOLE_CONTROL_PROTOCOL_GUID}};
  // Config Routing and Form Browser2 get no real interface afterwards, unlike the two HII
  // protocols below.
  for (const auto &[Bit, Guid] : Nulls) {
    if ((Null & Bit) != 0) {
      Fw.InstallProtocol(*Guid, nullptr);
    }
  }
  if ((Null & NULL_HII_DATABASE) != 0) {
    Fw.InstallProtocol(EFI_HII_DATABASE_PROTOCOL_GUID, Fw.Hii().DatabaseProtocol());
  }
  if ((Null & NULL_HII_STRING) != 0) {
    Fw.InstallProtocol(EFI_HII_STRING_PROTOCOL_GUID, Fw.Hii().StringProtocol());
  }
  // Created and installed after the NULL interfaces, so that a NULL boot manager is the one found
  // first.
  L.Manager = std::make_unique<sim::SimBootManager>(Fw);
  L.Manager->BootOptions = P.BootOptions;
  L.Manager->Applications = P.Applications;
  L.Manager->Install();
  for (const auto &[Name, Data] : P.Variables) {
    Fw.SetGlobalVariable(Name, Data);
  }
  if (!P.Changes.empty()) {
    // Counts the reads of each variable. It sits behind a shared pointer because the lambda's own
    // captures are const when it runs, and so that copies of the callback share one count.
    auto Reads = std::make_shared<std::map<std::u16string, size_t>>();
    // Changes is copied, so the callback does not depend on P staying alive. Fw is held by
    // reference, which stays valid when L is returned because the firmware lives on the heap
    // behind L.Fw.
    Fw.AfterVariableRead = [&Fw, Changes = P.Changes, Reads](std::u16string_view Name) {
      for (const auto &[Changed, Values] : Changes) {
        if (Changed == Name) {
          size_t &Read = (*Reads)[Changed];
          // The first read sees the value loaded above, and the change follows it. With values A,
          // B and C, the variable holds A, B, C and then C again after reads one to four.
          Fw.SetGlobalVariable(Changed, Values[std::min(Read++, Values.size() - 1)]);
        }
      }
    };
  }
  if (P.FailingWrite != 0) {
    Fw.FailVariableWrite(P.FailingWrite, P.FailingWriteStatus, P.FailingWritesAfter);
  }
  return L;
}

std::string DescribeOption(const sim::LoadOption &Option) {
  char Attributes[16];
  std::snprintf(Attributes, sizeof Attributes, "0x%08x", (unsigned)Option.Attributes);
  std::string Text = "number " + std::to_string(Option.Number) + ", attributes " + Attributes + ", ";
  // Raw bytes take precedence over a text description when an option has both.
  if (Option.DescriptionBytes) {
    Text += "description of " + std::to_string(Option.DescriptionBytes->size()) + " raw bytes";
  } else if (Option.Description) {
    Text += "description of " + std::to_string(Option.Description->size()) + " characters";
  } else {
    Text += "no description";
  }
  // Tests whether a size was set, not its value, so a false size of 0 is printed as well.
  if (Option.DescriptionSize) {
    Text += " (size " + std::to_string(*Option.DescriptionSize) + ")";
  }
  Text += Option.NoDevicePath ? ", no device path" : ", path " + sim::HexBytes(Option.DevicePath.data(), Option.DevicePath.size());
  return Text + ", " + std::to_string(Option.Children.size()) + " children";
}

namespace {
// Appends depth first, so children follow directly under their parent, two spaces further in for
// each level.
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
  for (const auto &[Name, Values] : P.Changes) {
    Out += sim::ToUtf8(Name) + " after each read:";
    for (const std::vector<uint8_t> &Value : Values) {
      Out += " " + sim::HexBytes(Value.data(), Value.size());
    }
    Out += "\n";
  }
  char Line[96];
  // A store write of 0 in this line means that no write fails.
  std::snprintf(Line, sizeof Line, "NULL interfaces 0x%02x; store write %u fails (%s)\n", (unsigned)P.NullInterfaces,
                (unsigned)P.FailingWrite, P.FailingWritesAfter ? "and every later one" : "alone");
  return Out + Line;
}

// Returns one list per matching log line, in log order, and an empty list for a line without
// numbers. A From at or past the end of the log gives no lists.
std::vector<std::vector<uint16_t>> LoggedNumbers(const sim::Firmware &Fw, size_t From, const std::string &Name) {
  std::vector<std::vector<uint16_t>> Calls;
  const std::vector<std::string> &Log = Fw.CallLog();
  for (size_t I = From; I < Log.size(); ++I) {
    // The space is part of the match, so a name that is only the beginning of a longer one does
    // not match its lines.
    if (Log[I].compare(0, Name.size() + 1, Name + " ") != 0) {
      continue;
    }
    std::vector<uint16_t> Numbers;
    for (size_t At = Log[I].find(" 0x"); At != std::string::npos; At = Log[I].find(" 0x", At + 1)) {
      // Skips the three characters " 0x" and reads four hex digits: "Name 0x0012 0x00FF" gives
      // 0x12 and 0xFF.
      Numbers.push_back((uint16_t)std::stoul(Log[I].substr(At + 3, 4), nullptr, 16));
    }
    Calls.push_back(std::move(Numbers));
  }
  return Calls;
}

}  // namespace fuzz
