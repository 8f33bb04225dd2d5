# How every target of the tree is compiled and linked, and the helpers that keep each library's
# CMakeLists.txt to a line or two (vellox_library, vellox_test).
# - Warnings: -Wall -Wextra -Wpedantic on our own files, which build clean with clang and gcc
#   (gcc before 14 without its false alarms on designated initializers).
# - VELLOX_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer (scripts/test); VELLOX_FUZZ:
#   fuzzer coverage in the same tree, so one build serves the tests and the fuzz targets.
# - lld, when the compiler takes -fuse-ld=lld (check_linker_flag): the sanitized test programs
#   link in a fraction of the time the default bfd linker takes.
# - VELLOX_PCH (on by default; clang with a single-configuration generator such as Ninja): the
#   libraries, and the tests, load one precompiled header of the standard library (and of
#   GoogleTest) instead of parsing it again in every file. A donor target compiles the header with
#   target_precompile_headers; the others load the donor's .pch with clang's -include-pch, not
#   with CMake's REUSE_FROM, whose -Xclang -include of a header in the build tree is a path ccache
#   cannot make relative. CMake documents no name for a target's .pch file: the path below is
#   where its Ninja generator writes it. Each file waits for the .pch (OBJECT_DEPENDS), since a
#   target dependency orders only the links.
# - The compiler cache: ccache caches a compile that loads a .pch only with
#   CCACHE_SLOPPINESS=pch_defines,time_macros, and hashes the .pch file itself, whose bytes carry
#   the build tree's paths. With CCACHE_PCH_EXTSUM=true it hashes "<file>.pch.sum" instead (see
#   ccache's manual, "Precompiled headers"), which cmake/pch-digest writes beside the .pch as a
#   digest of the headers' contents; so another clone, or another build folder, still hits the
#   cache (scripts/compiler-cache sets CCACHE_BASEDIR for the rest of the paths).
# - VELLOX_HARDEN (on by default): an optimised tree that is not sanitized (the release, package
#   and benchmark trees) compiles with the flags Debian's hardening gives its packages
#   (dpkg-buildflags with hardening=+all): _FORTIFY_SOURCE=2, the strong stack protector, stack
#   clash protection, control-flow protection on x86, and format strings checked, and links with
#   full RELRO (-z relro -z now); the compilers make position-independent executables by
#   themselves. Sanitizers replace the fortified functions and the stack checks with their own, so
#   the test tree does without. packaging/tests/hardening-check reads the result in a program.

set(VELLOX_WARNINGS -Wall -Wextra -Wpedantic)
# gcc before 14 also counts a member that a designated initializer leaves to its default as
# missing, and the code leans on those defaults throughout; clang still checks the
# positional initializers.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 14)
  list(APPEND VELLOX_WARNINGS -Wno-missing-field-initializers)
endif()

