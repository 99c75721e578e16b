// The simulated setup browser: form loading and IFR evaluation for the boot priority page,
// and the key, request and save paths into the page's Config Access protocol.
#include "sim/SetupBrowser.h"

#include <cstdio>
#include <cstring>

#include "sim/Firmware.h"

namespace sim {

namespace {

// Interfaces of the trigger protocols: their content is never read.
UINT32 gSetupTriggerInterface = 0x53545447;
UINT32 gRefreshTriggerInterface = 0x52465452;

// Starts from a null handle, so the firmware makes a new one for the interface. The handle is not
// passed back, so callers can't uninstall the protocol through it.
EFI_STATUS InstallOn(EFI_BOOT_SERVICES *BS, const EFI_GUID &Guid, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  return BS->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface);
}

// Builds the value byte by byte, lowest first, so Bytes needs no alignment, which fields inside a
// form package don't have. The bytes 34 12 with Width 2 give 0x1234. Width must not exceed 8.
UINT64 ReadLittle(const UINT8 *Bytes, unsigned Width) {
  UINT64 Value = 0;
  for (unsigned I = 0; I < Width; ++I) {
    Value |= (UINT64)Bytes[I] << (8 * I);
  }
  return Value;
}

UINT16 Read16(const UINT8 *Bytes) { return (UINT16)ReadLittle(Bytes, 2); }

// This list has to agree with EvaluateExpression. An opcode left out here ends a condition's
// expression in ParseForm; one added here without a case there would pop two operands and push
// nothing.
bool IsExpressionOpcode(UINT8 Op) {
  switch (Op) {
  case EFI_IFR_ONE_OP:
  case EFI_IFR_ZERO_OP:
  case EFI_IFR_ONES_OP:
  case EFI_IFR_TRUE_OP:
  case EFI_IFR_FALSE_OP:
  case EFI_IFR_UINT8_OP:
  case EFI_IFR_UINT16_OP:
  case EFI_IFR_UINT32_OP:
  case EFI_IFR_UINT64_OP:
  case EFI_IFR_QUESTION_REF1_OP:
  case EFI_IFR_LESS_THAN_OP:
  case EFI_IFR_LESS_EQUAL_OP:
  case EFI_IFR_GREATER_THAN_OP:
  case EFI_IFR_GREATER_EQUAL_OP:
  case EFI_IFR_EQUAL_OP:
  case EFI_IFR_NOT_EQUAL_OP:
  case EFI_IFR_AND_OP:
  case EFI_IFR_OR_OP:
  case EFI_IFR_NOT_OP:
    return true;
  default:
    return false;
  }
}

bool IsQuestionOpcode(UINT8 Op) {
  return Op == EFI_IFR_ACTION_OP || Op == EFI_IFR_CHECKBOX_OP || Op == EFI_IFR_NUMERIC_OP;
}

}  // namespace

EFI_STATUS InstallSetupTriggerProtocol(EFI_BOOT_SERVICES *BootServices) {
  return InstallOn(BootServices, SETUP_TRIGGER_PROTOCOL_GUID, &gSetupTriggerInterface);
}

EFI_STATUS InstallRefreshTriggerProtocol(EFI_BOOT_SERVICES *BootServices) {
  return InstallOn(BootServices, REFRESH_TRIGGER_PROTOCOL_GUID, &gRefreshTriggerInterface);
}

SetupBrowser::SetupBrowser(EFI_SYSTEM_TABLE *SystemTable) : ST(SystemTable), BS(SystemTable->BootServices) {}

// The firmware holds a pointer to KeyProtocol, a member of this object, so the interface has to be
// withdrawn before the object's storage goes away.
SetupBrowser::~SetupBrowser() {
  if (KeyInstalled) {
    (void)BS->UninstallProtocolInterface(KeyHandle, &BROWSER_KEY_PROTOCOL_GUID, &KeyProtocol);
  }
}

