// The simulated firmware: boot services (pool, protocol database, events and TPL, image start
// and Exit), runtime variable services, and the text console, for host tests and tools. The
// driver's code runs on it unchanged, either as a fresh copy of BootMenu.so per start or through
// the static driver library's entry point. One Firmware is alive at a time (the services are
// plain function pointers and reach it through a process-wide pointer).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/Uefi.h"

namespace sim {

class HiiDatabase;

// Width of a character on the console: narrow (one cell) in the driver's narrow ranges, else
// two cells.
bool IsNarrow(CHAR16 Ch);
std::string ToUtf8(std::u16string_view Text);
std::u16string FromUtf8(std::string_view Text);
std::string GuidText(const EFI_GUID &Guid);

struct TextMode {
  UINTN Columns = 0;  // 0 x 0: the mode exists but is unsupported (QueryMode fails)
  UINTN Rows = 0;
};

// Which standard protocols the platform has, and its console.
struct PlatformOptions {
  bool HiiDatabase = true;     // the HII database and string protocols of Hii()
  bool HiiString = true;
  bool ConfigRouting = true;   // a stub interface; the driver never calls it
  bool FormBrowser2 = true;    // a stub interface; the driver never calls it
  bool ConsoleControl = false; // framework protocol, absent from current firmware
  bool GraphicsOutput = true;  // on the console output handle
  std::vector<TextMode> Modes = {{80, 25}, {0, 0}, {100, 31}};
  UINTN StartMode = 0;
  EFI_MEMORY_TYPE ImageDataType = EfiBootServicesData;
  EFI_MEMORY_TYPE ImageCodeType = EfiBootServicesCode;
  // The Loaded Image protocol's FilePath: one media file path node with this name.
  std::u16string ImageFilePath = u"\\EFI\\BootMenu\\BootMenu.efi";
};


struct Cell {
  CHAR16 Ch = u' ';
  uint8_t Attr = 0x07;
  bool Continuation = false;  // the second cell of a wide character
};
using ScreenCell = Cell;

// The console output device: a grid of cells with cursor and attribute.
class Screen {
public:
  UINTN Columns() const { return Cols; }
  UINTN Rows() const { return RowCount; }
  // The cell at (Column, Row); outside the grid a NUL cell with attribute 0.
  const sim::Cell &Cell(UINTN Column, UINTN Row) const { return At(Column, Row); }
  const sim::Cell &At(UINTN Column, UINTN Row) const;
  // Text of a row (continuation cells skipped), or of Count cells from Column.
  std::string RowText(UINTN Row) const;
  std::u16string RowText16(UINTN Row) const;
  std::string Text(UINTN Column, UINTN Row, UINTN Count) const;
  // The whole grid as lines of text, for failure messages and tools.
  std::string Dump() const;

  INT32 CursorColumn() const;
  INT32 CursorRow() const;
  bool CursorVisible() const;
  INT32 Attribute() const;
  INT32 Mode() const;

  struct Counters {
    uint64_t OutputString = 0, CellsWritten = 0, SetCursorPosition = 0, ClearScreen = 0,
             Reset = 0, SetAttribute = 0, SetMode = 0, EnableCursor = 0, QueryMode = 0;
    // The bytes a VT-UTF8 serial terminal sends for these calls, as OVMF's does: a cursor move
    // ESC [ row ; col H (two digits at least), an attribute change 14 (none when the attribute
    // does not change), characters in UTF-8, a clear ESC [ 2 J and a cursor move home.
    uint64_t Bytes = 0;
  };
  Counters Calls;
  // Calls as they stood right after the last Reset (where a freshly drawn screen starts).
  Counters CallsAtReset;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &Proto; }
  SIMPLE_TEXT_OUTPUT_MODE &ModeFields() { return ModeData; }

  // Device operations (what the protocol calls do, without counting).
  void Configure(const std::vector<TextMode> &Modes, UINTN StartMode);
  EFI_STATUS SetModeNumber(UINTN Mode);
  void Clear();
  void Write(std::u16string_view Text);
  void MoveCursor(UINTN Column, UINTN Row);

private:
  void PutCell(CHAR16 Ch, bool Wide);
  void NewLine();
  sim::Cell &CellRef(UINTN Column, UINTN Row);

