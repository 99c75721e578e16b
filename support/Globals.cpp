// Module globals: zero until the entry point stores the tables and services. The service calls
// the subsystems make most often with the same arguments.
#include "support/Globals.h"

EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;
EFI_LOADED_IMAGE_PROTOCOL *gLoadedImage;
EFI_SIMPLE_TEXT_INPUT_PROTOCOL *gConIn;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *gConOut;
EFI_HII_DATABASE_PROTOCOL *gHiiDatabase;

// Out of line: a call with its arguments in registers is about half the size of the service call
// it stands for (the arguments pushed, gBS or gRT loaded with a relocation, the stack restored).
__attribute__((noinline)) EFI_STATUS FindProtocol(const EFI_GUID *Protocol, VOID **Interface) {
  const EFI_STATUS Status = gBS->LocateProtocol(Protocol, NULL, Interface);
  // InstallProtocolInterface takes a NULL interface: such a protocol has nothing to call.
  return !EFI_ERROR(Status) && *Interface == NULL ? EFI_NOT_FOUND : Status;
}

__attribute__((noinline)) BOOLEAN HasProtocol(const EFI_GUID *Protocol) {
  VOID *Interface;
  return !EFI_ERROR(gBS->LocateProtocol(Protocol, NULL, &Interface));
}

__attribute__((noinline)) EFI_STATUS EFIAPI GetGlobalVariable(const CHAR16 *Name, UINTN *Size, VOID *Data) {
  return gRT->GetVariable(Name, &EFI_GLOBAL_VARIABLE_GUID, NULL, Size, Data);
}

__attribute__((noinline)) EFI_STATUS InstallProtocol(EFI_HANDLE *Handle, const EFI_GUID *Protocol, VOID *Interface) {
  return gBS->InstallProtocolInterface(Handle, Protocol, EFI_NATIVE_INTERFACE, Interface);
}
