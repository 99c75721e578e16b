# Cross build of freestanding PE32+ images for AArch64 UEFI firmware with clang and lld-link
# (AAPCS64, as UEFI uses). -mstrict-align: no load or store the source does not align is
# widened into an unaligned access, so the image never depends on the firmware allowing them.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(EFI_ARCH aa64)
set(EFI_TARGET aarch64-unknown-windows)
set(EFI_LINK_MACHINE arm64)
set(EFI_ARCH_FLAGS -mstrict-align)
include(${CMAKE_CURRENT_LIST_DIR}/efi-toolchain.cmake)
