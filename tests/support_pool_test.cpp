// Pool routines: memory types, resize, release, allocation failures.
#include <gtest/gtest.h>

#include <cstring>

#include "support/Pool.h"
#include "tests/support/DriverTest.h"

namespace {

// Checks the pool routines against the simulated firmware's own list of live blocks, so a buffer's
// type and size come from the pool itself. The platform gives the image a data type other than
// boot-services data, which lets a test tell the two kinds of buffer apart. Tests free what they
// allocate, because the base fixture fails one that leaves pool blocks.
class PoolTest : public sim::DriverTest {
protected:
  sim::PlatformOptions Platform() const override {
    sim::PlatformOptions Options;
    Options.ImageDataType = EfiRuntimeServicesData;  // unlike boot-services data
    return Options;
  }
  sim::PoolBlock BlockOf(const void *Buffer) const {
    for (const sim::PoolBlock &Block : Fw->LiveBlocks()) {
      if (Block.Address == Buffer) {
        return Block;
      }
    }
    // The null address means no live block starts at Buffer, which is how a test sees that a block
    // was released.
    return {nullptr, 0, EfiMaxMemoryType, 0};
  }
};

TEST_F(PoolTest, DriverBuffersUseTheImageDataTypeAndStringBuffersBootServicesData) {
  VOID *Plain = AllocatePool(10);
  auto *Zero = (UINT8 *)AllocateZeroedBootServicesPool(12);
  ASSERT_TRUE(Plain && Zero);

  EXPECT_EQ(BlockOf(Plain).Type, EfiRuntimeServicesData);
  EXPECT_EQ(BlockOf(Plain).Size, 10u);
  EXPECT_EQ(BlockOf(Zero).Type, EfiBootServicesData);

  const UINT8 Zeros[12] = {};
  EXPECT_EQ(std::memcmp(Zero, Zeros, 12), 0);
  FreePool(Plain);
  FreePool(Zero);
}

TEST_F(PoolTest, ReallocateKeepsContentsUpToTheSmallerSize) {
  auto *Buffer = (UINT8 *)AllocatePool(4);
  ASSERT_NE(Buffer, nullptr);
  std::memcpy(Buffer, "\x01\x02\x03\x04", 4);

  auto *Grown = (UINT8 *)ReallocatePool(4, 16, Buffer);
  ASSERT_NE(Grown, nullptr);
  EXPECT_EQ(std::memcmp(Grown, "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(BlockOf(Grown).Size, 16u);
  EXPECT_EQ(BlockOf(Grown).Type, EfiRuntimeServicesData);
  // The old pointer is only compared as an address here, never read through.
  EXPECT_EQ(BlockOf(Buffer).Address, nullptr);  // the old block went back to the pool

  // Only 2 of the 16 bytes may be kept, and the block itself must shrink: handing Grown back
  // unchanged would fail the size check.
  auto *Shrunk = (UINT8 *)ReallocatePool(16, 2, Grown);
  ASSERT_NE(Shrunk, nullptr);
  EXPECT_EQ(std::memcmp(Shrunk, "\x01\x02", 2), 0);
  EXPECT_EQ(BlockOf(Shrunk).Size, 2u);
  FreePool(Shrunk);

  VOID *Fresh = ReallocatePool(0, 8, nullptr);  // nothing to keep
  EXPECT_NE(Fresh, nullptr);
  FreePool(Fresh);
}

TEST_F(PoolTest, ReallocateKeepsTheOldBlockWhenThePoolIsExhausted) {
  auto *Buffer = (UINT8 *)AllocatePool(4);
  ASSERT_NE(Buffer, nullptr);
  std::memcpy(Buffer, "wxyz", 4);
  // Armed after Buffer exists, so the allocation that fails is the one for the 64-byte block.
  Fw->FailAllocation(1);
  EXPECT_EQ(ReallocatePool(4, 64, Buffer), nullptr);
  EXPECT_EQ(BlockOf(Buffer).Size, 4u);
  EXPECT_EQ(std::memcmp(Buffer, "wxyz", 4), 0);
  FreePool(Buffer);
}

TEST_F(PoolTest, EveryAllocationReportsExhaustionWithNull) {
  // With true the failure outlasts the first allocation, so both calls below come back empty.
  Fw->FailAllocation(1, true);
  EXPECT_EQ(AllocatePool(8), nullptr);
  EXPECT_EQ(AllocateZeroedBootServicesPool(8), nullptr);
  Fw->FailAllocation(0);
}

TEST_F(PoolTest, FreeIgnoresNull) {
  FreePool(nullptr);
  EXPECT_TRUE(Fw->Failures().empty());
}

}  // namespace
