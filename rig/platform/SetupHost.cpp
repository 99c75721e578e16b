// The platform's side of the setup page: finds the page through its SETUP_PAGE_RECORD, reads it
// back through the firmware's HII database and String protocol, and shows it in the firmware's
// own browser (FormBrowser2 SendForm). While the page is shown, console input is filtered: the
// page keys '+', '-', '!' and Del reach the browser as Enter, so that it calls the page's
// Callback for the highlighted row, and BROWSER_KEY_PROTOCOL tells the Callback the real key;
// F9 asks for the default order (request 0xE001); F10 saves through the page's RouteConfig.
// The firmware's browser reads a form's question values only when it opens the form, and keeps
// its highlight on the row it was on: after each page key the platform registers the page's form
// package again, which makes the browser read the form, its values and its strings anew, and it
// moves the highlight to the row the page names in NewQuestionId with Up and Down keys of its own.
#include "rig/platform/Platform.h"

BROWSER_KEY_PROTOCOL gRigBrowserKey;

static EFI_SIMPLE_TEXT_INPUT_PROTOCOL *mRealConIn;
static EFI_SIMPLE_TEXT_INPUT_PROTOCOL mFilteredConIn;
static const EFI_HII_CONFIG_ACCESS_PROTOCOL *mPageAccess;
static EFI_HII_CONFIG_ACCESS_PROTOCOL mWrappedAccess;
static EFI_HII_HANDLE mPageHiiHandle;
// F10 reached the browser as Enter: the Callback that follows saves instead of handing a key on.
static BOOLEAN mSavePending;
// Keys of the platform's own, read before the console's: the highlight moves.
static EFI_INPUT_KEY mQueuedKeys[32];
static UINTN mQueuedCount;
static UINTN mQueuedNext;

static EFI_STATUS FindPage(SETUP_PAGE_RECORD **Record, EFI_HANDLE *DriverHandle) {
  EFI_STATUS Status = gRigBS->LocateProtocol(&SETUP_PAGE_GUID, NULL, (VOID **)Record);
  if (EFI_ERROR(Status) || *Record == NULL) {
    return EFI_NOT_FOUND;
  }
  if ((*Record)->Length != sizeof(SETUP_PAGE_RECORD) || (*Record)->Type != SETUP_PAGE_RECORD_TYPE) {
    return EFI_INCOMPATIBLE_VERSION;
  }
  EFI_HII_DATABASE_PROTOCOL *Hii;
  Status = gRigBS->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, NULL, (VOID **)&Hii);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Hii->GetPackageListHandle(Hii, (*Record)->HiiHandle, DriverHandle);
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
  EFI_HANDLE DriverHandle = NULL;
  EFI_STATUS Status = FindPage(&Record, &DriverHandle);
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
  if (EFI_ERROR(gRigBS->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, NULL, (VOID **)&Hii)) ||
      EFI_ERROR(gRigBS->LocateProtocol(&EFI_HII_STRING_PROTOCOL_GUID, NULL, (VOID **)&Strings))) {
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

BOOLEAN RigKeysQueued() { return mQueuedNext < mQueuedCount; }

static VOID QueueKeys(UINT16 ScanCode, UINTN Count) {
  mQueuedCount = 0;
  mQueuedNext = 0;
  for (; mQueuedCount < Count && mQueuedCount < sizeof mQueuedKeys / sizeof mQueuedKeys[0]; ++mQueuedCount) {
    mQueuedKeys[mQueuedCount].ScanCode = ScanCode;
    mQueuedKeys[mQueuedCount].UnicodeChar = 0;
  }
}

// The filtered input's key event: signalled while a queued key waits or the console has one.
static VOID EFIAPI CheckForKey(EFI_EVENT Event, VOID *Context) {
  if (RigKeysQueued() || !EFI_ERROR(gRigBS->CheckEvent(mRealConIn->WaitForKey))) {
    (void)gRigBS->SignalEvent(Event);
  }
}

static EFI_STATUS EFIAPI FilteredReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN Extended) { return mRealConIn->Reset(mRealConIn, Extended); }

