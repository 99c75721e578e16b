// Fuzz target: the string package editor (InsertPackageStrings) over any package and requests.
//
// Input: a byte choosing an allocation to fail (values 1-15; anything else fails none), a byte
// of flags (bit 0: Ids missing, bit 1: Strings missing, bit 2: StringInfoOffset taken from the
// next byte instead of 52, bit 3: the package cut to 4-51 bytes, its size in the next byte),
// the request count (0-16), each request's id (0, small, near 0xFFFF or any) and text, then the
// string blocks as they come, after a 52-byte en-US header.
//
// Oracle, beyond the sanitizers: on success the new package is one pool block of exactly its
// Length, the header is kept, and the simulated HII database's own reader finds every block of
// the old package at the same id with the same bytes, new UCS-2 strings only at the ids that
// the placement rules give (the first request naming a free id takes it, 0-requests take the
// lowest free ids left, in array order, nothing past 0xFFFF), skips in their smallest form, and
// the ids written back; on failure the package and its buffer are untouched; nothing leaks.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/support/Harness.h"
#include "fuzz/support/Input.h"
#include "setup/StringPackage.h"
#include "sim/Hii.h"
#include "support/Pool.h"

namespace {

constexpr size_t HeaderSize = 52;
constexpr uint32_t MaxRequests = 16;

struct REQUEST {
  UINT16 Id;
  std::u16string Text;
};

std::vector<UINT8> Header(uint32_t StringInfoOffset) {
  std::vector<UINT8> Bytes(HeaderSize, 0);
  Bytes[3] = EFI_HII_PACKAGE_STRINGS;
  Bytes[4] = HeaderSize;  // HdrSize
  std::memcpy(&Bytes[8], &StringInfoOffset, 4);
  Bytes[44] = 1;  // LanguageName
  std::memcpy(&Bytes[46], "en-US", 6);
  return Bytes;
}

UINT16 RequestId(fuzz::Input &In) {
  switch (In.Byte() % 8) {
    case 0:
    case 1:
      return 0;
    case 2:
      return (UINT16)(1 + In.Below(64));
    case 3:
      return (UINT16)(0xFFFF - In.Below(64));
    default:
      return In.U16();
  }
}

// Where each request lands after the placement rules: Placed[i] is its id, or 0 when it is
// dropped.
std::vector<UINT16> ExpectedPlacements(const std::vector<REQUEST> &Requests, const std::vector<bool> &Defined) {
  std::vector<UINT16> Placed(Requests.size(), 0);
  std::vector<bool> Taken = Defined;
  for (size_t I = 0; I < Requests.size(); ++I) {
    const UINT16 Id = Requests[I].Id;
    if (Id != 0 && !Taken[Id]) {
      Taken[Id] = true;
      Placed[I] = Id;
    }
  }
  std::vector<bool> Explicit = Taken;
  UINT32 Next = 1;
  for (size_t I = 0; I < Requests.size(); ++I) {
    if (Requests[I].Id != 0) {
      continue;
    }
    while (Next <= 0xFFFF && Explicit[Next]) {
      ++Next;
    }
    if (Next <= 0xFFFF) {
      Placed[I] = (UINT16)Next++;
    }
  }
  return Placed;
}

std::vector<UINT8> Ucs2Block(const std::u16string &Text) {
  std::vector<UINT8> Bytes = {EFI_HII_SIBT_STRING_UCS2};
  for (char16_t Ch : Text) {
    if (Ch == 0) {
      break;
    }
    Bytes.push_back((UINT8)Ch);
    Bytes.push_back((UINT8)(Ch >> 8));
  }
  Bytes.push_back(0);
  Bytes.push_back(0);
  return Bytes;
}

bool IsSkip(const sim::StringBlock &Block) {
  return Block.Type == EFI_HII_SIBT_SKIP1 || Block.Type == EFI_HII_SIBT_SKIP2;
}

void CheckResult(const std::vector<UINT8> &Old, const UINT8 *New, const std::vector<REQUEST> &Requests,
                 const std::vector<UINT16> &Ids) {
  const UINT32 Length = HiiPackageLength((const EFI_HII_PACKAGE_HEADER *)New);
  sim::ParsedStrings Before, After;
  if (!sim::ParseStringPackage(Old.data(), Old.size(), Before)) {
    return;  // a package the database would not take either: only the sanitizers judge it
  }
  fuzz::Check(sim::ParseStringPackage(New, Length, After), "the new package does not parse");
  fuzz::Check(After.EndOffset + 1 == Length, "the new package does not end with its END block");
  fuzz::Check(std::memcmp(Old.data() + 3, New + 3, Before.InfoOffset - 3) == 0, "the header changed");

  std::vector<bool> Defined(0x10000, false);
  for (const auto &[Id, Where] : Before.Ids) {
    Defined[Id] = true;
  }
  const std::vector<UINT16> Placed = ExpectedPlacements(Requests, Defined);
  std::map<UINT32, size_t> NewAt;  // id -> request
  for (size_t I = 0; I < Requests.size(); ++I) {
    if (Placed[I] != 0) {
      NewAt[Placed[I]] = I;
    }
    const UINT16 Expected = Requests[I].Id != 0 ? Requests[I].Id : Placed[I];
    fuzz::Check(Ids[I] == Expected, "request " + std::to_string(I) + " got id " + std::to_string(Ids[I]) +
                                        " written back, expected " + std::to_string(Expected));
  }

  // Every block of the old package, skips aside, comes back in order at the same id; between
  // them only skips and the new strings.
  size_t OldIndex = 0;
  auto NextKept = [&]() {
    while (OldIndex < Before.Blocks.size() && IsSkip(Before.Blocks[OldIndex])) {
      ++OldIndex;
    }
  };
  NextKept();
  for (const sim::StringBlock &Block : After.Blocks) {
    const size_t Size = Block.End - Block.Start;
    if (IsSkip(Block)) {
      fuzz::Check(!Block.Extended && Block.IdCount != 0 &&
                      (Block.Type == EFI_HII_SIBT_SKIP1) == (Block.IdCount <= 0xFF),
                  "a skip of " + std::to_string(Block.IdCount) + " ids is not in its smallest form");
      continue;
    }
    if (OldIndex < Before.Blocks.size()) {
      const sim::StringBlock &Kept = Before.Blocks[OldIndex];
      if (Kept.FirstId == Block.FirstId && Kept.End - Kept.Start == Size &&
          std::memcmp(Old.data() + Kept.Start, New + Block.Start, Size) == 0) {
        ++OldIndex;
        NextKept();
        continue;
      }
    }
    auto It = NewAt.find(Block.FirstId);
    fuzz::Check(It != NewAt.end(), "a block at id " + std::to_string(Block.FirstId) +
                                       " is neither the old package's nor a placed request's");
    const std::vector<UINT8> Expected = Ucs2Block(Requests[It->second].Text);
    fuzz::Check(Size == Expected.size() && std::memcmp(New + Block.Start, Expected.data(), Size) == 0,
                "the string at id " + std::to_string(Block.FirstId) + " is not its request's text");
    NewAt.erase(It);
  }
  fuzz::Check(OldIndex == Before.Blocks.size(), "a block of the old package is missing");
  fuzz::Check(NewAt.empty(), "a request that should be placed is not");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static std::unique_ptr<sim::Firmware> Fw;
  static EFI_HANDLE Image = nullptr;
  if (!Fw) {
    Fw = fuzz::NewFirmware();
    Image = Fw->CreateImageHandle();
    sim::BindDriverGlobals(*Fw, Image);
  }
  fuzz::Input In(Data, Size);
  const uint8_t FailAt = In.Byte();
  const uint8_t Flags = In.Byte();
  std::vector<REQUEST> Requests(In.Below(MaxRequests + 1));
  for (REQUEST &R : Requests) {
    R.Id = RequestId(In);
    R.Text = In.Text(12);
  }
  const uint32_t StringInfoOffset = (Flags & 4) != 0 ? In.Byte() : (uint32_t)HeaderSize;
  std::vector<UINT8> Old = Header(StringInfoOffset);
  if ((Flags & 8) != 0) {
    Old.resize(4 + In.Below(HeaderSize - 4));  // a package that cannot hold its own header
  } else {
    while (!In.Empty() && Old.size() < 0xFFFFFF) {
      Old.push_back(In.Byte());
    }
  }
  SetHiiPackageLength((EFI_HII_PACKAGE_HEADER *)Old.data(), (UINT32)Old.size());

  VOID *Package = AllocatePool(Old.size());
  fuzz::Check(Package != nullptr, "no pool for the package");
  std::memcpy(Package, Old.data(), Old.size());
  VOID *const OldPackage = Package;
  std::vector<UINT16> Ids;
  std::vector<const CHAR16 *> Strings;
  for (const REQUEST &R : Requests) {
    Ids.push_back(R.Id);
    Strings.push_back(R.Text.c_str());
  }
  UINT16 *IdArray = (Flags & 1) != 0 ? nullptr : Ids.data();
  const CHAR16 *const *StringArray = (Flags & 2) != 0 ? nullptr : Strings.data();
  if (Requests.empty()) {
    IdArray = nullptr;  // not looked at
    StringArray = nullptr;
  }

  if (FailAt >= 1 && FailAt <= 15) {
    Fw->FailAllocation(FailAt);
  }
  const EFI_STATUS Status = InsertPackageStrings(&Package, (UINT32)Requests.size(), IdArray, StringArray);
  Fw->FailAllocation(0);

  const std::vector<sim::PoolBlock> Live = Fw->LiveBlocks();
  fuzz::Check(Live.size() == 1, "pool blocks left: " + std::to_string(Live.size()) + " instead of the package");
  if (EFI_ERROR(Status) || Requests.empty()) {
    fuzz::Check(Status == EFI_SUCCESS || Status == EFI_INVALID_PARAMETER || Status == EFI_OUT_OF_RESOURCES ||
                    Status == EFI_LOAD_ERROR,
                "unexpected status");
    fuzz::Check(Package == OldPackage && std::memcmp(Package, Old.data(), Old.size()) == 0,
                "the package changed although nothing was inserted");
  } else {
    fuzz::Check(IdArray != nullptr && StringArray != nullptr, "success without the request arrays");
    fuzz::Check(Live[0].Address == Package &&
                    Live[0].Size == HiiPackageLength((const EFI_HII_PACKAGE_HEADER *)Package),
                "the new package is not one pool block of its own Length");
    CheckResult(Old, (const UINT8 *)Package, Requests, Ids);
  }
  FreePool(Package);
  Fw->DiscardLiveBlocks();  // nothing is live; forgets the freed addresses
  return 0;
}
