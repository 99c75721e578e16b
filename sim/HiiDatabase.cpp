// The simulated HII database: validation and private copies of package lists, the Database
// protocol (new, remove, update, list, export, driver handle) and the inspection accessors.
// The String protocol and the string block walk are in HiiStrings.cpp.
#include <cstring>

#include "sim/HiiDatabase.h"

namespace sim {

namespace {

// Reads a little-endian value byte by byte, because packages follow each other without padding and
// a header may start at an odd offset.
uint32_t Rd32(const UINT8 *P) { return (uint32_t)P[0] | ((uint32_t)P[1] << 8) | ((uint32_t)P[2] << 16) | ((uint32_t)P[3] << 24); }

constexpr size_t ListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr size_t GuidPackageSize = sizeof(EFI_HII_PACKAGE_HEADER) + sizeof(EFI_GUID);

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

// A form package is a package header followed by IFR opcodes; each opcode's 7-bit length must
// be at least its 2-byte header, and the opcodes must tile the package exactly.
bool IsValidFormPackage(const UINT8 *P, size_t Length) {
  // Example: in a 10-byte package the opcodes start at 4; lengths 4 and 2 move Off to 8 and then
  // 10, which ends the walk as valid. A package of only the header has no opcodes and passes too.
  size_t Off = sizeof(EFI_HII_PACKAGE_HEADER);
  while (Off < Length) {
    if (Off + 2 > Length) {
      return false;
    }
    // The top bit of this byte is the opcode's scope flag, not length: 0x82 is a 2-byte opcode
    // that opens a scope.
    size_t OpLength = P[Off + 1] & 0x7F;
    // A length of 0 would keep Off in place and loop forever. Comparing with Length - Off keeps
    // the opcode within the package; Off is below Length here, so the subtraction cannot wrap.
    if (OpLength < 2 || OpLength > Length - Off) {
      return false;
    }
    Off += OpLength;
  }
  return true;
}

// A string package's walk is kept in *Strings, so that reading the registered package does not
// walk it again.
bool IsValidPackage(const UINT8 *P, size_t Length, std::shared_ptr<ParsedStrings> *Strings) {
  // The fourth header byte is the package type. The caller has already checked that Length covers
  // the 4-byte header.
  switch (P[3]) {
  case EFI_HII_PACKAGE_STRINGS: {
    auto S = std::make_shared<ParsedStrings>();
    if (!ParseStringPackage(P, Length, *S)) {
      return false;
    }
    *Strings = std::move(S);
    return true;
  }
  case EFI_HII_PACKAGE_FORMS:
    return IsValidFormPackage(P, Length);
  // SameKind and ListPackageLists read the GUID straight after the header without checking the
  // size again, so a shorter package must be refused here.
  case EFI_HII_PACKAGE_TYPE_GUID:
    return Length >= GuidPackageSize;
  // Other package types are accepted on their header alone and their contents are not looked at.
  default:
    return true;
  }
}

// Splits a package list buffer into its packages (END not included); false when it is malformed.
bool SplitPackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, std::vector<HiiPackage> *Out) {
  // PackageLength is the only size known for the buffer, so the caller must really provide that
  // many bytes. Packages gather in a local vector and reach *Out only after the END package was
  // accepted, so a malformed list leaves *Out as it was.
  if (List == nullptr) {
    return false;
  }
  const UINT8 *P = (const UINT8 *)List;
  size_t Total = List->PackageLength;
  // The smallest list is its 20-byte header plus a 4-byte END package, 24 bytes in all.
  if (Total < ListHeaderSize + sizeof(EFI_HII_PACKAGE_HEADER)) {
    return false;
  }
  std::vector<HiiPackage> Packages;
  size_t Off = ListHeaderSize;
  for (;;) {
    if (Off + sizeof(EFI_HII_PACKAGE_HEADER) > Total) {
      return false;  // no END package before the list's end
    }
    uint32_t Word = Rd32(P + Off);
    // The low 24 bits are the length and the top 8 the type: bytes 0A 00 00 04 read as 0x0400000A,
    // a package of 10 bytes and type 4.
    size_t Length = Word & 0xFFFFFF;
    UINT8 Type = (UINT8)(Word >> 24);
    // A length under 4 could not hold its own header, and 0 would never advance Off. Total - Off
    // cannot wrap, since the check above left room for at least a header.
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > Total - Off) {
      return false;
    }
    if (Type == EFI_HII_PACKAGE_END) {
      // The END package is a bare header and closes the list exactly at PackageLength.
      if (Length != sizeof(EFI_HII_PACKAGE_HEADER) || Off + Length != Total) {
        return false;
      }
      break;
    }
    std::shared_ptr<ParsedStrings> Strings;
    if (!IsValidPackage(P + Off, Length, &Strings)) {
      return false;
    }
    // Taken before the push below, because the initialiser list is evaluated left to right and
    // Strings is already moved from when its last element is reached.
    const bool Walked = Strings != nullptr;
    Packages.push_back({Type, std::vector<UINT8>(P + Off, P + Off + Length), std::move(Strings), Walked});
    Off += Length;
  }
  // IsValidPackageList passes null here to get the checks without the result.
  if (Out != nullptr) {
    *Out = std::move(Packages);
  }
  return true;
}

