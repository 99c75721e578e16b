// The platform's side of the setup page: finds the page through its SETUP_PAGE_RECORD, reads it
// back through the firmware's HII database and String protocol, and shows it in the firmware's
// own browser (FormBrowser2 SendForm) through the browser adaptation the adapter ships
// (adapter/BrowserAdapter.h), logging every key, Callback, save and form reload of it.
#include "rig/platform/Platform.h"

static EFI_STATUS FindPage(SETUP_PAGE_RECORD **Record) {
  EFI_STATUS Status = gPlatformBS->LocateProtocol(&SETUP_PAGE_GUID, NULL, (VOID **)Record);
  if (EFI_ERROR(Status) || *Record == NULL) {
    return EFI_NOT_FOUND;
  }
  if ((*Record)->Length != sizeof(SETUP_PAGE_RECORD) || (*Record)->Type != SETUP_PAGE_RECORD_TYPE) {
    return EFI_INCOMPATIBLE_VERSION;
  }
  return EFI_SUCCESS;
}

static CHAR8 *CurrentLanguage() {
  VOID *Data;
  UINTN Size;
  if (!EFI_ERROR(ReadVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE_GUID, &Data, &Size)) && Size > 0) {
    CHAR8 *Text = (CHAR8 *)Alloc(Size + 1);
    if (Text != NULL) {
      CopyBytes(Text, Data, Size);
    }
    Free(Data);
    return Text;
  }
  CHAR8 *Text = (CHAR8 *)Alloc(6);
  if (Text != NULL) {
    CopyBytes(Text, "en-US", 6);
  }
  return Text;
}

EFI_STATUS LogSetupPage() {
  SETUP_PAGE_RECORD *Record = NULL;
  EFI_STATUS Status = FindPage(&Record);
  Log("RIG:page-record ");
  LogStatus(Status);
  if (Record != NULL) {
    Log(" length=");
    LogHex(Record->Length, 2);
    Log(" type=");
    LogHex(Record->Type, 2);
  }
  LogEnd();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_DATABASE_PROTOCOL *Hii;
  EFI_HII_STRING_PROTOCOL *Strings;
  if (EFI_ERROR(gPlatformBS->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, NULL, (VOID **)&Hii)) ||
      EFI_ERROR(gPlatformBS->LocateProtocol(&EFI_HII_STRING_PROTOCOL_GUID, NULL, (VOID **)&Strings))) {
    return EFI_NOT_FOUND;
  }
  // The package list as the firmware's database holds it.
  UINTN Size = 0;
  Status = Hii->ExportPackageLists(Hii, Record->HiiHandle, &Size, NULL);
  UINT8 *List = Status == EFI_BUFFER_TOO_SMALL ? (UINT8 *)Alloc(Size) : NULL;
  if (List != NULL && !EFI_ERROR(Hii->ExportPackageLists(Hii, Record->HiiHandle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *)List)) &&
      Size >= sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    EFI_HII_PACKAGE_LIST_HEADER Header;
    CopyBytes(&Header, List, sizeof Header);
    Log("RIG:page-list ");
    LogGuid(Header.PackageListGuid);
    LogEnd();
    UINTN Offset = sizeof Header;
    UINTN End = Header.PackageLength < Size ? Header.PackageLength : Size;
    while (Offset + 4 <= End) {
      EFI_HII_PACKAGE_HEADER Package;
      CopyBytes(&Package, List + Offset, sizeof Package);
      UINT32 Length = HiiPackageLength(&Package);
      Log("RIG:page-package ");
      LogHex(Package.Type, 2);
      Log(" ");
      LogHex(Length, 8);
      if (Package.Type == EFI_HII_PACKAGE_STRINGS && Length >= sizeof(EFI_HII_STRING_PACKAGE_HDR) && Offset + Length <= End) {
        Log(" ");
        const CHAR8 *Language = (const CHAR8 *)(List + Offset + offsetof(EFI_HII_STRING_PACKAGE_HDR, Language));
        for (UINTN I = 0; I < 16 && Language[I] != 0 && offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) + I < Length; ++I) {
          CHAR8 One[2] = {Language[I], 0};
          Log(One);
        }
      }
      LogEnd();
      if (Length < 4 || Package.Type == EFI_HII_PACKAGE_END) {
        break;
      }
      Offset += Length;
    }
  }
  Free(List);
  // The row strings in the current language: each top-level row and its child rows own nine
  // consecutive ids from 0x1000; the walk ends at the first id the package does not hold.
  CHAR8 *Language = CurrentLanguage();
  CHAR16 Text[128];
  for (UINT16 Id = 0x1000; Id < 0x1000 + 9 * 32; ++Id) {
    UINTN TextSize = sizeof Text;
    Status = Strings->GetString(Strings, Language, Record->HiiHandle, Id, Text, &TextSize, NULL);
    if (EFI_ERROR(Status)) {
      break;
    }
    Log("RIG:row ");
    LogHex(Id);
    Log(" ");
    Log16(Text, sizeof Text / sizeof Text[0]);
    LogEnd();
  }
  Free(Language);
  Log("RIG:page-rows-end");
  LogEnd();
  return EFI_SUCCESS;
}