if(VELLOX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# One tree serves the tests and the fuzz targets: with VELLOX_FUZZ (clang only) every object but
# the tests' own gets the fuzzer's coverage instrumentation, and only the targets in fuzz/ link
# libFuzzer's main.
if(VELLOX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELLOX_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELLOX_HAVE_LLD)
if(VELLOX_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(VELLOX_HARDEN AND NOT VELLOX_SANITIZE AND NOT VELLOX_FUZZ)
  set(vellox_hardening -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong
                       -fstack-clash-protection -Wformat -Werror=format-security)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86)$")
    list(APPEND vellox_hardening -fcf-protection)
  endif()
  set(vellox_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${vellox_optimised}:${vellox_hardening}>")
  add_link_options("$<${vellox_optimised}:-Wl,-z,relro;-Wl,-z,now>")
endif()

# The libraries compile position-independent when they load the header, as those on Qt must, so
# that one header serves them all.
set(VELLOX_LIBRARY_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdlib>
    <cstring> <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex> <optional> <set>
    <sstream> <string> <string_view> <thread> <utility> <variant> <vector>)
set(vellox_pch_launcher "")
get_property(vellox_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
set(vellox_pch OFF)
if(VELLOX_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT vellox_multi_config)
  set(vellox_pch ON)
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/VelloxHeaders.cpp" CONTENT "// No code.\n")
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(vellox_pch_launcher
        ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_PCH_EXTSUM=true
        ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
elseif(VELLOX_PCH)
  message(STATUS "Precompiled headers: off (they need clang and a single-configuration generator)")
endif()

# vellox_pch_donor(Donor PIC options headers [LINKS targets...]): the target that compiles a
# precompiled header of `headers` with `options`.
function(vellox_pch_donor donor pic options headers)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  add_library(${donor} STATIC "${PROJECT_BINARY_DIR}/VelloxHeaders.cpp")
  # -pthread on every side: a file compiled with it cannot load a header compiled without it, and
  # the other way round.
  target_compile_options(${donor} PRIVATE ${options} -pthread "SHELL:-Xclang -fno-pch-timestamp")
  if(ARG_LINKS)
    target_link_libraries(${donor} PRIVATE ${ARG_LINKS})
  endif()
  target_precompile_headers(${donor} PRIVATE ${headers})
  set_target_properties(${donor} PROPERTIES POSITION_INDEPENDENT_CODE ${pic}
                        CXX_COMPILER_LAUNCHER "${PROJECT_SOURCE_DIR}/cmake/pch-digest")
endfunction()

# Where CMake's Ninja generator puts the donor's precompiled header.
function(vellox_pch_file donor out)
  set(${out} "${PROJECT_BINARY_DIR}/CMakeFiles/${donor}.dir/cmake_pch.hxx.pch" PARENT_SCOPE)
endfunction()

function(vellox_pch_object_depends target pch)
  get_target_property(sources ${target} SOURCES)
  set_property(SOURCE ${sources} APPEND PROPERTY OBJECT_DEPENDS "${pch}")
endfunction()

# vellox_pch_wait(Target... ): object libraries made for a library that loads the header (Qt's
# compiled-in resources, the OUTPUT_TARGETS of qt_add_resources) compile with its options, so
# their files wait for the header too.
function(vellox_pch_wait)
  if(NOT TARGET VelloxLibraryHeaders)
    return()
  endif()
  vellox_pch_file(VelloxLibraryHeaders pch)
  foreach(target IN LISTS ARGN)
    vellox_pch_object_depends(${target} "${pch}")
  endforeach()
endfunction()

# vellox_use_pch(Target Donor): Target's files load Donor's precompiled header.
function(vellox_use_pch target donor)
  if(NOT TARGET ${donor})
    return()
  endif()
  vellox_pch_file(${donor} pch)
  target_compile_options(${target} PRIVATE -pthread "SHELL:-Xclang -fno-pch-timestamp"
                                           "SHELL:-include-pch ${pch}")
  get_target_property(pic ${donor} POSITION_INDEPENDENT_CODE)
  if(pic)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  # Each file waits for the header itself (a target dependency orders only the links), counted at
  # the end of the folder's list so that sources added after this call wait too.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL vellox_pch_object_depends ${target} [[${pch}]])")
  if(vellox_pch_launcher)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${vellox_pch_launcher}")
  endif()
endfunction()

if(vellox_pch)
  vellox_pch_donor(VelloxLibraryHeaders ON "${VELLOX_WARNINGS}" "${VELLOX_LIBRARY_HEADERS}")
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
    vellox_use_pch(${name} VelloxLibraryHeaders)
  else()
    # A library whose first sources have not been written yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# The test programs share a precompiled header of GoogleTest and the standard library, built with
# the options of the test files (VelloxTestHeadersPic for the tests on Qt, which compile with
# -fPIC). The tests' own files get no fuzzer coverage: no fuzz target links them.
set(VELLOX_TEST_OPTIONS ${VELLOX_WARNINGS})
if(VELLOX_FUZZ)
  list(APPEND VELLOX_TEST_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()
if(VELLOX_TESTS AND vellox_pch)
  vellox_pch_donor(VelloxTestHeaders OFF "${VELLOX_TEST_OPTIONS}"
                   "<gtest/gtest.h>;${VELLOX_LIBRARY_HEADERS}" LINKS GTest::gtest GTest::gmock)
  vellox_pch_donor(VelloxTestHeadersPic ON "${VELLOX_TEST_OPTIONS}"
                   "<gtest/gtest.h>;${VELLOX_LIBRARY_HEADERS}" LINKS GTest::gtest GTest::gmock)
endif()

# vellox_test_options(Target [PIC]): Target is a test program; PIC when it compiles with -fPIC
# (it includes Qt).
function(vellox_test_options target)
  cmake_parse_arguments(ARG "PIC" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${VELLOX_TEST_OPTIONS})
  if(ARG_PIC)
    vellox_use_pch(${target} VelloxTestHeadersPic)
  else()
    vellox_use_pch(${target} VelloxTestHeaders)
  endif()
endfunction()

# vellox_test(Name [SYSTEM] [DEPS target...])
# One GoogleTest executable per library, NameTests, built from tests/*.cpp, with the test programs'
# main (TestSupport's VelloxTestMain, which every test program links). The tests of an IO_FREE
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
  target_link_libraries(${name}Tests PRIVATE ${name} ${ARG_DEPS} GTest::gtest GTest::gmock VelloxTestMain)
  if("${ARG_DEPS}" MATCHES "Qt6::")
    vellox_test_options(${name}Tests PIC)
  else()
    vellox_test_options(${name}Tests)
  endif()
  gtest_discover_tests(${name}Tests DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "VELLOX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