// Finds the page, its form and its Config Access protocol, then fills the rows. Deliver, Reread
// and Save take a non-null Access to mean that the page is open, so the failures after its lookup
// set it back to null.
EFI_STATUS SetupBrowser::Open() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = BS->LocateHandleBuffer(ByProtocol, &SETUP_PAGE_GUID, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status) || Count == 0) {
    return EFI_NOT_FOUND;
  }
  // Only the first page found is used. The handle buffer was allocated by LocateHandleBuffer and
  // is the caller's to free.
  PageHandle = Handles[0];
  (void)BS->FreePool(Handles);

  SETUP_PAGE_RECORD *Record = nullptr;
  Status = BS->HandleProtocol(PageHandle, &SETUP_PAGE_GUID, (VOID **)&Record);
  if (EFI_ERROR(Status) || Record == nullptr || Record->Type != SETUP_PAGE_RECORD_TYPE) {
    return EFI_NOT_FOUND;
  }
  HiiHandle = Record->HiiHandle;
  Status = BS->HandleProtocol(PageHandle, &EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, (VOID **)&Access);
  if (EFI_ERROR(Status) || Access == nullptr) {
    Access = nullptr;
    return EFI_NOT_FOUND;
  }
  // A second Open keeps the interface already installed. It has to be in place before Reread,
  // whose callbacks are the first to run with KeyProtocol filled in.
  if (!KeyInstalled) {
    KeyHandle = nullptr;
    Status = BS->InstallProtocolInterface(&KeyHandle, &BROWSER_KEY_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &KeyProtocol);
    if (EFI_ERROR(Status)) {
      Access = nullptr;
      return Status;
    }
    KeyInstalled = true;
  }
  Status = LoadForm();
  if (EFI_ERROR(Status)) {
    Access = nullptr;
    return Status;
  }
  // The driver keeps no configuration of its own; the answer only tells the browser it is there.
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  (void)Access->ExtractConfig(Access, nullptr, &Progress, &Results);
  Reread();
  // Reread tries to keep an earlier cursor; this call then moves it to the top. No row matches
  // question 0, so the search tries row 0 and then the first selectable row.
  PlaceCursor(0, 0);
  return EFI_SUCCESS;
}

// Exports the page's package list, copies its first forms package into Form and parses it. Save
// calls this again, so it must replace everything taken from the former form.
EFI_STATUS SetupBrowser::LoadForm() {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_STATUS Status = BS->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL_GUID, nullptr, (VOID **)&Database);
  if (EFI_ERROR(Status) || Database == nullptr) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  UINTN Size = 0;
  // The call with size 0 only asks for the length. Any answer but EFI_BUFFER_TOO_SMALL, even
  // success, means there is no list to read.
  Status = Database->ExportPackageLists(Database, HiiHandle, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  std::vector<UINT8> List(Size);
  Status = Database->ExportPackageLists(Database, HiiHandle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *)List.data());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  List.resize(Size);
  Form.clear();
  size_t Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  while (Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= List.size()) {
    auto *Header = (const EFI_HII_PACKAGE_HEADER *)(List.data() + Offset);
    UINT32 Length = HiiPackageLength(Header);
    // A package's length includes its header. A shorter length must stop the walk, since a length
    // of 0 would leave Offset in place forever.
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Offset + Length > List.size() || Header->Type == EFI_HII_PACKAGE_END) {
      break;
    }
    if (Header->Type == EFI_HII_PACKAGE_FORMS) {
      // The package header is copied too, which is why ParseForm starts just past it.
      Form.assign(List.begin() + Offset, List.begin() + Offset + Length);
      break;
    }
    Offset += Length;
  }
  if (Form.empty()) {
    return EFI_NOT_FOUND;
  }
  return ParseForm();
}

