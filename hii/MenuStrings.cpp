// The built-in strings as read-only data, laid out at compile time, and the access layer over
// the HII String protocol and the PlatformLang variable.
#include "hii/MenuStrings.h"

#include "hii/PackageList.h"
#include "hii/StringPackageBuilder.h"
#include "support/Globals.h"
#include "support/Memory.h"
#include "support/Pool.h"
#include "support/String.h"

namespace {

using string_package_builder::LANGUAGE_TEXTS;

// Texts of ids 1 to 13 per language, in the order the packages are stored.
constexpr LANGUAGE_TEXTS<13> mMenuTexts[] = {
    {"en-US",
     {
         u"English",  // STR_LANGUAGE_NAME
         u" Boot Menu ",  // STR_BOOT_MENU
         u" App Menu ",  // STR_APP_MENU
         u"Boot",  // STR_BOOT
         u"[↑↓]-Move [←→]-Collapse/Expand [Enter]-Select [ESC]-Exit [Tab]-Switch Menu",  // STR_MENU_HELP
         u"[↑↓]-Move [←→]-Collapse/Expand [Enter]-Select [ESC]-Exit",  // STR_MENU_HELP_NO_TAB
         u"Keys used to view or configure devices: ↑ and ↓ arrows Select a device. '+' and '-' move the device up or down. 'Shift + 1' enables or disables a device. 'Del' deletes an unprotected device.",  // STR_PAGE_HELP
         u"Boot Priority Order",  // STR_BOOT_PRIORITY_ORDER
         u"Ctrl",  // STR_KEY_CTRL
         u"Alt",  // STR_KEY_ALT
         u"Shift",  // STR_KEY_SHIFT
         u"Logo",  // STR_KEY_LOGO
         u"Menu",  // STR_KEY_MENU
     }},
    {"fr-FR",
     {
         u"Français",  // STR_LANGUAGE_NAME
         u" Menu de démarrage ",  // STR_BOOT_MENU
         u" Menu des applications ",  // STR_APP_MENU
         u"Démarrer",  // STR_BOOT
         u"[↑↓]-Déplacer [←→]-Réduire/Développer [Enter]-Sélectionner [ESC]-Quitter [Tab]-Changer de menu",  // STR_MENU_HELP
         u"[↑↓]-Déplacer [←→]-Réduire/Développer [Enter]-Sélectionner [ESC]-Quitter",  // STR_MENU_HELP_NO_TAB
         u"Touches utilisées pour afficher ou configurer les dispositifs : Flèches ↑ et ↓ pour sélectionner un périphérique. '+' et '-' déplacent le périphérique vers le haut ou vers le bas. 'Maj + 1' active ou désactive un périphérique. 'Suppr' supprime un périphérique non protégé.",  // STR_PAGE_HELP
         u"Ordre de priorité au démarrage",  // STR_BOOT_PRIORITY_ORDER
         u"Ctrl",  // STR_KEY_CTRL
         u"Alt",  // STR_KEY_ALT
         u"Maj",  // STR_KEY_SHIFT
         u"Logo",  // STR_KEY_LOGO
         u"Menu",  // STR_KEY_MENU
     }},
    {"ja-JP",
     {
         u"日本語",  // STR_LANGUAGE_NAME
         u" ブート・メニュー ",  // STR_BOOT_MENU
         u" アプリケーション・メニュー ",  // STR_APP_MENU
         u"ブート",  // STR_BOOT
         u"[↑↓]- 移動 [←→]- 縮小/展開 [Enter]- 選択 [Esc]- 終了 [Tab]- メニューを切り替え",  // STR_MENU_HELP
         u"[↑↓]- 移動 [←→]- 縮小/展開 [Enter]- 選択 [Esc]- 終了",  // STR_MENU_HELP_NO_TAB
         u"デバイスの表示または構成に使用するキー: ↑ and ↓ arrows Select a device.'+' および'-' でデバイスを上下に移動します。'Shift + 1' でデバイスを有効化または無効化できます。'Del' で保護されていないデバイスを削除します。",  // STR_PAGE_HELP
         u"ブート優先順位",  // STR_BOOT_PRIORITY_ORDER
         u"Ctrl",  // STR_KEY_CTRL
         u"Alt",  // STR_KEY_ALT
         u"Shift",  // STR_KEY_SHIFT
         u"Logo",  // STR_KEY_LOGO
         u"Menu",  // STR_KEY_MENU
     }},
    {"ko-KR",
     {
         u"한국말",  // STR_LANGUAGE_NAME
         u" 부팅 메뉴 ",  // STR_BOOT_MENU
         u" 응용 프로그램 메뉴 ",  // STR_APP_MENU
         u"부팅",  // STR_BOOT
         u"[↑↓]-이동, [←→]-축소/확장, [Enter]-선택, [ESC]-종료, [Tab]-메뉴 전환",  // STR_MENU_HELP
         u"[↑↓]-이동, [←→]-축소/확장, [Enter]-선택, [ESC]-종료",  // STR_MENU_HELP_NO_TAB
         u"장치를 보거나 구성하는 데 사용하는 키: ↑ 및 ↓ 화살표를 사용하여 장치를 선택합니다. '+' 및 '-'를 사용하면 장치를 위로 또는 아래로 이동할 수 있습니다. 'Shift + 1'을 사용하면 장치를 활성화 또는 비활성화할 수 있고, 'Del' 키를 사용하면 보호되지 않은 장치를 삭제할 수 있습니다.",  // STR_PAGE_HELP
         u"부팅 우선 순위 순서",  // STR_BOOT_PRIORITY_ORDER
         u"Ctrl",  // STR_KEY_CTRL
         u"Alt",  // STR_KEY_ALT
         u"Shift",  // STR_KEY_SHIFT
         u"로고",  // STR_KEY_LOGO
         u"메뉴",  // STR_KEY_MENU
     }},
};

constexpr UINTN mArraySize = string_package_builder::ArraySize(mMenuTexts, MENU_STRING_COUNT);
static_assert(mArraySize == MENU_STRINGS_SIZE, "menu strings array is 3944 bytes");
static_assert(string_package_builder::PackageSize(mMenuTexts[0], MENU_STRING_COUNT) == 994, "en-US package");
static_assert(string_package_builder::PackageSize(mMenuTexts[1], MENU_STRING_COUNT) == 1300, "fr-FR package");
static_assert(string_package_builder::PackageSize(mMenuTexts[2], MENU_STRING_COUNT) == 802, "ja-JP package");
static_assert(string_package_builder::PackageSize(mMenuTexts[3], MENU_STRING_COUNT) == 844, "ko-KR package");
static_assert([] {
  for (const auto &Package : mMenuTexts) {
    if (string_package_builder::AsciiLength(Package.Language) != string_package_builder::LanguageTagChars) {
      return false;
    }
  }
  return true;
}(), "language tags are five characters");

constexpr string_package_builder::BYTE_ARRAY<MENU_STRINGS_SIZE> mMenuStringsData =
    string_package_builder::BuildArray<MENU_STRINGS_SIZE>(mMenuTexts, MENU_STRING_COUNT);

// The image carries the texts, not the packages: per language its tag and a NUL, then the
// texts of ids 1 to 13 in UTF-8, each with a NUL (3944 bytes of packages from about 2300). The
// packages are written from them when they are registered; the strings array above stays the
// reference they are checked against.
constexpr UINTN Utf8Length(char16_t Ch) { return Ch < 0x80 ? 1 : Ch < 0x800 ? 2 : 3; }

constexpr UINTN CompactSize() {
  UINTN Size = 0;
  for (const auto &Package : mMenuTexts) {
    Size += string_package_builder::LanguageTagChars + 1;
    for (const char16_t *Text : Package.Texts) {
      for (const char16_t *Ch = Text; *Ch != 0; ++Ch) {
        Size += Utf8Length(*Ch);
      }
      Size += 1;
    }
  }
  return Size;
}

constexpr UINTN MenuLanguageCount = sizeof mMenuTexts / sizeof mMenuTexts[0];
constexpr UINTN MenuTextCount = sizeof mMenuTexts[0].Texts / sizeof mMenuTexts[0].Texts[0];
static_assert(MenuLanguageCount == MENU_LANGUAGE_COUNT, "four built-in languages");

struct COMPACT_TEXTS {
  UINT8 Bytes[CompactSize()] = {};
  UINT16 Start[MenuLanguageCount] = {};  // where each language's tag begins
};

constexpr COMPACT_TEXTS EncodeTexts() {
  COMPACT_TEXTS Out;
  UINTN At = 0;
  for (UINTN Language = 0; Language < MenuLanguageCount; ++Language) {
    Out.Start[Language] = (UINT16)At;
    for (UINTN I = 0; I < string_package_builder::LanguageTagChars; ++I) {
      Out.Bytes[At++] = (UINT8)mMenuTexts[Language].Language[I];
    }
    Out.Bytes[At++] = 0;
    for (const char16_t *Text : mMenuTexts[Language].Texts) {
      for (const char16_t *Ch = Text; *Ch != 0; ++Ch) {
        const char16_t C = *Ch;
        if (C < 0x80) {
          Out.Bytes[At++] = (UINT8)C;
        } else if (C < 0x800) {
          Out.Bytes[At++] = (UINT8)(0xC0 | (C >> 6));
          Out.Bytes[At++] = (UINT8)(0x80 | (C & 0x3F));
        } else {
          Out.Bytes[At++] = (UINT8)(0xE0 | (C >> 12));
          Out.Bytes[At++] = (UINT8)(0x80 | ((C >> 6) & 0x3F));
          Out.Bytes[At++] = (UINT8)(0x80 | (C & 0x3F));
        }
      }
      Out.Bytes[At++] = 0;
    }
  }
  return Out;
}

constexpr COMPACT_TEXTS mCompactTexts = EncodeTexts();

// Bytes written to Out, or only counted while Out is NULL.
struct PACKAGE_WRITER {
  UINT8 *Out;
  UINTN Size;
};

constexpr VOID PutByte(PACKAGE_WRITER &W, UINT32 Byte) {
  if (W.Out != NULL) {
    W.Out[W.Size] = (UINT8)Byte;
  }
  ++W.Size;
}

// Value little-endian in Count bytes (at most 4).
constexpr VOID PutBytes(PACKAGE_WRITER &W, UINT32 Value, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) {
    PutByte(W, Value >> (8 * I));
  }
}

