// The built-in strings: the texts of hii/MenuTexts.h, packed at compile time and unpacked on
// first use, the string packages written from them, and the access layer over the HII String
// protocol and the PlatformLang variable.
#include "hii/MenuStrings.h"

#include "hii/MenuTexts.h"
#include "hii/PackageList.h"
#include "support/Globals.h"
#include "support/Memory.h"
#include "support/Pool.h"
#include "support/String.h"

namespace {

constexpr UINTN MenuLanguageCount = sizeof MENU_TEXTS / sizeof MENU_TEXTS[0];
constexpr UINTN MenuTextCount = sizeof MENU_TEXTS[0].Texts / sizeof MENU_TEXTS[0].Texts[0];
static_assert(MenuTextCount <= MENU_STRING_COUNT, "the texts' ids are built-in ids");
constexpr UINTN TextsLength = text_packer::TextsLength(MENU_TEXTS);

constexpr auto mPacking = text_packer::Pack<TextsLength>(MENU_TEXTS);
static_assert(mPacking.Fits, "every language's characters fit one window of the table");
constexpr auto mPacked = text_packer::Shrink<mPacking.Size, mPacking.TableSize>(mPacking);
static_assert([] {
  CHAR16 Texts[TextsLength] = {};
  text_packer::Unpack<MenuTextCount>(mPacked, Texts);
  return text_packer::SameTexts(MENU_TEXTS, Texts);
}(), "the packed texts unpack to the table's, and every tag is five characters");

constexpr auto mTags = text_packer::Tags(MENU_TEXTS);

// The unpacked texts, from the first use on.
CHAR16 mTexts[TextsLength];

const CHAR16 *MenuTexts(VOID) {
  static_assert(MENU_TEXTS[0].Texts[0][0] != 0, "an unpacked first text is not empty");
  if (mTexts[0] == 0) {
    text_packer::Unpack<MenuTextCount>(mPacked, mTexts);
  }
  return mTexts;
}

// The string package header's size: the fixed fields and the tag with its NUL.
constexpr UINTN PackageHeaderSize = 46 + text_packer::LanguageTagChars + 1;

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
  if (W.Out != NULL) {
    WriteLittleEndian(W.Out + W.Size, Value, Count);
  }
  W.Size += Count;
}

// A UCS-2 string block of the text at Text, NUL included; returns the character after its NUL.
constexpr const CHAR16 *PutString(PACKAGE_WRITER &W, const CHAR16 *Text) {
  PutByte(W, EFI_HII_SIBT_STRING_UCS2);
  do {
    PutBytes(W, *Text, 2);
  } while (*Text++ != 0);
  return Text;
}

// Writes, or measures with Out NULL, the string package of built-in language Language from the
// unpacked texts Texts: the header, then a UCS-2 block per id up to MENU_STRING_COUNT; with
// Extra above 0, a SKIP2 from id 54 to FirstExtra and then Extra strings follow, those up to id
// 0xFFFF, before the END block: each ExtraText, or the entry of ExtraTexts (when given) for its
// id where that is not NULL. Returns its size.
constexpr UINTN WriteMenuPackage(const CHAR16 *Texts, UINTN Language, UINT8 *Out, EFI_STRING_ID FirstExtra,
                                 UINT32 Extra, const CHAR16 *ExtraText, const CHAR16 *const *ExtraTexts) {
  PACKAGE_WRITER W = {Out, 0};
  for (UINTN Ends = Language * MenuTextCount; Ends != 0;) {
    Ends -= *Texts++ == 0;
  }
  PutBytes(W, 0, 4);  // Length and Type, once the size is known
  PutBytes(W, PackageHeaderSize, 4);
  PutBytes(W, PackageHeaderSize, 4);
  for (UINTN I = 0; I < 32; ++I) {
    PutByte(W, 0);  // LanguageWindow
  }
  PutBytes(W, STR_LANGUAGE_NAME, 2);
  for (UINTN I = 0; I <= text_packer::LanguageTagChars; ++I) {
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

EFI_HII_STRING_PROTOCOL *mHiiString;
CHAR8 mLanguage[LANGUAGE_BUFFER_SIZE];


// Whether A and B are the same tag, or with PrimaryOnly have the same primary subtag (the part
// before the first '-'), compared without regard to case.
BOOLEAN SameSubtags(const CHAR8 *A, const CHAR8 *B, BOOLEAN PrimaryOnly) {
  UINTN I = 0;
  for (; A[I] != 0 && B[I] != 0 && !(PrimaryOnly && A[I] == '-'); ++I) {
    if (AsciiToLower((UINT8)A[I]) != AsciiToLower((UINT8)B[I])) {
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

EFI_HII_STRING_PROTOCOL *GetHiiStringProtocol(VOID) {
  if (mHiiString == NULL) {
    // A failed lookup leaves the cache NULL and is tried again next time.
    (void)FindProtocol(&EFI_HII_STRING_PROTOCOL_GUID, (VOID **)&mHiiString);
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
    CHAR16 *Buffer = (CHAR16 *)AllocateZeroedBootServicesPool(Size);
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