// Walks the form package opcode by opcode. Every question records the conditions that enclose
// it; a condition's expression is the run of expression opcodes right after its opener.
EFI_STATUS SetupBrowser::ParseForm() {
  // Frames has one entry for each open scope, and Active one for each open condition. The kind of
  // frame tells an END opcode whether it also closes a condition, which keeps the two stacks in
  // step.
  enum class Frame { Condition, Other };
  std::vector<Frame> Frames;
  std::vector<Condition> Active;
  bool Collecting = false;  // the innermost condition is still reading its expression
  // Everything from an earlier parse is dropped first. If the walk stops early, StatementOf stays
  // empty and FindStatement finds no question.
  Statements.clear();
  StatementOf.clear();
  SubtitlePrompt = 0;
  VarStore.clear();
  VarStoreName.clear();

  size_t End = Form.size();
  size_t P = sizeof(EFI_HII_PACKAGE_HEADER);
  while (P + 2 <= End) {
    const UINT8 *Op = Form.data() + P;
    // The second byte holds the length in its low seven bits and the scope flag in the top one:
    // 0x8E is a 14-byte opcode that opens a scope.
    UINT8 Length = Op[1] & EFI_IFR_LENGTH_MASK;
    bool Scope = (Op[1] & EFI_IFR_SCOPE_BIT) != 0;
    if (Length < 2 || P + Length > End) {
      return EFI_VOLUME_CORRUPTED;
    }
    // P moves on before the opcode is handled, so each continue below goes straight to the next
    // opcode while Op still points at this one.
    P += Length;
    if (Op[0] == EFI_IFR_END_OP) {
      if (Frames.empty()) {
        return EFI_VOLUME_CORRUPTED;
      }
      // A condition may close while its expression is still being read, when it encloses nothing.
      // Collecting must end with it, or later operands would go to an outer condition or to an
      // empty Active. The END of an ordinary frame leaves Collecting alone, so an expression goes
      // on after a scope inside it.
      if (Frames.back() == Frame::Condition) {
        Active.pop_back();
        Collecting = false;
      }
      Frames.pop_back();
      continue;
    }
    if (Collecting) {
      if (IsExpressionOpcode(Op[0])) {
        ExprOp E;
        E.OpCode = Op[0];
        switch (Op[0]) {
        case EFI_IFR_UINT8_OP: E.Value = ReadLittle(Op + 2, 1); break;
        case EFI_IFR_UINT16_OP: E.Value = ReadLittle(Op + 2, 2); break;
        case EFI_IFR_UINT32_OP: E.Value = ReadLittle(Op + 2, 4); break;
        case EFI_IFR_UINT64_OP: E.Value = ReadLittle(Op + 2, 8); break;
        case EFI_IFR_QUESTION_REF1_OP: E.QuestionId = Read16(Op + 2); break;
        default: break;
        }
        Active.back().Expression.push_back(E);
        // An operator may open a scope of its own; without a frame for it, its END would close the
        // condition instead.
        if (Scope) {
          Frames.push_back(Frame::Other);
        }
        continue;
      }
      // The first opcode that isn't part of an expression ends it and is then handled below as an
      // ordinary statement.
      Collecting = false;
    }
    switch (Op[0]) {
    case EFI_IFR_SUPPRESS_IF_OP:
    case EFI_IFR_GRAY_OUT_IF_OP: {
      Condition C;
      C.GrayOut = Op[0] == EFI_IFR_GRAY_OUT_IF_OP;
      Active.push_back(C);
      Collecting = true;
      Frames.push_back(Frame::Condition);
      // A condition without a scope would enclose nothing and have no END of its own, so the form
      // is rejected.
      if (!Scope) {
        return EFI_VOLUME_CORRUPTED;
      }
      continue;
    }
    case EFI_IFR_VARSTORE_OP:
      // The GUID takes bytes 2 to 17, the size bytes 20 and 21, and the name starts at byte 22, so
      // 23 is the least length with room for a name byte. The buffer starts as zeros, and a later
      // varstore opcode replaces this one. The name is cut at the opcode's end if it has no
      // terminator.
      if (Length >= 23) {
        std::memcpy(&VarStoreGuid, Op + 2, sizeof(EFI_GUID));
        VarStore.assign(Read16(Op + 20), 0);
        VarStoreName.assign((const char *)Op + 22, strnlen((const char *)Op + 22, Length - 22));
      }
      break;
    case EFI_IFR_SUBTITLE_OP:
      // Only the first subtitle with a nonzero prompt is kept.
      if (SubtitlePrompt == 0 && Length >= 7) {
        SubtitlePrompt = Read16(Op + 2);
      }
      break;
    default:
      // Byte 12, the question flags, is the last one read for every kind of question, hence the
      // minimum of 13.
      if (IsQuestionOpcode(Op[0]) && Length >= 13) {
        Statement S;
        S.OpCode = Op[0];
        S.Prompt = Read16(Op + 2);
        S.QuestionId = Read16(Op + 6);
        S.VarStoreId = Read16(Op + 8);
        S.VarOffset = Read16(Op + 10);
        S.Flags = Op[12];
        if (Op[0] == EFI_IFR_CHECKBOX_OP) {
          S.Width = 1;
        } else if (Op[0] == EFI_IFR_NUMERIC_OP && Length >= 14) {
          // The size bits count in powers of two: 0, 1, 2 and 3 give widths of 1, 2, 4 and 8
          // bytes.
          S.Width = (UINT8)(1u << (Op[13] & EFI_IFR_NUMERIC_SIZE));
        }
        // A copy, because Active shrinks again as scopes close. The expressions in it are
        // complete, since reaching a question has ended any collecting.
        S.Conditions = Active;
        Statements.push_back(S);
      }
      break;
    }
    // Conditions have pushed their frame and continued above, so no scope gets two frames.
    if (Scope) {
      Frames.push_back(Frame::Other);
    }
  }
  // One entry for each possible 16-bit question id, -1 for none. Filling it from the back lets the
  // first statement win for a repeated id: with statements 2 and 5 sharing one, 5 is written first
  // and 2 replaces it.
  StatementOf.assign(0x10000, -1);
  for (size_t I = Statements.size(); I-- > 0;) {
    StatementOf[Statements[I].QuestionId] = (int)I;
  }
  return Frames.empty() ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}

