// The rig's output channels (see Channel.h). x86: one `outb` per byte to the channel's
// isa-debugcon port, which QEMU writes into its file at once. AArch64: QEMU's semihosting
// (`hlt #0xf000` with -semihosting-config enable=on,target=native) opens the channel's file in
// QEMU's working folder for appending and writes it synchronously, so the bytes are in the file
// when the instruction completes, as with a port. A trap costs far more than a port write, so
// bytes are gathered and written a buffer at a time: at a flush, or when the buffer is full.
#include "rig/common/Channel.h"

#if defined(__i386__) || defined(__x86_64__)

static constexpr UINT16 ChannelPort[RigChannelCount] = {0x402, 0x403};

VOID RigChannelPut(RIG_CHANNEL Channel, UINT8 Byte) {
  __asm__ volatile("outb %0, %1" : : "a"(Byte), "Nd"(ChannelPort[Channel]));
}
VOID RigChannelFlush(RIG_CHANNEL Channel) {}
VOID RigChannelClose() {}

#elif defined(__aarch64__)

// Semihosting operations and the open mode "ab" (append, created when missing).
static constexpr UINTN SYS_OPEN = 0x01;
static constexpr UINTN SYS_CLOSE = 0x02;
static constexpr UINTN SYS_WRITE = 0x05;
static constexpr UINTN OPEN_MODE_APPEND_BINARY = 9;
static constexpr UINTN NoHandle = (UINTN)-1;

struct CHANNEL_STATE {
  const char *FileName;
  UINTN FileNameLength;
  UINTN Handle;
  UINTN Used;
  UINT8 Buffer[240];
};
static CHANNEL_STATE mChannels[RigChannelCount] = {
    {"debugcon.log", 12, NoHandle, 0, {}},
    {"console.log", 11, NoHandle, 0, {}},
};

static UINTN Semihost(UINTN Operation, const UINTN *Block) {
  register UINTN X0 __asm__("x0") = Operation;
  register const UINTN *X1 __asm__("x1") = Block;
  __asm__ volatile("hlt #0xf000" : "+r"(X0) : "r"(X1) : "memory");
  return X0;
}

VOID RigChannelFlush(RIG_CHANNEL Channel) {
  CHANNEL_STATE &State = mChannels[Channel];
  if (State.Used == 0) {
    return;
  }
  if (State.Handle == NoHandle) {
    const UINTN Open[3] = {(UINTN)State.FileName, OPEN_MODE_APPEND_BINARY, State.FileNameLength};
    State.Handle = Semihost(SYS_OPEN, Open);
  }
  if (State.Handle != NoHandle) {
    const UINTN Write[3] = {State.Handle, (UINTN)State.Buffer, State.Used};
    (void)Semihost(SYS_WRITE, Write);  // the runner sees a loss as a missing marker
  }
  State.Used = 0;
}

VOID RigChannelPut(RIG_CHANNEL Channel, UINT8 Byte) {
  CHANNEL_STATE &State = mChannels[Channel];
  State.Buffer[State.Used++] = Byte;
  if (State.Used == sizeof State.Buffer) {
    RigChannelFlush(Channel);
  }
}

VOID RigChannelClose() {
  for (UINT32 C = 0; C < RigChannelCount; ++C) {
    RigChannelFlush((RIG_CHANNEL)C);
    if (mChannels[C].Handle != NoHandle) {
      const UINTN Close[1] = {mChannels[C].Handle};
      (void)Semihost(SYS_CLOSE, Close);
      mChannels[C].Handle = NoHandle;
    }
  }
}

#else
#error "the rig has no output channel for this architecture"
#endif
