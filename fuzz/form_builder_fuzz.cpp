// Fuzz target: the form opcode builder (the Create* builders, CreatePackage, GetOpcodeExtent,
// InsertOpcode) driven by a program of up to 64 steps over six buffer slots.
//
// Input: one byte per step naming the operation, then its operands: slots, opcode bytes and
// lengths, ids, GUID choices, numeric flags and values, names and data bytes (see Step()). An
// insertion names its root (none, the parent itself, or an offset into a package), parent and
// child as the builder's contract has them: a root is a package, a parent without a root and a
// child are opcode buffers of their own, and a child once inserted is no buffer any more.
//
// Oracle, beyond the sanitizers: each builder's opcode byte, Length and refusals; every
// insertion lays out exactly the root before the parent, the parent (scope opened) without its
// END, the child's span, one 2-byte END, and the rest, or leaves every buffer and variable as it
// was; every buffer built from well-formed pieces stays well formed (scopes nest and close with
// 2-byte ENDs) and GetOpcodeExtent agrees with an independent measure at each of its elements;
// nothing leaks.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/Harness.h"
#include "fuzz/support/Input.h"
#include "setup/FormBuilder.h"
#include "support/Pool.h"

namespace {

using Bytes = std::vector<UINT8>;
constexpr size_t SlotCount = 6;
constexpr int MaxSteps = 64;
constexpr UINT8 ScopeBit = EFI_IFR_SCOPE_BIT;

struct SLOT {
  UINT8 *Buffer = nullptr;   // a pool buffer of its own
  bool Package = false;
  bool WellFormed = false;   // built from well-formed pieces only
};

SLOT mSlots[SlotCount];
sim::Firmware *mFw;

const EFI_GUID mGuids[4] = {
    {0x9c796776, 0x68f7, 0x4a45, {0xa5, 0x7d, 0xb9, 0xe1, 0xce, 0x61, 0x19, 0x7e}},
    {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 5, 5, 5, 5}},
    {0x0, 0x0, 0x0, {0, 0, 0, 0, 0, 0, 0, 0}},
    {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

UINT8 Length(const UINT8 *Op) { return Op[1] & EFI_IFR_LENGTH_MASK; }
UINT32 PackageLength(const UINT8 *Pkg) { return HiiPackageLength((const EFI_HII_PACKAGE_HEADER *)Pkg); }
size_t SlotSize(const SLOT &S) {
  for (const sim::PoolBlock &B : mFw->LiveBlocks()) {
    if (B.Address == S.Buffer) {
      return B.Size;
    }
  }
  fuzz::Fail("a slot's buffer is no pool block");
}

// ---- The independent measure ----

// The span of the well-formed element at Offset within Limit bytes, or 0 when it is not one:
// Length at least 2, not an END, and a scope closed by a 2-byte END with every inner scope.
size_t ElementSpan(const UINT8 *Buffer, size_t Offset, size_t Limit, std::vector<size_t> *Starts) {
  size_t Depth = 0;
  size_t At = Offset;
  do {
    if (Limit - At < 2 || Length(Buffer + At) < 2 || Length(Buffer + At) > Limit - At) {
      return 0;
    }
    const UINT8 *Op = Buffer + At;
    if (Op[0] == EFI_IFR_END_OP) {
      if (Depth == 0 || Length(Op) != 2) {
        return 0;
      }
      --Depth;
    } else {
      if (Starts != nullptr) {
        Starts->push_back(At);
      }
      if ((Op[1] & ScopeBit) != 0) {
        ++Depth;
      }
    }
    At += Length(Op);
  } while (Depth != 0);
  return At - Offset;
}

// The element starts of a well-formed slot; false when it is not well formed.
bool Elements(const SLOT &S, std::vector<size_t> &Starts) {
  const size_t Size = SlotSize(S);
  if (S.Package) {
    if (Size < 4 || PackageLength(S.Buffer) != Size) {
      return false;
    }
    for (size_t At = 4; At < Size;) {
      const size_t Span = ElementSpan(S.Buffer, At, Size, &Starts);
      if (Span == 0) {
        return false;
      }
      At += Span;
    }
    return true;
  }
  return ElementSpan(S.Buffer, 0, Size, &Starts) != 0;
}

// A well-formed slot stays so, and GetOpcodeExtent measures each of its elements as the
// independent measure does.
void CheckSlot(const SLOT &S) {
  if (S.Buffer == nullptr || !S.WellFormed) {
    return;
  }
  std::vector<size_t> Starts;
  fuzz::Check(Elements(S, Starts), "a buffer built from well-formed pieces is not well formed");
  const size_t Size = SlotSize(S);
  const UINT8 *Container = S.Package ? S.Buffer : nullptr;
  for (size_t At : Starts) {
    OPCODE_EXTENT Extent;
    fuzz::Check(GetOpcodeExtent(Container, S.Buffer + At, &Extent) == EFI_SUCCESS, "a well-formed element does not measure");
    const size_t Span = ElementSpan(S.Buffer, At, Size, nullptr);
    fuzz::Check(Extent.Kind == S.Buffer[At] && Extent.HeaderLength == Length(S.Buffer + At) &&
                    Extent.HeaderLength + Extent.BodyLength == Span,
                "GetOpcodeExtent disagrees with the element's span at offset " + std::to_string(At));
  }
  if (S.Package) {
    OPCODE_EXTENT Extent;
    fuzz::Check(GetOpcodeExtent(S.Buffer, S.Buffer, &Extent) == EFI_SUCCESS && Extent.Kind == OPCODE_EXTENT_PACKAGE &&
                    Extent.HeaderLength == 4 && Extent.BodyLength == Size - 4,
                "a package does not measure as itself");
  }
}

void Release(SLOT &S) {
  FreePool(S.Buffer);
  S = SLOT{};
}

// ---- Builders ----

// Judges a builder's result: refused when it must be, else its opcode byte and Length, kept in
// the slot.
void Judge(SLOT &S, EFI_STATUS Status, bool MustRefuse, VOID *Opcode, UINT8 Code, size_t ExpectedLength) {
  if (MustRefuse) {
    fuzz::Check(Status == EFI_INVALID_PARAMETER, "a builder took what it must refuse");
    return;
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    return;
  }
  fuzz::Check(Status == EFI_SUCCESS && Opcode != nullptr, "a builder failed with room in the pool");
  const auto *Op = (const UINT8 *)Opcode;
  fuzz::Check(Op[0] == Code && Op[1] == ExpectedLength, "a builder's opcode byte or Length is wrong");
  Release(S);
  S.Buffer = (UINT8 *)Opcode;
  S.WellFormed = Code != EFI_IFR_END_OP;
}

// A numeric value that does not fit the width its flags select is refused with
// EFI_NUMERIC_VALUE_TOO_LARGE, the out variable untouched; one that fits is stored in that width.
void CreateNumeric(fuzz::Input &In, SLOT &S, const UINT16 (&Ids)[5], UINT8 Flags, UINT8 QuestionFlags, VOID **Out) {
  UINT64 Values[3];
  for (UINT64 &V : Values) {
    V = In.Bit() ? In.Byte() : In.U64();
  }
  VOID *const Untouched = (VOID *)&S;
  if (Out != nullptr) {
    *Out = Untouched;
  }
  const EFI_STATUS Status = CreateNumericOpcode(Ids[0], Ids[1], Ids[2], Ids[3], Ids[4], QuestionFlags, Flags, Values[0],
                                                Values[1], Values[2], Out);
  const unsigned Width = 1u << (Flags & EFI_IFR_NUMERIC_SIZE);
  bool Fits = true;
  for (UINT64 V : Values) {
    Fits = Fits && (Width == 8 || V <= ((UINT64)1 << (8 * Width)) - 1);
  }
  if (Out != nullptr && (Status == EFI_OUT_OF_RESOURCES || !Fits)) {
    fuzz::Check(*Out == Untouched, "CreateNumericOpcode wrote its out variable on failure");
    fuzz::Check(Status == EFI_OUT_OF_RESOURCES || Status == EFI_NUMERIC_VALUE_TOO_LARGE,
                "CreateNumericOpcode took a value that does not fit");
    return;
  }
  Judge(S, Status, Out == nullptr, Out != nullptr ? *Out : nullptr, EFI_IFR_NUMERIC_OP, 38);
  if (Out == nullptr || S.Buffer != *Out) {
    return;
  }
  for (unsigned I = 0; I < 3; ++I) {
    UINT64 Stored = 0;
    for (unsigned K = 0; K < Width; ++K) {
      Stored |= (UINT64)S.Buffer[14 + I * Width + K] << (8 * K);
    }
    fuzz::Check(Stored == Values[I], "a numeric value is not stored in its width");
  }
}

void Create(fuzz::Input &In, SLOT &S, uint8_t Which) {
  // Operands are read before each call: the order of a call's arguments is unspecified.
  const UINT16 Ids[5] = {In.U16(), In.U16(), In.U16(), In.U16(), In.U16()};
  const UINT16 A = Ids[0], B = Ids[1], C = Ids[2], D = Ids[3], E = Ids[4];
  const UINT8 F = In.Byte(), G = In.Byte();
  const bool NoOut = In.Byte() == 0xFF;  // a missing out variable, refused by every builder
  VOID *const Unwritten = (VOID *)&S;
  VOID *Op = Unwritten;
  VOID **Out = NoOut ? nullptr : &Op;
  EFI_STATUS Status = EFI_SUCCESS;
  bool Refuse = NoOut;
  UINT8 Code = 0;
  size_t Length = 0;
  switch (Which) {
    case 0:
      Op = CreateOpcode(F, G);
      if (G < 2 || G > 127) {
        fuzz::Check(Op == nullptr, "CreateOpcode took a Length outside 2-127");
        return;
      }
      Status = Op != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
      Refuse = false;
      Code = F;
      Length = G;
      break;
    case 1: {
      const UINT32 Count = F % 5;
      const bool NoGuid = G % 8 == 0, NoClasses = G % 8 == 1;
      Status = CreateFormSetOpcode(NoGuid ? nullptr : &mGuids[C % 4], A, B, Count, NoClasses ? nullptr : mGuids, Out);
      Refuse = Refuse || Count > 3 || NoGuid || (Count != 0 && NoClasses);
      Code = EFI_IFR_FORM_SET_OP;
      Length = 23 + 16 * Count;
      break;
    }
    case 2:
      Status = CreateFormOpcode(A, B, Out);
      Refuse = Refuse || A == 0;
      Code = EFI_IFR_FORM_OP;
      Length = 6;
      break;
    case 3:
      Status = CreateSubtitleOpcode(A, B, F, Out);
      Code = EFI_IFR_SUBTITLE_OP;
      Length = 7;
      break;
    case 4:
      Status = CreateActionOpcode(A, B, C, D, E, F, (UINT16)(G * 257), Out);
      Code = EFI_IFR_ACTION_OP;
      Length = 15;
      break;
    case 5:
      Status = CreateCheckboxOpcode(A, B, C, D, E, F, G, Out);
      Code = EFI_IFR_CHECKBOX_OP;
      Length = 14;
      break;
    case 6:
      return CreateNumeric(In, S, Ids, F, G, Out);
    case 7: {
      std::string Name(In.Below(110), 'n');
      for (char &Ch : Name) {
        Ch = (char)(1 + In.Below(127));
      }
      Status = CreateVarStoreOpcode(&mGuids[C % 4], A, B, Name.c_str(), Out);
      Refuse = Refuse || Name.size() > 104;
      Code = EFI_IFR_VARSTORE_OP;
      Length = 23 + Name.size();
      break;
    }
    case 8: {
      const Bytes Data = In.Bytes(120);
      Status = CreateGuidOpcode(&mGuids[C % 4], Data.empty() ? nullptr : Data.data(), (UINT8)Data.size(), Out);
      Refuse = Refuse || Data.size() > 109;
      Code = EFI_IFR_GUID_OP;
      Length = 18 + Data.size();
      break;
    }
    case 9:
      Status = CreateUint64Opcode(((UINT64)A << 48) | ((UINT64)B << 32) | ((UINT64)C << 16) | D, Out);
      Code = EFI_IFR_UINT64_OP;
      Length = 10;
      break;
    default:
      Status = CreateQuestionRef1Opcode(A, Out);
      Code = EFI_IFR_QUESTION_REF1_OP;
      Length = 4;
      break;
  }
  if (Which != 0 && Out != nullptr && EFI_ERROR(Status)) {
    // Only FORM and FORM_SET store the failed allocation (none) in the out variable.
    const bool Cleared = Status == EFI_OUT_OF_RESOURCES && (Which == 1 || Which == 2);
    fuzz::Check(Op == (Cleared ? nullptr : Unwritten), "a failed builder left its out variable wrong");
  }
  Judge(S, Status, Refuse, Op, Code, Length);
}

void MakePackage(fuzz::Input &In, SLOT &S) {
  const UINT8 Type = In.Byte();
  const uint8_t Mode = In.Byte() % 4;
  const bool TooLong = In.Below(32) == 0;
  Bytes Source = In.Bytes(256);
  const UINT32 DataLength = TooLong ? 0xFFFFFFu - 3 : (UINT32)Source.size();
  VOID *Data = Mode == 2 ? (VOID *)Source.data() : nullptr;
  VOID *Package = nullptr;
  const EFI_STATUS Status = CreatePackage(Type, Mode == 0 ? nullptr : &Data, DataLength, &Package);
  if (TooLong) {
    fuzz::Check(Status == EFI_INVALID_PARAMETER, "CreatePackage took a size its Length cannot hold");
    return;
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    return;
  }
  fuzz::Check(Status == EFI_SUCCESS, "CreatePackage failed with room in the pool");
  const auto *P = (const UINT8 *)Package;
  fuzz::Check(PackageLength(P) == DataLength + 4 && P[3] == Type, "a package's header is wrong");
  for (UINT32 I = 0; I < DataLength; ++I) {
    fuzz::Check(P[4 + I] == (Mode == 2 ? Source[I] : 0), "a package's body is not its data");
  }
  fuzz::Check(Mode == 0 || Data == P + 4, "the data variable does not point at the body");
  Release(S);
  S.Buffer = (UINT8 *)Package;
  S.Package = true;
  std::vector<size_t> Starts;
  S.WellFormed = Elements(S, Starts);
}

// ---- Insertion ----

void Insert(fuzz::Input &In, bool FailNext) {
  const uint8_t Mode = In.Byte() % 3;  // 0: no root; 1: the root is the parent; 2: the parent is in the root
  SLOT &ParentSlot = mSlots[In.Below(SlotCount)];
  SLOT &ChildSlot = mSlots[In.Below(SlotCount)];
  const uint16_t Pick = In.U16();
  const uint8_t Missing = In.Byte();
  if (&ParentSlot == &ChildSlot || ParentSlot.Buffer == nullptr || ParentSlot.Package != (Mode != 0) ||
      ChildSlot.Package) {
    return;  // outside the builder's contract
  }
  if (Missing >= 0xFD) {
    // A missing parent or child variable, or a root or parent variable that holds none.
    VOID *None = nullptr;
    VOID *Root = ParentSlot.Buffer;
    VOID *Child = ChildSlot.Buffer;
    const EFI_STATUS Status = Missing == 0xFD   ? InsertOpcode(Mode == 0 ? nullptr : &Root, nullptr, &Child)
                              : Missing == 0xFE ? InsertOpcode(Mode == 0 ? nullptr : &Root, &Root, nullptr)
                                                : InsertOpcode(Mode == 0 ? nullptr : &None, &None, &Child);
    fuzz::Check(Status == EFI_INVALID_PARAMETER && Root == ParentSlot.Buffer && Child == ChildSlot.Buffer,
                "an insertion with a missing variable was not refused as it was");
    return;
  }
  // The parent's place: the slot's start, or an element of the root (or any body offset).
  size_t ParentOffset = 0;
  bool AtElement = true;
  if (Mode == 2) {
    std::vector<size_t> Starts;
    const size_t Size = SlotSize(ParentSlot);
    if (ParentSlot.WellFormed && Elements(ParentSlot, Starts) && !Starts.empty() && (Pick & 0x8000) == 0) {
      ParentOffset = Starts[Pick % Starts.size()];
    } else if (Size > 4) {
      ParentOffset = 4 + Pick % (Size - 4);
      AtElement = false;
    } else {
      return;
    }
  }
  UINT8 *const Root = Mode != 0 ? ParentSlot.Buffer : nullptr;
  UINT8 *const OldParent = ParentSlot.Buffer + ParentOffset;
  UINT8 *const OldChild = ChildSlot.Buffer;
  const Bytes ParentBefore(ParentSlot.Buffer, ParentSlot.Buffer + SlotSize(ParentSlot));
  const Bytes ChildBefore = OldChild != nullptr ? Bytes(OldChild, OldChild + SlotSize(ChildSlot)) : Bytes();

  // What the builder measures, and the layout the insertion must then give.
  OPCODE_EXTENT ChildExtent{}, ParentExtent{};
  const bool ChildMeasures = OldChild != nullptr && GetOpcodeExtent(nullptr, OldChild, &ChildExtent) == EFI_SUCCESS;
  const bool ParentMeasures = GetOpcodeExtent(Root, Mode == 1 ? Root : OldParent, &ParentExtent) == EFI_SUCCESS;
  Bytes Expected;
  size_t ChildAt = 0;
  if (ChildMeasures && ParentMeasures) {
    const bool ParentIsPackage = ParentExtent.Kind == OPCODE_EXTENT_PACKAGE;
    const size_t ParentSpan = (size_t)ParentExtent.HeaderLength + ParentExtent.BodyLength;
    const bool Scoped = !ParentIsPackage && (OldParent[1] & ScopeBit) != 0;
    const size_t ParentPart = Scoped ? ParentSpan - 2 : ParentSpan;
    Expected.assign(ParentBefore.begin(), ParentBefore.begin() + ParentOffset + ParentPart);
    if (!ParentIsPackage) {
      Expected[ParentOffset + 1] |= ScopeBit;
    }
    ChildAt = Expected.size();
    Expected.insert(Expected.end(), OldChild, OldChild + ChildExtent.HeaderLength + ChildExtent.BodyLength);
    if (!ParentIsPackage) {
      Expected.insert(Expected.end(), {EFI_IFR_END_OP, 2});
    }
    if (Root != nullptr) {
      Expected.insert(Expected.end(), ParentBefore.begin() + ParentOffset + ParentSpan, ParentBefore.end());
      SetHiiPackageLength((EFI_HII_PACKAGE_HEADER *)Expected.data(), (UINT32)Expected.size());
    }
  }

  VOID *RootVar = Root;
  VOID *ParentVar = OldParent;
  VOID *ChildVar = OldChild;
  if (FailNext) {
    mFw->FailAllocation(1);
  }
  const EFI_STATUS Status = InsertOpcode(Mode == 0 ? nullptr : &RootVar, Mode == 1 ? &RootVar : &ParentVar, &ChildVar);
  mFw->FailAllocation(0);

  if (OldChild == nullptr) {
    fuzz::Check(Status == EFI_SUCCESS && RootVar == Root && ParentVar == OldParent, "an empty child changed something");
    return;
  }
  const bool MustSucceed = ChildMeasures && ParentMeasures && ChildExtent.Kind != EFI_IFR_END_OP && !FailNext &&
                           Expected.size() <= 0xFFFFFF;
  if (EFI_ERROR(Status)) {
    fuzz::Check(!MustSucceed, "an insertion of a measurable, non-END child failed with room in the pool");
    fuzz::Check(ChildExtent.Kind != EFI_IFR_END_OP || Status == EFI_INVALID_PARAMETER, "an END child was not refused");
    fuzz::Check(RootVar == Root && ParentVar == OldParent && ChildVar == OldChild, "a failed insertion moved a variable");
    fuzz::Check(ParentBefore == Bytes(ParentSlot.Buffer, ParentSlot.Buffer + ParentBefore.size()) &&
                    ChildBefore == Bytes(OldChild, OldChild + ChildBefore.size()),
                "a failed insertion changed a buffer");
    return;
  }
  fuzz::Check(ChildMeasures && ParentMeasures && ChildExtent.Kind != EFI_IFR_END_OP,
              "an insertion succeeded with an unmeasurable or END child or parent");
  auto *New = (UINT8 *)(Mode == 0 ? ParentVar : RootVar);
  ParentSlot.Buffer = New;
  ParentSlot.WellFormed = ParentSlot.WellFormed && ChildSlot.WellFormed && AtElement;
  ChildSlot = SLOT{};  // now part of the parent's buffer
  fuzz::Check(SlotSize(ParentSlot) == Expected.size() && Bytes(New, New + Expected.size()) == Expected,
              "the insertion's layout is not root before, parent, child, END, root after");
  fuzz::Check((Mode == 1 || ParentVar == New + ParentOffset) && ChildVar == New + ChildAt,
              "the parent or child variable does not point at its place in the new buffer");
}

void Measure(fuzz::Input &In) {
  SLOT &S = mSlots[In.Below(SlotCount)];
  const SLOT &Other = mSlots[In.Below(SlotCount)];
  const uint16_t Pick = In.U16();
  if (S.Buffer == nullptr) {
    return;
  }
  OPCODE_EXTENT Extent;
  if (!S.Package) {
    if (S.WellFormed) {
      fuzz::Check(GetOpcodeExtent(nullptr, S.Buffer, &Extent) == EFI_SUCCESS, "an opcode does not measure");
    }
    return;
  }
  // Any place in the package, its end included, and another buffer: never read outside.
  const size_t Size = SlotSize(S);
  (void)GetOpcodeExtent(S.Buffer, S.Buffer + Pick % (Size + 1), &Extent);
  if (Other.Buffer != nullptr && Other.Buffer != S.Buffer) {
    fuzz::Check(GetOpcodeExtent(S.Buffer, Other.Buffer, &Extent) == EFI_INVALID_PARAMETER,
                "an element outside its container measured");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static std::unique_ptr<sim::Firmware> Fw;
  if (!Fw) {
    Fw = fuzz::NewFirmware();
    sim::BindDriverGlobals(*Fw, Fw->CreateImageHandle());
  }
  mFw = Fw.get();
  fuzz::Input In(Data, Size);
  bool FailNext = false;
  for (int Step = 0; Step < MaxSteps && !In.Empty(); ++Step) {
    const uint8_t Op = In.Byte() % 16;
    if (FailNext && Op < 12) {
      Fw->FailAllocation(1);
    }
    if (Op < 11) {
      Create(In, mSlots[In.Below(SlotCount)], Op);
    } else if (Op == 11) {
      MakePackage(In, mSlots[In.Below(SlotCount)]);
    } else if (Op == 12 || Op == 13) {
      Insert(In, FailNext);
    } else if (Op == 14) {
      Measure(In);
    } else {
      const uint8_t Choice = In.Byte();
      if (Choice < 0x80) {
        Release(mSlots[Choice % SlotCount]);
      } else {
        FailNext = true;
        continue;
      }
    }
    Fw->FailAllocation(0);
    FailNext = false;
    for (const SLOT &S : mSlots) {
      CheckSlot(S);
    }
  }
  for (SLOT &S : mSlots) {
    Release(S);
  }
  fuzz::Check(Fw->LiveBlocks().empty(), "pool blocks left after every buffer was released");
  Fw->DiscardLiveBlocks();  // forgets the freed addresses
  return 0;
}
