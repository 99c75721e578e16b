// String package editor: walks the string blocks of one package, copies what it holds and
// rewrites every SKIP gap, placing the requested strings in ascending id order into a new
// package built in one pass. The walk's position is kept in 32 bits so that a block running
// past id 0xFFFF never wraps onto ids the package already defines.
#include "tests/support/StringPackage.h"

#include "support/Memory.h"
#include "support/Pool.h"
#include "support/String.h"

namespace {

// The header up to Language is 46 bytes; the language tag needs at least its NUL.
constexpr UINT32 MinStringInfoOffset = 47;
// The output's first capacity; it then doubles, so that a package of many rows is copied only a
// few times.
constexpr UINTN OutputGrowth = 10000;
constexpr UINT32 MaxPackageLength = 0xFFFFFF;
// The last string id, and the walk's position once it has passed it.
constexpr UINT32 MaxStringId = 0xFFFF;
constexpr UINT32 PastIdSpace = MaxStringId + 1;

struct OUTPUT_BUFFER {
  UINT8 *Data;
  UINTN Used;
  UINTN Capacity;
};

// Makes room for Size more bytes, doubling the capacity until the piece fits.
BOOLEAN Reserve(OUTPUT_BUFFER *Out, UINTN Size) {
  if (Out->Capacity - Out->Used >= Size) {
    return TRUE;
  }
  UINTN NewCapacity = Out->Capacity;
  while (NewCapacity - Out->Used < Size) {
    if (NewCapacity > MaxPackageLength) {
      return FALSE;  // no package grows that large
    }
    NewCapacity += NewCapacity != 0 ? NewCapacity : OutputGrowth;
  }
  auto *NewData = (UINT8 *)ReallocatePool(Out->Used, NewCapacity, Out->Data);
  if (NewData == NULL) {
    return FALSE;
  }
  Out->Data = NewData;
  Out->Capacity = NewCapacity;
  return TRUE;
}

BOOLEAN Append(OUTPUT_BUFFER *Out, const VOID *Bytes, UINTN Size) {
  if (!Reserve(Out, Size)) {
    return FALSE;
  }
  CopyMem(Out->Data + Out->Used, Bytes, Size);
  Out->Used += Size;
  return TRUE;
}

// A skip of Count ids in its smallest form; a skip of 0 writes nothing.
BOOLEAN AppendSkip(OUTPUT_BUFFER *Out, UINT16 Count) {
  if (Count == 0) {
    return TRUE;
  }
  if (Count <= 0xFF) {
    const UINT8 Block[2] = {EFI_HII_SIBT_SKIP1, (UINT8)Count};
    return Append(Out, Block, sizeof(Block));
  }
  const UINT8 Block[3] = {EFI_HII_SIBT_SKIP2, (UINT8)Count, (UINT8)(Count >> 8)};
  return Append(Out, Block, sizeof(Block));
}

// A UCS-2 string block: the type, the text and its NUL, written byte by byte (the block has no
// alignment inside the package).
BOOLEAN AppendString(OUTPUT_BUFFER *Out, const CHAR16 *Text) {
  const UINTN Length = Text != NULL ? StrLen(Text) : 0;
  if (!Reserve(Out, 3 + 2 * Length)) {
    return FALSE;
  }
  UINT8 *Block = Out->Data + Out->Used;
  Block[0] = EFI_HII_SIBT_STRING_UCS2;
  for (UINTN Index = 0; Index < Length; ++Index) {
    Block[1 + 2 * Index] = (UINT8)Text[Index];
    Block[2 + 2 * Index] = (UINT8)(Text[Index] >> 8);
  }
  Block[1 + 2 * Length] = 0;
  Block[2 + 2 * Length] = 0;
  Out->Used += 3 + 2 * Length;
  return TRUE;
}

UINT16 ReadUint16(const UINT8 *Bytes) { return (UINT16)(Bytes[0] | (Bytes[1] << 8)); }
UINT32 ReadUint32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

enum BLOCK_KIND { BlockEnd, BlockCopy, BlockSkip, BlockRefused };

struct BLOCK_INFO {
  BLOCK_KIND Kind;
  UINTN Size;   // bytes of the whole block
  UINT16 Ids;   // ids accounted for (the skip count for a skip)
};

// Bytes taken by Count NUL-terminated UCS-2 texts at Texts, none of them read past Available
// bytes; 0 when one runs past.
UINTN TextsSize(const UINT8 *Texts, UINTN Available, UINT16 Count) {
  UINTN Offset = 0;
  for (UINT16 Text = 0; Text < Count; ++Text) {
    for (;;) {
      if (Available - Offset < 2) {
        return 0;
      }
      const BOOLEAN Nul = Texts[Offset] == 0 && Texts[Offset + 1] == 0;
      Offset += 2;
      if (Nul) {
        break;
      }
    }
  }
  return Offset;
}

// The plain block of type Type whose fields start at Fields, with Available bytes from there to
// the end of what may be read. Sets Ids (and Kind for skips); returns the bytes of the fields,
// or 0 when they do not fit. Kind BlockRefused for a type the editor does not take.
UINTN ReadPlainFields(UINT8 Type, const UINT8 *Fields, UINTN Available, BLOCK_INFO *Info) {
  Info->Kind = BlockCopy;
  Info->Ids = 1;
  switch (Type) {
    case EFI_HII_SIBT_STRING_UCS2:
      return TextsSize(Fields, Available, 1);
    case EFI_HII_SIBT_STRING_UCS2_FONT: {
      if (Available < 1) {
        return 0;
      }
      const UINTN Texts = TextsSize(Fields + 1, Available - 1, 1);
      return Texts == 0 ? 0 : 1 + Texts;
    }
    case EFI_HII_SIBT_STRINGS_UCS2:
    case EFI_HII_SIBT_STRINGS_UCS2_FONT: {
      const UINTN Font = Type == EFI_HII_SIBT_STRINGS_UCS2_FONT ? 1 : 0;
      if (Available < Font + 2) {
        return 0;
      }
      Info->Ids = ReadUint16(Fields + Font);
      if (Info->Ids == 0) {
        return Font + 2;
      }
      const UINTN Texts = TextsSize(Fields + Font + 2, Available - Font - 2, Info->Ids);
      return Texts == 0 ? 0 : Font + 2 + Texts;
    }
    case EFI_HII_SIBT_DUPLICATE:
      return Available < 2 ? 0 : 2;
    case EFI_HII_SIBT_SKIP2:
      if (Available < 2) {
        return 0;
      }
      Info->Kind = BlockSkip;
      Info->Ids = ReadUint16(Fields);
      return 2;
    case EFI_HII_SIBT_SKIP1:
      if (Available < 1) {
        return 0;
      }
      Info->Kind = BlockSkip;
      Info->Ids = Fields[0];
      return 1;
    default:
      Info->Kind = BlockRefused;
      return 0;
  }
}

// Reads the block at Block, of which Available bytes lie inside the package. A block that runs
// past the package is refused like an unknown kind.
BLOCK_INFO ReadBlock(const UINT8 *Block, UINTN Available) {
  BLOCK_INFO Info = {BlockRefused, 0, 0};
  if (Available < 1) {
    return Info;
  }
  const UINT8 Type = Block[0];
  if (Type == EFI_HII_SIBT_END) {
    Info.Kind = BlockEnd;
    Info.Size = 1;
    return Info;
  }
  if (Type == EFI_HII_SIBT_EXT1 || Type == EFI_HII_SIBT_EXT2 || Type == EFI_HII_SIBT_EXT4) {
    // Type, second type, then a Length of 1, 2 or 4 bytes that covers the whole block.
    const UINTN HeaderSize = Type == EFI_HII_SIBT_EXT1 ? 3 : Type == EFI_HII_SIBT_EXT2 ? 4 : 6;
    if (Available < HeaderSize) {
      return Info;
    }
    const UINTN Length = Type == EFI_HII_SIBT_EXT1   ? Block[2]
                         : Type == EFI_HII_SIBT_EXT2 ? ReadUint16(Block + 2)
                                                     : ReadUint32(Block + 2);
    if (Length < HeaderSize || Length > Available) {
      return Info;
    }
    const UINT8 SecondType = Block[1];
    if (SecondType == EFI_HII_SIBT_FONT) {
      Info.Kind = BlockCopy;
      Info.Size = Length;
      Info.Ids = 0;
      return Info;
    }
    const BOOLEAN Plain = (SecondType >= EFI_HII_SIBT_STRING_UCS2 && SecondType <= EFI_HII_SIBT_STRINGS_UCS2_FONT) ||
                          SecondType == EFI_HII_SIBT_DUPLICATE || SecondType == EFI_HII_SIBT_SKIP2 ||
                          SecondType == EFI_HII_SIBT_SKIP1;
    if (!Plain) {
      return Info;
    }
    // The fields follow the extended header; the extended Length is the block's size.
    BLOCK_INFO Inner = {BlockRefused, 0, 0};
    if (ReadPlainFields(SecondType, Block + HeaderSize, Length - HeaderSize, &Inner) == 0) {
      return Info;
    }
    Inner.Size = Length;
    return Inner;
  }
  const UINTN Fields = ReadPlainFields(Type, Block + 1, Available - 1, &Info);
  if (Fields == 0) {
    Info.Kind = BlockRefused;
    return Info;
  }
  Info.Size = 1 + Fields;
  return Info;
}

struct EDIT_STATE {
  OUTPUT_BUFFER Out;
  UINT32 Current;  // the id the next block defines, PastIdSpace once past 0xFFFF
  UINT32 Count;
  UINT16 *Ids;
  const CHAR16 *const *Strings;
  // When the non-zero ids stand in ascending order (as the page asks for its rows), the
  // requests before Ascending all lie below the current id: no later selection needs them.
  BOOLEAN Sorted;
  UINT32 Ascending;
  UINT32 Zeros;  // the 0-requests before it have all been placed
};

// The request to place next for the free ids Lo to Hi (1 <= Lo <= Hi <= 0xFFFF), or -1: one
// asking for Lo, else the first 0-request (given Lo), else the one with the smallest id in range.
INT32 SelectRequest(EDIT_STATE *State, UINT16 Lo, UINT16 Hi, UINT16 *Place) {
  const UINT16 *Ids = State->Ids;
  // The first request asking for Lo and the first with the smallest id from Lo to Hi, in one
  // pass. Ascending ids: the first one not below Lo decides, and those before it never will.
  INT32 Best = -1;
  UINT32 Index = State->Sorted ? State->Ascending : 0;
  for (; Index < State->Count; ++Index) {
    if (Ids[Index] < Lo) {
      continue;
    }
    if (Ids[Index] == Lo) {
      Best = (INT32)Index;
      break;
    }
    if (Ids[Index] <= Hi && (Best < 0 || Ids[Index] < Ids[Best])) {
      Best = (INT32)Index;
    }
    if (State->Sorted) {
      break;
    }
  }
  if (State->Sorted) {
    State->Ascending = Index;
  }
  if (Best >= 0 && Ids[Best] == Lo) {
    *Place = Lo;
    return Best;
  }
  // A 0-request only ever becomes a placed one, so the search for the first goes on from the last.
  while (State->Zeros < State->Count && Ids[State->Zeros] != 0) {
    ++State->Zeros;
  }
  if (State->Zeros < State->Count) {
    *Place = Lo;
    return (INT32)State->Zeros;
  }
  if (Best >= 0) {
    *Place = Ids[Best];
  }
  return Best;
}

// Places requests for the free ids Current to Hi (at most 0xFFFF) while there are any. The
// position only grows, so a placed request (its id now below it) is never chosen again.
EFI_STATUS PlaceRequests(EDIT_STATE *State, UINT32 Hi) {
  while (State->Current <= Hi) {
    UINT16 Place = 0;
    const INT32 Request = SelectRequest(State, (UINT16)State->Current, (UINT16)Hi, &Place);
    if (Request < 0) {
      return EFI_SUCCESS;
    }
    if (!AppendSkip(&State->Out, (UINT16)(Place - State->Current))) {
      return EFI_OUT_OF_RESOURCES;
    }
    State->Ids[Request] = Place;
    State->Current = (UINT32)Place + 1;
    if (!AppendString(&State->Out, State->Strings[Request])) {
      return EFI_LOAD_ERROR;
    }
  }
  return EFI_SUCCESS;
}

// Every position past 0xFFFF is the same to the editor; the sums fed in stay below 0x20000.
UINT32 Saturate(UINT32 Position) { return Position < PastIdSpace ? Position : PastIdSpace; }

EFI_STATUS RebuildPackage(const UINT8 *Package, UINT32 PackageLength, UINT32 StringInfoOffset, EDIT_STATE *State) {
  if (!Append(&State->Out, Package, StringInfoOffset)) {
    return EFI_OUT_OF_RESOURCES;
  }
  State->Current = 1;
  UINTN Offset = StringInfoOffset;
  for (;;) {
    const BLOCK_INFO Block = ReadBlock(Package + Offset, PackageLength - Offset);
    if (Block.Kind == BlockEnd) {
      break;
    }
    if (Block.Kind == BlockRefused) {
      return EFI_INVALID_PARAMETER;
    }
    if (Block.Kind == BlockCopy) {
      if (!Append(&State->Out, Package + Offset, Block.Size)) {
        return EFI_OUT_OF_RESOURCES;
      }
      State->Current = Saturate(State->Current + Block.Ids);
    } else {
      // The gap Current .. End - 1 is rewritten: requests inside it (up to id 0xFFFF), then the
      // rest as a skip, which keeps the ids of the blocks after the gap.
      const UINT32 End = State->Current + Block.Ids;
      if (State->Current < End) {
        const EFI_STATUS Status = PlaceRequests(State, End - 1 < MaxStringId ? End - 1 : MaxStringId);
        if (EFI_ERROR(Status)) {
          return Status;
        }
      }
      if (!AppendSkip(&State->Out, (UINT16)(End - State->Current))) {
        return EFI_OUT_OF_RESOURCES;
      }
      State->Current = Saturate(End);
    }
    Offset += Block.Size;
  }
  // Ids after the last string, up to 0xFFFF.
  EFI_STATUS Status = PlaceRequests(State, MaxStringId);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT8 End = EFI_HII_SIBT_END;
  if (!Append(&State->Out, &End, 1)) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InsertPackageStrings(VOID **Package, UINT32 Count, UINT16 *Ids, const CHAR16 *const *Strings) {
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  if (Package == NULL || *Package == NULL || Ids == NULL || Strings == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Old = (const UINT8 *)*Package;
  const UINT32 PackageLength = HiiPackageLength((const EFI_HII_PACKAGE_HEADER *)Old);
  if (PackageLength < offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset) + sizeof(UINT32)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 StringInfoOffset = ReadUint32(Old + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
  if (StringInfoOffset < MinStringInfoOffset || StringInfoOffset > PackageLength) {
    return EFI_INVALID_PARAMETER;
  }

  EDIT_STATE State = {{NULL, 0, 0}, 1, Count, Ids, Strings, TRUE, 0, 0};
  for (UINT32 Index = 1, Last = 0; Index <= Count && State.Sorted; ++Index) {
    if (Ids[Index - 1] != 0) {
      State.Sorted = Ids[Index - 1] >= Last;
      Last = Ids[Index - 1];
    }
  }
  EFI_STATUS Status = RebuildPackage(Old, PackageLength, StringInfoOffset, &State);
  if (!EFI_ERROR(Status) && State.Out.Used > MaxPackageLength) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    FreePool(State.Out.Data);
    return Status;
  }
  auto *New = (UINT8 *)ReallocatePool(State.Out.Used, State.Out.Used, State.Out.Data);
  if (New == NULL) {
    FreePool(State.Out.Data);
    return EFI_OUT_OF_RESOURCES;
  }
  SetHiiPackageLength((EFI_HII_PACKAGE_HEADER *)New, (UINT32)State.Out.Used);
  FreePool(*Package);
  *Package = New;
  return EFI_SUCCESS;
}
