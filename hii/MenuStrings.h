// The driver's built-in strings (a string package per language of hii/MenuTexts.h: en-US,
// fr-FR, ja-JP, ko-KR) and the access layer over the HII String protocol and the PlatformLang
// variable.
#pragma once

#include "uefi/Uefi.h"

// String ids of the built-in strings; ids 14 to 53 are empty in every language.
constexpr EFI_STRING_ID STR_LANGUAGE_NAME = 1;
constexpr EFI_STRING_ID STR_BOOT_MENU = 2;
constexpr EFI_STRING_ID STR_APP_MENU = 3;
constexpr EFI_STRING_ID STR_BOOT = 4;
constexpr EFI_STRING_ID STR_MENU_HELP = 5;
constexpr EFI_STRING_ID STR_MENU_HELP_NO_TAB = 6;
constexpr EFI_STRING_ID STR_PAGE_HELP = 7;
constexpr EFI_STRING_ID STR_BOOT_PRIORITY_ORDER = 8;
constexpr EFI_STRING_ID STR_KEY_CTRL = 9;
constexpr EFI_STRING_ID STR_KEY_ALT = 10;
constexpr EFI_STRING_ID STR_KEY_SHIFT = 11;
constexpr EFI_STRING_ID STR_KEY_LOGO = 12;
constexpr EFI_STRING_ID STR_KEY_MENU = 13;
constexpr EFI_STRING_ID MENU_STRING_COUNT = 53;

// Appends the built-in string packages, one per language in the order of hii/MenuTexts.h, each
// in a pool buffer of its own, to the package array *Packages of *PackageCount entries (NULL
// when empty), which grows by one per language. A package is its header (the language's tag,
// LanguageName STR_LANGUAGE_NAME), a UCS-2 string block per id from 1 to MENU_STRING_COUNT and
// the END block; when Extra is above 0, strings for the ids from FirstExtra (above 54 and at
// most 0xFFFF) up come before the END, each with the text ExtraText: a SKIP2 from id 54 to
// FirstExtra, then a string per id up to 0xFFFF.
// With LanguageTexts (one entry per request), the package of the language tagged TextsLanguage
// takes each request's entry instead, where that is not NULL. EFI_OUT_OF_RESOURCES when the
// array or a package cannot be had: the count is unchanged and *Packages still holds a valid
// array.
[[nodiscard]] EFI_STATUS AppendMenuPackages(VOID ***Packages, UINT32 *PackageCount, EFI_STRING_ID FirstExtra, UINT32 Extra,
                                            const CHAR16 *ExtraText, const CHAR16 *const *LanguageTexts = NULL,
                                            const CHAR8 *TextsLanguage = NULL);

// Size of the language buffer that GetCurrentLanguage fills, NUL included.
constexpr UINTN LANGUAGE_BUFFER_SIZE = 43;

// The HII String protocol, looked up until found; NULL when the platform has none.
EFI_HII_STRING_PROTOCOL *GetHiiStringProtocol(VOID);

// The current language tag in a module buffer rewritten on every call: PlatformLang matched to
// a built-in language (the same tag, else the same primary subtag, without regard to case:
// "en" gives en-US, "fr-CA" fr-FR); "en-US" when no built-in language matches ("de-DE"), and
// when PlatformLang is missing, too long or unreadable. The menu's texts and the setup page's
// row texts both use it.
CHAR8 *GetCurrentLanguage(VOID);

// Fetches a string in the current language into a new boot-services-data buffer in *String,
// owned by the caller. A pointer held in *String before is replaced, not released.
// EFI_SUCCESS; EFI_NOT_READY without the HII String protocol; EFI_OUT_OF_RESOURCES; the
// protocol's GetString status (EFI_INVALID_LANGUAGE, EFI_NOT_FOUND, ...).
[[nodiscard]] EFI_STATUS GetHiiString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, CHAR16 **String,
                                      EFI_FONT_INFO **FontInfo);

// Sets a string of a package list in Language.
// EFI_NOT_READY without the HII String protocol; otherwise the protocol's SetString status.
[[nodiscard]] EFI_STATUS SetHiiString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, CHAR8 *Language,
                                      CHAR16 *String, EFI_FONT_INFO *FontInfo);
