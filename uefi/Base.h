// Base UEFI types, status codes and calling convention.
// The driver images target IA32 (UINTN is 32 bits), X64 and AArch64 (UINTN is 64 bits), each
// with natural alignment (UINT64 on 8 bytes everywhere); the host build uses the host's pointer
// width, so layouts involving pointers are checked through ByPointerWidth.
#pragma once

#include <stddef.h>
#include <stdint.h>

// EFIAPI is UEFI's calling convention: cdecl on IA32, the Microsoft x64 convention on X64 (the
// Windows target's own, named so it stays right whatever the default), AAPCS64 on AArch64. The
// host build has no firmware of its own: the simulated firmware and the driver share the host's.
// On IA32 cdecl alone does not keep the arguments on the stack when the image is built with
// -mregparm (clang applies it to cdecl functions and pointers too); regparm(0) does.
#if defined(_WIN32) && defined(__i386__)
#define EFIAPI __attribute__((cdecl, regparm(0)))
#define UEFI_IA32_IMAGE 1
#elif defined(_WIN32) && defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#define UEFI_X64_IMAGE 1
#elif defined(_WIN32) && defined(__aarch64__)
#define EFIAPI
#define UEFI_AA64_IMAGE 1
#elif defined(_WIN32)
#error "no firmware image for this architecture"
#else
#define EFIAPI
#endif
#ifndef UEFI_IA32_IMAGE
#define UEFI_IA32_IMAGE 0
#endif
#ifndef UEFI_X64_IMAGE
#define UEFI_X64_IMAGE 0
#endif
#ifndef UEFI_AA64_IMAGE
#define UEFI_AA64_IMAGE 0
#endif
// A firmware image (any architecture), as opposed to the host build.
#define UEFI_IMAGE (UEFI_IA32_IMAGE || UEFI_X64_IMAGE || UEFI_AA64_IMAGE)

#define IN
#define OUT
#define OPTIONAL
#define CONST const

typedef uint8_t BOOLEAN;
typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t INT32;
typedef uint32_t UINT32;
// UEFI aligns 64-bit members to 8 bytes on IA32; the PE target does so already, i386 Linux
// aligns them to 4. The types themselves carry the alignment in a 32-bit host build (rather
// than -malign-double, which would change the layouts of the C and C++ libraries too).
#if defined(__i386__) && !defined(_WIN32)
typedef int64_t INT64 __attribute__((aligned(8)));
typedef uint64_t UINT64 __attribute__((aligned(8)));
#else
typedef int64_t INT64;
typedef uint64_t UINT64;
#endif
typedef intptr_t INTN;
typedef uintptr_t UINTN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;
typedef CHAR16 *EFI_STRING;
typedef UINT16 EFI_STRING_ID;
typedef VOID *EFI_HII_HANDLE;

#ifndef TRUE
#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#endif
#ifndef NULL
#define NULL nullptr
#endif

// Expected offsets and sizes of records holding pointers or UINTN: the value with 32-bit
// pointers (IA32) or with 64-bit pointers (X64, AArch64, the host).
constexpr size_t ByPointerWidth(size_t Narrow, size_t Wide) { return sizeof(VOID *) == 4 ? Narrow : Wide; }

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

constexpr bool operator==(const EFI_GUID &A, const EFI_GUID &B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) {
    return false;
  }
  for (int I = 0; I < 8; ++I) {
    if (A.Data4[I] != B.Data4[I]) {
      return false;
    }
  }
  return true;
}

// Status codes. The error bit is the top bit of UINTN: 0x80000000 on IA32, bit 63 on X64 and
// AArch64.
constexpr EFI_STATUS MAX_BIT = (EFI_STATUS)1 << (sizeof(EFI_STATUS) * 8 - 1);
constexpr EFI_STATUS EncodeError(EFI_STATUS Code) { return MAX_BIT | Code; }
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & MAX_BIT) != 0; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EncodeError(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EncodeError(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EncodeError(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EncodeError(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EncodeError(5);
constexpr EFI_STATUS EFI_NOT_READY = EncodeError(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EncodeError(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EncodeError(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EncodeError(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EncodeError(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = EncodeError(11);
constexpr EFI_STATUS EFI_NO_MEDIA = EncodeError(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = EncodeError(13);
constexpr EFI_STATUS EFI_NOT_FOUND = EncodeError(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = EncodeError(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = EncodeError(16);
constexpr EFI_STATUS EFI_NO_MAPPING = EncodeError(17);
constexpr EFI_STATUS EFI_TIMEOUT = EncodeError(18);
constexpr EFI_STATUS EFI_NOT_STARTED = EncodeError(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = EncodeError(20);
constexpr EFI_STATUS EFI_ABORTED = EncodeError(21);
constexpr EFI_STATUS EFI_ICMP_ERROR = EncodeError(22);
constexpr EFI_STATUS EFI_TFTP_ERROR = EncodeError(23);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EncodeError(24);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EncodeError(25);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EncodeError(26);
constexpr EFI_STATUS EFI_CRC_ERROR = EncodeError(27);
constexpr EFI_STATUS EFI_END_OF_MEDIA = EncodeError(28);
constexpr EFI_STATUS EFI_END_OF_FILE = EncodeError(31);
constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EncodeError(32);
constexpr EFI_STATUS EFI_COMPROMISED_DATA = EncodeError(33);
// The form opcode builder's own error for a numeric value that does not fit its storage size,
// from the OEM error range (the bit below the error bit set): 0xC00000CA on IA32,
// 0xC0000000000000CA on X64 and AArch64.
constexpr EFI_STATUS EFI_NUMERIC_VALUE_TOO_LARGE = EncodeError((MAX_BIT >> 1) | 0xCA);

constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;

// Task priority levels.
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiMaxMemoryType
};
static_assert(sizeof(EFI_MEMORY_TYPE) == 4, "enums are 32 bits in UEFI");
