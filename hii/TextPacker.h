// Packs a table of texts (hii/MenuTexts.h) into the image at compile time, and unpacks it at run
// time, the first time the texts are needed.
//
// To change a text: edit it in hii/MenuTexts.h and rebuild; every size, offset and the packing
// table follow from the texts, and nothing else is edited by hand (only the tests that pin the
// texts change with them). A language is added with a row of its own. A text may hold any UCS-2
// character; the build stops with "every language's characters fit one window of the table"
// only when the characters beyond ASCII outgrow the token format below (more than 80 for one
// language, or more than 256 in all).
//
// The packed texts are every text of every language, each with its NUL, one after the other, as
// a stream of tokens. A token is
//  - below 0x80: that ASCII character (0 is the NUL ending a text);
//  - 0x80 to 0xCF: entry Token - 0x80 of the language's window into the table of the other
//    characters;
//  - 0xD0 and above, with the byte after it: a copy of (Value >> 2) + 3 characters (3 to 14)
//    from ((Value & 3) << 8 | Byte) + 1 characters back (1 to 1024), Value being Token - 0xD0.
// The table holds each language's own characters in a block of their own and the characters of
// several languages in one shared block. The blocks go in the first order (rows in table order,
// then the shared block, permuted) in which every language's window holds all it uses.
#pragma once

#include "uefi/Uefi.h"

