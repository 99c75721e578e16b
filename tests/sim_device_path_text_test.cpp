// Device paths written as text in platform descriptions: every node kind of the shared table
// (tests/data/device-paths.json, which the firmware rig also hands to the firmware's own
// converters) parses into its bytes and its bytes print as that text; other spellings, and the
// faults a platform author makes, each with a message naming the node.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/BootManager.h"
#include "sim/DevicePathText.h"

namespace {

// Checks the conversion between device path text and bytes in both directions, with the bytes
// written as hex so that a mismatch can be read. ParsedHex goes from text to hex and turns a parse
// failure into its result, which lets the tables of good and of faulty texts share it. FromHex
// supplies the bytes for the printing direction. Each test walks a table and traces the text at
// hand.
std::vector<uint8_t> FromHex(const std::string &Hex) {
  std::vector<uint8_t> Bytes;
  EXPECT_TRUE(sim::ParseHexText(Hex, Bytes)) << Hex;
  return Bytes;
}

// The "error: " prefix is not hex, so a failed parse cannot equal an expected byte string.
std::string ParsedHex(const std::string &Text) {
  std::vector<uint8_t> Bytes;
  std::string Error;
  if (!sim::DevicePathFromText(Text, Bytes, Error)) {
    return "error: " + Error;
  }
  return sim::HexBytes(Bytes.data(), Bytes.size());
}

TEST(DevicePathTextTest, EveryNodeKindRoundTripsWithItsBytes) {
  std::ifstream File(BOOTMENU_SOURCE_DIR "/tests/data/device-paths.json");
  ASSERT_TRUE(File) << "tests/data/device-paths.json";
  nlohmann::json Table = nlohmann::json::parse(File);
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(Table.empty());
  for (const auto &Row : Table) {
    std::string Text = Row["text"], Hex = Row["hex"];
    SCOPED_TRACE(Text);
    EXPECT_EQ(ParsedHex(Text), Hex);
    EXPECT_EQ(sim::DevicePathToText(FromHex(Hex)), Text);
  }
}

TEST(DevicePathTextTest, OtherSpellingsGiveTheSameBytes) {
  // Same is parsed as well, so the two spellings are compared by their bytes and not as text.
  struct Case {
    const char *Text;
    const char *Same;
  };
  const Case Cases[] = {
      {"pci(31,2)", "Pci(0x1F,0x2)"},
      {" PciRoot(0x0) / Pci( 0x1f , 2 ) ", "PciRoot(0x0)/Pci(0x1F,0x2)"},
      {"File(\\RigTestApp.efi)", "\\RigTestApp.efi"},
      {"Acpi(PNP0A03,0)", "PciRoot(0x0)"},
      {"IPv4(192.168.0.1)", "IPv4(192.168.0.1,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)"},
      {"IPv6(fe80::1,tcp,static,::,64,::)", "IPv6(FE80:0:0:0:0:0:0:1,TCP,Static,0:0:0:0:0:0:0:0,0x40,0:0:0:0:0:0:0:0)"},
      {"VenUtf8()", "VenMsg(AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88)"},
      {"VenPcAnsi()", "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"},
      {"Pci(0x1,0x0),/Pci(0x2,0x0)", "Pci(0x1,0x0),Pci(0x2,0x0)"},
      {"MAC(525400123456)", "MAC(525400123456,0x0)"},
      {"NVMe(0x1)", "NVMe(0x1,00-00-00-00-00-00-00-00)"},
      {"HD(1,mbr,0x12345678,0x800,0x100000)", "HD(1,MBR,0x12345678,0x800,0x100000)"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(ParsedHex(C.Text), ParsedHex(C.Same));
    // Two texts that fail with the same message would compare equal above, so a failure is ruled
    // out separately.
    EXPECT_EQ(ParsedHex(C.Text).rfind("error", 0), std::string::npos) << ParsedHex(C.Text);
  }
}

TEST(DevicePathTextTest, BytesTheNamedFormCannotCarryPrintAsPath) {
  struct Case {
    const char *Hex;
    const char *Text;
  };
  // In the first row 01 01 is type and subtype, 0800 the length 8, and 021f0000 the four data
  // bytes that print in the generic form; 7fff0400 is the end node, which the text leaves out.
  // Neighbouring literals join into one string, and the splits only mark the fields.
  const Case Cases[] = {
      {"01010800021f00007fff0400", "HardwarePath(1,021F0000)"},              // a Pci node of 8 bytes
      {"04012a00" "01000000" "0008000000000000" "0010000000000000" "00000000000000000000000000000000" "0102" "7fff0400",
       "MediaPath(1," "01000000" "0008000000000000" "0010000000000000" "00000000000000000000000000000000" "0102)"},  // MBR, GUID signature
      {"040408005c0041007fff0400", "MediaPath(4,5C004100)"},                   // a file path without its NUL
      {"04040e005c0061002f00620000007fff0400", "MediaPath(4,5C0061002F0062000000)"},  // "\\a/b": not one node as text
      {"0101060000017f0104007fff0400", "Pci(0x1,0x0)/Path(127,1,)"},          // an instance end with no instance after it
      {"030c1b0000000000000000000400450006000000000000000000007fff0400",        // IPv4 with ports: the text has none
       "Msg(12,0000000000000000040045000600000000000000000000)"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(sim::DevicePathToText(FromHex(C.Hex)), C.Text);
    // The generic text must lead back to exactly the same bytes, so nothing is lost by printing
    // it.
    EXPECT_EQ(ParsedHex(C.Text), C.Hex);
  }
}

TEST(DevicePathTextTest, FaultsNameTheNodeAndWhatIsWrong) {
  // Message is a part of the expected error, not all of it, as the check searches for it.
  struct Case {
    const char *Text;
    const char *Message;
  };
  // Character positions count from 1 over the whole text: PciRoot(0x0) and its slash fill 13
  // characters, so the empty node is at 14.
  const Case Cases[] = {
      {"PciRoot(0x0)/Pci(0x1F)", "\"Pci(0x1F)\": expected Pci(Device,Function)"},
      {"Pci(0x1F,0x100)", "\"Pci(0x1F,0x100)\": Function \"0x100\" is not a number from 0 to 0xFF"},
      {"Sata(1,2,3,4)", "\"Sata(1,2,3,4)\": expected Sata(HBAPort,PortMultiplierPort,Lun)"},
      {"Wifi(x)", "\"Wifi(x)\": unknown node \"Wifi\" (write it as Path(Type,SubType,HexData))"},
      {"PciRoot(0x0)//Pci(1,0)", "an empty node at character 14"},
      {"Pci(1,0", "a '(' that is not closed"},
      {"Pci(1,0))", "a ')' without its '(' at character 9"},
      {"IPv4(300.1.1.1)", "RemoteIp \"300.1.1.1\" is not an IPv4 address a.b.c.d"},
      {"VenHw(not-a-guid)", "Guid \"not-a-guid\" is not a GUID"},
      {"HD(1,XYZ,0,0,0)", "Type,Signature \"XYZ,0\" is not MBR,<signature> or GPT,<GUID>"},
      {"Path(1,1)", "expected Path(Type,SubType,HexData)"},
      {"Msg(1,2,3)", "expected Msg(SubType,HexData)"},
      {"Uri(http://a\x01)", "Uri \"http://a\x01\" is not printable ASCII"},
      {"Sata", "\"Sata\": expected Name(values) or a file path starting with '\\'"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    std::string Result = ParsedHex(C.Text);
    EXPECT_NE(Result.find(C.Message), std::string::npos) << Result;
  }
}

}  // namespace