  std::vector<TextMode> ModeTable;
  UINTN Cols = 0, RowCount = 0;
  std::vector<sim::Cell> Grid;
  SIMPLE_TEXT_OUTPUT_MODE ModeData{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Proto{};
  friend class Firmware;
  friend struct Services;
};

// Keys for the scripted key queue.
namespace Key {
inline constexpr EFI_INPUT_KEY Up{SCAN_UP, 0}, Down{SCAN_DOWN, 0}, Right{SCAN_RIGHT, 0},
    Left{SCAN_LEFT, 0}, Home{SCAN_HOME, 0}, End{SCAN_END, 0}, Delete{SCAN_DELETE, 0},
    PageUp{SCAN_PAGE_UP, 0}, PageDown{SCAN_PAGE_DOWN, 0}, Esc{SCAN_ESC, 0},
    F10{SCAN_F10, 0}, Enter{0, CHAR_CARRIAGE_RETURN}, Tab{0, CHAR_TAB},
    Backspace{0, CHAR_BACKSPACE};
inline constexpr EFI_INPUT_KEY Char(CHAR16 C) { return {0, C}; }
}  // namespace Key

// One key given as a key or a character ('b' -> {0, 'b'}).
struct KeyInput {
  EFI_INPUT_KEY Value;
  KeyInput(EFI_INPUT_KEY K) : Value(K) {}
  KeyInput(char C) : Value{0, (CHAR16)(unsigned char)C} {}
  KeyInput(char16_t C) : Value{0, C} {}
};
// Parses a key name: "up", "down", "left", "right", "home", "end", "pgup", "pgdn", "del",
// "esc", "enter", "tab", "bs", "space", "f10", or a single character ("a", "+", "!").
std::optional<EFI_INPUT_KEY> ParseKey(std::string_view Name);

// How an image start (or a Run) ended. A wait that can never end (on other events, at a raised
// TPL, on a closed event) is reported as a failure and ends the start with EFI_ABORTED.
struct StartResult {
  EFI_STATUS Status = EFI_SUCCESS;      // what the entry point returned, or the Exit status
  bool Exited = false;                  // ended through gBS->Exit
  bool StoppedWaitingForKey = false;    // waited for a key with an empty key queue
  EFI_HANDLE ImageHandle = nullptr;
  bool Returned() const { return !Exited && !StoppedWaitingForKey; }
};

struct PoolBlock {
  void *Address;
  UINTN Size;
  EFI_MEMORY_TYPE Type;
  uint64_t Number;  // 1-based allocation number within this firmware
};

struct EventInfo {
  EFI_EVENT Event;
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY NotifyFunction;
  VOID *NotifyContext;
  bool Signalled;
  std::vector<EFI_GUID> NotifyProtocols;  // protocols registered with RegisterProtocolNotify
};

struct Variable {
  std::u16string Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  std::vector<uint8_t> Data;
};

class Firmware {
public:
  explicit Firmware(PlatformOptions Options = {});
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  // The firmware alive now, or nullptr.
  static Firmware *Current();

  const PlatformOptions &Options() const { return Opts; }
  EFI_SYSTEM_TABLE *SystemTable() { return &St; }
  EFI_BOOT_SERVICES *BootServices() { return &Bs; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &Rt; }