// Reports repeated question ids and values that don't fit the varstore. Other methods tolerate
// both: the first statement wins, and such a value reads as 0 and isn't stored.
std::vector<std::string> SetupBrowser::FormProblems() const {
  std::vector<std::string> Problems;
  std::vector<bool> Seen(0x10000, false);
  char Line[96];
  for (const Statement &S : Statements) {
    if (Seen[S.QuestionId]) {
      std::snprintf(Line, sizeof Line, "question id %04X is used twice", (unsigned)S.QuestionId);
      Problems.push_back(Line);
    }
    Seen[S.QuestionId] = true;
    // With 11 bytes of storage, a two-byte question at offset 10 ends at 12 and is reported; with
    // 12 bytes it fits. Varstore id 0 means the question has no storage.
    if (S.VarStoreId != 0 && (size_t)S.VarOffset + S.Width > VarStore.size()) {
      std::snprintf(Line, sizeof Line, "question %04X is stored at %u, past the %zu bytes of its varstore",
                    (unsigned)S.QuestionId, (unsigned)S.VarOffset, VarStore.size());
      Problems.push_back(Line);
    }
  }
  return Problems;
}

const SetupBrowser::Statement *SetupBrowser::FindStatement(EFI_QUESTION_ID QuestionId) const {
  const int Index = StatementOf.empty() ? -1 : StatementOf[QuestionId];
  return Index >= 0 ? &Statements[(size_t)Index] : nullptr;
}

// Gives 0 for an unknown question and for one without usable storage, so a condition can't tell
// these from a stored 0.
UINT64 SetupBrowser::QuestionValue(EFI_QUESTION_ID QuestionId) const {
  const Statement *S = FindStatement(QuestionId);
  if (S == nullptr || S->VarStoreId == 0 || S->Width == 0 || (size_t)S->VarOffset + S->Width > VarStore.size()) {
    return 0;
  }
  return ReadLittle(VarStore.data() + S->VarOffset, S->Width);
}

// Writes the low Width bytes, lowest first, as ReadLittle reads them: 0x1234 with width 2 at
// offset 4 puts 34 in byte 4 and 12 in byte 5. Higher bits are dropped.
void SetupBrowser::StoreValue(const Statement &S, UINT64 Value) {
  if (S.VarStoreId == 0 || S.Width == 0 || (size_t)S.VarOffset + S.Width > VarStore.size()) {
    return;
  }
  for (unsigned I = 0; I < S.Width; ++I) {
    VarStore[S.VarOffset + I] = (UINT8)(Value >> (8 * I));
  }
}

