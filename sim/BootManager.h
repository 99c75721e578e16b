// The platform's boot manager in the simulated firmware: BOOT_OPTION_MANAGER_PROTOCOL over a
// set of load options that a test or a platform description chooses. Hands out fresh pool
// copies of the option tree and the application list, records the driver's boot, order and
// update calls in the firmware's call log, and applies order changes and updates to what it
// holds, so that later calls see them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "uefi/Uefi.h"

namespace sim {

class Firmware;

// One load option as the platform holds it.
struct LoadOption {
  uint16_t Number = 0;
  std::optional<std::u16string> Description;  // absent: the node carries no description
  uint32_t Attributes = LOAD_OPTION_ACTIVE;
  std::vector<uint8_t> DevicePath;             // empty: an end node only
  std::vector<uint8_t> OptionalData;           // empty: no optional data
  std::vector<LoadOption> Children;
  // What a hostile platform hands out beyond that: the Description block's own bytes (no NUL
  // needed, any size), a DescriptionSize or DevicePathSize smaller than the block, or no device
  // path at all (NULL, size 0).
  std::optional<std::vector<uint8_t>> DescriptionBytes;
  std::optional<uint32_t> DescriptionSize;
  std::optional<uint16_t> DevicePathSize;
  bool NoDevicePath = false;
};

// Convenience builders for tests.
LoadOption BootDevice(uint16_t Number, std::u16string Description, uint32_t Attributes = LOAD_OPTION_ACTIVE);
LoadOption BootGroup(uint16_t Number, std::u16string Description, std::vector<LoadOption> Children,
                     uint32_t Attributes = LOAD_OPTION_ACTIVE);
LoadOption Application(uint16_t Number, std::u16string Description,
                       uint32_t Attributes = LOAD_OPTION_ACTIVE | LOAD_OPTION_CATEGORY_APP);

// Bytes of a device path through its End Entire node (at most Limit bytes), for logging and
// comparisons.
std::vector<uint8_t> DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit = 4096);
std::string HexBytes(const void *Data, size_t Size);
// A file path device path (media type 4, subtype 4) for Path, then the end node.
std::vector<uint8_t> FilePathDevicePath(std::u16string_view Path);

class SimBootManager {
public:
  // Works on the firmware alive now; one boot manager at a time.
  explicit SimBootManager(Firmware &Fw);
  ~SimBootManager();
  SimBootManager(const SimBootManager &) = delete;
  SimBootManager &operator=(const SimBootManager &) = delete;

  // Installs the protocol on a new handle (once); Uninstall removes it.
  void Install();
  void Uninstall();
  bool Installed() const { return Handle != nullptr; }

  // What the platform holds. Top-level boot options in order: the tree GetBootOptionTree hands
  // out.
  std::vector<LoadOption> BootOptions;
  // Load options that exist but that the boot order no longer lists (SetBootOrder left them
  // out): in no tree, still there to update or delete.
  std::vector<LoadOption> Unordered;
  std::vector<LoadOption> Applications;
  // Status of BootOption and BootDevicePath.
  EFI_STATUS BootStatus = EFI_SUCCESS;
  // When set, GetBootOptionTree / GetApplicationList fail with this status.
  std::optional<EFI_STATUS> TreeStatus;
  std::optional<EFI_STATUS> ListStatus;
  // Called while a boot or a launch runs, as the started image would (e.g. to draw).
  std::function<void(uint16_t Number)> OnBoot;

  // The protocol as the driver sees it.
  BOOT_OPTION_MANAGER_PROTOCOL *Protocol() { return &Proto; }
  // Successful hand-outs of the tree and the list (what the driver has not released yet shows
  // in the firmware's pool).
  unsigned TreeFetches = 0;
  unsigned ListFetches = 0;

private:
  static SimBootManager *Active();
  static EFI_STATUS EFIAPI DoBootOption(UINT16 OptionNumber);
  static EFI_STATUS EFIAPI DoBootDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINT16 OptionNumber, VOID *OptionalData, UINT32 OptionalDataSize, UINT32 Zero);
  static EFI_STATUS EFIAPI DoGetBootOptionTree(const CHAR16 *OrderName, UINT32 *Output1, UINT32 *Output2, BOOT_OPTION_NODE **Tree);
  static EFI_STATUS EFIAPI DoSetBootOrder(UINT32 Zero, BOOT_OPTION_NODE *List);
  static EFI_STATUS EFIAPI DoGetApplicationList(BOOT_OPTION_NODE **List);
  static EFI_STATUS EFIAPI DoUpdateBootOption(BOOT_OPTION_NODE *Node);
  static EFI_STATUS EFIAPI DoQueryState(UINT32 *State);
  static EFI_STATUS EFIAPI DoUnused(VOID);

  // A fresh pool copy of Options as a node chain; NULL for an empty vector. False when the pool
  // ran out (everything copied so far is released again).
  bool CopyChain(const std::vector<LoadOption> &Options, BOOT_OPTION_NODE **Head);
  void FreeChain(BOOT_OPTION_NODE *Head);

  Firmware &Fw;
  BOOT_OPTION_MANAGER_PROTOCOL Proto{};
  EFI_HANDLE Handle = nullptr;
};

}  // namespace sim
