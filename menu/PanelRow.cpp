// Blank runs and width-fitted names for the panel rows.
#include "menu/PanelRow.h"

#include "menu/Console.h"

namespace {

// Work buffer for one piece of a row; pieces longer than it go out in several prints.
constexpr UINTN WorkChars = 64;
constinit CHAR16 mWork[WorkChars + 1] = {};

constexpr CHAR16 NarrowMarker = 0xFFF0;
constexpr CHAR16 WideMarker = 0xFFF1;

constinit UINTN mUsed = 0;

VOID Flush(VOID) {
  if (mUsed != 0) {
    mWork[mUsed] = 0;
    PrintString(mWork);
    mUsed = 0;
  }
}

VOID Put(CHAR16 Ch) {
  if (mUsed == WorkChars) {
    Flush();
  }
  mWork[mUsed++] = Ch;
}

}  // namespace

VOID PrintBlanks(INTN Count) {
  for (INTN I = 0; I < Count; ++I) {
    Put(u' ');
  }
  Flush();
}

VOID PrintFittedName(const CHAR16 *Name, INTN Columns) {
  INTN Left = Columns;
  if (Name != NULL) {
    for (const CHAR16 *At = Name; *At != 0 && Left > 0; ++At) {
      if (*At == NarrowMarker || *At == WideMarker) {
        continue;
      }
      INTN Width = IsNarrowChar(*At) ? 1 : 2;
      if (Width > Left) {
        break;
      }
      Put(*At);
      Left -= Width;
    }
  }
  for (; Left > 0; --Left) {
    Put(u' ');
  }
  Flush();
}