// Runs the postfix expression on a stack. Operands 3 and 5 followed by LESS_THAN leave 1, so the
// condition holds. A missing operand counts as 0, and an empty expression is false.
bool SetupBrowser::EvaluateExpression(const std::vector<ExprOp> &Expression) const {
  std::vector<uint64_t> Stack;  // plain host type: UINT64 carries an alignment attribute on i386
  auto Pop = [&Stack]() {
    UINT64 V = Stack.empty() ? 0 : Stack.back();
    if (!Stack.empty()) {
      Stack.pop_back();
    }
    return V;
  };
  for (const ExprOp &E : Expression) {
    switch (E.OpCode) {
    case EFI_IFR_ONE_OP:
    case EFI_IFR_TRUE_OP: Stack.push_back(1); break;
    case EFI_IFR_ZERO_OP:
    case EFI_IFR_FALSE_OP: Stack.push_back(0); break;
    case EFI_IFR_ONES_OP: Stack.push_back(~(UINT64)0); break;
    case EFI_IFR_UINT8_OP:
    case EFI_IFR_UINT16_OP:
    case EFI_IFR_UINT32_OP:
    case EFI_IFR_UINT64_OP: Stack.push_back(E.Value); break;
    case EFI_IFR_QUESTION_REF1_OP: Stack.push_back(QuestionValue(E.QuestionId)); break;
    case EFI_IFR_NOT_OP: Stack.push_back(Pop() == 0); break;
    default: {
      // The right operand was pushed last, so it comes off first: 2, 7, GREATER_THAN tests 2 > 7.
      // Comparisons are unsigned.
      UINT64 B = Pop();
      UINT64 A = Pop();
      switch (E.OpCode) {
      case EFI_IFR_LESS_THAN_OP: Stack.push_back(A < B); break;
      case EFI_IFR_LESS_EQUAL_OP: Stack.push_back(A <= B); break;
      case EFI_IFR_GREATER_THAN_OP: Stack.push_back(A > B); break;
      case EFI_IFR_GREATER_EQUAL_OP: Stack.push_back(A >= B); break;
      case EFI_IFR_EQUAL_OP: Stack.push_back(A == B); break;
      case EFI_IFR_NOT_EQUAL_OP: Stack.push_back(A != B); break;
      case EFI_IFR_AND_OP: Stack.push_back(A != 0 && B != 0); break;
      case EFI_IFR_OR_OP: Stack.push_back(A != 0 || B != 0); break;
      default: break;
      }
    }
    }
  }
  return !Stack.empty() && Stack.back() != 0;
}

// Asks the page for the current value of each question with the callback flag and puts the answers
// in VarStore. It has to run before Evaluate, whose conditions read that buffer.
void SetupBrowser::RetrieveValues() {
  for (const Statement &S : Statements) {
    if ((S.Flags & EFI_IFR_FLAG_CALLBACK) == 0) {
      continue;
    }
    // Cleared for each question, so that a key or request from an earlier Deliver isn't seen again
    // during a retrieve.
    KeyProtocol.Key = EFI_INPUT_KEY{0, 0};
    KeyProtocol.Request = BROWSER_REQUEST_NONE;
    KeyProtocol.NewQuestionId = 0;
    EFI_IFR_TYPE_VALUE Value{};
    Value.u64 = QuestionValue(S.QuestionId);
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    UINT8 Type = S.OpCode == EFI_IFR_ACTION_OP ? EFI_IFR_TYPE_ACTION
                 : S.Width == 1                ? EFI_IFR_TYPE_NUM_SIZE_8
                 : S.Width == 2                ? EFI_IFR_TYPE_NUM_SIZE_16
                 : S.Width == 4                ? EFI_IFR_TYPE_NUM_SIZE_32
                                               : EFI_IFR_TYPE_NUM_SIZE_64;
    EFI_STATUS Status = Access->Callback(Access, EFI_BROWSER_ACTION_RETRIEVE, S.QuestionId, Type, &Value, &Request);
    // When the callback fails, the stored value stays as it was.
    if (!EFI_ERROR(Status)) {
      StoreValue(S, Value.u64);
    }
  }
}

// Rebuilds the rows in form order. One true suppress condition hides a question, and one true
// gray-out condition greys it.
void SetupBrowser::Evaluate() {
  ShownRows.clear();
  for (const Statement &S : Statements) {
    bool Suppressed = false;
    bool Grey = false;
    for (const Condition &C : S.Conditions) {
      bool True = EvaluateExpression(C.Expression);
      if (C.GrayOut) {
        Grey = Grey || True;
      } else {
        Suppressed = Suppressed || True;
      }
    }
    if (Suppressed) {
      continue;
    }
    Row R;
    R.QuestionId = S.QuestionId;
    R.Grey = Grey;
    // A read-only question is shown without being grey, yet the cursor skips it.
    R.Selectable = !Grey && (S.Flags & EFI_IFR_FLAG_READ_ONLY) == 0;
    ShownRows.push_back(R);
  }
}

