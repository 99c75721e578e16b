// The simulated firmware itself: pool accounting and fault injection, the protocol database
// and its notifications at their TPL, variables, the console grid, the key queue and image
// starts.
#include <gtest/gtest.h>

#include <functional>

#include "sim/Firmware.h"
#include "support/Globals.h"
#include "support/Pool.h"
#include "tests/support/DriverTest.h"

namespace sim {
namespace {

// The two GUIDs differ only in their last byte, 01 against 02, so a lookup that compared fewer
// than all 16 bytes would mix them up and fail the tests that use both.
constexpr EFI_GUID TestGuid = {0x3f1c3f6e, 0x2b7a, 0x4c7e, {0x9d, 0x51, 0x1e, 0x0b, 0x6a, 0x7c, 0x55, 0x01}};
constexpr EFI_GUID OtherGuid = {0x3f1c3f6e, 0x2b7a, 0x4c7e, {0x9d, 0x51, 0x1e, 0x0b, 0x6a, 0x7c, 0x55, 0x02}};

class SimFirmware : public FirmwareTest {
protected:
  // Tests of misuse detection collect the failures instead of failing.
  void CollectFailures() { Fw->SetFailureHandler(nullptr); }
  EFI_BOOT_SERVICES *Bs() { return Fw->BootServices(); }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return Fw->SystemTable()->ConOut; }
  // Passes the protocol as its own first argument, as every call on a UEFI protocol needs. The
  // cast drops const because OutputString takes a non-const CHAR16 pointer.
  void Print(const char16_t *Text) { Out()->OutputString(Out(), (CHAR16 *)Text); }
};

// ---- Pool ----

TEST_F(SimFirmware, PoolRecordsTypeAndSizeAndReportsLiveBlocks) {
  VOID *A = nullptr, *B = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiLoaderData, 24, &A), EFI_SUCCESS);
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 7, &B), EFI_SUCCESS);
  // The indexes below rely on the blocks being listed in allocation order: A with 24 bytes first,
  // B with 7 bytes second.
  auto Live = Fw->LiveBlocks();
  ASSERT_EQ(Live.size(), 2u);
  EXPECT_EQ(Live[0].Type, EfiLoaderData);
  EXPECT_EQ(Live[0].Size, 24u);
  EXPECT_EQ(Live[1].Type, EfiBootServicesData);
  EXPECT_NE(Fw->LeakReport().find("24 bytes of EfiLoaderData"), std::string::npos) << Fw->LeakReport();
  EXPECT_EQ(Bs()->FreePool(A), EFI_SUCCESS);
  EXPECT_EQ(Bs()->FreePool(B), EFI_SUCCESS);
  EXPECT_EQ(Fw->LeakReport(), "");
}

TEST_F(SimFirmware, DoubleFreeAndForeignPointerAreReported) {
  // Has to come before the bad frees below, which are made on purpose.
  CollectFailures();
  VOID *A = nullptr;
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 16, &A), EFI_SUCCESS);
  EXPECT_EQ(Bs()->FreePool(A), EFI_SUCCESS);
  // Both bad frees return the same status. Only the recorded message tells a block that was freed
  // earlier from an address the pool never handed out.
  EXPECT_EQ(Bs()->FreePool(A), EFI_INVALID_PARAMETER);
  int Local = 0;
  EXPECT_EQ(Bs()->FreePool(&Local), EFI_INVALID_PARAMETER);
  // The valid first free adds no entry, so index 0 is the double free and index 1 the stack
  // address.
  ASSERT_EQ(Fw->Failures().size(), 2u);
  EXPECT_NE(Fw->Failures()[0].find("already freed"), std::string::npos) << Fw->Failures()[0];
  EXPECT_NE(Fw->Failures()[1].find("not a pool block"), std::string::npos) << Fw->Failures()[1];
}

