// Browser callback of the boot priority page and the setup access check. The row of a key is
// worked out from its question id; every key acts on the row's top-level item.
#include "setup/PageCallback.h"

#include "boot/BootItemTable.h"
#include "boot/BootOrder.h"
#include "setup/PageForm.h"
#include "setup/PageRows.h"
#include "support/Globals.h"
#include "support/Memory.h"
#include "support/Pool.h"

namespace {

// The platform's user manager as last located; looked up again on every access check.
PLATFORM_USER_MANAGER_PROTOCOL *mUserManager;

// Bytes a record needs to carry its InfoType, and an access policy record to carry the data of
// its first access control.
constexpr UINTN RecordTypeEnd = offsetof(EFI_USER_INFO, InfoType) + 1;
constexpr UINTN FirstAccessDataEnd = USER_INFO_FIRST_ACCESS_DATA_OFFSET + sizeof(EFI_GUID);

// The current user's access policy record as the platform's user manager hands it out:
// EFI_SUCCESS with *Record (a pool buffer the caller releases) and its *Size; EFI_NOT_FOUND when
// there is nobody to refuse (no user manager, no current user: Current answers EFI_NOT_FOUND or
// no user, or the walk reached the end of the records without one); any other error when the
// manager failed on the way.
EFI_STATUS FindAccessPolicy(EFI_USER_INFO **Record, UINTN *Size) {
  EFI_USER_PROFILE_HANDLE User = NULL;
  mUserManager = NULL;
  EFI_STATUS Status = FindProtocol(&PLATFORM_USER_MANAGER_PROTOCOL_GUID, (VOID **)&mUserManager);
  if (!EFI_ERROR(Status)) {
    Status = mUserManager->Current(mUserManager, &User);
    if (!EFI_ERROR(Status)) {
      Status = User == NULL ? EFI_NOT_FOUND : FindUserInfoRecord(User, EFI_USER_INFO_ACCESS_POLICY_RECORD, Record, NULL, Size);
    }
  }
  return Status;
}

// Applies the key on the question's row; TRUE when the row texts need rewriting.
BOOLEAN HandleKey(BROWSER_KEY_PROTOCOL *Keys, EFI_QUESTION_ID QuestionId) {
  // A child row yields the row of its top-level item. An id below the first row's wraps past
  // the last row the page can have, and acts on nothing.
  static_assert((0x10000 - PageRowIdBase) / PageRowBlockSize >= MaxPageRows, "ids below the rows' come after them");
  UINT32 Row = (UINT16)(QuestionId - PageRowIdBase) / PageRowBlockSize + 1;
  INT32 Rows = CountTopLevelItems();
  if (Row > (UINT32)Rows) {
    return FALSE;
  }
  INT32 Index = GetTopLevelItemIndex(Row - 1);
  BOOT_ITEM *Item = GetBootItem(Index);
  EFI_INPUT_KEY Key = Keys->Key;
  // The setters below are reached only with Item in place, so they cannot refuse Index.

  if (Key.UnicodeChar == CHAR_NULL) {
    if (Key.ScanCode != SCAN_DELETE || !HasSetupAccess() || Item == NULL || (Item->Flags & BOOT_ITEM_PROTECTED) != 0) {
      return FALSE;
    }
    (void)MarkBootItemDeleted(Index, (Item->Flags & BOOT_ITEM_DELETED) == 0);
    return TRUE;
  }
  switch (Key.UnicodeChar) {
  case CHAR_CARRIAGE_RETURN:
    if (MaxChildRows == 0 || Item == NULL) {
      return FALSE;
    }
    (void)SetBootItemExpanded(Index, Item->Expanded == 0 ? 1 : 0);
    break;
  case u'!':
    if (!HasSetupAccess() || Item == NULL || (Item->Flags & BOOT_ITEM_DELETED) != 0) {
      return FALSE;
    }
    (void)SetBootItemEnabled(Index, Item->Enabled == 0 ? 1 : 0);
    break;
  case u'+':
  case u'-': {
    if (!HasSetupAccess()) {
      return FALSE;
    }
    // '+' exchanges the row with the one above, '-' with the one below. A move that cannot be
    // made (the first row up, the last row down, a row the page may not move) leaves the
    // highlight where it is.
    const INT32 Step = Key.UnicodeChar == u'+' ? -1 : 1;
    const EFI_STATUS Moved = MoveBootItem((INT32)Row - 1, (INT32)Row - 1 + Step);
    Keys->NewQuestionId = EFI_ERROR(Moved) ? QuestionId : (UINT16)(QuestionId + Step * PageRowBlockSize);
    break;
  }
  default:
    return FALSE;
  }
  return TRUE;
}

// Restores the order a request names; TRUE when the row texts need rewriting.
BOOLEAN HandleRequest(UINT32 Request) {
  if (Request == BROWSER_REQUEST_RESTORE_LOADED) {
    RestoreLoadedBootOrder();
    return TRUE;
  }
  if (Request == BROWSER_REQUEST_RESTORE_DEFAULT && HasSetupAccess()) {
    RestoreDefaultBootOrder();
    return TRUE;
  }
  return FALSE;
}

// The request (when Request is not 0) or the key on the question's row, with the texts it
// changes, under the page guard, so that a refresh dispatched in between (an allocation may lower
// the level again) waits for the table to be whole.
VOID EditPage(BROWSER_KEY_PROTOCOL *Keys, UINT32 Request, EFI_QUESTION_ID QuestionId) {
  BeginPageUpdate();
  VOID *Noted = NotePageRows();  // the rows the edit leaves as they were are not written again
  if (Request != BROWSER_REQUEST_NONE ? HandleRequest(Request) : HandleKey(Keys, QuestionId)) {
    WritePageStrings(NULL, Noted);
  } else {
    FreePool(Noted);
  }
  EndPageUpdate();
}

}  // namespace

