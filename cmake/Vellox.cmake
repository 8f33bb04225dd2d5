# Helpers that keep each library's CMakeLists.txt to a line or two.

set(VELLOX_WARNINGS -Wall -Wextra -Wpedantic)

if(VELLOX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# One tree serves the tests and the fuzz targets: with VELLOX_FUZZ (clang only) every object gets
# the fuzzer's coverage instrumentation, and only the targets in fuzz/ link libFuzzer's main.
if(VELLOX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELLOX_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# vellox_library(Name [IO_FREE | BASE] [DEPS target...] [PRIVATE_DEPS target...])
# Compiles every .cpp directly in the library's folder; includes are rooted at the repository.
# These calls are the one table of the layers: scripts/check-layers reads them. IO_FREE marks a
# library that owns no I/O: it may reach only other IO_FREE libraries, the BASE library
# (Platform's seams) and header-only externals, and its tests link nothing more.
function(vellox_library name)
  cmake_parse_arguments(ARG "IO_FREE;BASE" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_compile_options(${name} PRIVATE ${VELLOX_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    # A library whose first sources have not been written yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vellox_test(Name [SYSTEM] [DEPS target...])
# One GoogleTest executable per library, NameTests, built from tests/*.cpp. The tests of an IO_FREE
# library link nothing more than it may, unless SYSTEM says they run it over the real Linux
# implementations.
function(vellox_test name)
  if(NOT VELLOX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SYSTEM" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name}Tests ${sources})
  target_compile_options(${name}Tests PRIVATE ${VELLOX_WARNINGS})
  target_link_libraries(${name}Tests PRIVATE ${name} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}Tests DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "VELLOX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