TEST_F(SimFirmware, FailAllocationFailsExactlyTheNthFromNow) {
  VOID *Blocks[4] = {};
  ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, 1, &Blocks[0]), EFI_SUCCESS);
  // Taken after Blocks[0], so that the count below covers just the three attempts that follow.
  const uint64_t Before = Fw->AllocationCount();
  // The count starts with the next call: Blocks[1] is the first and succeeds, Blocks[2] is the
  // second and fails. Blocks[3] succeeds again because the fault fires once.
  Fw->FailAllocation(2);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 1, &Blocks[1]), EFI_SUCCESS);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 1, &Blocks[2]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Blocks[2], nullptr);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 1, &Blocks[3]), EFI_SUCCESS);
  // The failed attempt is counted too: success, failure, success makes three.
  EXPECT_EQ(Fw->AllocationCount(), Before + 3);

  // With true the fault stays on from the first call onwards, so both attempts below fail, until
  // FailAllocation(0) turns it off.
  Fw->FailAllocation(1, true);
  VOID *More = nullptr;
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 1, &More), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 1, &More), EFI_OUT_OF_RESOURCES);
  Fw->FailAllocation(0);
  EXPECT_EQ(Bs()->AllocatePool(EfiBootServicesData, 1, &More), EFI_SUCCESS);
  // Blocks[2] is left out because its allocation failed and there is nothing to free.
  for (VOID *B : {Blocks[0], Blocks[1], Blocks[3], More}) {
    EXPECT_EQ(Bs()->FreePool(B), EFI_SUCCESS);
  }
}

// ---- Protocols and notifications ----

struct NotifyLog {
  // Must be set before the event can fire, since RecordNotify reads the level and the boot
  // services through it.
  Firmware *Fw;
  // Gets one entry for each call of RecordNotify, so its size is the number of notifications,
  // whatever number of interfaces each of them found.
  std::vector<EFI_TPL> Tpls;
  std::vector<VOID *> Interfaces;
  // Filled in by RegisterProtocolNotify and handed back to LocateProtocol as the key to the
  // installations not yet seen.
  VOID *Registration = nullptr;
};

VOID EFIAPI RecordNotify(EFI_EVENT, VOID *Context) {
  auto *Log = (NotifyLog *)Context;
  Log->Tpls.push_back(Log->Fw->CurrentTpl());
  VOID *Interface = nullptr;
  // With a registration, LocateProtocol gives each new installation once and then fails, which
  // ends the loop. With a null registration it would find the same interface again on each pass
  // and the loop would not end.
  while (Log->Fw->BootServices()->LocateProtocol(&TestGuid, Log->Registration, &Interface) == EFI_SUCCESS) {
    Log->Interfaces.push_back(Interface);
  }
}

TEST_F(SimFirmware, NullInterfaceIsInstalledAndLocatable) {
  EFI_HANDLE Handle = nullptr;
  // A null handle on input asks for a new one, which is written back. The interface itself is
  // null, so presence of the protocol can't be judged by its pointer.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Handle, &TestGuid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  // Starts as a non-null value, so the null seen below must have been written by LocateProtocol.
  VOID *Interface = (VOID *)1;
  EXPECT_EQ(Bs()->LocateProtocol(&TestGuid, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, nullptr);
  // The handle is valid but lacks this protocol, hence EFI_UNSUPPORTED and not
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(Bs()->HandleProtocol(Handle, &OtherGuid, &Interface), EFI_UNSUPPORTED);
  // A handle holds a protocol GUID at most once, and a null interface counts as holding it.
  EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &TestGuid, EFI_NATIVE_INTERFACE, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Handle, &TestGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bs()->LocateProtocol(&TestGuid, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_FALSE(Fw->IsHandle(Handle));  // a handle without protocols is gone
}

TEST_F(SimFirmware, ProtocolNotifyRunsAtItsTplForEveryLaterInstallation) {
  int Early = 0, First = 0, Second = 0;
  // Installed before the registration, so &Early must not turn up in Log.Interfaces: a
  // registration covers later installations only.
  Fw->InstallProtocol(TestGuid, &Early);
  NotifyLog Log{Fw.get()};
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &Log, &Event), EFI_SUCCESS);
  ASSERT_EQ(Bs()->RegisterProtocolNotify(&TestGuid, Event, &Log.Registration), EFI_SUCCESS);
  EXPECT_TRUE(Log.Tpls.empty());  // not signalled at registration

  Fw->InstallProtocol(TestGuid, &First);
  // Another GUID must not signal the event, so the log still has the single entry made for &First.
  Fw->InstallProtocol(OtherGuid, &Second);
  EXPECT_EQ(Log.Tpls, std::vector<EFI_TPL>{TPL_CALLBACK});
  EXPECT_EQ(Log.Interfaces, std::vector<VOID *>{&First});
  // The notification ran inside InstallProtocol, because TPL_CALLBACK is above the level of the
  // caller, and the level was put back afterwards.
  EXPECT_EQ(Fw->CurrentTpl(), TPL_APPLICATION);

  // Held back while the level is at or above the event's, dispatched when it drops below.
  EXPECT_EQ(Bs()->RaiseTPL(TPL_CALLBACK), TPL_APPLICATION);
  // The current level equals the event's, which is not low enough to dispatch it, so the log keeps
  // its one entry until RestoreTPL.
  Fw->InstallProtocol(TestGuid, &Second);
  EXPECT_EQ(Log.Tpls.size(), 1u);
  Bs()->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(Log.Tpls, (std::vector<EFI_TPL>{TPL_CALLBACK, TPL_CALLBACK}));
  // The second notification finds only &Second: &First was used up by the first drain of the
  // registration.
  EXPECT_EQ(Log.Interfaces, (std::vector<VOID *>{&First, &Second}));

  ASSERT_EQ(Bs()->CloseEvent(Event), EFI_SUCCESS);
  // TestGuid is installed once more after CloseEvent. The log stays at two entries, so a closed
  // event is no longer signalled.
  Fw->InstallProtocol(TestGuid, &Early, nullptr);
  EXPECT_EQ(Log.Tpls.size(), 2u);
  EXPECT_TRUE(Fw->Events().empty());
}

