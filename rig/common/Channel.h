// The rig's two output channels to its runner, apart from every console and lossless: the log
// (one marker per line) and the console record. On x86 each is an I/O port that QEMU's
// isa-debugcon device copies into a file; AArch64 has no port I/O, so there the bytes go into
// the same two files through QEMU's semihosting (see Channel.cpp).
#pragma once

#include "uefi/Uefi.h"

enum RIG_CHANNEL : UINT32 {
  RigChannelLog,      // port 0x402, or debugcon.log in QEMU's working folder
  RigChannelConsole,  // port 0x403, or console.log
  RigChannelCount
};

// Queues one byte. Bytes reach the runner at the latest with the next flush of their channel.
VOID RigChannelPut(RIG_CHANNEL Channel, UINT8 Byte);
VOID RigChannelFlush(RIG_CHANNEL Channel);
// Flushes every channel and lets go of what the channels hold on the host (an image that ends
// calls it last).
VOID RigChannelClose();

// A mark for the rig's instruction profile (rig/profile/insn-profile.c): a long NOP whose
// displacement the profiling plugin recognises, KIND (a character) naming the mark. It ends a
// segment of the profile; without the plugin it does nothing. x86 only.
#if defined(__i386__) || defined(__x86_64__)
#define RIG_PROFILE_MARK(KIND) __asm__ volatile(".byte 0x0f, 0x1f, 0x80, %c0, 0x4b, 0x52, 0x4d" : : "i"(KIND))
#else
#define RIG_PROFILE_MARK(KIND) ((void)0)
#endif
