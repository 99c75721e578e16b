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

// The image carries the texts packed, not the packages (3944 bytes of packages from about 1300):
// the texts of ids 1 to 13 of every language, each with its NUL, one after the other, as a
// stream of tokens. The packages are written from the unpacked texts when they are registered;
// the strings array above stays the reference they are checked against. A token is
//  - below 0x80: that ASCII character (0 is the NUL ending a text);
//  - 0x80 to 0xCF: entry Token - 0x80 of the language's window into the table of the other
//    characters (each language's own characters lie in one window of 80 entries);
//  - 0xD0 and above, with the byte after it: a copy of (Value >> 2) + 3 characters (3 to 14)
//    from ((Value & 3) << 8 | Byte) + 1 characters back (1 to 1024), Value being Token - 0xD0.
constexpr UINTN MenuLanguageCount = sizeof mMenuTexts / sizeof mMenuTexts[0];
constexpr UINTN MenuTextCount = sizeof mMenuTexts[0].Texts / sizeof mMenuTexts[0].Texts[0];
static_assert(MenuLanguageCount == MENU_LANGUAGE_COUNT, "four built-in languages");
constexpr UINTN TextsEnds = MenuLanguageCount * MenuTextCount;  // the NULs of all texts

constexpr UINT8 TableFirst = 0x80;
constexpr UINTN TableWindow = 80;
constexpr UINT8 CopyFirst = TableFirst + TableWindow;
constexpr UINTN CopyMin = 3;
constexpr UINTN CopyMax = CopyMin + (0xFF - CopyFirst) / 4;
constexpr UINTN CopyReach = 1024;

constexpr UINTN CountTextsLength() {
  UINTN Length = 0;
  for (const auto &Package : mMenuTexts) {
    for (const char16_t *Text : Package.Texts) {
      Length += string_package_builder::TextLength(Text) + 1;
    }
  }
  return Length;
}
constexpr UINTN TextsLength = CountTextsLength();

// Every text with its NUL, language by language, and the language of each character.
struct TEXT_RUN {
  CHAR16 Ch[TextsLength] = {};
  UINT8 Language[TextsLength] = {};
};

constexpr TEXT_RUN AllTexts() {
  TEXT_RUN Run;
  UINTN At = 0;
  for (UINTN Language = 0; Language < MenuLanguageCount; ++Language) {
    for (const char16_t *Text : mMenuTexts[Language].Texts) {
      do {
        Run.Language[At] = (UINT8)Language;
        Run.Ch[At++] = *Text;
      } while (*Text++ != 0);
    }
  }
  return Run;
}

// The packed texts as the packer makes them, in room for the longest outcome.
struct PACKING {
  UINT8 Bytes[TextsLength] = {};
  UINTN Size = 0;
  CHAR16 Table[TextsLength] = {};
  UINTN TableSize = 0;
  UINT8 Base[MenuLanguageCount] = {};
  BOOLEAN Fits = TRUE;  // every language's characters lie in its window, the table below 256
};

constexpr UINTN FindTableEntry(const PACKING &P, CHAR16 Ch) {
  UINTN Entry = 0;
  while (Entry < P.TableSize && P.Table[Entry] != Ch) {
    ++Entry;
  }
  return Entry;
}