// ---- Variables ----

TEST_F(SimFirmware, GetVariableReportsTheNeededSizeAndSizeZeroDeletes) {
  Fw->SetAsciiVariable(u"PlatformLang", "fr-FR");
  EFI_RUNTIME_SERVICES *Rt = Fw->RuntimeServices();
  char Data[16] = {};
  // Too small on purpose. The failed call raises it to 6, five letters and the NUL, and the next
  // call passes that value on as its buffer size.
  UINTN Size = 3;
  EXPECT_EQ(Rt->GetVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE_GUID, nullptr, &Size, Data), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 6u);
  UINT32 Attributes = 0;
  EXPECT_EQ(Rt->GetVariable(u"PlatformLang", &EFI_GLOBAL_VARIABLE_GUID, &Attributes, &Size, Data), EFI_SUCCESS);
  EXPECT_STREQ(Data, "fr-FR");
  EXPECT_EQ(Attributes, Firmware::DefaultAttributes);
  // A variable is identified by name and vendor GUID together, so the same name under another GUID
  // is not found.
  EXPECT_EQ(Rt->GetVariable(u"PlatformLang", &TestGuid, nullptr, &Size, Data), EFI_NOT_FOUND);

  const UINT16 Order[] = {3, 1};
  ASSERT_EQ(Rt->SetVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE_GUID, Firmware::DefaultAttributes, sizeof Order, Order),
            EFI_SUCCESS);
  EXPECT_EQ(Fw->GetUint16Variable(u"BootOrder"), (std::vector<uint16_t>{3, 1}));
  // A data size of zero deletes the variable, so the read below finds none, not one of length
  // zero.
  ASSERT_EQ(Rt->SetVariable(u"BootOrder", &EFI_GLOBAL_VARIABLE_GUID, Firmware::DefaultAttributes, 0, nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(Fw->GetGlobalVariable(u"BootOrder"));
}

// ---- Console ----

TEST_F(SimFirmware, WideCharacterTakesTwoCellsAndWrapsWhenItDoesNotFit) {
  Out()->SetAttribute(Out(), 0x1F);
  Out()->SetCursorPosition(Out(), 0, 2);
  // A takes column 0, 日 columns 1 and 2, é column 3, which leaves the cursor at 4 and makes four
  // cells written.
  Print(u"A日é");
  EXPECT_EQ(Fw->Console().Cell(1, 2).Ch, u'日');
  EXPECT_FALSE(Fw->Console().Cell(1, 2).Continuation);
  EXPECT_TRUE(Fw->Console().Cell(2, 2).Continuation);
  EXPECT_EQ(Fw->Console().Cell(2, 2).Attr, 0x1F);
  EXPECT_EQ(Fw->Console().Cell(3, 2).Ch, u'é');
  EXPECT_EQ(Fw->Console().CursorColumn(), 4);
  // Five columns give four characters: the continuation cell adds nothing to the text, and the
  // blank at the end is column 4.
  EXPECT_EQ(Fw->Console().Text(0, 2, 5), "A日é ");
  EXPECT_EQ(Fw->Console().Calls.CellsWritten, 4u);

  // Column 79 is the last of 80, so a character two cells wide can't start there. The cell is
  // blanked and the character goes to column 0 of the next row.
  Out()->SetCursorPosition(Out(), 79, 3);
  Print(u"語");
  EXPECT_EQ(Fw->Console().Cell(79, 3).Ch, u' ');
  EXPECT_EQ(Fw->Console().Cell(0, 4).Ch, u'語');
  EXPECT_EQ(Fw->Console().CursorRow(), 4);
}

TEST_F(SimFirmware, WritingPastTheEdgeWrapsAndTheBottomRightCellScrolls) {
  Out()->SetCursorPosition(Out(), 78, 0);
  // x and y fill columns 78 and 79, and z continues in column 0 of row 1.
  Print(u"xyz");
  EXPECT_EQ(Fw->Console().Text(78, 0, 2), "xy");
  EXPECT_EQ(Fw->Console().Cell(0, 1).Ch, u'z');

  Out()->SetCursorPosition(Out(), 0, 24);
  Print(u"last");
  Out()->SetCursorPosition(Out(), 79, 24);
  // Filling the last cell of the last row scrolls at once: row 24 moves up to 23, a blank row
  // comes in, and the cursor stands at column 0 of row 24.
  Print(u"!");
  EXPECT_EQ(Fw->Console().Text(0, 23, 4), "last");
  EXPECT_EQ(Fw->Console().Cell(79, 23).Ch, u'!');
  EXPECT_EQ(Fw->Console().RowText(24), std::string(80, ' '));
  EXPECT_EQ(Fw->Console().CursorRow(), 24);
  EXPECT_EQ(Fw->Console().CursorColumn(), 0);

  // The line feed on the last row scrolls "ab" up to row 23. The lone carriage return goes back to
  // column 0 without erasing, so X replaces only the c and "Xd" is left.
  Print(u"ab\r\ncd\rX");
  EXPECT_EQ(Fw->Console().Text(0, 23, 2), "ab");
  EXPECT_EQ(Fw->Console().Text(0, 24, 2), "Xd");
}

TEST_F(SimFirmware, ModesResetAndClearScreen) {
  UINTN Columns = 0, Rows = 0;
  EXPECT_EQ(Out()->QueryMode(Out(), 0, &Columns, &Rows), EFI_SUCCESS);
  // Both sizes in one number: 80 * 100 + 25 = 8025.
  EXPECT_EQ(Columns * 100 + Rows, 8025u);
  EXPECT_EQ(Out()->QueryMode(Out(), 1, &Columns, &Rows), EFI_UNSUPPORTED);
  EXPECT_EQ(Out()->QueryMode(Out(), 2, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns * 100 + Rows, 10031u);
  // MaxMode is one more than the highest mode number, not the number of usable modes: mode 1 is
  // refused, yet the value is 3.
  EXPECT_EQ(Out()->Mode->MaxMode, 3);

  EXPECT_EQ(Out()->SetMode(Out(), 2), EFI_SUCCESS);
  EXPECT_EQ(Fw->Console().Columns(), 100u);
  EXPECT_EQ(Out()->Mode->Mode, 2);

  Out()->SetAttribute(Out(), 0x79);
  Out()->ClearScreen(Out());
  // Column 99 of row 30 is the last cell of the 100 by 31 mode, so the clear covered the new size
  // and used the current attribute.
  EXPECT_EQ(Fw->Console().Cell(99, 30).Attr, 0x79);
  EXPECT_EQ(Out()->Mode->CursorColumn + Out()->Mode->CursorRow, 0);
  Print(u"z");
  Out()->Reset(Out(), FALSE);
  EXPECT_EQ(Out()->Mode->Attribute, 0x07);
  EXPECT_EQ(Fw->Console().Cell(0, 0).Ch, u' ');
  EXPECT_EQ(Fw->Console().Cell(0, 0).Attr, 0x07);
  Out()->EnableCursor(Out(), FALSE);
  EXPECT_FALSE(Out()->Mode->CursorVisible);
  const auto &Calls = Fw->Console().Calls;
  // Reset blanked the screen and restored the attribute as well, but each counter stays at 1: work
  // done inside another call is not added.
  EXPECT_EQ(Calls.ClearScreen, 1u);
  EXPECT_EQ(Calls.Reset, 1u);
  EXPECT_EQ(Calls.OutputString, 1u);
  EXPECT_EQ(Calls.SetAttribute, 1u);
}

TEST_F(SimFirmware, ConsoleCountsTheBytesAVtUtf8TerminalSends) {
  EXPECT_EQ(Out()->SetMode(Out(), 2), EFI_SUCCESS);
  const uint64_t Mode = Fw->Console().Calls.Bytes;
  struct Case {
    const char *Name;
    std::function<void()> Call;
    uint64_t Bytes;
  };
  // The cases share one console and run in order. The repeated attribute costs nothing because the
  // case before set 0x79, and the reset pays for an attribute change because 0x79 is still set.
  // Positions are sent counting from one, so column 11 becomes 12, and column 99 becomes 100 with
  // a digit more.
  const Case Cases[] = {
      {"a cursor move: ESC [ 08 ; 12 H", [&] { Out()->SetCursorPosition(Out(), 11, 7); }, 8},
      {"a column of three digits", [&] { Out()->SetCursorPosition(Out(), 99, 7); }, 9},
      {"a cursor move outside the mode sends nothing", [&] { Out()->SetCursorPosition(Out(), 100, 0); }, 0},
      {"an attribute change", [&] { Out()->SetAttribute(Out(), 0x79); }, 14},
      {"the attribute already set", [&] { Out()->SetAttribute(Out(), 0x79); }, 0},
      {"characters in UTF-8", [&] { Print(u"A\u00e9\u2550\u65e5"); }, 1 + 2 + 3 + 3},
      {"a clear and the cursor home", [&] { Out()->ClearScreen(Out()); }, 12},
      {"a hidden cursor", [&] { Out()->EnableCursor(Out(), FALSE); }, 0},
      {"a reset from another attribute", [&] { Out()->Reset(Out(), FALSE); }, 14 + 12 + 5 + 12},
  };
  // The last two terms of the reset case are the same 5 and 12.
  EXPECT_EQ(Mode, 5u + 12u);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    uint64_t Before = Fw->Console().Calls.Bytes;
    C.Call();
    EXPECT_EQ(Fw->Console().Calls.Bytes - Before, C.Bytes);
  }
}

// ---- Keys and image flow ----

TEST_F(SimFirmware, KeyWaitReturnsQueuedKeysThenStopsTheImageOnAnEmptyQueue) {
  EXPECT_TRUE(Fw->PushKeys("down enter"));
  Fw->PushKeys({Key::Esc, 'b'});
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Fw->SystemTable()->ConIn;
  std::vector<EFI_INPUT_KEY> Read;
  EFI_HANDLE Image = Fw->CreateImageHandle();
  // The body never returns by itself. Run gets control back when WaitForEvent finds the key queue
  // empty and stops the image.
  StartResult Result = Fw->Run(Image, [&] {
    for (;;) {
      // Starts at 9, so the 0 tested below must have been written by WaitForEvent.
      UINTN Index = 9;
      EFI_EVENT Wait = In->WaitForKey;
      if (Bs()->WaitForEvent(1, &Wait, &Index) == EFI_SUCCESS && Index == 0) {
        EFI_INPUT_KEY Key{};
        if (In->ReadKeyStroke(In, &Key) == EFI_SUCCESS) {
          Read.push_back(Key);
        }
      }
    }
  });
  EXPECT_TRUE(Result.StoppedWaitingForKey);
  EXPECT_EQ(Result.ImageHandle, Image);
  ASSERT_EQ(Read.size(), 4u);
  EXPECT_EQ(Read[0].ScanCode, SCAN_DOWN);
  EXPECT_EQ(Read[1].UnicodeChar, CHAR_CARRIAGE_RETURN);
  EXPECT_EQ(Read[2].ScanCode, SCAN_ESC);
  EXPECT_EQ(Read[3].UnicodeChar, u'b');
  EFI_INPUT_KEY Key{};
  // Reading from an empty queue merely returns a status; it is the wait that stops an image.
  EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY);
  CollectFailures();
  // The string is taken whole or not at all: "down" is a known key, but nothing is queued because
  // "sideways" is not.
  EXPECT_FALSE(Fw->PushKeys("down sideways"));
  EXPECT_EQ(Fw->PendingKeys(), 0u);
}

