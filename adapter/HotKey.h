// The launcher's hot key: a Key#### option that binds a key to the launcher's Boot#### option.
// The firmware honours a key option only while its CRC matches that Boot####'s data, so the
// adapter checks it at each start and writes it again when the firmware or a tool rewrote
// either. The installer records which options are the launcher's under the adapter's vendor
// GUID (ADAPTER_VENDOR_GUID), non-volatile:
//   LauncherBootOption      UINT16: the #### of the launcher's Boot####
//   LauncherHotKey          UINT16 the #### of the launcher's Key####, then that key option's
//                           KeyData (UINT32) and its keys (EFI_INPUT_KEY each, as many as
//                           KeyData's InputKeyCount)
//   InstalledDriverOptions  UINT16 list: the Driver#### options the installer wrote (the driver,
//                           then the adapter), for the uninstaller
#pragma once

#include "adapter/Runtime.h"

inline constexpr const CHAR16 *LAUNCHER_BOOT_OPTION_VARIABLE = u"LauncherBootOption";
inline constexpr const CHAR16 *LAUNCHER_HOT_KEY_VARIABLE = u"LauncherHotKey";
inline constexpr const CHAR16 *INSTALLED_DRIVER_OPTIONS_VARIABLE = u"InstalledDriverOptions";

// The LauncherHotKey record: the key option's number and what the key option holds besides the
// Boot#### number and its CRC.
struct LAUNCHER_HOT_KEY {
  UINT16 KeyOption;
  UINT32 KeyData;
  EFI_INPUT_KEY Keys[KEY_OPTION_MAX_KEYS];
};

// "Boot0012" for (u"Boot", 0x12): the variable name of a load or key option (upper-case hex).
VOID OptionVariableName(const CHAR16 *Prefix, UINT16 Number, CHAR16 Name[16]);

// Reads the LauncherHotKey record. EFI_NOT_FOUND when it is missing; EFI_COMPROMISED_DATA when
// its size does not match its key count.
[[nodiscard]] EFI_STATUS ReadLauncherHotKey(LAUNCHER_HOT_KEY *Record);

// Makes the launcher's Key#### hold the recorded key data, the CRC32 of the launcher's Boot####
// data as it is now, that option's number and the recorded keys; writes it only when it differs.
// EFI_SUCCESS: the key option is valid (now or already); EFI_NOT_FOUND: no records, or no
// launcher Boot#### to bind (nothing is written); EFI_COMPROMISED_DATA: a malformed record;
// EFI_OUT_OF_RESOURCES, or SetVariable's status.
[[nodiscard]] EFI_STATUS MendHotKeyOption();
