# Host build: the driver sources compiled once (position independent) and used two ways:
#   bootmenu_driver: a static library for tests that call the driver's functions directly
#                    (each test runs in its own process, so module state starts fresh);
#   BootMenu.so:     the image the simulated firmware starts, a fresh copy per start, so that
#                    every start has its own module state as in firmware.
option(BOOTMENU_SANITIZE "Build the host programs with ASan and UBSan" ON)
if(BOOTMENU_SANITIZE)
  set(SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()
add_compile_options(-g ${SANITIZERS})
add_link_options(${SANITIZERS})

# GoogleTest: Debian's prebuilt library, or built here from its sources for another host
# architecture (host32), with the flags above.
set(BOOTMENU_GTEST_SOURCES "" CACHE PATH "GoogleTest sources to build instead of the installed library")
if(BOOTMENU_GTEST_SOURCES)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${BOOTMENU_GTEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
find_package(nlohmann_json 3 REQUIRED)
include(GoogleTest)
enable_testing()

add_library(bootmenu_objects OBJECT ${DRIVER_SOURCES})
target_include_directories(bootmenu_objects PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(bootmenu_objects PRIVATE -ffreestanding -fno-exceptions -fno-rtti
  -fno-threadsafe-statics -fvisibility=hidden ${DRIVER_WARNINGS})
set_target_properties(bootmenu_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(bootmenu_driver STATIC $<TARGET_OBJECTS:bootmenu_objects>)
target_include_directories(bootmenu_driver PUBLIC ${CMAKE_SOURCE_DIR})

add_library(BootMenu MODULE $<TARGET_OBJECTS:bootmenu_objects>)
set_target_properties(BootMenu PROPERTIES PREFIX "" SUFFIX ".so" NO_SONAME ON)
target_link_options(BootMenu PRIVATE -Wl,-Bsymbolic
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/image-exports.map)

# The launcher's installer and the adapter's hot key check over the adapter's runtime, for their
# tests (without the launcher's entry point: the driver's is in the same programs).
add_library(bootmenu_launcher STATIC ${CMAKE_SOURCE_DIR}/adapter/HotKey.cpp ${CMAKE_SOURCE_DIR}/adapter/Runtime.cpp
  ${CMAKE_SOURCE_DIR}/launcher/Install.cpp ${CMAKE_SOURCE_DIR}/launcher/Paths.cpp)
target_include_directories(bootmenu_launcher PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(bootmenu_launcher PRIVATE -ffreestanding -fno-exceptions -fno-rtti
  -fno-threadsafe-statics ${DRIVER_WARNINGS})

# The adapter as a module the simulated firmware starts, as it starts the driver (memset and
# memcpy come from the host's C library here).
file(GLOB ADAPTER_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/adapter/*.cpp)
list(FILTER ADAPTER_HOST_SOURCES EXCLUDE REGEX "CompilerSupport\\.cpp$")
add_library(BootMenuAdapter MODULE ${ADAPTER_HOST_SOURCES})
target_include_directories(BootMenuAdapter PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(BootMenuAdapter PRIVATE -ffreestanding -fno-exceptions -fno-rtti
  -fno-threadsafe-statics -fvisibility=hidden ${DRIVER_WARNINGS})
set_target_properties(BootMenuAdapter PROPERTIES PREFIX "" SUFFIX ".so" NO_SONAME ON)
target_link_options(BootMenuAdapter PRIVATE -Wl,-Bsymbolic
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/image-exports.map)

# The simulated firmware.
file(GLOB SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)
add_library(simfw STATIC ${SIM_SOURCES})
target_include_directories(simfw PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(simfw PRIVATE ${DRIVER_WARNINGS})
target_compile_definitions(simfw PUBLIC
  BOOTMENU_IMAGE_PATH="$<TARGET_FILE:BootMenu>" BOOTMENU_ADAPTER_IMAGE_PATH="$<TARGET_FILE:BootMenuAdapter>")
target_link_libraries(simfw PUBLIC nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS})
# The built-in sample platform is the rig's sample scenario, built in as text: one description
# for the simulator and the real-firmware rig.
set(SAMPLE_SCENARIO ${CMAKE_SOURCE_DIR}/rig/scenarios/sample.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SAMPLE_SCENARIO})
file(READ ${SAMPLE_SCENARIO} SAMPLE_SCENARIO_TEXT)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/SampleScenario.inc
  CONTENT "R\"sample(@SAMPLE_SCENARIO_TEXT@)sample\"\n" @ONLY)
target_include_directories(simfw PRIVATE ${CMAKE_BINARY_DIR}/generated)
add_dependencies(simfw BootMenu BootMenuAdapter)

# Tools: one program per folder under tools/.
file(GLOB TOOL_DIRS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tools/*)
foreach(dir ${TOOL_DIRS})
  if(IS_DIRECTORY ${dir})
    get_filename_component(tool ${dir} NAME)
    file(GLOB tool_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(tool_sources)
      add_executable(${tool} ${tool_sources})
      target_link_libraries(${tool} PRIVATE simfw)
      target_compile_options(${tool} PRIVATE ${DRIVER_WARNINGS})
    endif()
  endif()
endforeach()

# Tests: one executable per test file; every TEST is its own CTest test and process.
file(GLOB TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
file(GLOB TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
add_library(testsupport STATIC ${TEST_SUPPORT_SOURCES})
target_link_libraries(testsupport PUBLIC simfw bootmenu_launcher bootmenu_driver GTest::gtest)
foreach(src ${TEST_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE testsupport GTest::gtest_main)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
  target_compile_definitions(${name} PRIVATE BOOTMENU_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 60)
endforeach()