EFI_STATUS EFIAPI ExitAtRaisedTpl(EFI_HANDLE Image, EFI_SYSTEM_TABLE *St) {
  // Leaves the level raised on purpose, so that the test can see it put back after Exit.
  St->BootServices->RaiseTPL(TPL_NOTIFY);
  St->BootServices->Exit(Image, EFI_NOT_FOUND, 0, nullptr);
  return EFI_SUCCESS;  // never reached
}

TEST_F(SimFirmware, ExitEndsTheStartAndUnloadsAnImageThatFailed) {
  StartResult Result = Fw->StartEntry(ExitAtRaisedTpl);
  EXPECT_TRUE(Result.Exited);
  EXPECT_EQ(Result.Status, EFI_NOT_FOUND);
  EXPECT_EQ(Fw->CurrentTpl(), TPL_APPLICATION);
  // The error status passed to Exit unloads the image, which takes the loaded image protocol off
  // its handle.
  EXPECT_FALSE(Fw->HasProtocol(Result.ImageHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID));
}

TEST_F(SimFirmware, EveryStartOfTheImageFileLoadsItsOwnCopy) {
  StartResult First = Fw->StartImage();
  StartResult Second = Fw->StartImage();
  ASSERT_NE(First.ImageHandle, nullptr);
  ASSERT_NE(Second.ImageHandle, nullptr);
  EXPECT_NE(First.ImageHandle, Second.ImageHandle);
  EFI_LOADED_IMAGE_PROTOCOL *A = Fw->LoadedImage(First.ImageHandle);
  EFI_LOADED_IMAGE_PROTOCOL *B = Fw->LoadedImage(Second.ImageHandle);
  ASSERT_TRUE(A != nullptr && B != nullptr);
  // Both images are still loaded after their starts, and separate bases mean that neither sees
  // globals the other changed.
  EXPECT_NE(A->ImageBase, B->ImageBase);
  EXPECT_EQ(A->ImageDataType, EfiBootServicesData);
  EXPECT_EQ(A->FilePath->Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(A->FilePath->SubType, MEDIA_FILEPATH_DP);
}

// The fixture for direct calls: the driver's globals point at the firmware and its image.
class SimDriverFixture : public DriverTest {
protected:
  PlatformOptions Platform() const override {
    PlatformOptions Options;
    // Differs from the EfiBootServicesData seen in the test above, so the driver's pool type can't
    // match by chance.
    Options.ImageDataType = EfiLoaderData;
    return Options;
  }
};

TEST_F(SimDriverFixture, DriverPoolUsesTheImageDataTypeOfTheBoundImage) {
  ASSERT_EQ(gBS, Fw->BootServices());
  ASSERT_EQ(gLoadedImage, Fw->LoadedImage(ImageHandle));
  // The leading :: picks the driver's own global function, which has to take its pool type from
  // gLoadedImage.
  VOID *Block = ::AllocatePool(10);
  ASSERT_NE(Block, nullptr);
  ASSERT_EQ(Fw->LiveBlocks().size(), 1u);
  EXPECT_EQ(Fw->LiveBlocks()[0].Type, EfiLoaderData);
  ::FreePool(Block);

  Fw->PushKey(Key::Tab);
  StartResult Result = RunDriver([&] {
    for (;;) {
      UINTN Index = 0;
      (void)gBS->WaitForEvent(1, &gConIn->WaitForKey, &Index);
      EFI_INPUT_KEY Key{};
      (void)gConIn->ReadKeyStroke(gConIn, &Key);
    }
  });
  EXPECT_TRUE(Result.StoppedWaitingForKey);
  // The loop waits twice, once with Tab queued and once on the empty queue that stops it, but only
  // one wait is counted.
  EXPECT_EQ(Fw->KeyWaits(), 1u);
}

TEST_F(SimFirmware, WaitAtRaisedTplFailsInsteadOfHanging) {
  CollectFailures();
  EFI_HANDLE Image = Fw->CreateImageHandle();
  StartResult Result = Fw->Run(Image, [&] {
    Bs()->RaiseTPL(TPL_CALLBACK);
    // WaitForEvent is allowed at TPL_APPLICATION only. The loop ignores the status and would spin
    // forever, so the simulator ends the run with EFI_ABORTED and records one failure.
    for (;;) {
      UINTN Index = 0;
      (void)Bs()->WaitForEvent(1, &Fw->SystemTable()->ConIn->WaitForKey, &Index);
    }
  });
  EXPECT_FALSE(Result.StoppedWaitingForKey);
  EXPECT_EQ(Result.Status, EFI_ABORTED);
  ASSERT_EQ(Fw->Failures().size(), 1u);
  EXPECT_NE(Fw->Failures()[0].find("TPL"), std::string::npos);
  EXPECT_EQ(Fw->CurrentTpl(), TPL_APPLICATION);
}

}  // namespace
}  // namespace sim
