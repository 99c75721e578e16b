// String packages in the simulated HII database: the block walk shared by validation, GetString
// and SetString, the re-encoding of a package when one string changes, and the String protocol.
//
// Every block kind of a UEFI string package is understood. Ids are assigned from 1 in block
// order; SKIP blocks account for ids that hold no string. Extended blocks (EXT1/EXT2/EXT4) are
// stepped over by their Length; when their second type is a string, DUPLICATE or SKIP kind
// they are read as that plain block, the way the driver's package editor reads them. SCSU texts
// are decoded for their single-byte subset only: ASCII and the bytes 0x80-0xFF of the default
// window (U+0080-U+00FF); a text that uses SCSU tag bytes cannot be fetched (EFI_UNSUPPORTED).
// Languages are matched by exact comparison of the ASCII tags.
#include <algorithm>
#include <cstring>
#include <map>

#include "sim/HiiDatabase.h"

namespace sim {

namespace {

uint16_t Rd16(const UINT8 *P) { return (uint16_t)(P[0] | (P[1] << 8)); }
uint32_t Rd32(const UINT8 *P) { return (uint32_t)P[0] | ((uint32_t)P[1] << 8) | ((uint32_t)P[2] << 16) | ((uint32_t)P[3] << 24); }

bool IsScsu(UINT8 Type) { return Type >= EFI_HII_SIBT_STRING_SCSU && Type <= EFI_HII_SIBT_STRINGS_SCSU_FONT; }
bool IsUcs2(UINT8 Type) { return Type >= EFI_HII_SIBT_STRING_UCS2 && Type <= EFI_HII_SIBT_STRINGS_UCS2_FONT; }
bool IsBodyType(UINT8 Type) {
  return IsScsu(Type) || IsUcs2(Type) || Type == EFI_HII_SIBT_DUPLICATE || Type == EFI_HII_SIBT_SKIP1 || Type == EFI_HII_SIBT_SKIP2;
}
bool HasFont(UINT8 Type) {
  return Type == EFI_HII_SIBT_STRING_SCSU_FONT || Type == EFI_HII_SIBT_STRINGS_SCSU_FONT || Type == EFI_HII_SIBT_STRING_UCS2_FONT ||
         Type == EFI_HII_SIBT_STRINGS_UCS2_FONT;
}
bool IsMulti(UINT8 Type) {
  return Type == EFI_HII_SIBT_STRINGS_SCSU || Type == EFI_HII_SIBT_STRINGS_SCSU_FONT || Type == EFI_HII_SIBT_STRINGS_UCS2 ||
         Type == EFI_HII_SIBT_STRINGS_UCS2_FONT;
}

// End offset (past the NUL) of a NUL-terminated text at Off that must end by Limit; 0 if none.
size_t TextEnd(const UINT8 *P, size_t Off, size_t Limit, bool Wide) {
  size_t Unit = Wide ? 2 : 1;
  for (; Off + Unit <= Limit; Off += Unit) {
    if (P[Off] == 0 && (!Wide || P[Off + 1] == 0)) {
      return Off + Unit;
    }
  }
  return 0;
}

// Reads the fields of a plain block of Type starting at Fields, bounded by Limit. Returns the
// end offset of the block, or 0 when it is malformed.
size_t ParseBody(const UINT8 *P, UINT8 Type, size_t Fields, size_t Limit, StringBlock &B) {
  B.Type = Type;
  if (Type == EFI_HII_SIBT_DUPLICATE || Type == EFI_HII_SIBT_SKIP2) {
    if (Fields + 2 > Limit) {
      return 0;
    }
    uint16_t Value = Rd16(P + Fields);
    if (Type == EFI_HII_SIBT_DUPLICATE) {
      B.IdCount = 1;
      B.DuplicateOf = Value;
    } else {
      B.IdCount = Value;
    }
    return Fields + 2;
  }
  if (Type == EFI_HII_SIBT_SKIP1) {
    if (Fields + 1 > Limit) {
      return 0;
    }
    B.IdCount = P[Fields];
    return Fields + 1;
  }
  size_t Off = Fields;
  if (HasFont(Type)) {
    if (Off + 1 > Limit) {
      return 0;
    }
    B.FontId = P[Off++];
  }
  uint32_t Count = 1;
  if (IsMulti(Type)) {
    if (Off + 2 > Limit) {
      return 0;
    }
    Count = Rd16(P + Off);
    Off += 2;
  }
  for (uint32_t I = 0; I < Count; I++) {
    size_t End = TextEnd(P, Off, Limit, IsUcs2(Type));
    if (End == 0) {
      return 0;
    }
    B.Texts.push_back({Off, End});
    Off = End;
  }
  B.IdCount = Count;
  return Off;
}

}  // namespace

const ParsedStrings::Where *ParsedStrings::Find(uint32_t Id) const {
  auto It = std::lower_bound(Ids.begin(), Ids.end(), Id, [](const auto &Entry, uint32_t Wanted) { return Entry.first < Wanted; });
  return It != Ids.end() && It->first == Id ? &It->second : nullptr;
}

bool StringPackageLanguage(const UINT8 *P, size_t Length, std::string_view &Language) {
  const size_t LanguageOffset = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);
  if (Length < LanguageOffset + 1 || P[3] != EFI_HII_PACKAGE_STRINGS) {
    return false;
  }
  uint32_t HdrSize = Rd32(P + 4);
  uint32_t InfoOffset = Rd32(P + 8);
  if (HdrSize < LanguageOffset + 1 || HdrSize > InfoOffset || InfoOffset >= Length) {
    return false;
  }
  const void *Nul = std::memchr(P + LanguageOffset, 0, HdrSize - LanguageOffset);
  if (Nul == nullptr) {
    return false;
  }
  Language = std::string_view((const char *)P + LanguageOffset, (size_t)((const char *)Nul - (const char *)P - LanguageOffset));
  return true;
}

