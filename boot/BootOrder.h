// Boot order editing: moves and the two restores re-lay the boot item table (whose setters
// change enabled states, deletion marks and open groups); SaveBootOrder writes the enabled
// states back, deletes the marked options and hands the new order to the platform's boot
// manager, then rebuilds the table.
#pragma once

#include "boot/BootItemTable.h"
#include "uefi/Uefi.h"

// Exchanges the top-level items at positions A and B, each with its whole block.
// EFI_SUCCESS (also for A equal to B); EFI_INVALID_PARAMETER for a position without a
// top-level item; EFI_ACCESS_DENIED for a device of an option without a description (the
// option has no row to move, and the order of its devices is its own); EFI_OUT_OF_RESOURCES
// when the scratch array cannot be had. The table is unchanged on every failure.
[[nodiscard]] EFI_STATUS MoveBootItem(INT32 A, INT32 B);

// Sort the top-level items by DefaultRank / by LoadIndex (the order of the last build); items
// with equal keys keep their relative order.
VOID RestoreDefaultBootOrder(VOID);
VOID RestoreLoadedBootOrder(VOID);

// Stores changed enabled states, hands the new order to the boot manager, then deletes the
// marked options (already out of that order), and rebuilds the table from what the platform
// holds ("BootOrder" after the order went over).
// The order holds every top-level option of the loaded tree not deleted: those with a row in the
// order of the rows, each one without a row (hidden, without description) right after the
// nearest option before it in the loaded order that is not deleted, or first. A save that fails
// leaves the platform as it was: the enabled states it wrote are written back, and after a
// refused deletion the loaded order too (less the options deleted before, gone for good).
// EFI_SUCCESS; EFI_ABORTED when that whole order equals the loaded boot order (enabled states may
// have been written; the table keeps its edits); the status of a failing SetBootOrder or
// UpdateBootOption; EFI_OUT_OF_RESOURCES when the order copy cannot be made;
// the lookup's status without a boot manager; EFI_NOT_READY, with nothing handed over, when the
// table is not a whole build (the build, or the rebuild after the last save, failed).
[[nodiscard]] EFI_STATUS SaveBootOrder(VOID);

// Building blocks of the save.
// A deep copy of the chain from First (with or without each node's FirstChild chain), in new
// pool buffers; *Copy is NULL for an empty chain. EFI_OUT_OF_RESOURCES with *Copy NULL and
// nothing left allocated.
[[nodiscard]] EFI_STATUS CopyOptionNodes(const BOOT_OPTION_NODE *First, BOOLEAN WithDescendants, BOOT_OPTION_NODE **Copy);
// Nodes of the chain from First, with or without their descendants.
UINT32 CountOptionNodes(const BOOT_OPTION_NODE *First, BOOLEAN WithDescendants);