  // ---- Images ----
  // Starts a fresh copy of the image file (default: BootMenu.so of this build), with a new
  // image handle; its Loaded Image FilePath is Options().ImageFilePath as one media file path
  // node (the bytes sim::FilePathDevicePath gives). An image whose entry point returns an
  // error, or that exits with one, is unloaded: its Loaded Image protocol is uninstalled (the
  // code stays mapped until the firmware ends).
  StartResult StartImage(const std::string &Path = DefaultImagePath());
  // Starts an entry point linked into the program (the static driver library's).
  StartResult StartEntry(EFI_IMAGE_ENTRY_POINT Entry);
  // A new image handle with a Loaded Image protocol, as a start gets; for tests that call the
  // driver's functions directly.
  EFI_HANDLE CreateImageHandle();
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage(EFI_HANDLE ImageHandle);
  // Runs Body as the image ImageHandle would run: gBS->Exit and a key wait on an empty queue
  // come back here. Returns how it ended (Status is EFI_SUCCESS when Body simply returned).
  // The way back skips destructors: while Body waits or exits, no object with a destructor
  // may be alive in its own frame (keep such objects outside the lambda), nor in the image's
  // (the driver's menu loop holds only module state across its key waits).
  StartResult Run(EFI_HANDLE ImageHandle, const std::function<void()> &Body);
  static std::string DefaultImagePath();