static EFI_STATUS EFIAPI FilteredReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  if (RigKeysQueued()) {
    *Key = mQueuedKeys[mQueuedNext++];
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = mRealConIn->ReadKeyStroke(mRealConIn, Key);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Log("RIG:key ");
  LogKey(*Key);
  LogEnd();
  mSavePending = FALSE;
  gRigBrowserKey.Key = *Key;
  gRigBrowserKey.NewQuestionId = 0;
  gRigBrowserKey.Request = BROWSER_REQUEST_NONE;
  CHAR16 C = Key->UnicodeChar;
  if (C == '+' || C == '-' || C == '!' || (C == 0 && Key->ScanCode == SCAN_DELETE)) {
    Key->ScanCode = SCAN_NULL;
    Key->UnicodeChar = CHAR_CARRIAGE_RETURN;
  } else if (C == 0 && Key->ScanCode == SCAN_F1 + 8) {  // F9: the default order
    gRigBrowserKey.Key.ScanCode = SCAN_NULL;
    gRigBrowserKey.Request = BROWSER_REQUEST_RESTORE_DEFAULT;
    Key->ScanCode = SCAN_NULL;
    Key->UnicodeChar = CHAR_CARRIAGE_RETURN;
  } else if (C == 0 && Key->ScanCode == SCAN_F10) {  // F10: save, from within a Callback
    gRigBrowserKey.Key.ScanCode = SCAN_NULL;
    mSavePending = TRUE;
    Key->ScanCode = SCAN_NULL;
    Key->UnicodeChar = CHAR_CARRIAGE_RETURN;
  }
  return EFI_SUCCESS;
}

// Walks the questions of a form package: the rows a person can select are the ACTION questions
// that are not read-only (the page's child rows are). Returns the place of Question among them,
// or -1.
static INTN SelectableRowIndex(const UINT8 *Form, UINT32 Length, EFI_QUESTION_ID Question) {
  INTN Index = 0;
  for (UINT32 Offset = sizeof(EFI_HII_PACKAGE_HEADER); Offset + 2 <= Length;) {
    UINT8 OpLength = Form[Offset + 1] & EFI_IFR_LENGTH_MASK;
    if (OpLength < 2 || Offset + OpLength > Length) {
      break;
    }
    // ACTION: header (2), Prompt, Help, QuestionId, VarStoreId, VarOffset (2 each), Flags (1).
    if (Form[Offset] == EFI_IFR_ACTION_OP && OpLength >= 13 && (Form[Offset + 12] & EFI_IFR_FLAG_READ_ONLY) == 0) {
      if ((EFI_QUESTION_ID)(Form[Offset + 6] | (Form[Offset + 7] << 8)) == Question) {
        return Index;
      }
      ++Index;
    }
    Offset += OpLength;
  }
  return -1;
}