// The table: each language's own characters, those of several languages in one block between
// the Japanese and the Korean ones (the two largest sets), so that every language's window can
// hold all it uses.
constexpr VOID FillTable(PACKING &P, const TEXT_RUN &Run) {
  // The characters beyond ASCII, each with the languages that use it (bit per language).
  CHAR16 Chars[TextsLength] = {};
  UINT8 Users[TextsLength] = {};
  UINTN Count = 0;
  for (UINTN I = 0; I < TextsLength; ++I) {
    if (Run.Ch[I] >= 0x80) {
      UINTN C = 0;
      while (C < Count && Chars[C] != Run.Ch[I]) {
        ++C;
      }
      Chars[C] = Run.Ch[I];
      Users[C] |= (UINT8)(1u << Run.Language[I]);
      Count += C == Count;
    }
  }
  constexpr UINT8 Shared = 0;
  constexpr UINT8 Order[] = {1u << 2, Shared, 1u << 3, 1u << 1, 1u << 0};
  for (UINT8 Block : Order) {
    for (UINTN C = 0; C < Count; ++C) {
      const BOOLEAN Several = (Users[C] & (Users[C] - 1)) != 0;
      if (Several ? Block == Shared : Block == Users[C]) {
        P.Table[P.TableSize++] = Chars[C];
      }
    }
  }
  for (UINTN Language = 0; Language < MenuLanguageCount; ++Language) {
    UINTN Low = P.TableSize;
    UINTN High = 0;
    for (UINTN C = 0; C < Count; ++C) {
      if ((Users[C] >> Language & 1) != 0) {
        const UINTN Entry = FindTableEntry(P, Chars[C]);
        Low = Entry < Low ? Entry : Low;
        High = Entry > High ? Entry : High;
      }
    }
    Low = Low < P.TableSize ? Low : 0;
    P.Base[Language] = (UINT8)Low;
    P.Fits = P.Fits && High - Low < TableWindow && P.TableSize <= 0x100;
  }
}

// Greedy packing: at each character the longest copy within reach, else the character itself.
// Earlier places of the same character are found through a chain, so that the search stays
// quick enough for the compiler.
constexpr PACKING Pack() {
  const TEXT_RUN Run = AllTexts();
  PACKING P;
  FillTable(P, Run);
  constexpr UINTN None = ~(UINTN)0;
  UINTN Previous[TextsLength] = {};
  UINTN Last[0x80 + TextsLength] = {};  // by ASCII character, then by table entry
  for (UINTN &Place : Last) {
    Place = None;
  }
  for (UINTN I = 0; I < TextsLength; ++I) {
    const UINTN Key = Run.Ch[I] < 0x80 ? Run.Ch[I] : 0x80 + FindTableEntry(P, Run.Ch[I]);
    Previous[I] = Last[Key];
    Last[Key] = I;
  }
  for (UINTN I = 0; I < TextsLength;) {
    UINTN Best = 0;
    UINTN BestFrom = 0;
    for (UINTN From = Previous[I]; From != None && I - From <= CopyReach; From = Previous[From]) {
      UINTN Length = 0;
      while (Length < CopyMax && I + Length < TextsLength && Run.Ch[From + Length] == Run.Ch[I + Length]) {
        ++Length;
      }
      if (Length > Best) {
        Best = Length;
        BestFrom = From;
      }
    }
    if (Best >= CopyMin) {
      const UINTN Distance = I - BestFrom - 1;
      P.Bytes[P.Size++] = (UINT8)(CopyFirst + ((Best - CopyMin) << 2 | Distance >> 8));
      P.Bytes[P.Size++] = (UINT8)Distance;
      I += Best;
      continue;
    }
    const CHAR16 Ch = Run.Ch[I];
    P.Bytes[P.Size++] = Ch < 0x80 ? (UINT8)Ch : (UINT8)(TableFirst + FindTableEntry(P, Ch) - P.Base[Run.Language[I]]);
    ++I;
  }
  return P;
}

constexpr PACKING mPacking = Pack();
static_assert(mPacking.Fits, "every language's characters fit one window of the table");

template <UINTN Size, UINTN TableSize>
struct PACKED_TEXTS {
  UINT8 Bytes[Size] = {};
  CHAR16 Table[TableSize] = {};
  UINT8 Base[MenuLanguageCount] = {};
};

constexpr PACKED_TEXTS<mPacking.Size, mPacking.TableSize> Shrink() {
  PACKED_TEXTS<mPacking.Size, mPacking.TableSize> Out;
  for (UINTN I = 0; I < mPacking.Size; ++I) {
    Out.Bytes[I] = mPacking.Bytes[I];
  }
  for (UINTN I = 0; I < mPacking.TableSize; ++I) {
    Out.Table[I] = mPacking.Table[I];
  }
  for (UINTN I = 0; I < MenuLanguageCount; ++I) {
    Out.Base[I] = mPacking.Base[I];
  }
  return Out;
}

constexpr auto mPacked = Shrink();