bool ParseStringPackage(const UINT8 *P, size_t Length, ParsedStrings &Out) {
  Out = ParsedStrings{};
  std::string_view Language;
  if (!StringPackageLanguage(P, Length, Language)) {
    return false;
  }
  Out.Language = Language;
  const uint32_t InfoOffset = Rd32(P + 8);
  Out.InfoOffset = InfoOffset;

  size_t Off = InfoOffset;
  uint32_t Id = 1;
  for (;;) {
    if (Off >= Length) {
      return false;  // the blocks run out before an END block
    }
    UINT8 Type = P[Off];
    if (Type == EFI_HII_SIBT_END) {
      Out.EndOffset = Off;
      break;
    }
    StringBlock B;
    B.Start = Off;
    B.FirstId = Id;
    if (Type >= EFI_HII_SIBT_EXT1 && Type <= EFI_HII_SIBT_EXT4) {
      size_t Header = Type == EFI_HII_SIBT_EXT1 ? 3 : Type == EFI_HII_SIBT_EXT2 ? 4 : 6;
      if (Off + Header > Length) {
        return false;
      }
      size_t BlockLength = Type == EFI_HII_SIBT_EXT1 ? P[Off + 2] : Type == EFI_HII_SIBT_EXT2 ? Rd16(P + Off + 2) : Rd32(P + Off + 2);
      if (BlockLength < Header || BlockLength > Length - Off) {
        return false;
      }
      B.Extended = true;
      B.End = Off + BlockLength;
      UINT8 Second = P[Off + 1];
      if (IsBodyType(Second)) {
        if (ParseBody(P, Second, Off + Header, B.End, B) == 0) {
          return false;
        }
      } else {
        B.Type = Second;  // font or other extended data: no ids
      }
    } else if (IsBodyType(Type)) {
      B.End = ParseBody(P, Type, Off + 1, Length, B);
      if (B.End == 0) {
        return false;
      }
    } else {
      return false;
    }
    size_t Index = Out.Blocks.size();
    // Ids only grow along the blocks, so the entries stay in ascending order.
    if (B.Type == EFI_HII_SIBT_DUPLICATE) {
      Out.Duplicates = true;
      if (Id <= 0xFFFF) {
        Out.Ids.push_back({Id, {Index, 0}});
      }
    } else {
      for (size_t I = 0; I < B.Texts.size(); I++) {
        if (Id + I <= 0xFFFF) {
          Out.Ids.push_back({(uint32_t)(Id + I), {Index, I}});
        }
      }
    }
    Id += B.IdCount;
    Off = B.End;
    Out.Blocks.push_back(std::move(B));
  }
  return true;
}

