// The reference platform's boot groups over the firmware's load options (parsed, written and
// enumerated by adapter/LoadOption.h).
//
// Grouping rule: a load option whose device path starts with a hardware vendor node carrying
// RIG_BOOT_GROUP_GUID is a boot group; its optional data is its members' option numbers
// (UINT16 each, in order). BootOrder lists the top-level options; a member of a listed group
// appears only under its group.
#pragma once

#include "adapter/LoadOption.h"
#include "rig/platform/Lib.h"

PLATFORM_LOAD_OPTION *FindLoadOption(PLATFORM_LOAD_OPTION *Options, UINTN Count, UINT16 Number);

// ReadLoadOption through what the platform read before: each Boot#### as last read is kept until
// a variable is written through the runtime services (gRigVariableWrites). The firmware finds a
// variable by walking its whole store, so the tree and the application list the menu asks for
// one after the other would otherwise walk it three times per option.
[[nodiscard]] EFI_STATUS ReadKnownLoadOption(UINT16 Number, PLATFORM_LOAD_OPTION *Option);
extern UINT32 gRigVariableWrites;

BOOLEAN IsBootGroup(const PLATFORM_LOAD_OPTION *Option);
UINTN GroupMemberCount(const PLATFORM_LOAD_OPTION *Option);
UINT16 GroupMember(const PLATFORM_LOAD_OPTION *Option, UINTN Index);
