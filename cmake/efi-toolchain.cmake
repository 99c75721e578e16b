# What the three firmware toolchains share: clang for a Windows (PE/COFF) target and lld-link
# with no C runtime. An architecture's toolchain file sets EFI_ARCH, EFI_TARGET (clang's
# triple), EFI_LINK_MACHINE (lld-link's /machine) and EFI_ARCH_FLAGS, then includes this file.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_FLAGS_INIT "--target=${EFI_TARGET}")
set(CMAKE_CXX_FLAGS_INIT "--target=${EFI_TARGET}")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_EXECUTABLE_SUFFIX_C .efi)
set(CMAKE_EXECUTABLE_SUFFIX_CXX .efi)
set(CMAKE_C_OUTPUT_EXTENSION .obj)
set(CMAKE_CXX_OUTPUT_EXTENSION .obj)
set(CMAKE_LINKER lld-link)
set(CMAKE_CXX_LINK_EXECUTABLE "lld-link /nologo /nodefaultlib /debug:none /opt:ref /opt:icf /machine:${EFI_LINK_MACHINE} <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
set(CMAKE_C_LINK_EXECUTABLE "${CMAKE_CXX_LINK_EXECUTABLE}")
# CMake knows no dependency-file flags for clang on a Generic system: without them a changed
# header rebuilt nothing in an image folder that was built before.
set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