  // ---- Protocols ----
  // The services behave as UEFI's: a handle exists while it carries a protocol; LocateProtocol
  // finds the interface installed first; with a Registration key it hands out each interface
  // installed after RegisterProtocolNotify once, in order, then EFI_NOT_FOUND. Every
  // installation signals the events registered for its protocol; a notify function runs at
  // once with the TPL raised to its event's level when the current level is lower, otherwise
  // when RestoreTPL drops below it. CloseEvent ends its registrations.
  //
  // Installs Interface (may be NULL) on Handle, or on a new handle when Handle is NULL;
  // returns the handle (NULL on failure, which is reported).
  EFI_HANDLE InstallProtocol(const EFI_GUID &Guid, void *Interface, EFI_HANDLE Handle = nullptr);
  bool UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid);
  bool HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  // The interface of Guid on Handle (or on the first handle carrying it when Handle is NULL).
  std::optional<void *> FindProtocol(const EFI_GUID &Guid, EFI_HANDLE Handle = nullptr) const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Guid) const;
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE Handle) const;
  bool IsHandle(EFI_HANDLE Handle) const;
  EFI_HANDLE ConsoleOutHandle() const { return St.ConsoleOutHandle; }
  EFI_HANDLE ConsoleInHandle() const { return St.ConsoleInHandle; }

  // ---- Events and TPL ----
  std::vector<EventInfo> Events() const;  // open events, in creation order
  std::optional<EventInfo> FindEvent(EFI_EVENT Event) const;
  EFI_TPL CurrentTpl() const;
  // Signals an event as SignalEvent does (its notify function runs when the TPL allows).
  void SignalEvent(EFI_EVENT Event);

  // ---- Pool ----
  // Makes the Nth allocation from now fail (1 = the next one); with AndAllAfter every later
  // one fails too. 0 cancels.
  void FailAllocation(uint64_t N, bool AndAllAfter = false);
  uint64_t AllocationCount() const { return Allocations; }
  std::vector<PoolBlock> LiveBlocks() const;
  // The live block Address lies in, or nullptr.
  const PoolBlock *BlockHolding(const void *Address) const;
  // One line per live block allocated after allocation number Since; empty when none.
  std::string LeakReport(uint64_t Since = 0) const;
  // Pool allocation for platform pieces that hand buffers to the driver (counted and subject
  // to fault injection like the driver's own).
  void *AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size);
  // FreePool as the service does: EFI_INVALID_PARAMETER (and a reported failure) for a
  // pointer that is not a live block.
  EFI_STATUS FreePool(void *Buffer);
  // Frees every live block without reporting (a test that deliberately leaves them).
  void DiscardLiveBlocks();

  // ---- Variables (the store behind GetVariable/SetVariable) ----
  static constexpr UINT32 DefaultAttributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  void SetVariable(std::u16string_view Name, const EFI_GUID &Guid, std::vector<uint8_t> Data,
                   UINT32 Attributes = DefaultAttributes);
  std::optional<std::vector<uint8_t>> GetVariable(std::u16string_view Name, const EFI_GUID &Guid) const;
  bool DeleteVariable(std::u16string_view Name, const EFI_GUID &Guid);
  std::vector<Variable> Variables() const;
  // Under the EFI global variable GUID.
  void SetGlobalVariable(std::u16string_view Name, std::vector<uint8_t> Data);
  std::optional<std::vector<uint8_t>> GetGlobalVariable(std::u16string_view Name) const;
  // Helpers for the common shapes: an ASCII string with its NUL (PlatformLang), UINT16 lists.
  void SetAsciiVariable(std::u16string_view Name, std::string_view Value);
  void SetUint16Variable(std::u16string_view Name, const std::vector<uint16_t> &Values);
  std::optional<std::vector<uint16_t>> GetUint16Variable(std::u16string_view Name) const;
  // A write to the store as the platform's pieces make one (a boot manager storing an option or
  // its order), before they change what they hold: EFI_SUCCESS, or the status of a write the
  // store refuses, and then nothing may change. SetVariable of the runtime services counts too.
  EFI_STATUS StoreWrite();
  // Makes the Nth store write from now fail with Status (1 = the next one); with AndAllAfter
  // every later one fails too. 0 cancels.
  void FailVariableWrite(uint64_t N, EFI_STATUS Status = EFI_DEVICE_ERROR, bool AndAllAfter = false);
  uint64_t VariableWrites() const { return StoreWrites; }
  uint64_t FailingVariableWrite() const { return FailingWrite; }  // the count of the write that fails, 0 for none
  // Called after every GetVariable of the runtime services, with the name it read: a hostile
  // platform changes a variable between the driver's reads.
  std::function<void(std::u16string_view Name)> AfterVariableRead;

  // ---- Console ----
  Screen &Console() { return Scr; }
  const Screen &Console() const { return Scr; }
  void PushKey(EFI_INPUT_KEY Key);
  void PushKeys(std::initializer_list<KeyInput> Keys);
  // Keys by name separated by blanks ("down down enter"); returns false on an unknown name.
  bool PushKeys(std::string_view Names);
  size_t PendingKeys() const { return KeyQueue.size(); }
  // Takes the next key off the queue (what ReadKeyStroke does); false when it is empty.
  bool PopKey(EFI_INPUT_KEY &Key);
  // How many times a key wait found the queue empty and stopped the image.
  uint64_t KeyWaits() const;

  // ---- Call log and failures ----
  // Platform pieces append what the driver asked of them, in order.
  void Log(std::string Line);
  const std::vector<std::string> &CallLog() const { return Calls; }
  void ClearCallLog() { Calls.clear(); }
  // A misuse of the firmware by the code under test (double free, foreign pointer, ...).
  // Recorded, printed to stderr, and passed to the failure handler (tests turn it into a test
  // failure).
  void Fail(const std::string &Message);
  const std::vector<std::string> &Failures() const { return FailureList; }
  void SetFailureHandler(std::function<void(const std::string &)> Handler) { OnFailure = std::move(Handler); }

  // ---- HII ----
  // The platform's HII database; its Database and String protocols are installed when the
  // options ask for them.
  HiiDatabase &Hii() { return *HiiDb; }

  // The console control protocol (when present) records its SetMode calls here.
  std::vector<UINT32> ConsoleControlModes;

private:
  // The records behind the services (sim/FirmwareImpl.h), reached by the service functions
  // through Services.
  struct Impl;
  PlatformOptions Opts;
  std::unique_ptr<Impl> P;
  std::unique_ptr<HiiDatabase> HiiDb;
  EFI_SYSTEM_TABLE St{};
  EFI_BOOT_SERVICES Bs{};
  EFI_RUNTIME_SERVICES Rt{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL ConInProto{};
  Screen Scr;
  uint64_t Allocations = 0;
  uint64_t StoreWrites = 0;
  uint64_t FailingWrite = 0;  // the store write that fails (a count of StoreWrites), 0 for none
  bool FailingWritesAfter = false;
  EFI_STATUS FailingWriteStatus = EFI_SUCCESS;
  std::vector<EFI_INPUT_KEY> KeyQueue;
  std::vector<std::string> Calls;
  std::vector<std::string> FailureList;
  std::function<void(const std::string &)> OnFailure;
  void InstallDefaultHii();
  friend struct Services;
};

}  // namespace sim
