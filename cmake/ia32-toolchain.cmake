# Cross build of freestanding PE32 images for IA32 UEFI firmware with clang and lld-link.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(EFI_ARCH ia32)
set(EFI_TARGET i686-unknown-windows)
set(EFI_LINK_MACHINE x86)
set(EFI_ARCH_FLAGS)
include(${CMAKE_CURRENT_LIST_DIR}/efi-toolchain.cmake)