// Unpacks the texts into Out (TextsLength characters).
constexpr VOID UnpackTexts(CHAR16 *Out) {
  const UINT8 *In = mPacked.Bytes;
  CHAR16 *At = Out;
  UINTN Ends = 0;
  while (Ends < TextsEnds) {
    const UINT8 Token = *In++;
    if (Token >= CopyFirst) {
      const UINTN Value = Token - CopyFirst;
      const CHAR16 *From = At - (((Value & 3) << 8 | *In++) + 1);
      for (UINTN Length = (Value >> 2) + CopyMin; Length != 0; --Length) {
        Ends += (*At++ = *From++) == 0;
      }
    } else {
      const CHAR16 Ch = Token < TableFirst ? Token : mPacked.Table[mPacked.Base[Ends / MenuTextCount] + Token - TableFirst];
      Ends += (*At++ = Ch) == 0;
    }
  }
}

// The language tags, as the packages and PlatformLang name them.
struct LANGUAGE_TAGS {
  CHAR8 Tag[MenuLanguageCount][string_package_builder::LanguageTagChars + 1] = {};
};

constexpr LANGUAGE_TAGS MakeTags() {
  LANGUAGE_TAGS Tags;
  for (UINTN Language = 0; Language < MenuLanguageCount; ++Language) {
    for (UINTN I = 0; I < string_package_builder::LanguageTagChars; ++I) {
      Tags.Tag[Language][I] = mMenuTexts[Language].Language[I];
    }
  }
  return Tags;
}

constexpr LANGUAGE_TAGS mTags = MakeTags();

// The unpacked texts, from the first use on.
CHAR16 mTexts[TextsLength];

const CHAR16 *MenuTexts(VOID) {
  static_assert(string_package_builder::TextLength(mMenuTexts[0].Texts[0]) != 0, "an unpacked first text is not empty");
  if (mTexts[0] == 0) {
    UnpackTexts(mTexts);
  }
  return mTexts;
}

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

// A UCS-2 string block of the text at Text, NUL included; returns the character after its NUL.
constexpr const CHAR16 *PutString(PACKAGE_WRITER &W, const CHAR16 *Text) {
  PutByte(W, EFI_HII_SIBT_STRING_UCS2);
  do {
    PutBytes(W, *Text, 2);
  } while (*Text++ != 0);
  return Text;
}