// The package's type key for UpdatePackageList and ListPackageLists: GUID packages also carry
// their GUID.
bool SameKind(const HiiPackage &A, const HiiPackage &B) {
  // Two GUID packages with different GUIDs count as different kinds, so updating one leaves the
  // other in place. For other types the type alone decides: one new form package replaces all old
  // ones.
  if (A.Type != B.Type) {
    return false;
  }
  if (A.Type != EFI_HII_PACKAGE_TYPE_GUID) {
    return true;
  }
  // The GUID follows the 4-byte package header; IsValidPackage has made sure that it is there.
  return std::memcmp(A.Bytes.data() + 4, B.Bytes.data() + 4, sizeof(EFI_GUID)) == 0;
}

// The protocol slots are plain functions, so this and the wrappers after it find their HiiDatabase
// through This and pass the arguments on. The checks are made in the member functions; This itself
// is not checked.
EFI_STATUS EFIAPI DbNewPackageList(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  return HiiDatabase::FromDatabase(This)->NewPackageList(PackageList, DriverHandle, Handle);
}
EFI_STATUS EFIAPI DbRemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  return HiiDatabase::FromDatabase(This)->RemovePackageList(Handle);
}
EFI_STATUS EFIAPI DbUpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  return HiiDatabase::FromDatabase(This)->UpdatePackageList(Handle, PackageList);
}
EFI_STATUS EFIAPI DbListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType, const EFI_GUID *PackageGuid, UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle) {
  return HiiDatabase::FromDatabase(This)->ListPackageLists(PackageType, PackageGuid, HandleBufferLength, Handle);
}
EFI_STATUS EFIAPI DbExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  return HiiDatabase::FromDatabase(This)->ExportPackageLists(Handle, BufferSize, Buffer);
}
EFI_STATUS EFIAPI DbGetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle, EFI_HANDLE *DriverHandle) {
  return HiiDatabase::FromDatabase(This)->GetPackageListHandle(PackageListHandle, DriverHandle);
}

// Adding strings is not needed by the driver: it reserves its ids before registering.
EFI_STATUS EFIAPI StrNewString(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE, EFI_STRING_ID *, const CHAR8 *, const CHAR16 *, const CHAR16 *, const EFI_FONT_INFO *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI StrGetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize, EFI_FONT_INFO **StringFontInfo) {
  return HiiDatabase::FromString(This)->GetString(Language, PackageList, StringId, String, StringSize, StringFontInfo);
}
EFI_STATUS EFIAPI StrSetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8 *Language, const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo) {
  return HiiDatabase::FromString(This)->SetString(PackageList, StringId, Language, String, StringFontInfo);
}
EFI_STATUS EFIAPI StrGetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize) {
  return HiiDatabase::FromString(This)->GetLanguages(PackageList, Languages, LanguagesSize);
}
EFI_STATUS EFIAPI StrGetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE, const CHAR8 *, CHAR8 *, UINTN *) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// Each wrapper stores this as its Owner, so the object must stay at its address for as long as a
// caller may hold one of the protocol pointers.
HiiDatabase::HiiDatabase() {
  Db.Owner = this;
  Db.Proto.NewPackageList = DbNewPackageList;
  Db.Proto.RemovePackageList = DbRemovePackageList;
  Db.Proto.UpdatePackageList = DbUpdatePackageList;
  Db.Proto.ListPackageLists = DbListPackageLists;
  Db.Proto.ExportPackageLists = DbExportPackageLists;
  Db.Proto.GetPackageListHandle = DbGetPackageListHandle;
  Str.Owner = this;
  Str.Proto.NewString = StrNewString;
  Str.Proto.GetString = StrGetString;
  Str.Proto.SetString = StrSetString;
  Str.Proto.GetLanguages = StrGetLanguages;
  Str.Proto.GetSecondaryLanguages = StrGetSecondaryLanguages;
}

