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
// it is written through the runtime services (the platform's SetVariable hook calls
// ForgetKnownLoadOption for every write). The firmware finds a variable by walking its whole
// store: a tree of a thousand options read anew for every menu and every page build walks it a
// thousand times.
[[nodiscard]] EFI_STATUS ReadKnownLoadOption(UINT16 Number, PLATFORM_LOAD_OPTION *Option);
// A variable is being written: what is kept of it, when it is a Boot####, is read anew next time.
VOID ForgetKnownLoadOption(const CHAR16 *Name, const EFI_GUID *Guid);

BOOLEAN IsBootGroup(const PLATFORM_LOAD_OPTION *Option);
UINTN GroupMemberCount(const PLATFORM_LOAD_OPTION *Option);
UINT16 GroupMember(const PLATFORM_LOAD_OPTION *Option, UINTN Index);