EFI_STATUS EFIAPI PageCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                               EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                               EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  BROWSER_KEY_PROTOCOL *Keys = NULL;
  EFI_STATUS Status = FindProtocol(&BROWSER_KEY_PROTOCOL_GUID, (VOID **)&Keys);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Keys->Request != BROWSER_REQUEST_NONE) {
    switch (Keys->Request) {
    case BROWSER_REQUEST_C001:
    case BROWSER_REQUEST_C003:
      return EFI_SUCCESS;
    case BROWSER_REQUEST_RESTORE_LOADED:
    case BROWSER_REQUEST_RESTORE_DEFAULT:
      EditPage(Keys, Keys->Request, QuestionId);
      return EFI_SUCCESS;
    default:
      return EFI_UNSUPPORTED;
    }
  }
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    EditPage(Keys, BROWSER_REQUEST_NONE, QuestionId);
    return EFI_SUCCESS;
  }
  if (Action == EFI_BROWSER_ACTION_RETRIEVE && MaxChildRows != 0) {
    UINT16 Position = (UINT16)(QuestionId - ChildCountQuestionBase);
    BOOT_ITEM *Item = GetBootItem(GetTopLevelItemIndex(Position));
    if (Item != NULL && Value != NULL) {
      Value->u16 = Item->Expanded != 0 ? (UINT16)Item->ChildCount : 0;
    }
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

BOOLEAN HasSetupAccess(VOID) {
  EFI_USER_INFO *Record = NULL;
  UINTN Size = 0;
  const EFI_STATUS Status = FindAccessPolicy(&Record, &Size);
  const BOOLEAN Granted = Status == EFI_NOT_FOUND ||
                          (!EFI_ERROR(Status) && Size >= FirstAccessDataEnd &&
                           CompareMem((UINT8 *)Record + USER_INFO_FIRST_ACCESS_DATA_OFFSET, &EFI_USER_INFO_ACCESS_SETUP_ADMIN_GUID, sizeof(EFI_GUID)) == 0);
  FreePool(Record);
  return Granted;
}

EFI_STATUS FindUserInfoRecord(EFI_USER_PROFILE_HANDLE User, UINT8 InfoType, EFI_USER_INFO **Record,
                              EFI_USER_INFO_HANDLE *InfoHandle, UINTN *RecordSize) {
  PLATFORM_USER_MANAGER_PROTOCOL *Manager = mUserManager;
  if (Manager == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_USER_INFO_HANDLE Info = NULL;
  for (;;) {
    // EFI_NOT_FOUND, or a NULL handle, ends the records; any other error is the walk's.
    EFI_STATUS Status = Manager->GetNextInfo(Manager, User, &Info);
    if (EFI_ERROR(Status) || Info == NULL) {
      return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
    }
    EFI_USER_INFO *Buffer = NULL;
    UINTN Size = 0;
    Status = Manager->GetInfo(Manager, User, Info, NULL, &Size);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      UINTN Allocated = Size;
      Buffer = (EFI_USER_INFO *)AllocateZeroedBootServicesPool(Allocated);
      if (Buffer == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      Status = Manager->GetInfo(Manager, User, Info, Buffer, &Size);
      if (Size > Allocated) {
        Size = Allocated;  // never trust a size beyond the buffer we own
      }
    } else {
      Size = 0;  // nothing was handed out
    }
    if (EFI_ERROR(Status)) {
      FreePool(Buffer);
      // A record that cannot be read is the walk's failure, never the end of the records.
      return Status == EFI_NOT_FOUND ? EFI_DEVICE_ERROR : Status;
    }
    // The manager's size bounds every read: a record too short for its type byte is skipped (a
    // size above 0 comes with a buffer).
    if (Size >= RecordTypeEnd && Buffer->InfoType == InfoType) {
      if (Record != NULL) {
        *Record = Buffer;
      } else {
        FreePool(Buffer);
      }
      if (InfoHandle != NULL) {
        *InfoHandle = Info;
      }
      if (RecordSize != NULL) {
        *RecordSize = Size;
      }
      return EFI_SUCCESS;
    }
    FreePool(Buffer);
  }
}