// A UCS-2 string block of the NUL-terminated UTF-8 text at Text; returns the byte after its NUL.
constexpr const UINT8 *PutUtf8String(PACKAGE_WRITER &W, const UINT8 *Text) {
  PutByte(W, EFI_HII_SIBT_STRING_UCS2);
  for (; *Text != 0; ++Text) {
    UINT32 Ch = *Text;
    if (Ch >= 0xE0) {
      Ch = ((Ch & 0x0F) << 12) | ((Text[1] & 0x3Fu) << 6) | (Text[2] & 0x3Fu);
      Text += 2;
    } else if (Ch >= 0xC0) {
      Ch = ((Ch & 0x1F) << 6) | (Text[1] & 0x3Fu);
      Text += 1;
    }
    PutBytes(W, Ch, 2);
  }
  PutBytes(W, 0, 2);
  return Text + 1;
}

// Writes, or measures with Out NULL, the string package of built-in language Language as the
// strings array holds it; with Extra above 0, a SKIP2 from id 54 to FirstExtra and then Extra
// copies of ExtraText follow, those up to id 0xFFFF, before the END block. Returns its size.
constexpr UINTN WriteMenuPackage(UINTN Language, UINT8 *Out, EFI_STRING_ID FirstExtra, UINT32 Extra,
                                 const CHAR16 *ExtraText) {
  PACKAGE_WRITER W = {Out, 0};
  const UINT8 *Text = mCompactTexts.Bytes + mCompactTexts.Start[Language];
  PutBytes(W, 0, 4);  // Length and Type, once the size is known
  PutBytes(W, string_package_builder::HeaderSize, 4);
  PutBytes(W, string_package_builder::HeaderSize, 4);
  for (UINTN I = 0; I < 32; ++I) {
    PutByte(W, 0);  // LanguageWindow
  }
  PutBytes(W, STR_LANGUAGE_NAME, 2);
  for (UINTN I = 0; I <= string_package_builder::LanguageTagChars; ++I) {
    PutByte(W, *Text++);
  }
  for (UINTN Id = 1; Id <= MENU_STRING_COUNT; ++Id) {
    // The ids after the given texts hold empty strings: the NUL that ends the last text.
    Text = PutUtf8String(W, Id <= MenuTextCount ? Text : Text - 1);
  }
  if (Extra != 0) {
    const UINT32 Gap = (UINT32)FirstExtra - (MENU_STRING_COUNT + 1);
    if (Gap != 0) {
      PutByte(W, EFI_HII_SIBT_SKIP2);
      PutBytes(W, Gap, 2);
    }
    for (UINT32 Id = FirstExtra; Id < FirstExtra + Extra && Id <= 0xFFFF; ++Id) {
      PutByte(W, EFI_HII_SIBT_STRING_UCS2);
      for (const CHAR16 *Ch = ExtraText; *Ch != 0; ++Ch) {
        PutBytes(W, *Ch, 2);
      }
      PutBytes(W, 0, 2);
    }
  }
  PutByte(W, EFI_HII_SIBT_END);
  if (Out != NULL) {
    const UINTN Size = W.Size;
    W.Size = 0;
    PutBytes(W, (UINT32)Size | ((UINT32)EFI_HII_PACKAGE_STRINGS << 24), 4);
    W.Size = Size;
  }
  return W.Size;
}

