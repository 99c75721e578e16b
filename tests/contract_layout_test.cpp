// The records of docs/CONTRACT.md as a platform author reads them: every table row there that
// names a field gives its offset and size on IA32 and on 64-bit targets, and must agree with our
// definitions in uefi/ on the architecture this test is built for; and every GUID written there
// is one that uefi/ or adapter/ defines, the one named beside it where a name is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "uefi/Uefi.h"

namespace {

// Decides, from the pointer size of this build, which offset column and which half of a split size
// are read, so one run checks one architecture.
constexpr bool Wide = sizeof(VOID *) == 8;

// One table row as read. An empty optional means that the cell held no plain number, and Line lets
// a failure point at the row in the document.
struct DocumentedField {
  std::optional<size_t> Offset;  // in the column of this build's architecture
  std::optional<size_t> Size;
  int Line = 0;
};

// Strips spaces only, not tabs. A text that is empty or all spaces has no first position and gives
// an empty string.
std::string Trim(const std::string &Text) {
  size_t Begin = Text.find_first_not_of(' ');
  size_t End = Text.find_last_not_of(' ');
  return Begin == std::string::npos ? "" : Text.substr(Begin, End - Begin + 1);
}

// Accepts digits only, so "4 / 8", a dash or an empty cell gives no value. std::stoul alone would
// read "4 / 8" as 4 and throw on text without a leading number.
std::optional<size_t> Number(const std::string &Text) {
  if (Text.empty() || Text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return (size_t)std::stoul(Text);
}

// "### `NAME` (...)" starts a record; its table rows are "| IA32 | 64-bit | Size | Field | ...",
// the size "4 / 8" where it differs. Rows are keyed "NAME.Field" (the field without backticks;
// "(record size)" is kept as it is).
std::map<std::string, DocumentedField> ReadContractTables() {
  std::map<std::string, DocumentedField> Fields;
  std::ifstream File(BOOTMENU_SOURCE_DIR "/docs/CONTRACT.md");
  // A missing document does not stop here; the map stays empty and the test then fails on its
  // first lookup.
  EXPECT_TRUE(File) << "docs/CONTRACT.md";
  std::string Record;
  int LineNumber = 0;
  for (std::string Line; std::getline(File, Line);) {
    ++LineNumber;
    if (Line.rfind("#", 0) == 0) {
      // Any other heading clears Record, so tables below it are ignored until the next record
      // starts. For "### `EFI_USER_INFO` (...)" the name begins at index 5 and the closing
      // backtick is at 18, which leaves 13 characters.
      Record = Line.rfind("### `", 0) == 0 ? Line.substr(5, Line.find('`', 5) - 5) : "";
      continue;
    }
    if (Record.empty() || Line.rfind("| ", 0) != 0) {
      continue;
    }
    std::vector<std::string> Cells;
    // Starts behind the leading bar and keeps only text closed by another bar, so a row without
    // its final bar loses its last cell.
    for (size_t Start = 1; Start < Line.size();) {
      size_t Bar = Line.find('|', Start);
      if (Bar == std::string::npos) break;
      Cells.push_back(Trim(Line.substr(Start, Bar - Start)));
      Start = Bar + 1;
    }
    // One numeric offset is enough, so a row that applies to a single architecture is kept; on the
    // other one its Offset stays empty.
    if (Cells.size() < 4 || (!Number(Cells[0]) && !Number(Cells[1]))) {
      continue;  // the header, its rule, or a row of another table
    }
    std::string Field = Cells[3];
    if (Field.size() > 2 && Field.front() == '`' && Field.back() == '`') {
      Field = Field.substr(1, Field.size() - 2);
    } else if (Field != "(record size)" && Field != "(access data)") {
      continue;  // padding: no field of ours
    }
    DocumentedField Entry;
    Entry.Offset = Number(Cells[Wide ? 1 : 0]);
    size_t Slash = Cells[2].find('/');
    // "4 / 8" has its slash at index 2: the 64-bit build takes " 8" and IA32 takes "4 ", and Trim
    // removes the blank that Number would reject. A size without a slash holds for both.
    Entry.Size = Number(Slash == std::string::npos ? Cells[2] : Trim(Wide ? Cells[2].substr(Slash + 1) : Cells[2].substr(0, Slash)));
    Entry.Line = LineNumber;
    // emplace keeps the first row and reports false for a second one with the same key, so a
    // repeated field fails instead of silently replacing the earlier entry.
    EXPECT_TRUE(Fields.emplace(Record + "." + Field, Entry).second) << "docs/CONTRACT.md:" << LineNumber << " repeats " << Field;
  }
  return Fields;
}

// The same facts taken from the compiled definitions. Name must equal the key built from the
// document character for character; in a record size row, Offset holds the size of the whole
// record.
struct Layout {
  std::string Name;
  size_t Offset;
  std::optional<size_t> Size;  // none for the record size row
};

// The key is made from the argument text, so a nested member such as Key.ScanCode keeps its dot.
// The null pointer is never dereferenced, because sizeof does not evaluate its operand.
#define FIELD(Record, Field) Layout{#Record "." #Field, offsetof(Record, Field), sizeof(((Record *)nullptr)->Field)}
#define RECORD(Record) Layout{#Record ".(record size)", sizeof(Record), std::nullopt}

std::vector<Layout> OurLayouts() {
  constexpr size_t AccessControl = sizeof(EFI_USER_INFO);
  return {
      FIELD(BOOT_OPTION_MANAGER_PROTOCOL, Reserved0),
      FIELD(BOOT_OPTION_MANAGER_PROTOCOL, BootOption),
      FIELD(BOOT_OPTION_MANAGER_PROTOCOL, BootDevicePath),
      FIELD(BOOT_OPTION_MANAGER_PROTOCOL, Reserved3),
      FIELD(BOOT_OPTION_MANAGER_PROTOCOL, GetBootOptionTree),
      FIELD(BOOT_OPTION_MANAGER_PROTOCOL, SetBootOrder),
      FIELD(BOOT_OPTION_MANAGER_PROTOCOL, GetApplicationList),
      FIELD(BOOT_OPTION_MANAGER_PROTOCOL, Reserved7),
      FIELD(BOOT_OPTION_MANAGER_PROTOCOL, UpdateBootOption),
      FIELD(BOOT_OPTION_MANAGER_PROTOCOL, QueryState),
      RECORD(BOOT_OPTION_MANAGER_PROTOCOL),
      FIELD(BOOT_OPTION_NODE, Next),
      FIELD(BOOT_OPTION_NODE, FirstChild),
      FIELD(BOOT_OPTION_NODE, OptionNumber),
      FIELD(BOOT_OPTION_NODE, Reserved0),
      FIELD(BOOT_OPTION_NODE, Attributes),
      FIELD(BOOT_OPTION_NODE, DescriptionSize),
      FIELD(BOOT_OPTION_NODE, Description),
      FIELD(BOOT_OPTION_NODE, DevicePathSize),
      FIELD(BOOT_OPTION_NODE, Reserved1),
      FIELD(BOOT_OPTION_NODE, DevicePath),
      FIELD(BOOT_OPTION_NODE, Reserved2),
      FIELD(BOOT_OPTION_NODE, OptionalDataSize),
      FIELD(BOOT_OPTION_NODE, OptionalData),
      FIELD(BOOT_OPTION_NODE, Reserved3),
      RECORD(BOOT_OPTION_NODE),
      FIELD(SETUP_PAGE_RECORD, Length),
      FIELD(SETUP_PAGE_RECORD, Type),
      FIELD(SETUP_PAGE_RECORD, Reserved),
      FIELD(SETUP_PAGE_RECORD, HiiHandle),
      RECORD(SETUP_PAGE_RECORD),
      FIELD(BROWSER_KEY_PROTOCOL, Key.ScanCode),
      FIELD(BROWSER_KEY_PROTOCOL, Key.UnicodeChar),
      FIELD(BROWSER_KEY_PROTOCOL, Reserved0),
      FIELD(BROWSER_KEY_PROTOCOL, NewQuestionId),
      FIELD(BROWSER_KEY_PROTOCOL, Reserved1),
      FIELD(BROWSER_KEY_PROTOCOL, Request),
      RECORD(BROWSER_KEY_PROTOCOL),
      FIELD(PLATFORM_USER_MANAGER_PROTOCOL, Create),
      FIELD(PLATFORM_USER_MANAGER_PROTOCOL, Delete),
      FIELD(PLATFORM_USER_MANAGER_PROTOCOL, GetNext),
      FIELD(PLATFORM_USER_MANAGER_PROTOCOL, Current),
      FIELD(PLATFORM_USER_MANAGER_PROTOCOL, Identify),
      FIELD(PLATFORM_USER_MANAGER_PROTOCOL, Find),
      FIELD(PLATFORM_USER_MANAGER_PROTOCOL, Notify),
      FIELD(PLATFORM_USER_MANAGER_PROTOCOL, GetInfo),
      FIELD(PLATFORM_USER_MANAGER_PROTOCOL, SetInfo),
      FIELD(PLATFORM_USER_MANAGER_PROTOCOL, DeleteInfo),
      FIELD(PLATFORM_USER_MANAGER_PROTOCOL, GetNextInfo),
      RECORD(PLATFORM_USER_MANAGER_PROTOCOL),
      FIELD(EFI_USER_INFO, Identifier),
      FIELD(EFI_USER_INFO, InfoType),
      FIELD(EFI_USER_INFO, InfoAttribs),
      FIELD(EFI_USER_INFO, InfoSize),
      RECORD(EFI_USER_INFO),
      Layout{"EFI_USER_INFO.EFI_USER_INFO_ACCESS_CONTROL.Type", AccessControl + offsetof(EFI_USER_INFO_ACCESS_CONTROL, Type), 4},
      Layout{"EFI_USER_INFO.EFI_USER_INFO_ACCESS_CONTROL.Size", AccessControl + offsetof(EFI_USER_INFO_ACCESS_CONTROL, Size), 4},
      Layout{"EFI_USER_INFO.(access data)", USER_INFO_FIRST_ACCESS_DATA_OFFSET, sizeof(EFI_GUID)},
      FIELD(EFI_KEY_OPTION, KeyData),
      FIELD(EFI_KEY_OPTION, BootOptionCrc),
      FIELD(EFI_KEY_OPTION, BootOption),
      RECORD(EFI_KEY_OPTION),
  };
}

// Compares in both directions: each of our fields needs a matching row, and each row needs one of
// our fields. A new field therefore has to be added to the document and to OurLayouts together.
TEST(ContractLayoutTest, EveryDocumentedOffsetAndSizeIsOurs) {
  std::map<std::string, DocumentedField> Documented = ReadContractTables();
  std::vector<Layout> Ours = OurLayouts();
  for (const Layout &Field : Ours) {
    SCOPED_TRACE(Field.Name);
    auto It = Documented.find(Field.Name);
    // This has to be fatal, since the checks below read through It.
    ASSERT_NE(It, Documented.end()) << "docs/CONTRACT.md has no row for it";
    // An optional without a value is unequal to any number, so a row with no offset for this
    // architecture fails here too.
    EXPECT_EQ(It->second.Offset, Field.Offset) << "docs/CONTRACT.md:" << It->second.Line << (Wide ? " (64-bit)" : " (IA32)");
    if (Field.Size) {
      EXPECT_EQ(It->second.Size, Field.Size) << "docs/CONTRACT.md:" << It->second.Line;
    }
  }
  for (const auto &[Name, Entry] : Documented) {
    bool Known = false;
    for (const Layout &Field : Ours) {
      // Only names are compared in this direction; the values of known rows were already checked
      // above.
      Known = Known || Field.Name == Name;
    }
    EXPECT_TRUE(Known) << "docs/CONTRACT.md:" << Entry.Line << " documents " << Name << ", which this test does not check";
  }
}

// The GUIDs the sources define (uefi/ and adapter/: "constexpr EFI_GUID NAME = {0x..., ...}"),
// by name, in their text form.
std::map<std::string, std::string> DefinedGuids() {
  std::map<std::string, std::string> Guids;
  const std::string Definition = "constexpr EFI_GUID ";
  for (const char *Folder : {"/uefi", "/adapter"}) {
    for (const auto &Entry : std::filesystem::directory_iterator(BOOTMENU_SOURCE_DIR + std::string(Folder))) {
      if (Entry.path().extension() != ".h") {
        continue;
      }
      std::ifstream File(Entry.path());
      for (std::string Line; std::getline(File, Line);) {
        size_t At = Line.find(Definition);
        if (At == std::string::npos) {
          continue;
        }
        const size_t NameAt = At + Definition.size();
        const std::string Name = Line.substr(NameAt, Line.find(' ', NameAt) - NameAt);
        unsigned long D1 = 0, D2 = 0, D3 = 0;
        unsigned B[8] = {};
        if (std::sscanf(Line.c_str() + NameAt + Name.size(), " = {0x%lx, 0x%lx, 0x%lx, {0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x, 0x%x}}", &D1,
                        &D2, &D3, &B[0], &B[1], &B[2], &B[3], &B[4], &B[5], &B[6], &B[7]) != 11) {
          continue;  // declared, defined elsewhere
        }
        char Text[40];
        std::snprintf(Text, sizeof Text, "%08lx-%04lx-%04lx-%02x%02x-%02x%02x%02x%02x%02x%02x", D1, D2, D3, B[0], B[1], B[2], B[3], B[4], B[5],
                      B[6], B[7]);
        Guids[Name] = Text;
      }
    }
  }
  return Guids;
}

// The GUIDs written in a line (8-4-4-4-12 lower-case hex digits).
std::vector<std::string> GuidsIn(const std::string &Line) {
  std::vector<std::string> Found;
  for (size_t At = 0; At + 36 <= Line.size(); ++At) {
    bool Guid = true;
    for (size_t I = 0; I < 36 && Guid; ++I) {
      const char C = Line[At + I];
      Guid = (I == 8 || I == 13 || I == 18 || I == 23) ? C == '-' : (std::isdigit((unsigned char)C) || (C >= 'a' && C <= 'f'));
    }
    if (Guid) {
      Found.push_back(Line.substr(At, 36));
      At += 35;
    }
  }
  return Found;
}

// The constants named in backticks in a line whose names end in _GUID.
std::vector<std::string> GuidNamesIn(const std::string &Line) {
  std::vector<std::string> Names;
  for (size_t Open = Line.find('`'); Open != std::string::npos; Open = Line.find('`', Open + 1)) {
    const size_t Close = Line.find('`', Open + 1);
    if (Close == std::string::npos) {
      break;
    }
    const std::string Word = Line.substr(Open + 1, Close - Open - 1);
    if (Word.size() > 5 && Word.compare(Word.size() - 5, 5, "_GUID") == 0 &&
        Word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos) {
      Names.push_back(Word);
    }
    Open = Close;
  }
  return Names;
}

TEST(ContractLayoutTest, EveryGuidIsOursAndTheOneNamedBesideIt) {
  const std::map<std::string, std::string> Ours = DefinedGuids();
  ASSERT_EQ(Ours.at("EFI_DEVICE_PATH_PROTOCOL_GUID"), "09576e91-6d3f-11d2-8e39-00a0c969723b") << "the headers are read right";
  std::ifstream File(BOOTMENU_SOURCE_DIR "/docs/CONTRACT.md");
  int LineNumber = 0;
  for (std::string Line; std::getline(File, Line);) {
    ++LineNumber;
    const std::vector<std::string> Values = GuidsIn(Line);
    for (const std::string &Value : Values) {
      bool Known = false;
      for (const auto &[Constant, Text] : Ours) {
        Known = Known || Text == Value;
      }
      EXPECT_TRUE(Known) << "docs/CONTRACT.md:" << LineNumber << ": " << Value << " is none of the GUIDs uefi/ and adapter/ define";
    }
    for (const std::string &Name : GuidNamesIn(Line)) {
      auto Defined = Ours.find(Name);
      if (Defined != Ours.end() && !Values.empty()) {
        EXPECT_NE(std::find(Values.begin(), Values.end(), Defined->second), Values.end())
            << "docs/CONTRACT.md:" << LineNumber << ": " << Name << " is " << Defined->second;
      }
    }
  }
}

}  // namespace
