// The platform's setup browser in the simulated firmware, as far as the boot priority page
// needs it: finds the page through its SETUP_PAGE_RECORD, reads the form package from the HII
// database, evaluates the page's IFR, shows its rows in the current language, and drives the
// page's Config Access protocol with BROWSER_KEY_PROTOCOL. Also installs the platform's setup
// and refresh trigger protocols. Talks only to the UEFI services of the system table it is given.
#pragma once

#include <string>
#include <vector>

#include "uefi/Uefi.h"

namespace sim {

// The platform's trigger protocols; only their installation matters to the driver. Each call
// installs one more instance on a new handle.
EFI_STATUS InstallSetupTriggerProtocol(EFI_BOOT_SERVICES *BootServices);
EFI_STATUS InstallRefreshTriggerProtocol(EFI_BOOT_SERVICES *BootServices);

class SetupBrowser {
public:
  // One shown question row of the form, in form order.
  struct Row {
    EFI_QUESTION_ID QuestionId = 0;
    bool Grey = false;        // greyed out: shown, never selectable
    bool Selectable = false;  // not grey and not read-only
    std::u16string Text;      // the prompt string as the HII String protocol gave it
  };

  explicit SetupBrowser(EFI_SYSTEM_TABLE *SystemTable);
  ~SetupBrowser();
  SetupBrowser(const SetupBrowser &) = delete;
  SetupBrowser &operator=(const SetupBrowser &) = delete;

  // Finds the page, installs BROWSER_KEY_PROTOCOL, reads the form, asks for the values of the
  // callback questions and reads the strings. EFI_NOT_FOUND when no page is announced.
  EFI_STATUS Open();
  bool IsOpen() const { return Access != nullptr; }

  const std::vector<Row> &Rows() const { return ShownRows; }
  const std::u16string &Subtitle() const { return SubtitleText; }
  // The language of the package list's strings that the page is shown in, chosen from
  // PlatformLang as the firmware's browser chooses it.
  std::string ShownLanguage() const;
  // Index into Rows() of the cursor row, -1 when no row can be selected.
  int CursorRow() const { return Cursor; }
  EFI_QUESTION_ID CursorQuestion() const;
  const Row *FindRow(EFI_QUESTION_ID QuestionId) const;

  // Browser keys: move between selectable rows; at the first or last one nothing moves.
  void Up();
  void Down();
  // Moves the cursor to the row of that question when it is shown and selectable.
  bool MoveTo(EFI_QUESTION_ID QuestionId);

  // A key pressed on the cursor row: handed to the Callback with EFI_BROWSER_ACTION_CHANGING.
  EFI_STATUS PressKey(UINT16 ScanCode, CHAR16 UnicodeChar);
  // The same for a key that arrives on a given question, whatever the cursor row.
  EFI_STATUS SendKey(EFI_QUESTION_ID QuestionId, UINT16 ScanCode, CHAR16 UnicodeChar);
  // A browser request code (0xC002 restore, 0xE001 default) sent through the Callback.
  EFI_STATUS SendRequest(UINT32 Request);
  // The Callback for a question with any Action and request, as another browser flow would
  // call it; the values and strings are read again afterwards.
  EFI_STATUS SendAction(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, UINT32 Request = 0);
  // F10: RouteConfig with the page's configuration, then the form is read again.
  EFI_STATUS Save();
  // Re-reads the values and strings, as after a redraw.
  void Reread();

  // A key by name: up, down, +, -, !, del, enter, f10, restore, default.
  // EFI_INVALID_PARAMETER for an unknown name.
  EFI_STATUS Press(const std::string &Name);

  // The value the browser holds for a question with storage (0 when it has none).
  UINT64 QuestionValue(EFI_QUESTION_ID QuestionId) const;
  // The form package as read from the HII database.
  const std::vector<UINT8> &FormPackage() const { return Form; }
  // What makes the form as read last ill formed for a browser, a line each (empty when it is
  // well formed): a question id used twice, a question stored past the end of its varstore.
  std::vector<std::string> FormProblems() const;
  // One line per shown row: id, grey mark, cursor mark, text (UTF-8).
  std::string Render() const;

  // What the last Callback returned, and the NewQuestionId it left (0 when it wrote none).
  EFI_STATUS LastCallbackStatus = EFI_SUCCESS;
  EFI_QUESTION_ID LastNewQuestionId = 0;
  unsigned RouteConfigCalls = 0;

private:
  struct ExprOp {
    UINT8 OpCode = 0;
    UINT64 Value = 0;
    EFI_QUESTION_ID QuestionId = 0;
  };
  struct Condition {
    bool GrayOut = false;  // GRAY_OUT_IF; otherwise SUPPRESS_IF
    std::vector<ExprOp> Expression;
  };
  struct Statement {
    UINT8 OpCode = 0;
    EFI_QUESTION_ID QuestionId = 0;
    EFI_STRING_ID Prompt = 0;
    UINT16 VarStoreId = 0;
    UINT16 VarOffset = 0;
    UINT8 Flags = 0;
    UINT8 Width = 0;  // bytes of storage: 1 for a checkbox, the numeric size otherwise
    std::vector<Condition> Conditions;
  };

  EFI_STATUS LoadForm();
  EFI_STATUS ParseForm();
  void RetrieveValues();
  void Evaluate();
  void ReadStrings();
  std::u16string GetString(EFI_STRING_ID Id, const std::string &Language) const;
  bool EvaluateExpression(const std::vector<ExprOp> &Expression) const;
  const Statement *FindStatement(EFI_QUESTION_ID QuestionId) const;
  void StoreValue(const Statement &S, UINT64 Value);
  EFI_STATUS Deliver(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, UINT16 ScanCode, CHAR16 UnicodeChar, UINT32 Request);
  void PlaceCursor(EFI_QUESTION_ID Wanted, int FormerIndex);

  EFI_SYSTEM_TABLE *ST;
  EFI_BOOT_SERVICES *BS;
  EFI_HANDLE PageHandle = nullptr;
  EFI_HII_HANDLE HiiHandle = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  BROWSER_KEY_PROTOCOL KeyProtocol{};
  EFI_HANDLE KeyHandle = nullptr;
  bool KeyInstalled = false;

  std::vector<UINT8> Form;
  std::vector<Statement> Statements;
  std::vector<int> StatementOf;  // per question id, the index of its first statement or -1
  EFI_STRING_ID SubtitlePrompt = 0;
  EFI_GUID VarStoreGuid{};
  std::string VarStoreName;
  std::vector<UINT8> VarStore;

  std::vector<Row> ShownRows;
  std::u16string SubtitleText;
  int Cursor = -1;
};

}  // namespace sim