// The packages written from the texts are those of the strings array, byte for byte.
static_assert([] {
  UINT8 Written[MENU_STRINGS_SIZE] = {};
  UINTN At = 4;
  for (UINTN Language = 0; Language < MenuLanguageCount; ++Language) {
    At += WriteMenuPackage(Language, Written + At, 0, 0, NULL);
  }
  for (UINTN I = 4; I < MENU_STRINGS_SIZE; ++I) {
    if (Written[I] != mMenuStringsData.Bytes[I]) {
      return false;
    }
  }
  return At == MENU_STRINGS_SIZE;
}());

EFI_HII_STRING_PROTOCOL *mHiiString;
CHAR8 mLanguage[LANGUAGE_BUFFER_SIZE];

constexpr CHAR8 mDefaultLanguage[] = "en-US";

CHAR8 AsciiLower(CHAR8 Ch) { return (Ch >= 'A' && Ch <= 'Z') ? (CHAR8)(Ch + ('a' - 'A')) : Ch; }

// Whether A and B are the same tag, or with PrimaryOnly have the same primary subtag (the part
// before the first '-'), compared without regard to case.
BOOLEAN SameSubtags(const CHAR8 *A, const CHAR8 *B, BOOLEAN PrimaryOnly) {
  UINTN I = 0;
  for (; A[I] != 0 && B[I] != 0 && !(PrimaryOnly && A[I] == '-'); ++I) {
    if (AsciiLower(A[I]) != AsciiLower(B[I])) {
      return FALSE;
    }
  }
  if (PrimaryOnly) {
    return (A[I] == 0 || A[I] == '-') && (B[I] == 0 || B[I] == '-');
  }
  return A[I] == 0 && B[I] == 0;
}

