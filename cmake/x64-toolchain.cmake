# Cross build of freestanding PE32+ images for X64 UEFI firmware with clang and lld-link. The
# Windows target calls with the Microsoft x64 convention, as UEFI does, and that convention keeps
# no red zone below the stack pointer; -mno-red-zone states the UEFI rule for every function.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(EFI_ARCH x64)
set(EFI_TARGET x86_64-unknown-windows)
set(EFI_LINK_MACHINE x64)
set(EFI_ARCH_FLAGS -mno-red-zone)
include(${CMAKE_CURRENT_LIST_DIR}/efi-toolchain.cmake)
