// The rig's boot runner, for runs without the firmware's shell (OVMF refuses to start its
// built-in shell under Secure Boot). The firmware boots it as the ESP's default file; it reads
// \RigSteps.txt from its own volume and carries out one step a line, logged on the rig's log:
//   start FILE [ARGS]  LoadImage of FILE on this volume, then StartImage with ARGS as its load
//                      options; "RIG:start FILE load=STATUS start=STATUS" (start=none when
//                      LoadImage gave no handle). An image refused with EFI_SECURITY_VIOLATION
//                      is still handed to StartImage, which must refuse it too, then unloaded.
//   ctl WORDS          the platform's control command (what "RigTestApp.efi ctl WORDS" does)
// After the last step it powers the machine off.
#include "rig/platform/Lib.h"

constexpr UINTN MaxLine = 160;

static EFI_STATUS Control(const CHAR16 *Words) {
  RIG_CONTROL_PROTOCOL *Control = NULL;
  EFI_STATUS Status = gPlatformBS->LocateProtocol(&RIG_CONTROL_PROTOCOL_GUID, NULL, (VOID **)&Control);
  if (EFI_ERROR(Status)) {
    Log("RIG:ctl no platform");
    LogEnd();
    return Status;
  }
  return Control->Command(Words);
}

// Splits a line after its first word: returns the rest (after the spaces), or an empty string.
static CHAR16 *SplitWord(CHAR16 *Line) {
  CHAR16 *At = Line;
  while (*At != 0 && *At != ' ') {
    ++At;
  }
  if (*At == 0) {
    return At;
  }
  *At++ = 0;
  while (*At == ' ') {
    ++At;
  }
  return At;
}

static VOID RunStep(CHAR16 *Line) {
  CHAR16 *Rest = SplitWord(Line);
  if (StrEq16(Line, u"start")) {
    CHAR16 *Args = SplitWord(Rest);
    (void)StartOwnFile(Rest, Args);  // logged
  } else if (StrEq16(Line, u"ctl")) {
    (void)Control(Rest);  // the platform logs the command and its status
  } else if (Line[0] != 0) {
    Log("RIG:runner unknown step ");
    Log16(Line);
    LogEnd();
  }
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitPlatformRuntime(ImageHandle, SystemTable);
  Log("RIG:runner-start");
#if defined(__i386__) || defined(__x86_64__)
  // The time stamp counter: how long after power-on the first boot option started, in the VM's
  // own clock (the benchmark's boot time).
  const UINT64 Ticks = __builtin_ia32_rdtsc();
  Log(" tsc=");
  LogHex((UINTN)(Ticks >> 32), 8);
  LogHex((UINTN)Ticks, 8);
#endif
  LogEnd();
  UINT8 *Steps;
  UINTN Size;
  EFI_STATUS Status = ReadOwnFile(u"\\RigSteps.txt", &Steps, &Size);
  if (EFI_ERROR(Status)) {
    Log("RIG:runner no steps ");
    LogStatus(Status);
    LogEnd();
  } else {
    CHAR16 Line[MaxLine];
    UINTN Length = 0;
    for (UINTN I = 0; I <= Size; ++I) {
      UINT8 Byte = I < Size ? Steps[I] : '\n';
      if (Byte == '\n') {
        Line[Length] = 0;
        RunStep(Line);
        Length = 0;
      } else if (Byte != '\r' && Length + 1 < MaxLine) {
        Line[Length++] = Byte;
      }
    }
    Free(Steps);
  }
  Log("RIG:runner-done");
  LogEnd();
  PowerOff();
  return EFI_SUCCESS;
}