TextResult LookupString(const UINT8 *P, const ParsedStrings &S, uint32_t Id, std::u16string &Text) {
  // Follow DUPLICATE blocks; a chain longer than the number of ids is a loop.
  for (size_t Steps = 0; Steps <= S.Ids.size(); Steps++) {
    const ParsedStrings::Where *At = S.Find(Id);
    if (At == nullptr) {
      return TextResult::NotFound;
    }
    const StringBlock &B = S.Blocks[At->Block];
    if (B.Type == EFI_HII_SIBT_DUPLICATE) {
      Id = B.DuplicateOf;
      continue;
    }
    auto [Begin, End] = B.Texts[At->Text];
    Text.clear();
    if (IsUcs2(B.Type)) {
      for (size_t Off = Begin; Off + 2 < End; Off += 2) {
        Text.push_back((char16_t)Rd16(P + Off));
      }
      return TextResult::Found;
    }
    for (size_t Off = Begin; Off + 1 < End; Off++) {
      UINT8 C = P[Off];
      bool Plain = C == 0x09 || C == 0x0A || C == 0x0D || C >= 0x20;
      if (!Plain) {
        return TextResult::Undecodable;  // an SCSU tag byte
      }
      Text.push_back((char16_t)C);
    }
    return TextResult::Found;
  }
  return TextResult::NotFound;
}

namespace {

void Put(std::vector<UINT8> &Out, const UINT8 *P, size_t Begin, size_t End) { Out.insert(Out.end(), P + Begin, P + End); }

void PutUcs2Block(std::vector<UINT8> &Out, const std::u16string &Text) {
  Out.push_back(EFI_HII_SIBT_STRING_UCS2);
  for (char16_t C : Text) {
    Out.push_back((UINT8)C);
    Out.push_back((UINT8)(C >> 8));
  }
  Out.push_back(0);
  Out.push_back(0);
}

// True when the DUPLICATE chain starting at the block's referenced id passes through Target.
bool ChainReaches(const ParsedStrings &S, uint32_t Id, uint32_t Target) {
  for (size_t Steps = 0; Steps <= S.Ids.size(); Steps++) {
    if (Id == Target) {
      return true;
    }
    const ParsedStrings::Where *At = S.Find(Id);
    if (At == nullptr || S.Blocks[At->Block].Type != EFI_HII_SIBT_DUPLICATE) {
      return false;
    }
    Id = S.Blocks[At->Block].DuplicateOf;
  }
  return false;
}

}  // namespace

namespace {

// A string package in Language, judged by its header alone.
bool HoldsLanguage(const HiiPackage &Package, std::string_view Language) {
  std::string_view Tag;
  return Package.Type == EFI_HII_PACKAGE_STRINGS && StringPackageLanguage(Package.Bytes.data(), Package.Bytes.size(), Tag) &&
         Tag == Language;
}

// A string package's blocks, walked once and kept until its bytes change (strings set in place
// and not yet written into the bytes included); NULL for a package that is not a well-formed
// string package.
ParsedStrings *CachedOf(const HiiPackage &Package) {
  if (!Package.Walked) {
    Package.Walked = true;
    auto S = std::make_shared<ParsedStrings>();
    if (Package.Type == EFI_HII_PACKAGE_STRINGS && ParseStringPackage(Package.Bytes.data(), Package.Bytes.size(), *S)) {
      Package.Parsed = std::move(S);
    } else {
      Package.Parsed.reset();
    }
  }
  return Package.Parsed.get();
}

}  // namespace

const std::vector<UINT8> &PackageBytes(const HiiPackage &Package) {
  const ParsedStrings *S = Package.Walked ? Package.Parsed.get() : nullptr;
  if (S != nullptr && !S->Edits.empty()) {
    // One pass writes every string set since: each edited block in place of the old one.
    const UINT8 *P = Package.Bytes.data();
    std::vector<UINT8> Out(P, P + S->InfoOffset);
    for (size_t I = 0; I < S->Blocks.size(); ++I) {
      const auto Edit = S->Edits.find(I);
      if (Edit != S->Edits.end()) {
        Out.insert(Out.end(), Edit->second.begin(), Edit->second.end());
      } else {
        Out.insert(Out.end(), P + S->Blocks[I].Start, P + S->Blocks[I].End);
      }
    }
    Out.insert(Out.end(), P + S->EndOffset, P + Package.Bytes.size());
    SetHiiPackageLength((EFI_HII_PACKAGE_HEADER *)Out.data(), (UINT32)Out.size());
    Package.Bytes = std::move(Out);
    Package.Walked = false;
    Package.Parsed.reset();
  }
  return Package.Bytes;
}