// The language the firmware's browser shows a package list in (found on OVMF): PlatformLang,
// then PlatformLang cut at its last '-' again and again, each compared, with case, as the start
// of every language of the list in turn; without a match (or without PlatformLang) the list's
// first language. So "en" and "fr-CA" show en-US and fr-FR, "zz" and "FR-fr" the first language.
std::string SetupBrowser::ShownLanguage() const {
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  if (EFI_ERROR(BS->LocateProtocol(&EFI_HII_STRING_PROTOCOL_GUID, nullptr, (VOID **)&Strings)) || Strings == nullptr) {
    return "";
  }
  UINTN Size = 0;
  if (Strings->GetLanguages(Strings, HiiHandle, nullptr, &Size) != EFI_BUFFER_TOO_SMALL) {
    return "";
  }
  std::vector<char> Joined(Size + 1, 0);
  if (EFI_ERROR(Strings->GetLanguages(Strings, HiiHandle, Joined.data(), &Size))) {
    return "";
  }
  std::vector<std::string> Supported;
  // Splits the list at semicolons: "en-US;fr-FR" gives two tags. The extra zero byte in Joined
  // guarantees that the scan ends.
  for (const char *At = Joined.data(); *At != 0;) {
    const char *End = std::strchr(At, ';');
    Supported.emplace_back(At, End != nullptr ? End : At + std::strlen(At));
    At = End != nullptr ? End + 1 : At + std::strlen(At);
  }
  if (Supported.empty()) {
    return "";
  }
  char Language[64] = "";
  // One byte is held back for the terminator written below, as the variable's data need not end in
  // one. A value too long for the buffer makes GetVariable fail, and the first language is used.
  UINTN LanguageSize = sizeof Language - 1;
  if (!EFI_ERROR(ST->RuntimeServices->GetVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE_GUID, nullptr, &LanguageSize, Language))) {
    Language[LanguageSize] = 0;
    for (std::string Wanted = Language; !Wanted.empty();) {
      for (const std::string &Tag : Supported) {
        if (Tag.compare(0, Wanted.size(), Wanted) == 0) {
          return Tag;
        }
      }
      size_t Dash = Wanted.rfind('-');
      Wanted.resize(Dash == std::string::npos ? 0 : Dash);
    }
  }
  return Supported.front();
}

std::u16string SetupBrowser::GetString(EFI_STRING_ID Id, const std::string &Language) const {
  EFI_HII_STRING_PROTOCOL *Strings = nullptr;
  if (Id == 0 || EFI_ERROR(BS->LocateProtocol(&EFI_HII_STRING_PROTOCOL_GUID, nullptr, (VOID **)&Strings)) || Strings == nullptr) {
    return u"";
  }
  UINTN Size = 0;
  EFI_STATUS Status = Strings->GetString(Strings, Language.c_str(), HiiHandle, Id, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return u"";
  }
  // Size is in bytes and a character takes two; the extra element keeps the text terminated.
  std::vector<char16_t> Buffer(Size / 2 + 1, 0);
  Status = Strings->GetString(Strings, Language.c_str(), HiiHandle, Id, Buffer.data(), &Size, nullptr);
  if (EFI_ERROR(Status)) {
    return u"";
  }
  return std::u16string(Buffer.data());
}

void SetupBrowser::ReadStrings() {
  const std::string Language = ShownLanguage();  // one language for every row of the redraw
  SubtitleText = GetString(SubtitlePrompt, Language);
  for (Row &R : ShownRows) {
    const Statement *S = FindStatement(R.QuestionId);
    R.Text = S ? GetString(S->Prompt, Language) : u"";
  }
}

void SetupBrowser::Reread() {
  if (Access == nullptr) {
    return;
  }
  // The order matters: the cursor's question is read before Evaluate replaces the rows, values
  // come before the conditions that use them, and texts and cursor need the finished rows.
  EFI_QUESTION_ID Wanted = CursorQuestion();
  int Former = Cursor;
  RetrieveValues();
  Evaluate();
  ReadStrings();
  PlaceCursor(Wanted, Former);
}

// Keeps the cursor on the wanted question when it is still selectable; otherwise takes the
// nearest selectable row at or above its former place, else the first selectable row.
void SetupBrowser::PlaceCursor(EFI_QUESTION_ID Wanted, int FormerIndex) {
  // Stays -1 when no row is selectable; CursorQuestion then gives 0.
  Cursor = -1;
  for (size_t I = 0; I < ShownRows.size(); ++I) {
    if (ShownRows[I].Selectable && ShownRows[I].QuestionId == Wanted && Wanted != 0) {
      Cursor = (int)I;
      return;
    }
  }
  // The former place may lie past the end of a shorter list: index 5 with 3 rows starts at 2. A
  // former index of -1 skips this search.
  int Start = FormerIndex < (int)ShownRows.size() ? FormerIndex : (int)ShownRows.size() - 1;
  for (int I = Start; I >= 0; --I) {
    if (ShownRows[I].Selectable) {
      Cursor = I;
      return;
    }
  }
  for (size_t I = 0; I < ShownRows.size(); ++I) {
    if (ShownRows[I].Selectable) {
      Cursor = (int)I;
      return;
    }
  }
}