// The cast works only while Proto sits at the very start of the wrapper, and only for a pointer to
// that embedded Proto. A caller's own copy of the protocol structure has no Owner behind it.
HiiDatabase *HiiDatabase::FromDatabase(const EFI_HII_DATABASE_PROTOCOL *This) { return ((const DatabaseWrapper *)This)->Owner; }
HiiDatabase *HiiDatabase::FromString(const EFI_HII_STRING_PROTOCOL *This) { return ((const StringWrapper *)This)->Owner; }

// A null handle matches nothing. The result points into Registered, so it must not be used after
// that list is removed.
const HiiPackageList *HiiDatabase::Find(EFI_HII_HANDLE Handle) const {
  for (const HiiPackageList &List : Registered) {
    if (Handle != nullptr && List.Handle == Handle) {
      return &List;
    }
  }
  return nullptr;
}

HiiPackageList *HiiDatabase::FindMutable(EFI_HII_HANDLE Handle) { return const_cast<HiiPackageList *>(Find(Handle)); }

// Several lists may carry the same GUID, since NewPackageList does not refuse duplicates. The
// handles come in order of registration.
std::vector<EFI_HII_HANDLE> HiiDatabase::FindByGuid(const EFI_GUID &Guid) const {
  std::vector<EFI_HII_HANDLE> Handles;
  for (const HiiPackageList &List : Registered) {
    if (SameGuid(List.Guid, Guid)) {
      Handles.push_back(List.Handle);
    }
  }
  return Handles;
}

// Returns copies, so later updates do not affect them. An unknown handle gives the same empty
// result as a list without such packages.
std::vector<std::vector<UINT8>> HiiDatabase::Packages(EFI_HII_HANDLE Handle, UINT8 Type) const {
  std::vector<std::vector<UINT8>> Found;
  if (const HiiPackageList *List = Find(Handle)) {
    for (const HiiPackage &Package : List->Packages) {
      if (Package.Type == Type) {
        Found.push_back(PackageBytes(Package));
      }
    }
  }
  return Found;
}

// Takes the first form package when a list has several.
std::optional<std::vector<UINT8>> HiiDatabase::FormPackage(EFI_HII_HANDLE Handle) const {
  std::vector<std::vector<UINT8>> Forms = Packages(Handle, EFI_HII_PACKAGE_FORMS);
  if (Forms.empty()) {
    return std::nullopt;
  }
  return Forms.front();
}

// Rebuilds the list from its stored packages. An unknown handle gives an empty vector, while a
// known list without packages still gives 24 bytes.
std::vector<UINT8> HiiDatabase::Export(EFI_HII_HANDLE Handle) const {
  std::vector<UINT8> Out;
  const HiiPackageList *List = Find(Handle);
  if (List == nullptr) {
    return Out;
  }
  // Leaves room for the list header, which is written last because PackageLength is known only
  // then: one 10-byte package gives 20 + 10 + 4 = 34.
  Out.resize(ListHeaderSize);
  for (const HiiPackage &Package : List->Packages) {
    const std::vector<UINT8> &Bytes = PackageBytes(Package);
    Out.insert(Out.end(), Bytes.begin(), Bytes.end());
  }
  // The END package was dropped when the list was split, so it is added again: 24-bit length 4,
  // then the type.
  const UINT8 End[] = {4, 0, 0, EFI_HII_PACKAGE_END};
  Out.insert(Out.end(), End, End + sizeof(End));
  EFI_HII_PACKAGE_LIST_HEADER Header{List->Guid, (UINT32)Out.size()};
  std::memcpy(Out.data(), &Header, ListHeaderSize);
  return Out;
}

bool HiiDatabase::IsValidPackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList) { return SplitPackageList(PackageList, nullptr); }

