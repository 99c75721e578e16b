// Form opcode builder: IFR opcodes in their own pool buffers, scope measuring and nesting.
// Every multi-byte field is written byte by byte, little-endian, as opcodes are packed.
#include "setup/FormBuilder.h"

#include "support/Memory.h"
#include "support/Pool.h"
#include "support/String.h"

namespace {

// Copied wherever a scope is closed.
constexpr UINT8 IfrEndTemplate[2] = {EFI_IFR_END_OP, 2};

// Header 2, GUID 16, title 2, help 2 and the count byte make 23. Three class GUIDs bring the
// opcode to 23 + 48 = 71 bytes.
constexpr UINT8 FormSetBaseLength = 23;
constexpr UINT32 MaxClassGuids = 3;
// Header 2, question header 11, flags 1, then room for three 8-byte values: 14 + 24 = 38. Narrower
// values leave the tail unused, yet the length stays the same.
constexpr UINT8 NumericLength = 38;
constexpr UINT8 VarStoreBaseLength = 23;  // with the name's NUL
// 23 + 104 = 127, the longest opcode the length bits can express. MaxGuidData follows the same
// sum: 18 + 109 = 127.
constexpr UINTN MaxVarStoreName = 104;
constexpr UINT8 GuidBaseLength = 18;
constexpr UINT8 MaxGuidData = 109;
constexpr UINT8 MaxOpcodeLength = EFI_IFR_LENGTH_MASK;
constexpr UINT32 PackageHeaderLength = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr UINT32 MaxPackageLength = 0xFFFFFF;

VOID Put16(UINT8 *Opcode, UINTN Offset, UINT16 Value) {
  Opcode[Offset] = (UINT8)Value;
  Opcode[Offset + 1] = (UINT8)(Value >> 8);
}

// Bytes is at most 8 here, which keeps the shift below 64. With Bytes 2, the value 0x0102 is
// stored as 02 01.
VOID PutValue(UINT8 *Opcode, UINTN Offset, UINT64 Value, UINTN Bytes) {
  for (UINTN Index = 0; Index < Bytes; ++Index) {
    Opcode[Offset + Index] = (UINT8)(Value >> (8 * Index));
  }
}

// Copies the GUID as it lies in memory, which matches the packed form because the integer fields
// are already little-endian there. A byte copy also suits the unaligned offsets used here, such as
// 2 and 39.
VOID PutGuid(UINT8 *Opcode, UINTN Offset, const EFI_GUID *Guid) { CopyMem(Opcode + Offset, Guid, sizeof(EFI_GUID)); }

// The question header shared by ACTION, CHECKBOX and NUMERIC, bytes 2 to 12.
VOID PutQuestionHeader(UINT8 *Opcode, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                       UINT16 VarStoreId, UINT16 VarOffset, UINT8 QuestionFlags) {
  // The parameters start with the question id, but in the opcode the prompt and help come first
  // and the id sits at byte 6.
  Put16(Opcode, 2, Prompt);
  Put16(Opcode, 4, Help);
  Put16(Opcode, 6, QuestionId);
  Put16(Opcode, 8, VarStoreId);
  Put16(Opcode, 10, VarOffset);
  Opcode[12] = QuestionFlags;
}

// Byte 1 holds two things: the length in the low seven bits and the scope flag in the top bit. A
// FORM with children has 0x86 there: length 6, scope open.
UINT8 OpcodeLength(const UINT8 *Opcode) { return (UINT8)(Opcode[1] & EFI_IFR_LENGTH_MASK); }
BOOLEAN HasScope(const UINT8 *Opcode) { return (Opcode[1] & EFI_IFR_SCOPE_BIT) != 0; }

}  // namespace

VOID *CreateOpcode(UINT8 OpCode, UINT8 Length) {
  // A length above the mask would run into the scope bit: 128 would read back as length 0 with an
  // open scope.
  if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > MaxOpcodeLength) {
    return NULL;
  }
  auto *Opcode = (UINT8 *)AllocatePool(Length);
  if (Opcode == NULL) {
    return NULL;
  }
  // Builders rely on the zero fill for bytes they do not write, such as the tail of a NUMERIC with
  // narrow values.
  ZeroMem(Opcode, Length);
  Opcode[0] = OpCode;
  // The scope bit stays clear here; InsertOpcode sets it when the opcode receives its first child.
  Opcode[1] = Length;
  return Opcode;
}