namespace {

// The same with every offset true to the bytes.
ParsedStrings *ParsedOf(const HiiPackage &Package) {
  (void)PackageBytes(Package);
  return CachedOf(Package);
}

// Sets Id, a lone UCS-2 string of a package without DUPLICATE blocks, to Text: the block's new
// bytes are kept aside and written into the package at its next read (PackageBytes), so that
// setting every row of a page of thousands does not move the package's bytes once per row.
// False when the string is held otherwise (the package is then re-encoded).
bool ReplaceLoneString(HiiPackage &Package, uint32_t Id, const std::u16string &Text) {
  ParsedStrings *S = CachedOf(Package);
  const ParsedStrings::Where *At = S != nullptr ? S->Find(Id) : nullptr;
  if (At == nullptr || S->Duplicates || S->Blocks[At->Block].Extended || S->Blocks[At->Block].Type != EFI_HII_SIBT_STRING_UCS2) {
    return false;
  }
  if (Package.Parsed.use_count() > 1) {
    Package.Parsed = std::make_shared<ParsedStrings>(*S);  // copies of the package keep theirs
    S = Package.Parsed.get();
  }
  std::vector<UINT8> Block = {EFI_HII_SIBT_STRING_UCS2};
  for (char16_t C : Text) {
    Block.push_back((UINT8)C);
    Block.push_back((UINT8)(C >> 8));
  }
  Block.insert(Block.end(), {0, 0});
  // What the package's size becomes with this edit and those before it.
  const auto Growth = [&](size_t Index, size_t Bytes) { return (ptrdiff_t)Bytes - (ptrdiff_t)(S->Blocks[Index].End - S->Blocks[Index].Start); };
  const auto Earlier = S->Edits.find(At->Block);
  const ptrdiff_t Growing = S->EditsGrowth + Growth(At->Block, Block.size()) - (Earlier != S->Edits.end() ? Growth(At->Block, Earlier->second.size()) : 0);
  if (Package.Bytes.size() + Growing > 0xFFFFFF) {
    return false;  // re-encoded, and refused there
  }
  S->EditsGrowth = Growing;
  S->Edits[At->Block] = std::move(Block);
  return true;
}

}  // namespace


std::vector<UINT8> ReplaceString(const UINT8 *P, size_t Length, const ParsedStrings &S, uint32_t Target, const std::u16string &Text) {
  std::vector<UINT8> Out;
  Put(Out, P, 0, S.InfoOffset);
  for (const StringBlock &B : S.Blocks) {
    bool Holds = !B.Texts.empty() && Target >= B.FirstId && Target < B.FirstId + B.Texts.size();
    if (B.Type == EFI_HII_SIBT_DUPLICATE) {
      if (B.FirstId == Target) {
        PutUcs2Block(Out, Text);
      } else if (ChainReaches(S, B.DuplicateOf, Target)) {
        // This id showed the old text through the changed id: keep that text.
        std::u16string Old;
        if (LookupString(P, S, B.FirstId, Old) == TextResult::Found) {
          PutUcs2Block(Out, Old);
        } else {
          Put(Out, P, B.Start, B.End);
        }
      } else {
        Put(Out, P, B.Start, B.End);
      }
      continue;
    }
    if (!Holds) {
      Put(Out, P, B.Start, B.End);
      continue;
    }
    // Split the block into one single-string block per id, the changed id as a UCS-2 block.
    for (size_t I = 0; I < B.Texts.size(); I++) {
      if (B.FirstId + I == Target) {
        PutUcs2Block(Out, Text);
        continue;
      }
      UINT8 Single = IsUcs2(B.Type) ? (HasFont(B.Type) ? EFI_HII_SIBT_STRING_UCS2_FONT : EFI_HII_SIBT_STRING_UCS2)
                                    : (HasFont(B.Type) ? EFI_HII_SIBT_STRING_SCSU_FONT : EFI_HII_SIBT_STRING_SCSU);
      Out.push_back(Single);
      if (HasFont(B.Type)) {
        Out.push_back(B.FontId);
      }
      Put(Out, P, B.Texts[I].first, B.Texts[I].second);
    }
  }
  Put(Out, P, S.EndOffset, Length);  // the END block and anything after it
  SetHiiPackageLength((EFI_HII_PACKAGE_HEADER *)Out.data(), (UINT32)Out.size());
  return Out;
}