// Writes, or measures with Out NULL, the string package of built-in language Language as the
// strings array holds it, from the unpacked texts Texts; with Extra above 0, a SKIP2 from id 54
// to FirstExtra and then Extra strings follow, those up to id 0xFFFF, before the END block: each
// ExtraText, or the entry of ExtraTexts (when given) for its id where that is not NULL. Returns
// its size.
constexpr UINTN WriteMenuPackage(const CHAR16 *Texts, UINTN Language, UINT8 *Out, EFI_STRING_ID FirstExtra,
                                 UINT32 Extra, const CHAR16 *ExtraText, const CHAR16 *const *ExtraTexts) {
  PACKAGE_WRITER W = {Out, 0};
  for (UINTN Ends = Language * MenuTextCount; Ends != 0;) {
    Ends -= *Texts++ == 0;
  }
  PutBytes(W, 0, 4);  // Length and Type, once the size is known
  PutBytes(W, string_package_builder::HeaderSize, 4);
  PutBytes(W, string_package_builder::HeaderSize, 4);
  for (UINTN I = 0; I < 32; ++I) {
    PutByte(W, 0);  // LanguageWindow
  }
  PutBytes(W, STR_LANGUAGE_NAME, 2);
  for (UINTN I = 0; I <= string_package_builder::LanguageTagChars; ++I) {
    PutByte(W, (UINT8)mTags.Tag[Language][I]);
  }
  for (UINTN Id = 1; Id <= MENU_STRING_COUNT; ++Id) {
    // The ids after the given texts hold empty strings: the NUL that ends the last text.
    Texts = PutString(W, Id <= MenuTextCount ? Texts : Texts - 1);
  }
  if (Extra != 0) {
    const UINT32 Gap = (UINT32)FirstExtra - (MENU_STRING_COUNT + 1);
    if (Gap != 0) {
      PutByte(W, EFI_HII_SIBT_SKIP2);
      PutBytes(W, Gap, 2);
    }
    for (UINT32 Id = FirstExtra; Id < FirstExtra + Extra && Id <= 0xFFFF; ++Id) {
      const CHAR16 *Text = ExtraTexts != NULL ? ExtraTexts[Id - FirstExtra] : NULL;
      (void)PutString(W, Text != NULL ? Text : ExtraText);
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

// The packages written from the unpacked texts are those of the strings array, byte for byte.
static_assert([] {
  CHAR16 Texts[TextsLength] = {};
  UnpackTexts(Texts);
  UINT8 Written[MENU_STRINGS_SIZE] = {};
  UINTN At = 4;
  for (UINTN Language = 0; Language < MenuLanguageCount; ++Language) {
    At += WriteMenuPackage(Texts, Language, Written + At, 0, 0, NULL, NULL);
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
// compared without regard to case ("en" and "EN-gb" name en-US); when none does, en-US, the
// first package: a firmware browser shows a package list's first language for a platform
// language it holds no package for, so the page's rows are written there and the menu's texts
// are read from there.
const CHAR8 *MatchBuiltInLanguage(const CHAR8 *Tag) {
  for (UINTN Pass = 0; Pass < 2; ++Pass) {
    for (const CHAR8 *Language : mTags.Tag) {
      if (SameSubtags(Tag, Language, Pass == 1)) {
        return Language;
      }
    }
  }
  return mTags.Tag[0];
}

}  // namespace

const UINT8 (&gMenuStrings)[MENU_STRINGS_SIZE] = mMenuStringsData.Bytes;

EFI_HII_STRING_PROTOCOL *GetHiiStringProtocol(VOID) {
  if (mHiiString == NULL) {
    // A failed lookup leaves the cache NULL and is tried again next time.
    (void)LocateProtocol(&EFI_HII_STRING_PROTOCOL_GUID, (VOID **)&mHiiString);
  }
  return mHiiString;
}

CHAR8 *GetCurrentLanguage(VOID) {
  UINTN Size = sizeof(mLanguage);
  EFI_STATUS Status = GetGlobalVariable(u"PlatformLang", &Size, mLanguage);
  UINTN Length = 0;
  if (!EFI_ERROR(Status)) {
    if (Size < sizeof(mLanguage)) {
      mLanguage[Size] = 0;  // a value stored without its NUL still ends inside the buffer
    }
    while (Length < sizeof(mLanguage) && mLanguage[Length] != 0) {
      ++Length;
    }
  }
  // A value that fills the whole buffer without a NUL counts as too long; that and a missing one
  // match no language. The strings exist under the built-in tags only: firmware often sets a
  // bare "en".
  if (EFI_ERROR(Status) || Length == sizeof(mLanguage)) {
    mLanguage[0] = 0;
  }
  const CHAR8 *Tag = MatchBuiltInLanguage(mLanguage);
  CopyMem(mLanguage, Tag, AsciiStrSize(Tag));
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
                              const CHAR16 *ExtraText, const CHAR16 *const *LanguageTexts, const CHAR8 *TextsLanguage) {
  const UINT32 Count = *PackageCount;
  const CHAR16 *Texts = MenuTexts();
  EFI_STATUS Status = GrowPackageArray(Packages, Count, MenuLanguageCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINT32 Language = 0; Language < MenuLanguageCount; ++Language) {
    const CHAR16 *const *ExtraTexts = LanguageTexts != NULL && AsciiStrCmp(TextsLanguage, mTags.Tag[Language]) == 0 ? LanguageTexts : NULL;
    UINT8 *Package = (UINT8 *)AllocatePool(WriteMenuPackage(Texts, Language, NULL, FirstExtra, Extra, ExtraText, ExtraTexts));
    if (Package == NULL) {
      // The array keeps its size; the packages made so far go again.
      for (UINT32 Made = 0; Made < Language; ++Made) {
        FreePool((*Packages)[Count + Made]);
      }
      return EFI_OUT_OF_RESOURCES;
    }
    (void)WriteMenuPackage(Texts, Language, Package, FirstExtra, Extra, ExtraText, ExtraTexts);  // the size measured above
    (*Packages)[Count + Language] = Package;
  }
  *PackageCount = Count + MenuLanguageCount;
  return EFI_SUCCESS;
}
