// The reference platform's parts: the boot manager, the scenario set-up, the user manager, the
// setup page host (browser key protocol and key filter), the serial terminal switch and the
// control commands.
#pragma once

#include "adapter/BrowserAdapter.h"
#include "adapter/UserManager.h"
#include "rig/platform/LoadOptions.h"

extern BOOT_OPTION_MANAGER_PROTOCOL gRigBootManager;

// The firmware's variable store refuses names it does not know under the EFI global variable
// GUID; the platform keeps BootOrderDefault and ProtectedBootOptions under its own vendor GUID
// and serves them under the global GUID through GetVariable and SetVariable.
// Every SetVariable through the runtime services (the firmware's, the shell's, the platform's
// own) also has the platform forget what it keeps of the variable (ForgetKnownLoadOption).
VOID HookPlatformVariables();
extern BOOLEAN gRigStoreRefusesWrites;  // every SetVariable through the runtime services fails

// Applies \RigScenario.bin from the platform's own volume once per variable store.
VOID ApplyScenario();
// Applies the records of another file on that volume now, whatever the store holds (the Secure
// Boot keys of a test, written while the firmware is in setup mode).
EFI_STATUS ApplyRecordFile(const CHAR16 *Name);

// The user manager (adapter/UserManager.h): which user is current.
enum RIG_USER_KIND : UINT32 { RigUserAdmin = 1, RigUserNormal = 2, RigUserNone = 3 };
VOID SetCurrentUser(RIG_USER_KIND Kind);
VOID LoadCurrentUser();  // the kind kept from an earlier boot

// The setup page host: the page shown in the firmware's browser through the browser adaptation
// (adapter/BrowserAdapter.h, gBrowserKey), every step of it logged.
EFI_STATUS ShowSetupPage();
EFI_STATUS LogSetupPage();  // the record, the page's package list and its row strings

// Switches the serial console to a VT-UTF8 terminal.
VOID SwitchSerialToUtf8();

// Logs HII String and HII database calls (GetString and SetString only while the flag is set).
VOID TraceHii();
extern BOOLEAN gRigTraceStrings;
// Whether the page's Callbacks for every question the browser reads are logged too (those of
// a key always are).
extern BOOLEAN gRigTraceQuestions;

// Records console output on the console channel and logs key waits.
VOID MirrorConsole();

EFI_STATUS RunCommand(const CHAR16 *Line);

// ./run's demo ("demo" control word): each boot says what it boots and how it ended, then waits
// for a key or five seconds before the menu comes back.
extern BOOLEAN gRigDemo;
VOID DemoBootStarting(UINT16 Number);
VOID DemoBootEnded(UINT16 Number, EFI_STATUS Status);