// Registers the page's form package again, so that the browser reads the form anew, and queues
// the highlight moves from Question to Target (0: none).
static EFI_STATUS ReloadPageForm(EFI_QUESTION_ID Question, EFI_QUESTION_ID Target) {
  QueueKeys(SCAN_NULL, 0);
  EFI_HII_DATABASE_PROTOCOL *Hii;
  EFI_STATUS Status = gRigBS->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, NULL, (VOID **)&Hii);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Size = 0;
  Status = Hii->ExportPackageLists(Hii, mPageHiiHandle, &Size, NULL);
  UINT8 *List = Status == EFI_BUFFER_TOO_SMALL ? (UINT8 *)Alloc(Size) : NULL;
  if (List == NULL) {
    return EFI_ERROR(Status) && Status != EFI_BUFFER_TOO_SMALL ? Status : EFI_OUT_OF_RESOURCES;
  }
  Status = Hii->ExportPackageLists(Hii, mPageHiiHandle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *)List);
  EFI_HII_PACKAGE_LIST_HEADER Header;
  UINTN Offset = sizeof Header;
  UINTN End = 0;
  if (!EFI_ERROR(Status) && Size >= sizeof Header) {
    CopyBytes(&Header, List, sizeof Header);
    End = Header.PackageLength < Size ? Header.PackageLength : Size;
    Status = EFI_NOT_FOUND;
  }
  while (Status == EFI_NOT_FOUND && Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= End) {
    EFI_HII_PACKAGE_HEADER Package;
    CopyBytes(&Package, List + Offset, sizeof Package);
    UINT32 Length = HiiPackageLength(&Package);
    if (Length < sizeof Package || Offset + Length > End || Package.Type == EFI_HII_PACKAGE_END) {
      break;
    }
    if (Package.Type != EFI_HII_PACKAGE_FORMS) {
      Offset += Length;
      continue;
    }
    // A list of the form package alone: the string packages keep the texts the page wrote.
    UINT32 OneSize = (UINT32)sizeof Header + Length + (UINT32)sizeof(EFI_HII_PACKAGE_HEADER);
    UINT8 *One = (UINT8 *)Alloc(OneSize);
    if (One == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Header.PackageLength = OneSize;
    CopyBytes(One, &Header, sizeof Header);
    CopyBytes(One + sizeof Header, List + Offset, Length);
    EFI_HII_PACKAGE_HEADER Last;
    SetHiiPackageLength(&Last, sizeof Last);
    Last.Type = EFI_HII_PACKAGE_END;
    CopyBytes(One + sizeof Header + Length, &Last, sizeof Last);
    Status = Hii->UpdatePackageList(Hii, mPageHiiHandle, (EFI_HII_PACKAGE_LIST_HEADER *)One);
    Free(One);
    INTN From = SelectableRowIndex(List + Offset, Length, Question);
    INTN To = Target != 0 ? SelectableRowIndex(List + Offset, Length, Target) : -1;
    if (!EFI_ERROR(Status) && From >= 0 && To >= 0) {
      QueueKeys(To < From ? SCAN_UP : SCAN_DOWN, (UINTN)(To < From ? From - To : To - From));
    }
    break;
  }
  Free(List);
  Log("RIG:page-reloaded ");
  LogStatus(Status);
  Log(" moves=");
  LogHex(mQueuedCount, 2);
  LogEnd();
  return Status;
}

static EFI_STATUS EFIAPI WrappedExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request, EFI_STRING *Progress,
                                              EFI_STRING *Results) {
  if (Results != NULL) {
    *Results = NULL;
  }
  EFI_STATUS Status = mPageAccess->ExtractConfig(mPageAccess, Request, Progress, Results);
  Log("RIG:extract-config ");
  LogStatus(Status);
  Log(Results != NULL && *Results != NULL ? " results" : " no-results");
  LogEnd();
  // A success without results would send the browser's configuration routing after a NULL
  // string: the platform reports that the page keeps no configuration of its own. A failure
  // points Progress at the start of the request: the firmware's routing reads it (on AArch64 the
  // pointer it left unset faulted).
  if (!EFI_ERROR(Status) && (Results == NULL || *Results == NULL)) {
    if (Progress != NULL) {
      *Progress = Request;
    }
    return EFI_NOT_FOUND;
  }
  return Status;
}

static EFI_STATUS EFIAPI WrappedRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Configuration, EFI_STRING *Progress) {
  EFI_STATUS Status = mPageAccess->RouteConfig(mPageAccess, Configuration, Progress);
  Log("RIG:browser-route-config ");
  LogStatus(Status);
  LogEnd();
  return Status;
}

static EFI_STATUS EFIAPI WrappedCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                         UINT8 Type, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action == EFI_BROWSER_ACTION_CHANGING && mSavePending) {
    // F10: the page saves inside a Callback, where the browser notices a rebuilt page.
    mSavePending = FALSE;
    EFI_STRING Progress = NULL;
    static CHAR16 Empty[] = u"";
    EFI_STATUS Status = mPageAccess->RouteConfig(mPageAccess, Empty, &Progress);
    Log("RIG:route-config ");
    LogStatus(Status);
    LogEnd();
    (void)ReloadPageForm(QuestionId, 0);  // a failure leaves the page shown as it was
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = mPageAccess->Callback(mPageAccess, Action, QuestionId, Type, Value, ActionRequest);
  Log("RIG:callback action=");
  LogHex(Action, 1);
  Log(" q=");
  LogHex(QuestionId);
  Log(" key=");
  LogKey(gRigBrowserKey.Key);
  Log(" request=");
  LogHex(gRigBrowserKey.Request);
  Log(" new=");
  LogHex(gRigBrowserKey.NewQuestionId);
  if (Action == EFI_BROWSER_ACTION_RETRIEVE && Value != NULL && !EFI_ERROR(Status)) {
    Log(" value=");
    LogHex(Value->u16);
  }
  Log(" status=");
  LogStatus(Status);
  LogEnd();
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    // The key is spent: the callbacks of the browser's new reading see no key and no request.
    EFI_QUESTION_ID Target = gRigBrowserKey.NewQuestionId;
    gRigBrowserKey.Key.ScanCode = SCAN_NULL;
    gRigBrowserKey.Key.UnicodeChar = 0;
    gRigBrowserKey.Request = BROWSER_REQUEST_NONE;
    gRigBrowserKey.NewQuestionId = 0;
    (void)ReloadPageForm(QuestionId, Target);  // a failure leaves the page shown as it was
  }
  return Status;
}

