// Logs the calls made on the firmware's HII String protocol (GetString, SetString) and on the
// HII database (NewPackageList, UpdatePackageList, RemovePackageList) with their statuses, by
// putting logging functions into the protocols' tables. The runner reads what the driver asked
// for and what the real firmware answered.
#include "rig/platform/Platform.h"

// Each wrapper below calls the firmware's function through one of these saved pointers, logs one
// line with the result, and returns the firmware's status unchanged, so callers see the same
// answers as without the trace. TraceHii fills the pointers and must run before any wrapper can be
// reached. The two string wrappers log only while gRigTraceStrings is set; the package list
// wrappers log on every call.
static EFI_HII_GET_STRING mGetString;
static EFI_HII_SET_STRING mSetString;
static EFI_HII_DATABASE_NEW_PACK mNewPackageList;
static EFI_HII_DATABASE_UPDATE_PACK mUpdatePackageList;
static EFI_HII_DATABASE_REMOVE_PACK mRemovePackageList;
// Starts FALSE, as a global without an initialiser does. It gates only the log lines: once
// TraceHii has run, the string calls pass through the wrappers either way.
BOOLEAN gRigTraceStrings;

// Log needs a terminated string, so each character goes out as a string of its own. The cut at 32
// characters bounds the line when the caller's text is long or lacks its terminator; NULL logs
// nothing.
static VOID LogAscii(const CHAR8 *Text) {
  for (UINTN I = 0; Text != NULL && I < 32 && Text[I] != 0; ++I) {
    CHAR8 One[2] = {Text[I], 0};
    Log(One);
  }
}

static EFI_STATUS EFIAPI TraceGetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                                        EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize, EFI_FONT_INFO **FontInfo) {
  // Taken before the call because GetString writes the size it used or needs back into
  // *StringSize. The log is to show what the caller offered.
  UINTN Offered = StringSize != NULL ? *StringSize : 0;
  EFI_STATUS Status = mGetString(This, Language, PackageList, StringId, String, StringSize, FontInfo);
  if (gRigTraceStrings) {
    Log("RIG:get-string lang=");
    LogAscii(Language);
    Log(" id=");
    LogHex(StringId);
    Log(" size=");
    LogHex(Offered, 4);
    Log(" status=");
    LogStatus(Status);
    if (!EFI_ERROR(Status) && String != NULL) {
      Log(" text=");
      // The offered size is in bytes and Log16 counts CHAR16s, hence the half: an offer of 0x40
      // bytes logs at most 32 characters.
      Log16(String, Offered / 2);
    }
    LogEnd();
  }
  return Status;
}

static EFI_STATUS EFIAPI TraceSetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                        const CHAR8 *Language, const CHAR16 *String, const EFI_FONT_INFO *FontInfo) {
  EFI_STATUS Status = mSetString(This, PackageList, StringId, Language, String, FontInfo);
  if (gRigTraceStrings) {
    Log("RIG:set-string lang=");
    LogAscii(Language);
    Log(" id=");
    LogHex(StringId);
    Log(" status=");
    LogStatus(Status);
    Log(" text=");
    if (String != NULL) {
      Log16(String, 128);
    }
    LogEnd();
  }
  return Status;
}

static EFI_STATUS EFIAPI TraceNewPackageList(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                             EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  EFI_STATUS Status = mNewPackageList(This, PackageList, DriverHandle, Handle);
  Log("RIG:new-package-list ");
  if (PackageList != NULL) {
    LogGuid(PackageList->PackageListGuid);
    Log(" length=");
    LogHex(PackageList->PackageLength, 8);
  }
  Log(" status=");
  LogStatus(Status);
  LogEnd();
  return Status;
}

static EFI_STATUS EFIAPI TraceUpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                                const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  EFI_STATUS Status = mUpdatePackageList(This, Handle, PackageList);
  Log("RIG:update-package-list status=");
  LogStatus(Status);
  LogEnd();
  return Status;
}

static EFI_STATUS EFIAPI TraceRemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  EFI_STATUS Status = mRemovePackageList(This, Handle);
  Log("RIG:remove-package-list status=");
  LogStatus(Status);
  LogEnd();
  return Status;
}

VOID TraceHii() {
  EFI_HII_STRING_PROTOCOL *Strings;
  EFI_HII_DATABASE_PROTOCOL *Database;
  // A saved pointer doubles as the mark that the table is already changed. Without this test a
  // second call would save TraceGetString as the firmware's function, and the wrapper would then
  // call itself without end. When the protocol is not found the pointer stays NULL, so a later
  // call tries again.
  if (mGetString == NULL && !EFI_ERROR(gPlatformBS->LocateProtocol(&EFI_HII_STRING_PROTOCOL_GUID, NULL, (VOID **)&Strings))) {
    mGetString = Strings->GetString;
    mSetString = Strings->SetString;
    Strings->GetString = TraceGetString;
    Strings->SetString = TraceSetString;
  }
  if (mNewPackageList == NULL && !EFI_ERROR(gPlatformBS->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, NULL, (VOID **)&Database))) {
    mNewPackageList = Database->NewPackageList;
    mUpdatePackageList = Database->UpdatePackageList;
    mRemovePackageList = Database->RemovePackageList;
    Database->NewPackageList = TraceNewPackageList;
    Database->UpdatePackageList = TraceUpdatePackageList;
    Database->RemovePackageList = TraceRemovePackageList;
  }
}