EFI_QUESTION_ID SetupBrowser::CursorQuestion() const {
  return Cursor >= 0 && Cursor < (int)ShownRows.size() ? ShownRows[Cursor].QuestionId : 0;
}

const SetupBrowser::Row *SetupBrowser::FindRow(EFI_QUESTION_ID QuestionId) const {
  for (const Row &R : ShownRows) {
    if (R.QuestionId == QuestionId) {
      return &R;
    }
  }
  return nullptr;
}

// Skips rows that can't be selected and doesn't wrap; with nothing selectable above, the cursor
// stays.
void SetupBrowser::Up() {
  for (int I = Cursor - 1; I >= 0; --I) {
    if (ShownRows[I].Selectable) {
      Cursor = I;
      return;
    }
  }
}

void SetupBrowser::Down() {
  for (int I = Cursor + 1; I < (int)ShownRows.size(); ++I) {
    if (ShownRows[I].Selectable) {
      Cursor = I;
      return;
    }
  }
}

// Fails for a hidden, grey or read-only question and leaves the cursor where it was.
bool SetupBrowser::MoveTo(EFI_QUESTION_ID QuestionId) {
  for (size_t I = 0; I < ShownRows.size(); ++I) {
    if (ShownRows[I].QuestionId == QuestionId && ShownRows[I].Selectable) {
      Cursor = (int)I;
      return true;
    }
  }
  return false;
}

// The common path of keys, requests and actions: the input goes into KeyProtocol, the page's
// callback runs, and the rows are read again even if it failed.
EFI_STATUS SetupBrowser::Deliver(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, UINT16 ScanCode, CHAR16 UnicodeChar,
                                 UINT32 Request) {
  if (Access == nullptr) {
    return EFI_NOT_READY;
  }
  KeyProtocol.Key = EFI_INPUT_KEY{ScanCode, UnicodeChar};
  KeyProtocol.Request = Request;
  KeyProtocol.NewQuestionId = 0;
  EFI_IFR_TYPE_VALUE Value{};
  EFI_BROWSER_ACTION_REQUEST ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  LastCallbackStatus = Access->Callback(Access, Action, QuestionId, EFI_IFR_TYPE_ACTION, &Value, &ActionRequest);
  // Saved before Reread, whose retrieve callbacks reset the field.
  LastNewQuestionId = KeyProtocol.NewQuestionId;
  KeyProtocol.Request = BROWSER_REQUEST_NONE;
  Reread();
  if (LastNewQuestionId != 0) {
    // The cursor goes where the page says; a grey row there passes it to the nearest
    // selectable row above.
    for (size_t I = 0; I < ShownRows.size(); ++I) {
      // If the named question is now hidden, no row matches and the cursor stays where Reread put
      // it.
      if (ShownRows[I].QuestionId == LastNewQuestionId) {
        PlaceCursor(LastNewQuestionId, (int)I);
        break;
      }
    }
  }
  return LastCallbackStatus;
}

EFI_STATUS SetupBrowser::PressKey(UINT16 ScanCode, CHAR16 UnicodeChar) {
  EFI_QUESTION_ID Question = CursorQuestion();
  if (Question == 0) {
    return EFI_NOT_READY;
  }
  return Deliver(EFI_BROWSER_ACTION_CHANGING, Question, ScanCode, UnicodeChar, BROWSER_REQUEST_NONE);
}

// Names the question directly, so unlike PressKey it also reaches one that is grey, hidden or away
// from the cursor.
EFI_STATUS SetupBrowser::SendKey(EFI_QUESTION_ID QuestionId, UINT16 ScanCode, CHAR16 UnicodeChar) {
  return Deliver(EFI_BROWSER_ACTION_CHANGING, QuestionId, ScanCode, UnicodeChar, BROWSER_REQUEST_NONE);
}

// Without a cursor the request still goes out, for question 0, where PressKey would refuse.
EFI_STATUS SetupBrowser::SendRequest(UINT32 Request) {
  return Deliver(EFI_BROWSER_ACTION_CHANGING, CursorQuestion(), 0, 0, Request);
}

