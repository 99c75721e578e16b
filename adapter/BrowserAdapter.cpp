// The browser adaptation of the setup page (see BrowserAdapter.h).
#include "adapter/BrowserAdapter.h"

BROWSER_KEY_PROTOCOL gBrowserKey;

namespace {

const BROWSER_ADAPTER_HOOKS mNoHooks = {};
const BROWSER_ADAPTER_HOOKS *mHooks = &mNoHooks;
const EFI_HII_CONFIG_ACCESS_PROTOCOL *mPageAccess;  // the page's own protocol
EFI_HII_CONFIG_ACCESS_PROTOCOL mAdaptedAccess;       // what the browser calls instead
EFI_HII_HANDLE mPageHiiHandle;

EFI_SIMPLE_TEXT_INPUT_PROTOCOL *mRealConIn;
EFI_SIMPLE_TEXT_INPUT_PROTOCOL mFilteredConIn;
BOOLEAN mPageShown;
// F10 reached the browser as Enter: the Callback that follows saves instead of handing a key on.
BOOLEAN mSavePending;
// An edit reached the page since it was shown or saved.
BOOLEAN mUnsaved;
// Keys of the adapter's own, read before the console's: the highlight moves.
EFI_INPUT_KEY mQueuedKeys[32];
UINTN mQueuedCount;
UINTN mQueuedNext;

VOID QueueKeys(UINT16 ScanCode, UINTN Count) {
  mQueuedCount = 0;
  mQueuedNext = 0;
  for (; mQueuedCount < Count && mQueuedCount < sizeof mQueuedKeys / sizeof mQueuedKeys[0]; ++mQueuedCount) {
    mQueuedKeys[mQueuedCount].ScanCode = ScanCode;
    mQueuedKeys[mQueuedCount].UnicodeChar = 0;
  }
}

// The filtered input's key event: signalled while a queued key waits or the console has one.
VOID EFIAPI CheckForKey(EFI_EVENT Event, VOID *Context) {
  if (BrowserKeysQueued() || !EFI_ERROR(gPlatformBS->CheckEvent(mRealConIn->WaitForKey))) {
    (void)gPlatformBS->SignalEvent(Event);
  }
}

EFI_STATUS EFIAPI FilteredReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN Extended) { return mRealConIn->Reset(mRealConIn, Extended); }

EFI_STATUS EFIAPI FilteredReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  if (BrowserKeysQueued()) {
    *Key = mQueuedKeys[mQueuedNext++];
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = mRealConIn->ReadKeyStroke(mRealConIn, Key);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (mHooks->KeyRead != NULL) {
    mHooks->KeyRead(Key);
  }
  mSavePending = FALSE;
  gBrowserKey.Key = *Key;
  gBrowserKey.NewQuestionId = 0;
  gBrowserKey.Request = BROWSER_REQUEST_NONE;
  CHAR16 C = Key->UnicodeChar;
  if (C == '+' || C == '-' || C == '!' || (C == 0 && Key->ScanCode == SCAN_DELETE)) {
    Key->ScanCode = SCAN_NULL;
    Key->UnicodeChar = CHAR_CARRIAGE_RETURN;
  } else if (C == 0 && Key->ScanCode == SCAN_F1 + 8) {  // F9: the default order
    gBrowserKey.Key.ScanCode = SCAN_NULL;
    gBrowserKey.Request = BROWSER_REQUEST_RESTORE_DEFAULT;
    Key->ScanCode = SCAN_NULL;
    Key->UnicodeChar = CHAR_CARRIAGE_RETURN;
  } else if (C == 0 && Key->ScanCode == SCAN_F10) {  // F10: save, from within a Callback
    gBrowserKey.Key.ScanCode = SCAN_NULL;
    mSavePending = TRUE;
    Key->ScanCode = SCAN_NULL;
    Key->UnicodeChar = CHAR_CARRIAGE_RETURN;
  }
  return EFI_SUCCESS;
}

VOID SetConIn(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn) {
  gPlatformST->ConIn = ConIn;
  gPlatformST->Hdr.CRC32 = 0;
  (void)gPlatformBS->CalculateCrc32(gPlatformST, gPlatformST->Hdr.HeaderSize, &gPlatformST->Hdr.CRC32);  // keeps the table consistent
}