EFI_STATUS HiiDatabase::GetString(const CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize, EFI_FONT_INFO **StringFontInfo) {
  if (Language == nullptr || StringSize == nullptr || (String == nullptr && *StringSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const HiiPackageList *List = Find(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  bool LanguageFound = false;
  for (const HiiPackage &Package : List->Packages) {
    const ParsedStrings *S = HoldsLanguage(Package, (const char *)Language) ? ParsedOf(Package) : nullptr;
    if (S == nullptr) {
      continue;
    }
    LanguageFound = true;
    std::u16string Text;
    TextResult Result = LookupString(Package.Bytes.data(), *S, StringId, Text);
    if (Result == TextResult::NotFound) {
      continue;
    }
    if (Result == TextResult::Undecodable) {
      return EFI_UNSUPPORTED;
    }
    UINTN Needed = (Text.size() + 1) * sizeof(CHAR16);
    if (*StringSize < Needed) {
      *StringSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(String, Text.data(), Text.size() * sizeof(CHAR16));
    String[Text.size()] = 0;
    *StringSize = Needed;
    if (StringFontInfo != nullptr) {
      *StringFontInfo = nullptr;  // no font information is kept
    }
    return EFI_SUCCESS;
  }
  return LanguageFound ? EFI_NOT_FOUND : EFI_INVALID_LANGUAGE;
}

EFI_STATUS HiiDatabase::SetString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8 *Language, const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo) {
  if (Language == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HiiPackageList *List = FindMutable(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (OnSetString) {
    OnSetString(PackageList, StringId, (const char *)Language);
  }
  std::u16string Text;
  for (const CHAR16 *C = String; *C != 0; C++) {
    Text.push_back(*C);
  }
  bool LanguageFound = false;
  for (HiiPackage &Package : List->Packages) {
    const ParsedStrings *S = HoldsLanguage(Package, (const char *)Language) ? CachedOf(Package) : nullptr;
    if (S == nullptr) {
      continue;
    }
    LanguageFound = true;
    if (S->Find(StringId) == nullptr) {
      continue;
    }
    if (ReplaceLoneString(Package, StringId, Text)) {
      return EFI_SUCCESS;
    }
    S = ParsedOf(Package);
    std::vector<UINT8> Bytes = ReplaceString(Package.Bytes.data(), Package.Bytes.size(), *S, StringId, Text);
    if (Bytes.size() > 0xFFFFFF) {
      return EFI_OUT_OF_RESOURCES;  // no longer fits the 24-bit package length
    }
    Package.Bytes = std::move(Bytes);
    Package.Walked = false;
    Package.Parsed.reset();
    return EFI_SUCCESS;
  }
  return LanguageFound ? EFI_NOT_FOUND : EFI_INVALID_LANGUAGE;
}

EFI_STATUS HiiDatabase::GetLanguages(EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize) {
  if (LanguagesSize == nullptr || (Languages == nullptr && *LanguagesSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Contains(PackageList)) {
    return EFI_NOT_FOUND;
  }
  std::string Joined;
  for (const std::string &Tag : this->Languages(PackageList)) {
    if (!Joined.empty()) {
      Joined += ';';
    }
    Joined += Tag;
  }
  UINTN Needed = Joined.size() + 1;
  if (*LanguagesSize < Needed) {
    *LanguagesSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Languages, Joined.c_str(), Needed);
  *LanguagesSize = Needed;
  return EFI_SUCCESS;
}

std::vector<std::string> HiiDatabase::Languages(EFI_HII_HANDLE Handle) const {
  std::vector<std::string> Tags;
  const HiiPackageList *List = Find(Handle);
  if (List == nullptr) {
    return Tags;
  }
  for (const HiiPackage &Package : List->Packages) {
    if (const ParsedStrings *S = CachedOf(Package)) {  // strings set in place change no tag
      bool Seen = false;
      for (const std::string &Tag : Tags) {
        Seen = Seen || Tag == S->Language;
      }
      if (!Seen) {
        Tags.push_back(S->Language);
      }
    }
  }
  return Tags;
}

std::optional<std::u16string> HiiDatabase::String(EFI_HII_HANDLE Handle, const std::string &Language, EFI_STRING_ID Id) const {
  const HiiPackageList *List = Find(Handle);
  if (List == nullptr) {
    return std::nullopt;
  }
  for (const HiiPackage &Package : List->Packages) {
    const ParsedStrings *S = HoldsLanguage(Package, Language) ? ParsedOf(Package) : nullptr;
    std::u16string Text;
    if (S != nullptr) {
      TextResult Result = LookupString(Package.Bytes.data(), *S, Id, Text);
      if (Result == TextResult::Found) {
        return Text;
      }
      if (Result == TextResult::Undecodable) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

size_t HiiDatabase::StringCount(EFI_HII_HANDLE Handle, const std::string &Language) const {
  const HiiPackageList *List = Find(Handle);
  if (List == nullptr) {
    return 0;
  }
  std::map<uint32_t, bool> Ids;
  for (const HiiPackage &Package : List->Packages) {
    const ParsedStrings *S = ParsedOf(Package);
    if (S != nullptr && S->Language == Language) {
      for (const auto &Entry : S->Ids) {
        Ids[Entry.first] = true;
      }
    }
  }
  return Ids.size();
}

}  // namespace sim