static VOID LogKey(const EFI_INPUT_KEY &Key) {
  LogHex(Key.ScanCode, 2);
  Log("/");
  LogHex(Key.UnicodeChar, 4);
}

static VOID LogKeyRead(const EFI_INPUT_KEY *Key) {
  Log("RIG:key ");
  LogKey(*Key);
  LogEnd();
}

BOOLEAN gRigTraceQuestions;

// The Callbacks of a key (CHANGING, CHANGED) are logged; those the browser makes for every
// question it reads (RETRIEVE, FORM_OPEN, FORM_CLOSE: several thousand lines for a page of a
// thousand rows) only while the flag is set.
static VOID LogCallback(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, const EFI_IFR_TYPE_VALUE *Value, EFI_STATUS Status) {
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED && !gRigTraceQuestions) {
    return;
  }
  Log("RIG:callback action=");
  LogHex(Action, 1);
  Log(" q=");
  LogHex(QuestionId);
  Log(" key=");
  LogKey(gBrowserKey.Key);
  Log(" request=");
  LogHex(gBrowserKey.Request);
  Log(" new=");
  LogHex(gBrowserKey.NewQuestionId);
  if (Action == EFI_BROWSER_ACTION_RETRIEVE && Value != NULL && !EFI_ERROR(Status)) {
    Log(" value=");
    LogHex(Value->u16);
  }
  Log(" status=");
  LogStatus(Status);
  LogEnd();
}

static VOID LogSaved(EFI_STATUS Status) {
  Log("RIG:route-config ");
  LogStatus(Status);
  LogEnd();
}

static VOID LogBrowserSaved(EFI_STATUS Status) {
  Log("RIG:browser-route-config ");
  LogStatus(Status);
  LogEnd();
}

static VOID LogFormReloaded(EFI_STATUS Status, UINTN Moves) {
  Log("RIG:page-reloaded ");
  LogStatus(Status);
  Log(" moves=");
  LogHex(Moves, 2);
  LogEnd();
}

static const BROWSER_ADAPTER_HOOKS mLogHooks = {LogKeyRead, LogCallback, LogSaved, LogBrowserSaved, LogFormReloaded, NULL};

EFI_STATUS ShowSetupPage() {
  EFI_HII_HANDLE Handle = NULL;
  EFI_HANDLE DriverHandle = NULL;
  EFI_STATUS Status = AdaptSetupPage(&mLogHooks, &Handle, &DriverHandle);
  EFI_FORM_BROWSER2_PROTOCOL *Browser = NULL;
  if (!EFI_ERROR(Status)) {
    Status = gPlatformBS->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, NULL, (VOID **)&Browser);
  }
  Log("RIG:page-open ");
  LogStatus(Status);
  LogEnd();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // A NULL form set GUID shows only form sets of the platform setup class, which the page's
  // form set does not name: the page's form set GUID is passed.
  EFI_GUID FormSet = MENU_PACKAGE_LIST_GUID;
  Status = Browser->SendForm(Browser, &Handle, 1, &FormSet, 0, NULL, &Request);
  Log("RIG:page-closed ");
  LogStatus(Status);
  Log(" request=");
  LogHex(Request, 2);
  LogEnd();
  return Status;
}