// The page is shown: console input goes through the filter.
VOID StartFilter() {
  mRealConIn = gPlatformST->ConIn;
  mFilteredConIn.Reset = FilteredReset;
  mFilteredConIn.ReadKeyStroke = FilteredReadKey;
  EFI_EVENT WaitForKey = NULL;
  if (EFI_ERROR(gPlatformBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, CheckForKey, NULL, &WaitForKey))) {
    WaitForKey = mRealConIn->WaitForKey;  // then the highlight stays where the browser keeps it
  }
  mFilteredConIn.WaitForKey = WaitForKey;
  mSavePending = FALSE;
  mUnsaved = FALSE;
  QueueKeys(SCAN_NULL, 0);
  SetConIn(&mFilteredConIn);
}

VOID StopFilter() {
  if (gPlatformST->ConIn == &mFilteredConIn) {
    SetConIn(mRealConIn);
  }
  if (mFilteredConIn.WaitForKey != mRealConIn->WaitForKey) {
    (void)gPlatformBS->CloseEvent(mFilteredConIn.WaitForKey);
  }
  mFilteredConIn.WaitForKey = NULL;
  QueueKeys(SCAN_NULL, 0);
}

// Walks the questions of a form package: the rows a person can select are the ACTION questions
// that are not read-only (the page's child rows are). Returns the place of Question among them,
// or -1.
INTN SelectableRowIndex(const UINT8 *Form, UINT32 Length, EFI_QUESTION_ID Question) {
  INTN Index = 0;
  for (UINT32 Offset = sizeof(EFI_HII_PACKAGE_HEADER); Offset + 2 <= Length;) {
    UINT8 OpLength = Form[Offset + 1] & EFI_IFR_LENGTH_MASK;
    if (OpLength < 2 || Offset + OpLength > Length) {
      break;
    }
    // ACTION: header (2), Prompt, Help, QuestionId, VarStoreId, VarOffset (2 each), Flags (1).
    if (Form[Offset] == EFI_IFR_ACTION_OP && OpLength >= 13 && (Form[Offset + 12] & EFI_IFR_FLAG_READ_ONLY) == 0) {
      if ((EFI_QUESTION_ID)ReadU16(Form + Offset + 6) == Question) {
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
EFI_STATUS ReloadPageForm(EFI_QUESTION_ID Question, EFI_QUESTION_ID Target) {
  QueueKeys(SCAN_NULL, 0);
  EFI_HII_DATABASE_PROTOCOL *Hii;
  EFI_STATUS Status = gPlatformBS->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, NULL, (VOID **)&Hii);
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
  if (mHooks->FormReloaded != NULL) {
    mHooks->FormReloaded(Status, mQueuedCount);
  }
  return Status;
}

VOID ClearKeyRecord() {
  gBrowserKey.Key.ScanCode = SCAN_NULL;
  gBrowserKey.Key.UnicodeChar = 0;
  gBrowserKey.Request = BROWSER_REQUEST_NONE;
  gBrowserKey.NewQuestionId = 0;
}

// The page left with edits not saved: the page goes back to the order as loaded.
VOID DiscardEdits(EFI_QUESTION_ID QuestionId) {
  ClearKeyRecord();
  gBrowserKey.Request = BROWSER_REQUEST_RESTORE_LOADED;
  EFI_IFR_TYPE_VALUE Value = {};
  EFI_BROWSER_ACTION_REQUEST ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_STATUS Status = mPageAccess->Callback(mPageAccess, EFI_BROWSER_ACTION_CHANGING, QuestionId, EFI_IFR_TYPE_ACTION, &Value, &ActionRequest);
  if (mHooks->Callback != NULL) {
    mHooks->Callback(EFI_BROWSER_ACTION_CHANGING, QuestionId, NULL, Status);
  }
  ClearKeyRecord();
  mUnsaved = FALSE;
}

EFI_STATUS EFIAPI AdaptedExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Request, EFI_STRING *Progress,
                                       EFI_STRING *Results) {
  return mPageAccess->ExtractConfig(mPageAccess, Request, Progress, Results);
}

EFI_STATUS EFIAPI AdaptedRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const EFI_STRING Configuration, EFI_STRING *Progress) {
  EFI_STATUS Status = mPageAccess->RouteConfig(mPageAccess, Configuration, Progress);
  if (mHooks->BrowserSaved != NULL) {
    mHooks->BrowserSaved(Status);
  }
  mUnsaved = mUnsaved && EFI_ERROR(Status);
  return Status;
}

BOOLEAN IsEdit(const BROWSER_KEY_PROTOCOL &Record) {
  const CHAR16 C = Record.Key.UnicodeChar;
  return Record.Request == BROWSER_REQUEST_RESTORE_DEFAULT || C == '+' || C == '-' || C == '!' || (C == 0 && Record.Key.ScanCode == SCAN_DELETE);
}

EFI_STATUS EFIAPI AdaptedCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                  UINT8 Type, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN && !mPageShown) {
    mPageShown = TRUE;
    if (mHooks->PageOpening != NULL) {
      mHooks->PageOpening();
    }
    StartFilter();
  } else if (Action == EFI_BROWSER_ACTION_FORM_CLOSE && mPageShown) {
    mPageShown = FALSE;
    StopFilter();
    if (mUnsaved) {
      DiscardEdits(QuestionId);
    }
  }
  if (Action == EFI_BROWSER_ACTION_CHANGING && mSavePending) {
    // F10: the page saves inside a Callback, where the browser notices a rebuilt page.
    mSavePending = FALSE;
    EFI_STRING Progress = NULL;
    static CHAR16 Empty[] = u"";
    EFI_STATUS Status = mPageAccess->RouteConfig(mPageAccess, Empty, &Progress);
    if (mHooks->Saved != NULL) {
      mHooks->Saved(Status);
    }
    mUnsaved = FALSE;
    (void)ReloadPageForm(QuestionId, 0);  // a failure leaves the page shown as it was
    return EFI_SUCCESS;
  }
  mUnsaved = mUnsaved || (Action == EFI_BROWSER_ACTION_CHANGING && IsEdit(gBrowserKey));
  EFI_STATUS Status = mPageAccess->Callback(mPageAccess, Action, QuestionId, Type, Value, ActionRequest);
  if (mHooks->Callback != NULL) {
    mHooks->Callback(Action, QuestionId, Value, Status);
  }
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    // The key is spent: the callbacks of the browser's new reading see no key and no request.
    EFI_QUESTION_ID Target = gBrowserKey.NewQuestionId;
    ClearKeyRecord();
    (void)ReloadPageForm(QuestionId, Target);  // a failure leaves the page shown as it was
  }
  return Status;
}

}  // namespace

