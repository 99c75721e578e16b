// The setup browser's Callback for the boot priority page: keys on a row become edits of the
// boot item table, browser requests restore an order, RETRIEVE answers the child-count
// questions. Edits other than opening a group and restoring the loaded order need a user who
// may administer setup, as the platform's user manager tells.
#pragma once

#include "uefi/Uefi.h"

// The Callback of the page's EFI_HII_CONFIG_ACCESS_PROTOCOL. Type is not read and
// ActionRequest is never written.
// EFI_SUCCESS; the LocateProtocol status when BROWSER_KEY_PROTOCOL is missing; EFI_UNSUPPORTED
// for an unknown request code, for an Action other than CHANGING and RETRIEVE, and for RETRIEVE
// on a flat page.
EFI_STATUS EFIAPI PageCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                               EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                               EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// Whether the current user holds setup administration, the only access the page's edits ask
// for (so the GUID is not a parameter): when nobody is there to refuse (no user manager, no
// current user: Current answers EFI_NOT_FOUND or no user, or the walk of the user's records
// ends without an access policy record), or when the data of the first access control of the
// user's access policy record is the setup administrator GUID. A record too short to hold that
// GUID, and a manager that fails on the way (any other error of Current, GetNextInfo or
// GetInfo, or no pool for a record), grant nothing: access fails closed.
BOOLEAN HasSetupAccess(VOID);

// Finds the first information record of User whose InfoType matches, through the user manager
// located by HasSetupAccess. On success *Record (when given) receives the record, a pool
// buffer of boot-services data owned by the caller, *InfoHandle (when given) its handle and
// *RecordSize (when given) the size the manager reported. Records too short to hold their
// InfoType are skipped.
// EFI_SUCCESS; EFI_NOT_FOUND when the records end (GetNextInfo answers EFI_NOT_FOUND or a
// NULL handle) with none matching, or the manager is missing; the status of a failing
// GetNextInfo or GetInfo (EFI_DEVICE_ERROR for a GetInfo that answers EFI_NOT_FOUND, which is
// not the end of the records); EFI_OUT_OF_RESOURCES.
EFI_STATUS FindUserInfoRecord(EFI_USER_PROFILE_HANDLE User, UINT8 InfoType, EFI_USER_INFO **Record,
                              EFI_USER_INFO_HANDLE *InfoHandle, UINTN *RecordSize = NULL);
