// The simulated firmware's HII database and HII String protocol: keeps its own copies of the
// registered package lists and serves strings from their string packages. Tests and tools
// inspect the registered lists through the accessors below.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "uefi/Hii.h"

namespace sim {

struct ParsedStrings;

// One package as registered: its full bytes, header included.
struct HiiPackage {
  UINT8 Type = 0;
  mutable std::vector<UINT8> Bytes;  // strings set in place are written in at the next read
  // A string package's blocks as walked last, kept while Bytes stay as they were (a page of
  // thousands of rows is read and written string by string).
  mutable std::shared_ptr<ParsedStrings> Parsed;
  mutable bool Walked = false;
};

// One registered package list. The END package is not kept; Export adds it back.
struct HiiPackageList {
  EFI_HII_HANDLE Handle = nullptr;
  EFI_GUID Guid{};
  EFI_HANDLE DriverHandle = nullptr;
  std::vector<HiiPackage> Packages;
};

class HiiDatabase {
public:
  HiiDatabase();
  HiiDatabase(const HiiDatabase &) = delete;
  HiiDatabase &operator=(const HiiDatabase &) = delete;

  EFI_HII_DATABASE_PROTOCOL *DatabaseProtocol() { return &Db.Proto; }
  EFI_HII_STRING_PROTOCOL *StringProtocol() { return &Str.Proto; }

  // ---- Inspection for tests and tools ----
  // The registered lists, in registration order.
  const std::vector<HiiPackageList> &Lists() const { return Registered; }
  const HiiPackageList *Find(EFI_HII_HANDLE Handle) const;
  bool Contains(EFI_HII_HANDLE Handle) const { return Find(Handle) != nullptr; }
  // Handles of the lists registered under Guid, in registration order.
  std::vector<EFI_HII_HANDLE> FindByGuid(const EFI_GUID &Guid) const;
  // The language tags of the list's string packages, in package order, each once.
  std::vector<std::string> Languages(EFI_HII_HANDLE Handle) const;
  // The text of one string, as GetString would give it; nullopt when GetString would fail.
  std::optional<std::u16string> String(EFI_HII_HANDLE Handle, const std::string &Language, EFI_STRING_ID Id) const;
  // Number of string ids that hold a string in the list's packages of Language.
  size_t StringCount(EFI_HII_HANDLE Handle, const std::string &Language) const;
  // The bytes of every package of Type in the list, in package order.
  std::vector<std::vector<UINT8>> Packages(EFI_HII_HANDLE Handle, UINT8 Type) const;
  // The first form package of the list; nullopt when it has none.
  std::optional<std::vector<UINT8>> FormPackage(EFI_HII_HANDLE Handle) const;
  // The list as ExportPackageLists writes it (header, packages, END); empty for an unknown handle.
  std::vector<UINT8> Export(EFI_HII_HANDLE Handle) const;

  // Called on every SetString that names a registered list, before it is carried out.
  std::function<void(EFI_HII_HANDLE List, EFI_STRING_ID Id, const char *Language)> OnSetString;

  // Checks a package list buffer as NewPackageList does; true when it would be accepted.
  static bool IsValidPackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList);

  // ---- Protocol implementation (public so the EFIAPI thunks can reach it) ----
  EFI_STATUS NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
  EFI_STATUS RemovePackageList(EFI_HII_HANDLE Handle);
  EFI_STATUS UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
  EFI_STATUS ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid, UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle);
  EFI_STATUS ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  EFI_STATUS GetPackageListHandle(EFI_HII_HANDLE PackageListHandle, EFI_HANDLE *DriverHandle);
  EFI_STATUS GetString(const CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
  EFI_STATUS SetString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8 *Language, const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo);
  EFI_STATUS GetLanguages(EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize);

  // Recover the object from a protocol pointer handed to a protocol function.
  static HiiDatabase *FromDatabase(const EFI_HII_DATABASE_PROTOCOL *This);
  static HiiDatabase *FromString(const EFI_HII_STRING_PROTOCOL *This);

private:
  // The protocol structs come first in these wrappers, so a protocol pointer is also a
  // pointer to its wrapper, which knows the owning object.
  struct DatabaseWrapper {
    EFI_HII_DATABASE_PROTOCOL Proto;
    HiiDatabase *Owner;
  };
  struct StringWrapper {
    EFI_HII_STRING_PROTOCOL Proto;
    HiiDatabase *Owner;
  };
  DatabaseWrapper Db{};
  StringWrapper Str{};
  std::vector<HiiPackageList> Registered;
  uintptr_t NextHandle = 1;

  HiiPackageList *FindMutable(EFI_HII_HANDLE Handle);
};

// The string block walk behind the database, open to tests and tools that read packages.

// One string block. Type is the block's kind (for an extended block, its second type); Start
// and End bound the whole block; Texts bound each NUL-terminated text, NUL included.
struct StringBlock {
  size_t Start = 0, End = 0;
  UINT8 Type = 0;
  bool Extended = false;
  uint32_t FirstId = 0;  // the id of the block's first string (or of its first skipped id)
  uint32_t IdCount = 0;  // ids the block accounts for
  UINT8 FontId = 0;
  EFI_STRING_ID DuplicateOf = 0;
  std::vector<std::pair<size_t, size_t>> Texts;
};

struct ParsedStrings {
  std::string Language;
  size_t InfoOffset = 0;
  size_t EndOffset = 0;  // offset of the END block
  std::vector<StringBlock> Blocks;
  struct Where {
    size_t Block, Text;
  };
  // Every id that holds a string (DUPLICATE included), in ascending id order as the blocks
  // define them.
  std::vector<std::pair<uint32_t, Where>> Ids;
  bool Duplicates = false;  // some block is a DUPLICATE
  // Strings set and not yet written into the package's bytes: per block, its new bytes (the
  // database writes them at the package's next read, PackageBytes).
  std::map<size_t, std::vector<UINT8>> Edits;
  ptrdiff_t EditsGrowth = 0;  // what they add to the package's size
  // The entry of Id, or nullptr.
  const Where *Find(uint32_t Id) const;
};

// A package's bytes with every string set since written in.
const std::vector<UINT8> &PackageBytes(const HiiPackage &Package);

// The language tag of a string package's header; false when the header is malformed (as
// ParseStringPackage would find it). Lets a lookup skip the packages of other languages
// without walking their blocks.
bool StringPackageLanguage(const UINT8 *Package, size_t Length, std::string_view &Language);

// Walks a string package of Length bytes; false when the header or a block is malformed or the
// blocks do not end with an END block inside the package.
bool ParseStringPackage(const UINT8 *Package, size_t Length, ParsedStrings &Out);

enum class TextResult { Found, NotFound, Undecodable };
TextResult LookupString(const UINT8 *Package, const ParsedStrings &Parsed, uint32_t Id, std::u16string &Text);

// The package re-encoded with id Target holding Text as a STRING_UCS2 block; every other id
// keeps its text and number. The package Length is updated.
std::vector<UINT8> ReplaceString(const UINT8 *Package, size_t Length, const ParsedStrings &Parsed, uint32_t Target, const std::u16string &Text);

}  // namespace sim
