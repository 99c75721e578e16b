// What makes the setup page work in EDK2's own form browser, which knows nothing of the page's
// keys: the adapter stands between the browser and the page's Config Access protocol.
// - While the page is shown (from the browser's FORM_OPEN to its FORM_CLOSE), console input is
//   filtered: '+', '-', '!' and Del reach the browser as Enter, so that it calls the page's
//   Callback for the highlighted row, and BROWSER_KEY_PROTOCOL tells the Callback the real key;
//   F9 asks for the default order (request 0xE001); F10 saves: the page's RouteConfig is called
//   from the Callback that the Enter standing for it brings.
// - The browser reads a form's question values only when it opens the form and keeps its
//   highlight where it was: after each Callback of a key the page's form package is registered
//   again, which makes the browser read the form, its values and its strings anew, and the
//   highlight is moved to the row the page names in NewQuestionId with Up and Down keys queued
//   before the console's.
// - Leaving the page with edits not saved discards them (request 0xC002 at FORM_CLOSE), so the
//   next visit shows the order as it is stored.
#pragma once

#include "adapter/Runtime.h"

// Calls for a platform that records what the browser does (the rig's log); any may be NULL.
struct BROWSER_ADAPTER_HOOKS {
  VOID (*KeyRead)(const EFI_INPUT_KEY *Key);
  // After the page's Callback (the key record still holds the key it was called for).
  VOID (*Callback)(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, const EFI_IFR_TYPE_VALUE *Value, EFI_STATUS Status);
  VOID (*Saved)(EFI_STATUS Status);         // F10: the page's RouteConfig from a Callback
  VOID (*BrowserSaved)(EFI_STATUS Status);  // the browser's own RouteConfig
  VOID (*FormReloaded)(EFI_STATUS Status, UINTN Moves);
  VOID (*PageOpening)();  // the first FORM_OPEN, before the key filter is put in
};

extern BROWSER_KEY_PROTOCOL gBrowserKey;

// Finds the page through its SETUP_PAGE_RECORD and puts the adapter between the firmware's
// browser and the page's Config Access protocol (once; later calls only find the page).
// EFI_NOT_FOUND without a page; EFI_INCOMPATIBLE_VERSION for a record of another size or type;
// a lookup's or ReinstallProtocolInterface's status.
[[nodiscard]] EFI_STATUS AdaptSetupPage(const BROWSER_ADAPTER_HOOKS *Hooks, EFI_HII_HANDLE *HiiHandle, EFI_HANDLE *DriverHandle);
// Whether keys of the adapter's own (highlight moves) wait to be read.
BOOLEAN BrowserKeysQueued();
