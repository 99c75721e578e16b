// Package list buffers and driver handles: byte layouts, memory types, pool failures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hii/MenuStrings.h"
#include "hii/PackageList.h"
#include "support/Pool.h"
#include "tests/support/BuiltInPackages.h"
#include "tests/support/DriverTest.h"

namespace {

// The image's data type differs from boot-services data, so that a wrong type shows.
class PackageListTest : public sim::DriverTest {
protected:
  sim::PlatformOptions Platform() const override {
    sim::PlatformOptions Options;
    Options.ImageDataType = EfiLoaderData;
    return Options;
  }
  // Finds the pool's record of a buffer by its address. When there is none it reports a failure
  // and returns size 0 with EfiMaxMemoryType, a bound and no real memory type, so the caller's
  // comparisons fail too.
  sim::PoolBlock BlockOf(const void *Buffer) const {
    for (const sim::PoolBlock &Block : Fw->LiveBlocks()) {
      if (Block.Address == Buffer) {
        return Block;
      }
    }
    ADD_FAILURE() << "not a live pool block";
    return {nullptr, 0, EfiMaxMemoryType, 0};
  }
  // Copies the bytes because the offset need not be aligned: the field after a package of odd
  // length would not be.
  static UINT32 Uint32At(const UINT8 *Bytes, size_t Offset) {
    UINT32 Value;
    std::memcpy(&Value, Bytes + Offset, 4);
    return Value;
  }
};

TEST_F(PackageListTest, MenuPackageListIs3964BytesWithHeaderAndEndPackage) {
  VOID **Packages = nullptr;
  UINT32 Count = 0;
  ASSERT_EQ(AppendMenuPackages(&Packages, &Count, 0, 0, nullptr), EFI_SUCCESS);
  auto *List = (UINT8 *)BuildPackageListFromArray(&MENU_PACKAGE_LIST_GUID, Count, Packages);
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(std::memcmp(List, &MENU_PACKAGE_LIST_GUID, 16), 0);
  EXPECT_EQ(Uint32At(List, 16), 3964u);
  size_t At = 20;
  for (const std::vector<UINT8> &Package : sim::BuiltInStringPackages()) {
    EXPECT_EQ(std::memcmp(List + At, Package.data(), Package.size()), 0);
    At += Package.size();
  }
  EXPECT_EQ(At, 3960u);
  FreePackageArray(Packages, Count);
  const UINT8 End[] = {0x04, 0x00, 0x00, 0xDF};
  EXPECT_EQ(std::memcmp(List + 3960, End, 4), 0);
  EXPECT_EQ(BlockOf(List).Type, EfiLoaderData);
  EXPECT_EQ(BlockOf(List).Size, 3964u);
  FreePool(List);
}

// With a count of zero the array pointer may be null. What remains is the 20-byte list header and
// the end package.
TEST_F(PackageListTest, ArrayOfNoPackagesGivesTheEmpty24ByteList) {
  auto *List = (UINT8 *)BuildPackageListFromArray(&SETUP_PAGE_GUID, 0, nullptr);
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(std::memcmp(List, &SETUP_PAGE_GUID, 16), 0);
  EXPECT_EQ(Uint32At(List, 16), 24u);
  EXPECT_EQ(Uint32At(List, 20), 0xDF000004u);
  EXPECT_EQ(BlockOf(List).Type, EfiLoaderData);
  FreePool(List);
}

TEST_F(PackageListTest, ArrayBuilderTakesEachPackageLengthFromItsHeader) {
  // The four built-in packages, copied apart and given in reverse order, plus a bare 4-byte one.
  std::vector<std::vector<UINT8>> Copies = sim::BuiltInStringPackages();
  ASSERT_EQ(Copies.size(), 4u);
  Copies.push_back({0x04, 0x00, 0x00, 0x02});
  std::vector<VOID *> Pointers;
  std::vector<UINT8> Expected;
  for (size_t I = Copies.size(); I-- > 0;) {
    Pointers.push_back(Copies[I].data());
    Expected.insert(Expected.end(), Copies[I].begin(), Copies[I].end());
  }
  auto *List = (UINT8 *)BuildPackageListFromArray(&SETUP_PAGE_GUID, Pointers.size(), Pointers.data());
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(Uint32At(List, 16), 20 + Expected.size() + 4);
  EXPECT_EQ(std::memcmp(List + 20, Expected.data(), Expected.size()), 0);
  EXPECT_EQ(Uint32At(List, 20 + Expected.size()), 0xDF000004u);
  FreePool(List);
}

TEST_F(PackageListTest, TheBuilderReturnsNullWhenThePoolIsExhausted) {
  Fw->FailAllocation(1);
  EXPECT_EQ(BuildPackageListFromArray(&SETUP_PAGE_GUID, 0, nullptr), nullptr);
}

TEST_F(PackageListTest, DriverHandlesCarryDevicePathsThatDifferOnlyInTheCount) {
  // First goes in with a value that is no handle, to show that the incoming value is ignored and a
  // new handle is created; Second goes in as null.
  EFI_HANDLE First = &First, Second = nullptr;
  ASSERT_EQ(CreateDriverHandle(&First), EFI_SUCCESS);
  ASSERT_EQ(CreateDriverHandle(&Second), EFI_SUCCESS);
  ASSERT_NE(First, nullptr);
  EXPECT_NE(First, Second);
  auto A = Fw->FindProtocol(EFI_DEVICE_PATH_PROTOCOL_GUID, First);
  auto B = Fw->FindProtocol(EFI_DEVICE_PATH_PROTOCOL_GUID, Second);
  ASSERT_TRUE(A && B);
  const auto *PathA = (const UINT8 *)*A;
  const auto *PathB = (const UINT8 *)*B;

  // A hardware node of the vendor kind, 28 bytes long: 4 of header, 16 of GUID and 8 of count.
  // With the 4-byte end node the path takes 32 bytes.
  const UINT8 Vendor[] = {0x01, 0x04, 28, 0};
  EXPECT_EQ(std::memcmp(PathA, Vendor, 4), 0);
  EXPECT_EQ(std::memcmp(PathA + 4, &EFI_HII_DATABASE_PROTOCOL_GUID, 16), 0);
  const UINT8 End[] = {0x7F, 0xFF, 4, 0};
  EXPECT_EQ(std::memcmp(PathA + 28, End, 4), 0);
  EXPECT_EQ(std::memcmp(PathA, PathB, 20), 0);
  // The 8-byte count is the one part that differs, which keeps the paths of two driver handles
  // distinct.
  EXPECT_NE(std::memcmp(PathA + 20, PathB + 20, 8), 0);
  EXPECT_EQ(std::memcmp(PathA + 28, PathB + 28, 4), 0);
  EXPECT_EQ(BlockOf(PathA).Type, EfiLoaderData);
  EXPECT_EQ(BlockOf(PathA).Size, 32u);
  AllowLeaks();  // the device paths belong to their handles for the image's life
}

TEST_F(PackageListTest, DriverHandleReportsExhaustedPool) {
  EFI_HANDLE Handle = nullptr;
  // Counted beforehand, so that a handle left behind by the failed call would show as a larger
  // number.
  size_t Handles = Fw->HandlesWith(EFI_DEVICE_PATH_PROTOCOL_GUID).size();
  Fw->FailAllocation(1);
  EXPECT_EQ(CreateDriverHandle(&Handle), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Fw->HandlesWith(EFI_DEVICE_PATH_PROTOCOL_GUID).size(), Handles);
}

// Holds the boot service while the table entry is replaced, so that the test can put it back.
EFI_INSTALL_PROTOCOL_INTERFACE gRealInstall;
// Takes the place of the boot service in the table, so its parameters and calling convention must
// match that entry exactly.
EFI_STATUS EFIAPI RefusingInstall(EFI_HANDLE *, const EFI_GUID *, EFI_INTERFACE_TYPE, VOID *) {
  return EFI_ACCESS_DENIED;
}

TEST_F(PackageListTest, DriverHandleReturnsTheInstallStatusAndReleasesThePath) {
  gRealInstall = Fw->BootServices()->InstallProtocolInterface;
  Fw->BootServices()->InstallProtocolInterface = RefusingInstall;
  EFI_HANDLE Handle = nullptr;
  // A mismatch here does not stop the test, so the line that restores the boot service still runs
  // and the teardown finds the table as it was.
  EXPECT_EQ(CreateDriverHandle(&Handle), EFI_ACCESS_DENIED);
  Fw->BootServices()->InstallProtocolInterface = gRealInstall;
  // The fixture's leak check at the end shows that the device path was released.
}

}  // namespace
