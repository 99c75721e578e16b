// The simulated firmware's pool: AllocatePool and FreePool over malloc, every block recorded
// with its type, size and allocation number, fault injection by allocation number, and the
// leak and misuse reports the tests read.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim/FirmwareImpl.h"

namespace sim {

namespace {

constexpr size_t FreedKept = 16384;  // the last blocks released that a report can still name

const char *MemoryTypeName(EFI_MEMORY_TYPE Type) {
  // The enum value is the index, so the names must stay in EFI_MEMORY_TYPE order.
  static const char *const Names[] = {
      "EfiReservedMemoryType", "EfiLoaderCode", "EfiLoaderData", "EfiBootServicesCode",
      "EfiBootServicesData", "EfiRuntimeServicesCode", "EfiRuntimeServicesData",
      "EfiConventionalMemory", "EfiUnusableMemory", "EfiACPIReclaimMemory", "EfiACPIMemoryNVS",
      "EfiMemoryMappedIO", "EfiMemoryMappedIOPortSpace", "EfiPalCode", "EfiPersistentMemory"};
  return Type < EfiMaxMemoryType ? Names[Type] : "OEM/OS memory type";
}

std::string BlockText(const PoolBlock &B) {
  std::ostringstream Out;
  Out << B.Size << " bytes of " << MemoryTypeName(B.Type) << " (allocation #" << B.Number << ")";
  return Out.str();
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  Firmware &F = Services::Fw();
  // Values from EfiMaxMemoryType to 0x6FFFFFFF are refused; 0x70000000 and above, the OEM and OS
  // ranges, pass. A refused call does not advance the allocation counter.
  if (Buffer == nullptr || (Type >= EfiMaxMemoryType && Type < 0x70000000u) || Type == EfiConventionalMemory ||
      Type == EfiPersistentMemory) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = F.AllocatePool(Type, Size);
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) { return Services::Fw().FreePool(Buffer); }

}  // namespace

void Services::InstallPoolServices(EFI_BOOT_SERVICES &B) {
  B.AllocatePool = AllocatePool;
  B.FreePool = FreePool;
}

void Firmware::FailAllocation(uint64_t N, bool AndAllAfter) {
  // N counts from the next allocation: after 10 allocations, N = 3 makes number 13 fail, and with
  // AndAllAfter the later ones too. N = 0 turns the injection off.
  P->FailAt = N == 0 ? 0 : Allocations + N;
  P->FailAfter = N != 0 && AndAllAfter;
}

void *Firmware::AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size) {
  ++Allocations;
  if (P->FailAt != 0 && (Allocations == P->FailAt || (P->FailAfter && Allocations > P->FailAt))) {
    return nullptr;
  }
  // Never return the same address for two live blocks, even for size 0.
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return nullptr;
  }
  // Fresh pool contents are not zero in firmware either.
  std::memset(Block, 0xAF, Size);
  P->Live[Block] = PoolBlock{Block, Size, Type, Allocations};
  return Block;
}

EFI_STATUS Firmware::FreePool(void *Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = P->Live.find(Buffer);
  if (It == P->Live.end()) {
    // The newest release of this address, if it is among the last ones kept.
    const PoolBlock *Old = nullptr;
    for (size_t Back = 1; Back <= P->Freed.size(); ++Back) {
      const PoolBlock &B = P->Freed[(P->Released - Back) % FreedKept];
      if (B.Address == Buffer) {
        Old = &B;
        break;
      }
    }
    if (Old != nullptr) {
      Fail("FreePool of a block that was already freed: " + BlockText(*Old));
    } else {
      char Text[32];
      std::snprintf(Text, sizeof Text, "%p", Buffer);
      Fail(std::string("FreePool of ") + Text + ", which is not a pool block");
    }
    return EFI_INVALID_PARAMETER;
  }
  if (P->Freed.size() < FreedKept) {
    P->Freed.push_back(It->second);
  } else {
    P->Freed[P->Released % FreedKept] = It->second;
  }
  ++P->Released;
  P->Live.erase(It);
  std::free(Buffer);
  return EFI_SUCCESS;
}

std::vector<PoolBlock> Firmware::LiveBlocks() const {
  std::vector<PoolBlock> Result;
  for (auto &[Address, Block] : P->Live) {
    Result.push_back(Block);
  }
  // Live is keyed by address, so the sort is what puts reports in allocation order.
  std::sort(Result.begin(), Result.end(), [](const PoolBlock &A, const PoolBlock &B) { return A.Number < B.Number; });
  return Result;
}

const PoolBlock *Firmware::BlockHolding(const void *Address) const {
  const uint8_t *At = (const uint8_t *)Address;
  for (const auto &[Start, Block] : P->Live) {
    if (At >= (const uint8_t *)Start && At < (const uint8_t *)Start + Block.Size) {
      return &Block;
    }
  }
  return nullptr;
}

std::string Firmware::LeakReport(uint64_t Since) const {
  std::string Report;
  for (const PoolBlock &B : LiveBlocks()) {
    // Since is an allocation number: with Since = 10, blocks 11 and up are reported and older ones
    // are left out.
    if (B.Number > Since) {
      Report += "live pool block: " + BlockText(B) + "\n";
    }
  }
  return Report;
}

void Firmware::DiscardLiveBlocks() {
  for (auto &[Address, Block] : P->Live) {
    std::free(Address);
  }
  P->Live.clear();
  P->Freed.clear();
  P->Released = 0;
}

}  // namespace sim