// The built-in language Tag names: the same tag, else the first with the same primary subtag,
// compared without regard to case ("en" and "EN-gb" name en-US); NULL when none does. The tags
// are read from the texts the packages are written from.
const CHAR8 *MatchBuiltInLanguage(const CHAR8 *Tag) {
  for (UINTN Pass = 0; Pass < 2; ++Pass) {
    for (UINT16 Start : mCompactTexts.Start) {
      const CHAR8 *Language = (const CHAR8 *)mCompactTexts.Bytes + Start;
      if (SameSubtags(Tag, Language, Pass == 1)) {
        return Language;
      }
    }
  }
  return NULL;
}

}  // namespace

const UINT8 (&gMenuStrings)[MENU_STRINGS_SIZE] = mMenuStringsData.Bytes;

EFI_HII_STRING_PROTOCOL *GetHiiStringProtocol(VOID) {
  if (mHiiString == NULL) {
    // A failed lookup leaves the cache NULL and is tried again next time.
    (void)gBS->LocateProtocol(&EFI_HII_STRING_PROTOCOL_GUID, NULL, (VOID **)&mHiiString);
  }
  return mHiiString;
}

CHAR8 *GetCurrentLanguage(VOID) {
  UINTN Size = sizeof(mLanguage);
  EFI_STATUS Status = gRT->GetVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE_GUID, NULL, &Size, mLanguage);
  if (!EFI_ERROR(Status)) {
    if (Size < sizeof(mLanguage)) {
      mLanguage[Size] = 0;  // a value stored without its NUL still ends inside the buffer
    } else {
      // A value that fills the whole buffer must carry its NUL; otherwise it counts as too long.
      BOOLEAN Terminated = FALSE;
      for (UINTN I = 0; I < sizeof(mLanguage); ++I) {
        Terminated = Terminated || mLanguage[I] == 0;
      }
      if (!Terminated) {
        Status = EFI_BUFFER_TOO_SMALL;
      }
    }
  }
  if (EFI_ERROR(Status)) {
    CopyMem(mLanguage, mDefaultLanguage, sizeof(mDefaultLanguage));
  } else if (const CHAR8 *BuiltIn = MatchBuiltInLanguage(mLanguage)) {
    // The strings exist under the built-in tag only: firmware often sets a bare "en".
    CopyMem(mLanguage, BuiltIn, AsciiStrSize(BuiltIn));
  }
  return mLanguage;
}

