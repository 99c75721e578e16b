# The PE images for one firmware architecture (EFI_ARCH, from the toolchain file): the driver,
# the launcher, and the real-firmware rig's platform driver, test app and boot runner.
set(EFI_IMAGE_FLAGS
  -ffreestanding -fno-builtin -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -mno-stack-arg-probe -fno-stack-protector -fno-asynchronous-unwind-tables
  -Werror=global-constructors -Werror=exit-time-destructors ${EFI_ARCH_FLAGS} ${DRIVER_WARNINGS})

# Every image of every architecture links through add_efi_image. /timestamp:0: the header's time
# stamp is fixed, so the same sources give the same bytes (nothing else in the image depends on
# the time or the build folder; ./test checks it); unlike /Brepro, which makes it a hash of the
# image, it adds no debug directory entry to the image. /version: the PE header's image version,
# MAJOR.MINOR.
set(EFI_IMAGE_LINK_FLAGS "/timestamp:0 /version:${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")

function(add_efi_image NAME SUBSYSTEM)
  add_executable(${NAME} ${ARGN})
  target_compile_options(${NAME} PRIVATE ${EFI_IMAGE_FLAGS})
  target_include_directories(${NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${NAME} PROPERTIES
    LINK_FLAGS "/subsystem:${SUBSYSTEM} /entry:_ModuleEntryPoint ${EFI_IMAGE_LINK_FLAGS} /map:${CMAKE_BINARY_DIR}/${NAME}.map"
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# The rig's images are built for size as well, without link-time optimisation: -Os.
function(add_rig_image NAME SUBSYSTEM)
  add_efi_image(${NAME} ${SUBSYSTEM} ${ARGN})
  target_compile_options(${NAME} PRIVATE -Os)
endfunction()

# The product's images (the driver, the launcher and the adapter) are built for size: -Oz, and link-time
# optimisation over all their sources, which inlines across them and leaves out every function no
# caller reaches; their sections are packed at a 32-byte file alignment, and read-only data goes
# into .text (read-only as well), which saves a section header and a section's padding. Writable
# data stays in .data: the firmware may map code read-only. On IA32 their own functions take their
# first three arguments in registers (-mregparm=3); everything the firmware calls or that calls
# the firmware is EFIAPI, which keeps them on the stack. lld-link 14 takes no /stub: the DOS
# program it writes before the PE headers is dropped after the link instead, which moves the
# headers and the sections 64 bytes closer to the start.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
function(add_product_image NAME SUBSYSTEM)
  add_efi_image(${NAME} ${SUBSYSTEM} ${ARGN})
  target_compile_options(${NAME} PRIVATE -Oz -flto $<$<STREQUAL:${EFI_ARCH},ia32>:-mregparm=3>)
  set_property(TARGET ${NAME} APPEND_STRING PROPERTY LINK_FLAGS " /filealign:32 /merge:.rdata=.text")
  add_custom_command(TARGET ${NAME} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/compact-pe-headers.py $<TARGET_FILE:${NAME}>
    VERBATIM)
endfunction()

add_product_image(BootMenu efi_boot_service_driver ${DRIVER_SOURCES})
# The launcher (an application) links the adapter's runtime and its hot key check: its installer
# mode writes the key option as the adapter mends it.
file(GLOB LAUNCHER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/launcher/*.cpp)
add_product_image(BootMenuLauncher efi_application ${LAUNCHER_SOURCES} ${CMAKE_SOURCE_DIR}/adapter/Runtime.cpp
  ${CMAKE_SOURCE_DIR}/adapter/CompilerSupport.cpp ${CMAKE_SOURCE_DIR}/adapter/HotKey.cpp)

# The adapter: the platform side on EDK2-based firmware as it ships, a boot service driver of its
# own (its sources are shared with the rig's platform).
file(GLOB ADAPTER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/adapter/*.cpp)
add_product_image(BootMenuAdapter efi_boot_service_driver ${ADAPTER_SOURCES})

# The real-firmware rig's images (never part of the driver image); rig/common goes into both.
file(GLOB RIG_COMMON_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/rig/common/*.cpp)
file(GLOB RIG_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/rig/platform/*.cpp)
# What the reference platform shares with the adapter: the runtime, load options and option
# nodes, the boot image start, the user manager and the browser adaptation.
set(ADAPTER_SHARED_SOURCES ${CMAKE_SOURCE_DIR}/adapter/Runtime.cpp ${CMAKE_SOURCE_DIR}/adapter/CompilerSupport.cpp
  ${CMAKE_SOURCE_DIR}/adapter/LoadOption.cpp ${CMAKE_SOURCE_DIR}/adapter/OptionNodes.cpp ${CMAKE_SOURCE_DIR}/adapter/BootImage.cpp
  ${CMAKE_SOURCE_DIR}/adapter/UserManager.cpp ${CMAKE_SOURCE_DIR}/adapter/BrowserAdapter.cpp ${CMAKE_SOURCE_DIR}/adapter/NumberSet.cpp)
add_rig_image(RigPlatform efi_boot_service_driver ${RIG_PLATFORM_SOURCES} ${RIG_COMMON_SOURCES} ${ADAPTER_SHARED_SOURCES})
file(GLOB RIG_APP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/rig/testapp/*.cpp)
add_rig_image(RigTestApp efi_application ${RIG_APP_SOURCES} ${RIG_COMMON_SOURCES} ${CMAKE_SOURCE_DIR}/adapter/CompilerSupport.cpp)
# The boot runner: steps without the firmware's shell (Secure Boot runs); uses the platform's
# small runtime.
add_rig_image(RigRunner efi_application ${CMAKE_SOURCE_DIR}/rig/runner/Runner.cpp
  ${CMAKE_SOURCE_DIR}/rig/platform/Lib.cpp ${RIG_COMMON_SOURCES} ${CMAKE_SOURCE_DIR}/adapter/Runtime.cpp
  ${CMAKE_SOURCE_DIR}/adapter/CompilerSupport.cpp)
