// Form opcode builder: creates IFR opcodes one at a time in their own pool buffers, measures an
// opcode with its scope, and nests an opcode (with its scope) as the last child of another
// opcode or at the end of a package's body. Forms are built bottom-up with it.
#pragma once

#include "uefi/Uefi.h"

// The measure of an element: an opcode, or a whole package (Kind 0xFFFF, HeaderLength 4).
struct OPCODE_EXTENT {
  UINT16 Kind;          // the opcode's OpCode, or OPCODE_EXTENT_PACKAGE
  UINT16 HeaderLength;  // the opcode's Length, or 4 for a package
  UINT32 BodyLength;    // bytes after the opcode up to and including the END closing its scope
};
constexpr UINT16 OPCODE_EXTENT_PACKAGE = 0xFFFF;

// A zero-filled opcode of Length bytes (2 to 127) without the scope bit; NULL when memory is
// short or Length is out of range. For opcodes without operands (SUPPRESS_IF, ONE, ...).
[[nodiscard]] VOID *CreateOpcode(UINT8 OpCode, UINT8 Length);

// Each builder hands its new opcode, a pool buffer the caller owns, back through Opcode.
// EFI_SUCCESS; EFI_OUT_OF_RESOURCES when the buffer cannot be allocated; EFI_INVALID_PARAMETER
// for the checks named and for a missing Opcode.

// FORM_SET, 23 + 16 x ClassGuidCount bytes; Flags holds the class GUID count. Refuses a count
// above 3, a count without ClassGuids and a missing FormSetGuid. *Opcode is NULL after an
// allocation failure.
[[nodiscard]] EFI_STATUS CreateFormSetOpcode(const EFI_GUID *FormSetGuid, EFI_STRING_ID FormSetTitle, EFI_STRING_ID Help,
                                             UINT32 ClassGuidCount, const EFI_GUID *ClassGuids, VOID **Opcode);
// FORM, 6 bytes. Refuses FormId 0. *Opcode is NULL after an allocation failure.
[[nodiscard]] EFI_STATUS CreateFormOpcode(EFI_FORM_ID FormId, EFI_STRING_ID FormTitle, VOID **Opcode);
// SUBTITLE, 7 bytes.
[[nodiscard]] EFI_STATUS CreateSubtitleOpcode(EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags, VOID **Opcode);
// ACTION, 15 bytes.
[[nodiscard]] EFI_STATUS CreateActionOpcode(EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                            UINT16 VarStoreId, UINT16 VarOffset, UINT8 QuestionFlags,
                                            EFI_STRING_ID QuestionConfig, VOID **Opcode);
// CHECKBOX, 14 bytes.
[[nodiscard]] EFI_STATUS CreateCheckboxOpcode(EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                              UINT16 VarStoreId, UINT16 VarOffset, UINT8 QuestionFlags,
                                              UINT8 CheckboxFlags, VOID **Opcode);
// NUMERIC, always 38 bytes; minimum, maximum and step in the width the low two bits of
// NumericFlags select. EFI_NUMERIC_VALUE_TOO_LARGE (0xC00000CA on IA32) when one does not fit
// that width; *Opcode is then not written.
[[nodiscard]] EFI_STATUS CreateNumericOpcode(EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                                             UINT16 VarStoreId, UINT16 VarOffset, UINT8 QuestionFlags,
                                             UINT8 NumericFlags, UINT64 Minimum, UINT64 Maximum, UINT64 Step,
                                             VOID **Opcode);
// VARSTORE, 23 + name length bytes. Refuses a missing Guid or Name and a name longer than 104
// characters.
[[nodiscard]] EFI_STATUS CreateVarStoreOpcode(const EFI_GUID *Guid, UINT16 VarStoreId, UINT16 Size, const CHAR8 *Name,
                                              VOID **Opcode);
// GUID, 18 + DataLength bytes. Refuses a missing Guid, data missing for a non-zero length, and
// more than 109 data bytes.
[[nodiscard]] EFI_STATUS CreateGuidOpcode(const EFI_GUID *Guid, const VOID *Data, UINT8 DataLength, VOID **Opcode);
// UINT64, 10 bytes.
[[nodiscard]] EFI_STATUS CreateUint64Opcode(UINT64 Value, VOID **Opcode);
// QUESTION_REF1, 4 bytes.
[[nodiscard]] EFI_STATUS CreateQuestionRef1Opcode(EFI_QUESTION_ID QuestionId, VOID **Opcode);

// A package of DataLength + 4 bytes: header (Length, Type), then a copy of DataLength bytes of
// *Data when Data is given and holds data, else zeros. When Data is given it then points at the
// body inside the new package. EFI_INVALID_PARAMETER for a missing Package or a size that the
// 24-bit Length cannot hold; EFI_OUT_OF_RESOURCES.
[[nodiscard]] EFI_STATUS CreatePackage(UINT8 Type, VOID **Data, UINT32 DataLength, VOID **Package);

// Measures Element, an opcode inside Container's body (Container optional) or Container itself.
// A scope is closed by an END of Length 2 only. EFI_INVALID_PARAMETER when the element does not
// lie in the container's body, its scope is not closed before the container ends, an opcode of
// Length below 2 is met, or an END inside the scope has another Length.
[[nodiscard]] EFI_STATUS GetOpcodeExtent(const VOID *Container, const VOID *Element, OPCODE_EXTENT *Extent);

// Makes *Child, with its scope, the last child of *Parent: inside the parent's scope (which it
// opens when the parent had none) or, when *Parent is the package *Root, at the end of its
// body. With a Root, *Parent lies inside it and the whole root is rebuilt (its Length
// updated); without, the parent's own buffer is. The old buffers are released; *Parent and
// *Child then point at their places in the new buffer (so *Child is no longer a buffer of its
// own). EFI_SUCCESS, also when *Child is NULL (nothing done); EFI_INVALID_PARAMETER for a
// missing variable, an empty parent or root, a parent or child that does not measure, or a
// child that is an END (the builder closes scopes itself);
// EFI_OUT_OF_RESOURCES. On failure every buffer and variable is unchanged.
[[nodiscard]] EFI_STATUS InsertOpcode(VOID **Root, VOID **Parent, VOID **Child);