EFI_STATUS HiiDatabase::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  if (PackageList == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The list is built and checked locally first, so a malformed one leaves the database unchanged
  // and uses up no handle number.
  HiiPackageList List;
  if (!SplitPackageList(PackageList, &List.Packages)) {
    return EFI_INVALID_PARAMETER;
  }
  // Handles are never reused, so a stale handle never names a later list. They are opaque
  // values, not addresses.
  List.Handle = (EFI_HII_HANDLE)(uintptr_t)(0x48490000u + 0x10u * NextHandle++);
  List.Guid = PackageList->PackageListGuid;
  List.DriverHandle = DriverHandle;
  Registered.push_back(std::move(List));
  *Handle = Registered.back().Handle;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::RemovePackageList(EFI_HII_HANDLE Handle) {
  for (auto It = Registered.begin(); It != Registered.end(); ++It) {
    if (Handle != nullptr && It->Handle == Handle) {
      // erase invalidates the iterator, so the loop must end here. One match is enough, as handles
      // are unique.
      Registered.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Only the packages change: the list keeps its handle, its driver handle and its own GUID,
// whatever GUID the new header carries.
EFI_STATUS HiiDatabase::UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  if (PackageList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HiiPackageList *List = FindMutable(Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::vector<HiiPackage> New;
  // The whole new list is checked before any old package is moved out, so a malformed update
  // leaves the registered list intact.
  if (!SplitPackageList(PackageList, &New)) {
    return EFI_INVALID_PARAMETER;
  }
  // Every kept package whose kind occurs in the new list goes; then all new packages are added.
  std::vector<HiiPackage> Kept;
  for (HiiPackage &Old : List->Packages) {
    bool Replaced = false;
    for (const HiiPackage &Package : New) {
      Replaced = Replaced || SameKind(Old, Package);
    }
    if (!Replaced) {
      Kept.push_back(std::move(Old));
    }
  }
  for (HiiPackage &Package : New) {
    Kept.push_back(std::move(Package));
  }
  // Kept packages come first in their old order, then the new ones. With forms F1 and strings S1
  // stored, an update holding F2 gives S1, F2.
  List->Packages = std::move(Kept);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid, UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle) {
  // A null buffer is allowed only with length 0, the usual first call to ask for the size.
  if (HandleBufferLength == nullptr || (Handle == nullptr && *HandleBufferLength != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // A GUID must be given for GUID packages and for no other type, so below a null PackageGuid
  // means that the type alone decides.
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HII_HANDLE> Found;
  for (const HiiPackageList &List : Registered) {
    // Asking for all types matches every list, even one without packages.
    bool Match = PackageType == EFI_HII_PACKAGE_TYPE_ALL;
    for (const HiiPackage &Package : List.Packages) {
      if (Package.Type != PackageType) {
        continue;
      }
      Match = Match || PackageGuid == nullptr || std::memcmp(Package.Bytes.data() + 4, PackageGuid, sizeof(EFI_GUID)) == 0;
    }
    if (Match) {
      Found.push_back(List.Handle);
    }
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  // The length is in bytes, not handles: two matches on a 64-bit build need 16.
  UINTN Needed = Found.size() * sizeof(EFI_HII_HANDLE);
  // Found is not empty here, so a length of 0 always ends in this branch and the copy below never
  // gets a null buffer. Handle is left untouched.
  if (*HandleBufferLength < Needed) {
    *HandleBufferLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Handle, Found.data(), Needed);
  *HandleBufferLength = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<UINT8> Bytes;
  if (Handle != nullptr) {
    // Export gives an empty result for an unknown handle, which would otherwise pass as a success
    // of 0 bytes.
    if (!Contains(Handle)) {
      return EFI_NOT_FOUND;
    }
    Bytes = Export(Handle);
  } else {
    // A NULL handle exports every list, back to back.
    for (const HiiPackageList &List : Registered) {
      std::vector<UINT8> One = Export(List.Handle);
      Bytes.insert(Bytes.end(), One.begin(), One.end());
    }
  }
  // The size needed is handed back and Buffer stays untouched, so the caller can allocate that
  // much and call again.
  if (*BufferSize < Bytes.size()) {
    *BufferSize = Bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // With a null handle and nothing registered there are no bytes; the call succeeds with size 0,
  // and Buffer may be null then.
  if (!Bytes.empty()) {
    std::memcpy(Buffer, Bytes.data(), Bytes.size());
  }
  *BufferSize = Bytes.size();
  return EFI_SUCCESS;
}

// Gives back the driver handle as it was passed to NewPackageList, where it is not checked, so it
// may be null even on success.
EFI_STATUS HiiDatabase::GetPackageListHandle(EFI_HII_HANDLE PackageListHandle, EFI_HANDLE *DriverHandle) {
  if (DriverHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const HiiPackageList *List = Find(PackageListHandle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  *DriverHandle = List->DriverHandle;
  return EFI_SUCCESS;
}

}  // namespace sim
