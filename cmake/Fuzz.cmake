# Fuzzing build (clang, libFuzzer, ASan + UBSan): the driver sources linked statically into one
# program per target under fuzz/, with the simulated firmware. Only the driver is instrumented
# for coverage, so that the fuzzer follows the driver's paths and not the simulator's. The
# driver's writable state goes into sections of its own (fuzz/support/DriverSections.h), which
# the harness puts back as loaded before every image start.
set(FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
add_compile_options(-g -O1 -fno-omit-frame-pointer ${FUZZ_SANITIZERS})
add_link_options(${FUZZ_SANITIZERS})

add_library(fuzz_driver STATIC ${DRIVER_SOURCES})
target_include_directories(fuzz_driver PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(fuzz_driver PRIVATE -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fsanitize=fuzzer-no-link -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/fuzz/support/coverage-ignore.txt
  -include ${CMAKE_SOURCE_DIR}/fuzz/support/DriverSections.h ${DRIVER_WARNINGS})

# The simulated firmware without the platform description and scenario readers (JSON), which no
# target uses.
file(GLOB FUZZ_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)
list(FILTER FUZZ_SIM_SOURCES EXCLUDE REGEX "/(PlatformDescription|ScenarioPlatform)\\.cpp$")
file(GLOB FUZZ_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/support/*.cpp)
add_library(fuzz_harness STATIC ${FUZZ_SIM_SOURCES} ${FUZZ_SUPPORT_SOURCES}
  ${CMAKE_SOURCE_DIR}/tests/support/DriverGlobals.cpp)
target_include_directories(fuzz_harness PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(fuzz_harness PRIVATE ${DRIVER_WARNINGS})
target_link_libraries(fuzz_harness PUBLIC fuzz_driver ${CMAKE_DL_LIBS})

# One program per fuzz/*_fuzz.cpp.
file(GLOB FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(src ${FUZZ_TARGETS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE fuzz_harness)
  target_compile_options(${name} PRIVATE ${DRIVER_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endforeach()