BOOLEAN BrowserKeysQueued() { return mQueuedNext < mQueuedCount; }

EFI_STATUS AdaptSetupPage(const BROWSER_ADAPTER_HOOKS *Hooks, EFI_HII_HANDLE *HiiHandle, EFI_HANDLE *DriverHandle) {
  SETUP_PAGE_RECORD *Record = NULL;
  EFI_STATUS Status = gPlatformBS->LocateProtocol(&SETUP_PAGE_GUID, NULL, (VOID **)&Record);
  if (EFI_ERROR(Status) || Record == NULL) {
    return EFI_NOT_FOUND;
  }
  if (Record->Length != sizeof(SETUP_PAGE_RECORD) || Record->Type != SETUP_PAGE_RECORD_TYPE) {
    return EFI_INCOMPATIBLE_VERSION;
  }
  EFI_HII_DATABASE_PROTOCOL *Hii;
  Status = gPlatformBS->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, NULL, (VOID **)&Hii);
  EFI_HANDLE Handle = NULL;
  if (!EFI_ERROR(Status)) {
    Status = Hii->GetPackageListHandle(Hii, Record->HiiHandle, &Handle);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *HiiHandle = Record->HiiHandle;
  *DriverHandle = Handle;
  if (mPageAccess != NULL) {
    return EFI_SUCCESS;
  }
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = NULL;
  Status = gPlatformBS->HandleProtocol(Handle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, (VOID **)&Access);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mHooks = Hooks != NULL ? Hooks : &mNoHooks;
  mPageAccess = Access;
  mPageHiiHandle = Record->HiiHandle;
  mAdaptedAccess.ExtractConfig = AdaptedExtractConfig;
  mAdaptedAccess.RouteConfig = AdaptedRouteConfig;
  mAdaptedAccess.Callback = AdaptedCallback;
  Status = gPlatformBS->ReinstallProtocolInterface(Handle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, Access, &mAdaptedAccess);
  if (EFI_ERROR(Status)) {
    mPageAccess = NULL;
  }
  return Status;
}
