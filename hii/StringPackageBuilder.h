// Compile-time layout of HII string packages from readable u"..." texts: one package per
// language, the ASCII language tag in its header, string ids 1..Count as UCS-2 blocks, then the
// end block. Used to build the driver's built-in strings as read-only data.
#pragma once

#include "uefi/Uefi.h"

namespace string_package_builder {

// Texts of one language. Ids beyond the given texts are empty strings.
template <UINTN TextCount>
struct LANGUAGE_TEXTS {
  const char *Language;  // five ASCII characters, e.g. "en-US"
  const char16_t *Texts[TextCount];
};

constexpr UINTN HeaderSize = 52;
constexpr UINTN LanguageTagChars = 5;

constexpr UINTN TextLength(const char16_t *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  return Length;
}

constexpr UINTN AsciiLength(const char *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  return Length;
}

// Bytes of one package: header, a block per id (type byte and text with its NUL), end block.
template <UINTN TextCount>
constexpr UINTN PackageSize(const LANGUAGE_TEXTS<TextCount> &Package, UINTN StringCount) {
  UINTN Size = HeaderSize + 1;
  for (UINTN Id = 1; Id <= StringCount; ++Id) {
    UINTN Length = Id <= TextCount ? TextLength(Package.Texts[Id - 1]) : 0;
    Size += 1 + (Length + 1) * 2;
  }
  return Size;
}

// The whole array: a UINT32 total length (its own 4 bytes included), then the packages.
template <UINTN TextCount, UINTN PackageCount>
constexpr UINTN ArraySize(const LANGUAGE_TEXTS<TextCount> (&Packages)[PackageCount], UINTN StringCount) {
  UINTN Size = 4;
  for (UINTN I = 0; I < PackageCount; ++I) {
    Size += PackageSize(Packages[I], StringCount);
  }
  return Size;
}

template <UINTN Size>
struct alignas(4) BYTE_ARRAY {
  UINT8 Bytes[Size];
};

template <UINTN Size>
constexpr VOID PutUint32(BYTE_ARRAY<Size> &Out, UINTN Offset, UINT32 Value) {
  for (UINTN I = 0; I < 4; ++I) {
    Out.Bytes[Offset + I] = (UINT8)(Value >> (8 * I));
  }
}

template <UINTN Size, UINTN TextCount, UINTN PackageCount>
constexpr BYTE_ARRAY<Size> BuildArray(const LANGUAGE_TEXTS<TextCount> (&Packages)[PackageCount], UINTN StringCount) {
  BYTE_ARRAY<Size> Out{};
  PutUint32(Out, 0, (UINT32)Size);
  UINTN Offset = 4;
  for (UINTN P = 0; P < PackageCount; ++P) {
    const LANGUAGE_TEXTS<TextCount> &Package = Packages[P];
    UINTN Start = Offset;
    UINT32 Length = (UINT32)PackageSize(Package, StringCount);
    // Package header: 24-bit length and type, header size, string info offset.
    PutUint32(Out, Start, Length | ((UINT32)EFI_HII_PACKAGE_STRINGS << 24));
    PutUint32(Out, Start + 4, HeaderSize);
    PutUint32(Out, Start + 8, HeaderSize);
    // LanguageWindow (offset 12, 32 bytes) stays zero; LanguageName is string id 1.
    Out.Bytes[Start + 44] = 1;
    Out.Bytes[Start + 45] = 0;
    for (UINTN I = 0; I < LanguageTagChars; ++I) {
      Out.Bytes[Start + 46 + I] = (UINT8)Package.Language[I];
    }
    Out.Bytes[Start + 46 + LanguageTagChars] = 0;
    Offset = Start + HeaderSize;
    for (UINTN Id = 1; Id <= StringCount; ++Id) {
      Out.Bytes[Offset++] = EFI_HII_SIBT_STRING_UCS2;
      if (Id <= TextCount) {
        for (const char16_t *Ch = Package.Texts[Id - 1]; *Ch != 0; ++Ch) {
          Out.Bytes[Offset++] = (UINT8)*Ch;
          Out.Bytes[Offset++] = (UINT8)(*Ch >> 8);
        }
      }
      Out.Bytes[Offset++] = 0;
      Out.Bytes[Offset++] = 0;
    }
    Out.Bytes[Offset++] = EFI_HII_SIBT_END;
  }
  return Out;
}

}  // namespace string_package_builder