EFI_STATUS CreateFormSetOpcode(const EFI_GUID *FormSetGuid, EFI_STRING_ID FormSetTitle, EFI_STRING_ID Help,
                               UINT32 ClassGuidCount, const EFI_GUID *ClassGuids, VOID **Opcode) {
  // The count must be bounded before the length is narrowed to UINT8. A count of 15 would give
  // 263, which narrows to 7, and the GUID copies would then run past the buffer.
  if (ClassGuidCount > MaxClassGuids || (ClassGuidCount != 0 && ClassGuids == NULL) || FormSetGuid == NULL ||
      Opcode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Opcode = CreateOpcode(EFI_IFR_FORM_SET_OP, (UINT8)(FormSetBaseLength + 16 * ClassGuidCount));
  auto *Bytes = (UINT8 *)*Opcode;
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PutGuid(Bytes, 2, FormSetGuid);
  Put16(Bytes, 18, FormSetTitle);
  Put16(Bytes, 20, Help);
  Bytes[22] = (UINT8)ClassGuidCount;
  // Class GUIDs follow the count byte without gaps, at offsets 23, 39 and 55.
  for (UINT32 Index = 0; Index < ClassGuidCount; ++Index) {
    PutGuid(Bytes, FormSetBaseLength + 16 * Index, &ClassGuids[Index]);
  }
  return EFI_SUCCESS;
}

EFI_STATUS CreateFormOpcode(EFI_FORM_ID FormId, EFI_STRING_ID FormTitle, VOID **Opcode) {
  if (FormId == 0 || Opcode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Opcode = CreateOpcode(EFI_IFR_FORM_OP, 6);
  auto *Bytes = (UINT8 *)*Opcode;
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Put16(Bytes, 2, FormId);
  Put16(Bytes, 4, FormTitle);
  return EFI_SUCCESS;
}

EFI_STATUS CreateSubtitleOpcode(EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags, VOID **Opcode) {
  if (Opcode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The new opcode stays in a local until it is filled, so a failed allocation leaves the caller's
  // *Opcode as it was, unlike in the FORM_SET and FORM builders.
  auto *Bytes = (UINT8 *)CreateOpcode(EFI_IFR_SUBTITLE_OP, 7);
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Put16(Bytes, 2, Prompt);
  Put16(Bytes, 4, Help);
  Bytes[6] = Flags;
  *Opcode = Bytes;
  return EFI_SUCCESS;
}

EFI_STATUS CreateActionOpcode(EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT16 VarStoreId,
                              UINT16 VarOffset, UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig, VOID **Opcode) {
  if (Opcode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = (UINT8 *)CreateOpcode(EFI_IFR_ACTION_OP, 15);
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PutQuestionHeader(Bytes, QuestionId, Prompt, Help, VarStoreId, VarOffset, QuestionFlags);
  // The question header ends at byte 12, so the config string id starts at the odd offset 13.
  Put16(Bytes, 13, QuestionConfig);
  *Opcode = Bytes;
  return EFI_SUCCESS;
}

EFI_STATUS CreateCheckboxOpcode(EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                UINT16 VarStoreId, UINT16 VarOffset, UINT8 QuestionFlags, UINT8 CheckboxFlags,
                                VOID **Opcode) {
  if (Opcode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = (UINT8 *)CreateOpcode(EFI_IFR_CHECKBOX_OP, 14);
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PutQuestionHeader(Bytes, QuestionId, Prompt, Help, VarStoreId, VarOffset, QuestionFlags);
  Bytes[13] = CheckboxFlags;
  *Opcode = Bytes;
  return EFI_SUCCESS;
}

EFI_STATUS CreateNumericOpcode(EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                               UINT16 VarStoreId, UINT16 VarOffset, UINT8 QuestionFlags, UINT8 NumericFlags,
                               UINT64 Minimum, UINT64 Maximum, UINT64 Step, VOID **Opcode) {
  if (Opcode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = (UINT8 *)CreateOpcode(EFI_IFR_NUMERIC_OP, NumericLength);
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Width 1, 2, 4 or 8 bytes after the low two bits of the numeric flags.
  const UINTN Width = (UINTN)1 << (NumericFlags & EFI_IFR_NUMERIC_SIZE);
  // Eight-byte values need no check, and a shift by 64 would be undefined. With width 1 the
  // largest value is 255, so a Maximum of 256 is refused.
  if (Width < 8) {
    const UINT64 Largest = ((UINT64)1 << (8 * Width)) - 1;
    if (Minimum > Largest || Maximum > Largest || Step > Largest) {
      // The opcode is allocated before the range check, so this exit has to release it.
      FreePool(Bytes);
      return EFI_NUMERIC_VALUE_TOO_LARGE;
    }
  }
  PutQuestionHeader(Bytes, QuestionId, Prompt, Help, VarStoreId, VarOffset, QuestionFlags);
  Bytes[13] = NumericFlags;
  // The three values are packed by Width, not at fixed places. Width 2 puts them at 14, 16 and 18
  // and leaves bytes 20 to 37 zero; width 8 puts them at 14, 22 and 30 and fills the opcode.
  PutValue(Bytes, 14, Minimum, Width);
  PutValue(Bytes, 14 + Width, Maximum, Width);
  PutValue(Bytes, 14 + 2 * Width, Step, Width);
  *Opcode = Bytes;
  return EFI_SUCCESS;
}

EFI_STATUS CreateVarStoreOpcode(const EFI_GUID *Guid, UINT16 VarStoreId, UINT16 Size, const CHAR8 *Name,
                                VOID **Opcode) {
  if (Guid == NULL || Name == NULL || Opcode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN NameLength = AsciiStrLen(Name);
  if (NameLength > MaxVarStoreName) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = (UINT8 *)CreateOpcode(EFI_IFR_VARSTORE_OP, (UINT8)(VarStoreBaseLength + NameLength));
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PutGuid(Bytes, 2, Guid);
  Put16(Bytes, 18, VarStoreId);
  Put16(Bytes, 20, Size);
  // NameLength leaves out the NUL, so one more byte is copied. The name "Order" takes bytes 22 to
  // 27 of a 28-byte opcode.
  CopyMem(Bytes + 22, Name, NameLength + 1);
  *Opcode = Bytes;
  return EFI_SUCCESS;
}

EFI_STATUS CreateGuidOpcode(const EFI_GUID *Guid, const VOID *Data, UINT8 DataLength, VOID **Opcode) {
  // The limit also protects the narrowed sum below: 240 data bytes would give 258, which narrows
  // to 2, a length CreateOpcode accepts.
  if (Guid == NULL || (Data == NULL && DataLength != 0) || DataLength > MaxGuidData || Opcode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = (UINT8 *)CreateOpcode(EFI_IFR_GUID_OP, (UINT8)(GuidBaseLength + DataLength));
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PutGuid(Bytes, 2, Guid);
  if (DataLength != 0) {
    CopyMem(Bytes + GuidBaseLength, Data, DataLength);
  }
  *Opcode = Bytes;
  return EFI_SUCCESS;
}

EFI_STATUS CreateUint64Opcode(UINT64 Value, VOID **Opcode) {
  if (Opcode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = (UINT8 *)CreateOpcode(EFI_IFR_UINT64_OP, 10);
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PutValue(Bytes, 2, Value, 8);
  *Opcode = Bytes;
  return EFI_SUCCESS;
}

EFI_STATUS CreateQuestionRef1Opcode(EFI_QUESTION_ID QuestionId, VOID **Opcode) {
  if (Opcode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Bytes = (UINT8 *)CreateOpcode(EFI_IFR_QUESTION_REF1_OP, 4);
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Put16(Bytes, 2, QuestionId);
  *Opcode = Bytes;
  return EFI_SUCCESS;
}

EFI_STATUS CreatePackage(UINT8 Type, VOID **Data, UINT32 DataLength, VOID **Package) {
  // The header size is taken from the limit instead of being added to DataLength, so a length near
  // the top of UINT32 cannot wrap and pass.
  if (Package == NULL || DataLength > MaxPackageLength - PackageHeaderLength) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Length = DataLength + PackageHeaderLength;
  auto *Bytes = (UINT8 *)AllocatePool(Length);
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Header = (EFI_HII_PACKAGE_HEADER *)Bytes;
  SetHiiPackageLength(Header, Length);
  Header->Type = Type;
  UINT8 *Body = Bytes + PackageHeaderLength;
  // *Data is the source here and is redirected into the package below. The source buffer is not
  // released, so a caller that owns it needs another pointer to it.
  if (Data != NULL && *Data != NULL) {
    CopyMem(Body, *Data, DataLength);
  } else {
    ZeroMem(Body, DataLength);
  }
  if (Data != NULL) {
    *Data = Body;
  }
  *Package = Bytes;
  return EFI_SUCCESS;
}

// Reads the opcode's own length, then, if it opens a scope, walks the opcodes after it and counts
// nesting until the matching END. Without a container nothing bounds the walk, so the buffer
// itself must hold that END.
EFI_STATUS GetOpcodeExtent(const VOID *Container, const VOID *Element, OPCODE_EXTENT *Extent) {
  if (Element == NULL || Extent == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Package = (const UINT8 *)Container;
  const auto *Start = (const UINT8 *)Element;
  UINTN Limit = 0;  // bytes from Start to the container's end, when there is a container
  if (Package != NULL) {
    const UINT32 PackageLength = HiiPackageLength((const EFI_HII_PACKAGE_HEADER *)Package);
    if (Start == Package) {
      if (PackageLength < PackageHeaderLength) {
        return EFI_INVALID_PARAMETER;
      }
      Extent->Kind = OPCODE_EXTENT_PACKAGE;
      Extent->HeaderLength = (UINT16)PackageHeaderLength;
      Extent->BodyLength = PackageLength - PackageHeaderLength;
      return EFI_SUCCESS;
    }
    const UINTN BodyStart = (UINTN)Package + PackageHeaderLength;
    const UINTN End = (UINTN)Package + PackageLength;
    // An element at End is refused too, so the end of an empty package's body cannot be measured
    // as an opcode.
    if ((UINTN)Start < BodyStart || (UINTN)Start >= End) {
      return EFI_INVALID_PARAMETER;
    }
    Limit = End - (UINTN)Start;
  }
  // An opcode must have its header, and its Length, inside the container.
  if (Package != NULL && Limit < sizeof(EFI_IFR_OP_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 Length = OpcodeLength(Start);
  if (Length < sizeof(EFI_IFR_OP_HEADER) || (Package != NULL && Length > Limit)) {
    return EFI_INVALID_PARAMETER;
  }
  // These fields are written before the scope is walked, so a later failure leaves Extent partly
  // filled; use it only after success.
  Extent->Kind = Start[0];
  Extent->HeaderLength = Length;
  Extent->BodyLength = 0;
  if (!HasScope(Start)) {
    return EFI_SUCCESS;
  }
  // Depth 1 stands for the element's own scope. For a scoped FORM holding one SUBTITLE, Offset
  // goes 6, 13, 15; the END brings Depth to 0 and BodyLength is 9.
  UINTN Depth = 1;
  UINTN Offset = Length;
  while (Depth != 0) {
    // Offset never passes Limit, because each step is checked against the remaining bytes first,
    // so the subtraction cannot wrap. Leaving the loop here keeps Depth above 0, which is refused
    // below.
    if (Package != NULL && Limit - Offset < sizeof(EFI_IFR_OP_HEADER)) {
      break;
    }
    const UINT8 *Opcode = Start + Offset;
    const UINT8 StepLength = OpcodeLength(Opcode);
    // A zero length would keep the walk on the same opcode forever.
    if (StepLength < sizeof(EFI_IFR_OP_HEADER) || (Package != NULL && StepLength > Limit - Offset)) {
      return EFI_INVALID_PARAMETER;
    }
    if (Opcode[0] == EFI_IFR_END_OP) {
      // Only the 2-byte END closes a scope: InsertOpcode replaces exactly those two bytes, so
      // a longer one would leave its tail behind and shift every byte after it.
      if (StepLength != sizeof(IfrEndTemplate)) {
        return EFI_INVALID_PARAMETER;
      }
      --Depth;
    } else if (HasScope(Opcode)) {
      ++Depth;
    }
    Offset += StepLength;
  }
  if (Depth != 0) {
    return EFI_INVALID_PARAMETER;
  }
  Extent->BodyLength = (UINT32)(Offset - Length);
  return EFI_SUCCESS;
}

EFI_STATUS InsertOpcode(VOID **Root, VOID **Parent, VOID **Child) {
  if (Parent == NULL || Child == NULL || *Parent == NULL || (Root != NULL && *Root == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Child == NULL) {
    return EFI_SUCCESS;
  }
  OPCODE_EXTENT ChildExtent;
  // The child is measured without a container and its buffer is freed at the end, so *Child must
  // be the start of its own pool buffer, with its scopes closed.
  EFI_STATUS Status = GetOpcodeExtent(NULL, *Child, &ChildExtent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An END is no child: it would close the parent's scope in place of the parent's own END.
  if (ChildExtent.Kind == EFI_IFR_END_OP) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Container = Root != NULL ? (const UINT8 *)*Root : NULL;
  OPCODE_EXTENT ParentExtent;
  Status = GetOpcodeExtent(Container, *Parent, &ParentExtent);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  const auto *OldParent = (const UINT8 *)*Parent;
  const BOOLEAN ParentIsPackage = ParentExtent.Kind == OPCODE_EXTENT_PACKAGE;
  const UINTN ParentSpan = (UINTN)ParentExtent.HeaderLength + ParentExtent.BodyLength;
  const UINTN ChildSpan = (UINTN)ChildExtent.HeaderLength + ChildExtent.BodyLength;
  // The new buffer is laid out as Before, the parent without its END, the child, a closing END,
  // then After. Without a Root, Before and After are both 0.
  const UINTN Before = Container != NULL ? (UINTN)(OldParent - Container) : 0;
  const UINTN After =
      Container != NULL ? HiiPackageLength((const EFI_HII_PACKAGE_HEADER *)Container) - Before - ParentSpan : 0;
  // The parent up to where the child goes: a package whole, an opcode without its closing END.
  const UINTN ParentPart =
      ParentIsPackage || !HasScope(OldParent) ? ParentSpan : ParentSpan - sizeof(IfrEndTemplate);
  // An opcode parent gets a fresh END whether or not it had one. A bare 6-byte FORM taking a
  // 7-byte SUBTITLE becomes 6 + 7 + 2 = 15 bytes; a second SUBTITLE makes it 13 + 7 + 2 = 22.
  const UINTN Closing = ParentIsPackage ? 0 : sizeof(IfrEndTemplate);
  const UINTN Total = Before + ParentPart + ChildSpan + Closing + After;
  if (Container != NULL && Total > MaxPackageLength) {
    return EFI_INVALID_PARAMETER;
  }

  // Nothing is freed or changed until this allocation has succeeded, which keeps the caller's
  // buffers and variables intact on failure.
  auto *New = (UINT8 *)AllocatePool(Total);
  if (New == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Offset = 0;
  CopyMem(New, Container, Before);
  Offset += Before;
  CopyMem(New + Offset, OldParent, ParentPart);
  if (!ParentIsPackage) {
    // The bit is set in the copy, for a parent that had no scope; for one that had, it is already
    // there.
    New[Offset + 1] |= EFI_IFR_SCOPE_BIT;
  }
  Offset += ParentPart;
  CopyMem(New + Offset, *Child, ChildSpan);
  Offset += ChildSpan;
  CopyMem(New + Offset, IfrEndTemplate, Closing);
  Offset += Closing;
  // The tail starts after the parent's old END and carries the ENDs of the scopes around the
  // parent, so those scopes stay closed.
  CopyMem(New + Offset, OldParent + ParentSpan, After);

  if (Root != NULL) {
    // With a Root, *Parent points into this buffer and must not be freed separately. Other
    // pointers the caller kept into the old root are stale from here on.
    FreePool(*Root);
    *Root = New;
    SetHiiPackageLength((EFI_HII_PACKAGE_HEADER *)New, (UINT32)Total);
  } else {
    FreePool(*Parent);
  }
  // The child's bytes now live in the new buffer. Afterwards *Child points inside it, so it must
  // not be freed or inserted again as a child.
  FreePool(*Child);
  *Parent = New + Before;
  *Child = New + Before + ParentPart;
  return EFI_SUCCESS;
}
