// BOOT_OPTION_NODE records as the boot manager hands them out: each node and each of its
// buffers its own pool block, which the receiver releases.
#pragma once

#include "adapter/LoadOption.h"

// A node owning pool copies of the option's parts; NULL when the pool is exhausted.
BOOT_OPTION_NODE *NewOptionNode(const PLATFORM_LOAD_OPTION *Option);
// Releases a chain of nodes, their children and every buffer they own.
VOID ReleaseOptionNodes(BOOT_OPTION_NODE *Node);
// Every valid Boot#### as a chain of nodes in number order (the application list of a boot
// manager: the driver picks the applications), each read with Read. EFI_NOT_FOUND for none;
// EFI_OUT_OF_RESOURCES.
[[nodiscard]] EFI_STATUS ReadOptionNodeList(BOOT_OPTION_NODE **List, LOAD_OPTION_READER Read = ReadLoadOption);
// Whether Node is a blank node: zero in every field but OptionNumber (and Reserved0), the
// driver's request to delete that option.
BOOLEAN IsBlankNode(const BOOT_OPTION_NODE *Node);