namespace text_packer {

// The texts of one language, one per string id from 1.
template <UINTN TextCount>
struct LANGUAGE_TEXTS {
  const char *Language;  // the tag, five ASCII characters ("en-US")
  const char16_t *Texts[TextCount];
};

constexpr UINTN LanguageTagChars = 5;

constexpr UINT8 TableFirst = 0x80;
constexpr UINTN TableWindow = 80;
constexpr UINT8 CopyFirst = TableFirst + TableWindow;
constexpr UINTN CopyMin = 3;
constexpr UINTN CopyMax = CopyMin + (0xFF - CopyFirst) / 4;
constexpr UINTN CopyReach = 1024;

// Characters of every text with their NULs.
template <UINTN Languages, UINTN TextCount>
constexpr UINTN TextsLength(const LANGUAGE_TEXTS<TextCount> (&Table)[Languages]) {
  UINTN Length = 0;
  for (const auto &Row : Table) {
    for (const char16_t *Text : Row.Texts) {
      do {
        ++Length;
      } while (*Text++ != 0);
    }
  }
  return Length;
}

// The packer's work, in room for the longest outcome: the texts one after the other (Length
// characters) and the language of each character, then the tokens and the table.
template <UINTN Length, UINTN Languages>
struct PACKING {
  CHAR16 Ch[Length] = {};
  UINT8 Language[Length] = {};
  UINT8 Bytes[Length] = {};
  UINTN Size = 0;
  CHAR16 Table[Length] = {};
  UINTN TableSize = 0;
  UINT8 Base[Languages] = {};
  BOOLEAN Fits = FALSE;  // every language's characters lie in its window, the table below 256
};

template <UINTN Length, UINTN Languages>
constexpr UINTN FindTableEntry(const PACKING<Length, Languages> &P, CHAR16 Ch) {
  UINTN Entry = 0;
  while (Entry < P.TableSize && P.Table[Entry] != Ch) {
    ++Entry;
  }
  return Entry;
}

// The next order of the blocks in lexicographic order; FALSE after the last.
template <UINTN Count>
constexpr BOOLEAN NextOrder(UINTN (&Order)[Count]) {
  UINTN I = Count - 1;
  while (I > 0 && Order[I - 1] >= Order[I]) {
    --I;
  }
  if (I == 0) {
    return FALSE;
  }
  UINTN J = Count - 1;
  while (Order[J] <= Order[I - 1]) {
    --J;
  }
  UINTN Swap = Order[I - 1];
  Order[I - 1] = Order[J];
  Order[J] = Swap;
  for (UINTN Low = I, High = Count - 1; Low < High; ++Low, --High) {
    Swap = Order[Low];
    Order[Low] = Order[High];
    Order[High] = Swap;
  }
  return TRUE;
}

// The table and each language's window into it.
template <UINTN Length, UINTN Languages>
constexpr VOID FillTable(PACKING<Length, Languages> &P) {
  static_assert(Languages < 32, "a bit per language");
  // The characters beyond ASCII, each with the languages that use it.
  CHAR16 Chars[Length] = {};
  UINT32 Users[Length] = {};
  UINTN Count = 0;
  for (UINTN I = 0; I < Length; ++I) {
    if (P.Ch[I] >= 0x80) {
      UINTN C = 0;
      while (C < Count && Chars[C] != P.Ch[I]) {
        ++C;
      }
      Chars[C] = P.Ch[I];
      Users[C] |= 1u << P.Language[I];
      Count += C == Count;
    }
  }
  // Block b < Languages holds language b's own characters, block Languages the shared ones.
  UINTN Block[Length] = {};
  for (UINTN C = 0; C < Count; ++C) {
    Block[C] = Languages;
    for (UINTN Language = 0; Language < Languages; ++Language) {
      Block[C] = Users[C] == 1u << Language ? Language : Block[C];
    }
  }
  UINTN Order[Languages + 1] = {};
  for (UINTN B = 0; B <= Languages; ++B) {
    Order[B] = B;
  }
  do {
    P.TableSize = 0;
    for (UINTN B : Order) {
      for (UINTN C = 0; C < Count; ++C) {
        if (Block[C] == B) {
          P.Table[P.TableSize++] = Chars[C];
        }
      }
    }
    P.Fits = P.TableSize <= 0x100;
    for (UINTN Language = 0; Language < Languages; ++Language) {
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
      P.Fits = P.Fits && High - Low < TableWindow;
    }
  } while (!P.Fits && NextOrder(Order));
}

// The fewest tokens: for each place the longest copy within reach is found (earlier places of
// the same character through a chain, so that the search stays quick enough for the compiler);
// then, from the end back, each place takes the character itself or the copy length (any up to
// that longest) that leaves the fewest bytes for the rest.
template <UINTN Length, UINTN Languages, UINTN TextCount>
constexpr PACKING<Length, Languages> Pack(const LANGUAGE_TEXTS<TextCount> (&Table)[Languages]) {
  PACKING<Length, Languages> P;
  UINTN At = 0;
  for (UINTN Language = 0; Language < Languages; ++Language) {
    for (const char16_t *Text : Table[Language].Texts) {
      do {
        P.Language[At] = (UINT8)Language;
        P.Ch[At++] = *Text;
      } while (*Text++ != 0);
    }
  }
  FillTable(P);
  constexpr UINTN None = ~(UINTN)0;
  UINTN Previous[Length] = {};
  UINTN Last[0x80 + Length] = {};  // by ASCII character, then by table entry
  for (UINTN &Place : Last) {
    Place = None;
  }
  for (UINTN I = 0; I < Length; ++I) {
    const UINTN Key = P.Ch[I] < 0x80 ? P.Ch[I] : 0x80 + FindTableEntry(P, P.Ch[I]);
    Previous[I] = Last[Key];
    Last[Key] = I;
  }
  UINTN Longest[Length] = {};
  UINTN Source[Length] = {};
  for (UINTN I = 0; I < Length; ++I) {
    for (UINTN From = Previous[I]; From != None && I - From <= CopyReach; From = Previous[From]) {
      UINTN Run = 0;
      while (Run < CopyMax && I + Run < Length && P.Ch[From + Run] == P.Ch[I + Run]) {
        ++Run;
      }
      if (Run > Longest[I]) {
        Longest[I] = Run;
        Source[I] = From;
      }
    }
  }
  UINTN Cost[Length + 1] = {};  // bytes from each place to the end
  UINTN Take[Length] = {};      // 0: the character; else the copy's length
  for (UINTN I = Length; I-- > 0;) {
    Cost[I] = 1 + Cost[I + 1];
    for (UINTN Run = CopyMin; Run <= Longest[I]; ++Run) {
      if (2 + Cost[I + Run] < Cost[I]) {
        Cost[I] = 2 + Cost[I + Run];
        Take[I] = Run;
      }
    }
  }
  for (UINTN I = 0; I < Length;) {
    if (Take[I] != 0) {
      const UINTN Distance = I - Source[I] - 1;
      P.Bytes[P.Size++] = (UINT8)(CopyFirst + ((Take[I] - CopyMin) << 2 | Distance >> 8));
      P.Bytes[P.Size++] = (UINT8)Distance;
      I += Take[I];
      continue;
    }
    const CHAR16 Ch = P.Ch[I];
    P.Bytes[P.Size++] = Ch < 0x80 ? (UINT8)Ch : (UINT8)(TableFirst + FindTableEntry(P, Ch) - P.Base[P.Language[I]]);
    ++I;
  }
  return P;
}

// What the image carries: the tokens, the table and each language's window.
template <UINTN Size, UINTN TableSize, UINTN Languages>
struct PACKED_TEXTS {
  UINT8 Bytes[Size] = {};
  CHAR16 Table[TableSize] = {};
  UINT8 Base[Languages] = {};
};

template <UINTN Size, UINTN TableSize, UINTN Length, UINTN Languages>
constexpr PACKED_TEXTS<Size, TableSize, Languages> Shrink(const PACKING<Length, Languages> &P) {
  PACKED_TEXTS<Size, TableSize, Languages> Out;
  for (UINTN I = 0; I < Size; ++I) {
    Out.Bytes[I] = P.Bytes[I];
  }
  for (UINTN I = 0; I < TableSize; ++I) {
    Out.Table[I] = P.Table[I];
  }
  for (UINTN I = 0; I < Languages; ++I) {
    Out.Base[I] = P.Base[I];
  }
  return Out;
}

// Unpacks the texts (TextCount per language) into Out, which holds TextsLength characters.
template <UINTN TextCount, UINTN Size, UINTN TableSize, UINTN Languages>
constexpr VOID Unpack(const PACKED_TEXTS<Size, TableSize, Languages> &Packed, CHAR16 *Out) {
  const UINT8 *In = Packed.Bytes;
  CHAR16 *At = Out;
  UINTN Ends = 0;
  while (Ends < Languages * TextCount) {
    const UINT8 Token = *In++;
    if (Token >= CopyFirst) {
      const UINTN Value = Token - CopyFirst;
      const CHAR16 *From = At - (((Value & 3) << 8 | *In++) + 1);
      for (UINTN Run = (Value >> 2) + CopyMin; Run != 0; --Run) {
        Ends += (*At++ = *From++) == 0;
      }
    } else {
      const CHAR16 Ch = Token < TableFirst ? Token : Packed.Table[Packed.Base[Ends / TextCount] + Token - TableFirst];
      Ends += (*At++ = Ch) == 0;
    }
  }
}

// The language tags, as the packages and PlatformLang name them.
template <UINTN Languages>
struct LANGUAGE_TAGS {
  CHAR8 Tag[Languages][LanguageTagChars + 1] = {};
};

template <UINTN Languages, UINTN TextCount>
constexpr LANGUAGE_TAGS<Languages> Tags(const LANGUAGE_TEXTS<TextCount> (&Table)[Languages]) {
  LANGUAGE_TAGS<Languages> Out;
  for (UINTN Language = 0; Language < Languages; ++Language) {
    for (UINTN I = 0; I < LanguageTagChars; ++I) {
      Out.Tag[Language][I] = Table[Language].Language[I];
    }
  }
  return Out;
}

// Whether Out holds the table's texts, each with its NUL, language by language.
template <UINTN Languages, UINTN TextCount>
constexpr BOOLEAN SameTexts(const LANGUAGE_TEXTS<TextCount> (&Table)[Languages], const CHAR16 *Out) {
  for (const auto &Row : Table) {
    UINTN Chars = 0;
    while (Row.Language[Chars] != 0) {
      ++Chars;
    }
    if (Chars != LanguageTagChars) {
      return FALSE;
    }
    for (const char16_t *Text : Row.Texts) {
      do {
        if (*Out++ != *Text) {
          return FALSE;
        }
      } while (*Text++ != 0);
    }
  }
  return TRUE;
}

}  // namespace text_packer
