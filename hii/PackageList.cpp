// Package list buffers (header, packages, end package), their registration, and driver handles
// to register them on.
#include "hii/PackageList.h"

#include "support/Globals.h"
#include "support/Memory.h"
#include "support/Pool.h"
#include "support/ScopeGuard.h"

namespace {

// Turns HII packages into one contiguous list buffer, hands that buffer to the HII database, and
// makes handles for lists to be registered on. Both builders allocate exactly the final size,
// write the header, copy the packages and close with the end package. Their result goes straight
// to the registration, NULL included, so a caller can chain the two and check one status. The
// array helpers manage separately pooled packages until the array builder copies them.
constexpr UINT32 PackageListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
// Stored little-endian as the bytes 04 00 00 DF: the low 24 bits are the length, the top byte the
// type.
constexpr UINT32 EndPackage = 0xDF000004;  // Length 4, Type EFI_HII_PACKAGE_END

// The header is the GUID and the length, nothing else.
static_assert(PackageListHeaderSize == sizeof(EFI_GUID) + sizeof(UINT32), "package list header");
VOID WriteHeader(UINT8 *Buffer, const EFI_GUID *Guid, UINT32 Total) {
  CopyMem(Buffer + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageListGuid), Guid, sizeof(EFI_GUID));
  WriteLittleEndian(Buffer + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), Total, sizeof Total);
}

}  // namespace

VOID *BuildPackageListFromArray(const EFI_GUID *Guid, UINTN PackageCount, VOID **Packages) {
  UINT32 Total = PackageListHeaderSize;
  for (UINTN I = 0; I < PackageCount; ++I) {
    Total += HiiPackageLength((const EFI_HII_PACKAGE_HEADER *)Packages[I]);
  }
  Total += sizeof(EndPackage);
  UINT8 *Buffer = (UINT8 *)AllocatePool(Total);
  if (Buffer == NULL) {
    return NULL;
  }
  WriteHeader(Buffer, Guid, Total);  // every byte after it is written below
  UINT32 Offset = PackageListHeaderSize;
  for (UINTN I = 0; I < PackageCount; ++I) {
    UINT32 Length = HiiPackageLength((const EFI_HII_PACKAGE_HEADER *)Packages[I]);
    CopyMem(Buffer + Offset, Packages[I], Length);
    Offset += Length;
  }
  WriteLittleEndian(Buffer + Offset, EndPackage, sizeof EndPackage);
  return Buffer;
}

EFI_STATUS GrowPackageArray(VOID ***Packages, UINT32 Count, UINT32 Extra) {
  // The caller's count stays as it was: raise it only as new slots are filled, because
  // FreePackageArray frees every entry below the count.
  VOID **Grown = (VOID **)ReallocatePool(Count * sizeof(VOID *), (Count + Extra) * sizeof(VOID *), *Packages);
  if (Grown == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Packages = Grown;
  return EFI_SUCCESS;
}

VOID FreePackageArray(VOID **Packages, UINT32 PackageCount) {
  if (Packages == NULL) {
    return;
  }
  for (UINT32 I = 0; I < PackageCount; ++I) {
    FreePool(Packages[I]);
  }
  FreePool(Packages);
}

EFI_STATUS RegisterPackageList(VOID *PackageList, EFI_HANDLE DriverHandle, EFI_HII_HANDLE *HiiHandle) {
  // Takes ownership at once, so every return below releases the buffer and the caller must not
  // touch it afterwards.
  POOL_BUFFER List(PackageList);
  if (List.Get() == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  const auto *Header = (const EFI_HII_PACKAGE_LIST_HEADER *)List.Get();
  // An existing list is updated in place, and DriverHandle plays no part.
  if (*HiiHandle != NULL) {
    return gHiiDatabase->UpdatePackageList(gHiiDatabase, *HiiHandle, Header);
  }
  EFI_HII_HANDLE NewHandle = NULL;
  EFI_STATUS Status = gHiiDatabase->NewPackageList(gHiiDatabase, Header, DriverHandle, &NewHandle);
  if (!EFI_ERROR(Status)) {
    *HiiHandle = NewHandle;
  }
  return Status;
}

EFI_STATUS CreateDriverHandle(EFI_HANDLE *Handle) {
  POOL_BUFFER PathBuffer(AllocatePool(sizeof(DRIVER_HANDLE_DEVICE_PATH)));
  auto *Path = (DRIVER_HANDLE_DEVICE_PATH *)PathBuffer.Get();
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  constexpr UINT16 VendorLength = sizeof(VENDOR_DEVICE_PATH) + sizeof(Path->UniqueCount);
  static_assert(VendorLength == 28, "vendor node with its 8-byte count is 28 bytes");
  Path->Vendor.Header.Type = HARDWARE_DEVICE_PATH;
  Path->Vendor.Header.SubType = HW_VENDOR_DP;
  WriteLittleEndian(Path->Vendor.Header.Length, VendorLength, sizeof Path->Vendor.Header.Length);
  CopyMem(&Path->Vendor.Guid, &EFI_HII_DATABASE_PROTOCOL_GUID, sizeof(EFI_GUID));

  UINT64 Count = 0;
  (void)gBS->GetNextMonotonicCount(&Count);  // a failing counter still leaves a valid path
  CopyMem(Path->UniqueCount, &Count, sizeof(Count));

  EFI_DEVICE_PATH_PROTOCOL *End =
      (EFI_DEVICE_PATH_PROTOCOL *)((UINT8 *)Path + DevicePathNodeLength(&Path->Vendor.Header));
  End->Type = END_DEVICE_PATH_TYPE;
  End->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  WriteLittleEndian(End->Length, sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof End->Length);

  *Handle = NULL;
  EFI_STATUS Status = InstallProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, Path);
  if (EFI_ERROR(Status)) {
    return Status;  // no handle holds the path: it is released
  }
  (void)PathBuffer.Release();  // the handle holds it for the image's life
  return EFI_SUCCESS;
}