EFI_STATUS ShowSetupPage() {
  SETUP_PAGE_RECORD *Record = NULL;
  EFI_HANDLE DriverHandle = NULL;
  EFI_STATUS Status = FindPage(&Record, &DriverHandle);
  EFI_FORM_BROWSER2_PROTOCOL *Browser = NULL;
  if (!EFI_ERROR(Status)) {
    Status = gRigBS->LocateProtocol(&EFI_FORM_BROWSER2_PROTOCOL_GUID, NULL, (VOID **)&Browser);
  }
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = NULL;
  if (!EFI_ERROR(Status)) {
    Status = gRigBS->HandleProtocol(DriverHandle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, (VOID **)&Access);
  }
  if (EFI_ERROR(Status)) {
    Log("RIG:page-open ");
    LogStatus(Status);
    LogEnd();
    return Status;
  }
  // The browser reaches the page through a wrapper that logs every call.
  mPageAccess = Access;
  mWrappedAccess.ExtractConfig = WrappedExtractConfig;
  mWrappedAccess.RouteConfig = WrappedRouteConfig;
  mWrappedAccess.Callback = WrappedCallback;
  BOOLEAN Wrapped = !EFI_ERROR(gRigBS->ReinstallProtocolInterface(DriverHandle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, Access, &mWrappedAccess));
  mRealConIn = gRigST->ConIn;
  mFilteredConIn.Reset = FilteredReset;
  mFilteredConIn.ReadKeyStroke = FilteredReadKey;
  EFI_EVENT WaitForKey = NULL;
  if (EFI_ERROR(gRigBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, CheckForKey, NULL, &WaitForKey))) {
    WaitForKey = mRealConIn->WaitForKey;  // then the highlight stays where the browser keeps it
  }
  mFilteredConIn.WaitForKey = WaitForKey;
  mSavePending = FALSE;
  QueueKeys(SCAN_NULL, 0);
  gRigST->ConIn = &mFilteredConIn;
  gRigST->Hdr.CRC32 = 0;
  (void)gRigBS->CalculateCrc32(gRigST, gRigST->Hdr.HeaderSize, &gRigST->Hdr.CRC32);  // keeps the table consistent
  Log("RIG:page-open wrapped=");
  LogHex(Wrapped, 1);
  LogEnd();
  EFI_HII_HANDLE Handle = Record->HiiHandle;
  mPageHiiHandle = Handle;
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // A NULL form set GUID shows only form sets of the platform setup class, which the page's
  // form set does not name: the page's form set GUID is passed.
  EFI_GUID FormSet = MENU_PACKAGE_LIST_GUID;
  Status = Browser->SendForm(Browser, &Handle, 1, &FormSet, 0, NULL, &Request);
  gRigST->ConIn = mRealConIn;
  gRigST->Hdr.CRC32 = 0;
  (void)gRigBS->CalculateCrc32(gRigST, gRigST->Hdr.HeaderSize, &gRigST->Hdr.CRC32);
  if (WaitForKey != mRealConIn->WaitForKey) {
    (void)gRigBS->CloseEvent(WaitForKey);
  }
  if (Wrapped) {
    (void)gRigBS->ReinstallProtocolInterface(DriverHandle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, &mWrappedAccess, Access);  // put back
  }
  Log("RIG:page-closed ");
  LogStatus(Status);
  Log(" request=");
  LogHex(Request, 2);
  LogEnd();
  return Status;
}