EFI_STATUS GetHiiString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, CHAR16 **String,
                        EFI_FONT_INFO **FontInfo) {
  EFI_HII_STRING_PROTOCOL *Protocol = GetHiiStringProtocol();
  if (Protocol == NULL) {
    return EFI_NOT_READY;
  }
  UINTN Size = 0;
  EFI_STATUS Status = Protocol->GetString(Protocol, GetCurrentLanguage(), PackageList, StringId, *String, &Size, FontInfo);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    CHAR16 *Buffer = (CHAR16 *)AllocateZeroPool(Size);
    if (Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    *String = Buffer;
    Status = Protocol->GetString(Protocol, GetCurrentLanguage(), PackageList, StringId, *String, &Size, FontInfo);
  }
  return Status;
}

EFI_STATUS SetHiiString(EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, CHAR8 *Language, CHAR16 *String,
                        EFI_FONT_INFO *FontInfo) {
  EFI_HII_STRING_PROTOCOL *Protocol = GetHiiStringProtocol();
  if (Protocol == NULL) {
    return EFI_NOT_READY;
  }
  return Protocol->SetString(Protocol, PackageList, StringId, Language, String, FontInfo);
}

EFI_STATUS AppendMenuPackages(VOID ***Packages, UINT32 *PackageCount, EFI_STRING_ID FirstExtra, UINT32 Extra,
                              const CHAR16 *ExtraText) {
  const UINT32 Count = *PackageCount;
  EFI_STATUS Status = GrowPackageArray(Packages, Count, MenuLanguageCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINT32 Language = 0; Language < MenuLanguageCount; ++Language) {
    UINT8 *Package = (UINT8 *)AllocatePool(WriteMenuPackage(Language, NULL, FirstExtra, Extra, ExtraText));
    if (Package == NULL) {
      // The array keeps its size; the packages made so far go again.
      for (UINT32 Made = 0; Made < Language; ++Made) {
        FreePool((*Packages)[Count + Made]);
      }
      return EFI_OUT_OF_RESOURCES;
    }
    (void)WriteMenuPackage(Language, Package, FirstExtra, Extra, ExtraText);  // the size measured above
    (*Packages)[Count + Language] = Package;
  }
  *PackageCount = Count + MenuLanguageCount;
  return EFI_SUCCESS;
}
