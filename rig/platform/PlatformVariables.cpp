// BootOrderDefault and ProtectedBootOptions as platform variables: the firmware's variable
// store refuses to create them under the EFI global variable GUID (unknown names there are
// rejected with EFI_INVALID_PARAMETER), so the platform stores them under RIG_VENDOR_GUID and
// answers GetVariable and SetVariable for the global names itself. The same hook makes the store
// refuse every write on request (the control word store-refuses-writes), as write-protected
// flash would.
#include "rig/platform/Platform.h"

BOOLEAN gRigStoreRefusesWrites;

static EFI_GET_VARIABLE mRealGetVariable;
static EFI_SET_VARIABLE mRealSetVariable;

static BOOLEAN IsPlatformVariable(const CHAR16 *Name, const EFI_GUID *Guid) {
  return Name != NULL && Guid != NULL && *Guid == EFI_GLOBAL_VARIABLE_GUID &&
         (StrEq16(Name, u"BootOrderDefault") || StrEq16(Name, u"ProtectedBootOptions"));
}

static EFI_STATUS EFIAPI PlatformGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  if (IsPlatformVariable(Name, Guid)) {
    return mRealGetVariable(Name, &RIG_VENDOR_GUID, Attributes, DataSize, Data);
  }
  return mRealGetVariable(Name, Guid, Attributes, DataSize, Data);
}

static EFI_STATUS EFIAPI PlatformSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, const VOID *Data) {
  if (gRigStoreRefusesWrites) {
    Log("RIG:store-refused ");
    Log16(Name != NULL ? Name : u"-");
    LogEnd();
    return EFI_WRITE_PROTECTED;
  }
  ForgetKnownLoadOption(Name, Guid);
  if (IsPlatformVariable(Name, Guid)) {
    return mRealSetVariable(Name, &RIG_VENDOR_GUID, Attributes, DataSize, Data);
  }
  return mRealSetVariable(Name, Guid, Attributes, DataSize, Data);
}

VOID HookPlatformVariables() {
  if (mRealGetVariable != NULL) {
    return;
  }
  mRealGetVariable = gPlatformRT->GetVariable;
  mRealSetVariable = gPlatformRT->SetVariable;
  gPlatformRT->GetVariable = PlatformGetVariable;
  gPlatformRT->SetVariable = PlatformSetVariable;
  gPlatformRT->Hdr.CRC32 = 0;
  (void)gPlatformBS->CalculateCrc32(gPlatformRT, gPlatformRT->Hdr.HeaderSize, &gPlatformRT->Hdr.CRC32);  // keeps the table consistent
}