EFI_STATUS SetupBrowser::SendAction(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, UINT32 Request) {
  return Deliver(Action, QuestionId, 0, 0, Request);
}

// Hands the whole varstore to the page's RouteConfig and then loads the form again. The result is
// RouteConfig's status; a failed reload isn't reported and leaves the shown rows as they were.
EFI_STATUS SetupBrowser::Save() {
  if (Access == nullptr) {
    return EFI_NOT_READY;
  }
  // The configuration in the routing format: the varstore's GUID, name and whole buffer.
  std::string Config = "GUID=";
  char Hex[8];
  const UINT8 *GuidBytes = (const UINT8 *)&VarStoreGuid;
  for (size_t I = 0; I < sizeof(EFI_GUID); ++I) {
    std::snprintf(Hex, sizeof Hex, "%02x", GuidBytes[I]);
    Config += Hex;
  }
  Config += "&NAME=";
  // Each name character becomes four hex digits, "A" giving 0041. The cast to unsigned char keeps
  // a negative char from being widened to eight digits.
  for (char C : VarStoreName) {
    std::snprintf(Hex, sizeof Hex, "%04x", (unsigned)(unsigned char)C);
    Config += Hex;
  }
  std::snprintf(Hex, sizeof Hex, "%x", (unsigned)VarStore.size());
  Config += std::string("&OFFSET=0&WIDTH=") + Hex + "&VALUE=";
  // The value is written as one large number, highest byte first: a buffer of 34 12 becomes
  // "1234". WIDTH is in hex as well, so 16 bytes give "10".
  for (size_t I = VarStore.size(); I-- > 0;) {
    std::snprintf(Hex, sizeof Hex, "%02x", VarStore[I]);
    Config += Hex;
  }
  std::u16string Wide(Config.begin(), Config.end());
  EFI_STRING Progress = nullptr;
  // Counted before the call, so failed saves are included.
  ++RouteConfigCalls;
  EFI_STATUS Status = Access->RouteConfig(Access, Wide.data(), &Progress);
  // The page's package list may have changed with the save: read the form again.
  EFI_QUESTION_ID Wanted = CursorQuestion();
  int Former = Cursor;
  // LoadForm has zeroed VarStore, so the values must be retrieved again before the conditions are
  // evaluated.
  if (!EFI_ERROR(LoadForm())) {
    RetrieveValues();
    Evaluate();
    ReadStrings();
    PlaceCursor(Wanted, Former);
  }
  return Status;
}

// Moving the cursor succeeds even when it has nowhere to go; the other names return what the page
// answers, or EFI_NOT_READY if nothing could be sent. An unknown name sends nothing.
EFI_STATUS SetupBrowser::Press(const std::string &Name) {
  if (Name == "up") {
    Up();
    return EFI_SUCCESS;
  }
  if (Name == "down") {
    Down();
    return EFI_SUCCESS;
  }
  if (Name == "+" || Name == "-" || Name == "!") {
    return PressKey(SCAN_NULL, (CHAR16)Name[0]);
  }
  if (Name == "del") {
    return PressKey(SCAN_DELETE, CHAR_NULL);
  }
  if (Name == "enter") {
    return PressKey(SCAN_NULL, CHAR_CARRIAGE_RETURN);
  }
  if (Name == "f10") {
    return Save();
  }
  if (Name == "restore") {
    return SendRequest(BROWSER_REQUEST_RESTORE_LOADED);
  }
  if (Name == "default") {
    return SendRequest(BROWSER_REQUEST_RESTORE_DEFAULT);
  }
  return EFI_INVALID_PARAMETER;
}

std::string SetupBrowser::Render() const {
  std::string Out;
  char Id[8];
  for (size_t I = 0; I < ShownRows.size(); ++I) {
    const Row &R = ShownRows[I];
    std::snprintf(Id, sizeof Id, "%04X", (unsigned)R.QuestionId);
    Out += Id;
    // Both forms are six characters wide, so the cursor marks and texts line up: a grey row
    // without the cursor reads "1001 grey   Disk".
    Out += R.Grey ? " grey " : "      ";
    Out += (int)I == Cursor ? "> " : "  ";
    Out += ToUtf8(R.Text);
    Out += "\n";
  }
  return Out;
}

}  // namespace sim
