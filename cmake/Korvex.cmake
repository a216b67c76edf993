# Shared build settings: warnings, sanitizers, and the helpers that declare tests and benchmarks.

add_library(korvex_options INTERFACE)
# The warnings and the floating-point rule hold for code built in this tree; an installed SDK
# passes on only what a consumer needs, the include folders and C++20.
set(buildOptions
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  # Every floating-point operation rounds once, as written: no fused multiply-adds where a target
  # has them, so the pictures and the sound are the same bits on every platform.
  -ffp-contract=off
  $<$<BOOL:${KORVEX_WERROR}>:-Werror>
  # GCC 12 at -O3 reports overlapping copies inside std::string that cannot happen (a literal put
  # before a string, a literal assigned); GCC 13 no longer does, and there the check stays.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
target_compile_options(korvex_options INTERFACE "$<BUILD_INTERFACE:${buildOptions}>")
target_include_directories(korvex_options INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
                           $<INSTALL_INTERFACE:include/korvex>)
target_compile_features(korvex_options INTERFACE cxx_std_20)

# Fuzz builds: coverage for libFuzzer in every object; the targets link the fuzzer's main.
if(KORVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KORVEX_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

if(KORVEX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KORVEX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KORVEX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVEX_SANITIZE must be address, thread or empty")
endif()
# The libraries of a sanitizer build call the sanitizer's runtime: an installed SDK made from one
# passes its link flag on, so an intro built on it links.
set(KORVEX_SANITIZE_LINK "")
if(KORVEX_SANITIZE STREQUAL "address")
  set(KORVEX_SANITIZE_LINK -fsanitize=address,undefined)
elseif(KORVEX_SANITIZE STREQUAL "thread")
  set(KORVEX_SANITIZE_LINK -fsanitize=thread)
endif()
if(KORVEX_SANITIZE_LINK)
  target_link_options(korvex_options INTERFACE $<INSTALL_INTERFACE:${KORVEX_SANITIZE_LINK}>)
endif()

# The folder of real tracker files and other shared test data beside the project; tests skip without it.
get_filename_component(KORVEX_SHARED_DIR ${PROJECT_SOURCE_DIR}/../shared ABSOLUTE)

# korvex_add_subfolders(): adds every folder beside the calling CMakeLists.txt that has a
# CMakeLists.txt of its own, in name order. The search runs again at every build, so a folder added
# later is configured in an existing build folder as in a fresh one.
function(korvex_add_subfolders)
  file(GLOB lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list ${lists})
    get_filename_component(dir ${list} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# A cross build lists each test program's cases when ctest starts (through the emulator), so that
# building runs no program of the target system.
set(KORVEX_DISCOVERY_MODE "")
if(CMAKE_CROSSCOMPILING)
  set(KORVEX_DISCOVERY_MODE DISCOVERY_MODE PRE_TEST)
endif()

# What runs a program of this build from a shell line in a test: nothing, or the emulator of a cross
# build (cmake/Windows.cmake; ctest puts it before a test's command only when that is a target).
set(KORVEX_RUN_PREFIX "")

# korvex_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [PROPERTIES name value...]): a GoogleTest
# executable registered with ctest, each of its tests with the test properties given.
# NAME is test_FOLDER[_WHAT], FOLDER the test's folder under tests/ (or the intro's name and its
# folder under its tests/), its slashes as underscores: test_platform_sdl_window, test_INTRO_song.
function(korvex_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT TARGET GTest::gtest)   # a Windows build compiles its own (cmake/Windows.cmake)
    find_package(GTest REQUIRED)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE korvex_options korvex_test_support ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(WIN32)
    korvex_windows_manifest(${name})   # the tests' own strings are UTF-8 too, as the programs' are
  endif()
  # The tests' shared helpers: #include "support/...".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    KORVEX_SHARED_DIR="${KORVEX_SHARED_DIR}"
    KORVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KORVEX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  include(GoogleTest)
  set(env "")
  if(KORVEX_SANITIZE STREQUAL "address")
    # The leak checker's suppressions for system libraries; programs a test starts inherit them.
    set(env ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  elseif(KORVEX_SANITIZE STREQUAL "thread")
    # Reports from inside system libraries that are not built for the race detector.
    set(env ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${KORVEX_DISCOVERY_MODE} PROPERTIES TIMEOUT 600 ${env}
                       ${T_PROPERTIES})
endfunction()

# korvex_test_each_cpu_set(NAME [FILTER pattern]): the test's cases (those the gtest pattern names)
# once more under every narrower instruction set, KORVEX_CPU=portable and sse2, as CASE.portable and
# CASE.sse2; the plain run already has the widest set the processor runs.
function(korvex_test_each_cpu_set name)
  cmake_parse_arguments(T "" "FILTER" "" ${ARGN})
  include(GoogleTest)
  set(filter "")
  if(T_FILTER)
    set(filter TEST_FILTER ${T_FILTER})
  endif()
  foreach(set portable sse2)
    gtest_discover_tests(${name} TEST_SUFFIX .${set} ${filter} DISCOVERY_TIMEOUT 60 ${KORVEX_DISCOVERY_MODE}
                         PROPERTIES TIMEOUT 600 ENVIRONMENT KORVEX_CPU=${set})
  endforeach()
endfunction()

# korvex_bench(NAME SOURCES a.cpp LIBS lib1): a Google Benchmark executable (run by `make bench`).
function(korvex_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE korvex_options ${B_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE
    KORVEX_SHARED_DIR="${KORVEX_SHARED_DIR}"
    KORVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KORVEX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set_property(GLOBAL APPEND PROPERTY KORVEX_BENCHMARKS ${name})
endfunction()

# korvex_version: include "korvex/version.h" for korvex::versionNumber and korvex::versionString.
# The version is the project's (one place: project() in the top CMakeLists.txt).
set(KORVEX_VERSION_DIR ${PROJECT_BINARY_DIR}/generated)
add_custom_target(korvex_version_header
  COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUTPUT=${KORVEX_VERSION_DIR}/korvex/version.h -P ${PROJECT_SOURCE_DIR}/cmake/WriteVersion.cmake
  BYPRODUCTS ${KORVEX_VERSION_DIR}/korvex/version.h
  COMMENT "" VERBATIM)
add_library(korvex_version INTERFACE)
target_include_directories(korvex_version INTERFACE $<BUILD_INTERFACE:${KORVEX_VERSION_DIR}>
                           $<INSTALL_INTERFACE:include>)
add_dependencies(korvex_version korvex_version_header)

# korvex_public_library(TARGET [HEADERS header...]): TARGET is part of the SDK. It is installed
# (cmake/KorvexInstall.cmake) and found as Korvex::NAME, NAME being TARGET without "korvex_",
# which is an alias of TARGET in a source tree too, so a consumer links the same names either way.
# It requires C++20 of whatever links it. HEADERS, beside the calling CMakeLists.txt or absolute,
# are its public headers: each is installed below include/korvex/ at its place below src/, so that
# #include "effects/text.h" reads the same in a source tree and against an install.
function(korvex_public_library target)
  cmake_parse_arguments(L "" "" "HEADERS" ${ARGN})
  string(REGEX REPLACE "^korvex_" "" name ${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_compile_features(${target} INTERFACE cxx_std_20)
  else()
    target_compile_features(${target} PUBLIC cxx_std_20)
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  add_library(Korvex::${name} ALIAS ${target})
  set_property(GLOBAL APPEND PROPERTY KORVEX_PUBLIC_LIBRARIES ${target})
  foreach(header ${L_HEADERS})
    get_filename_component(header ${header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${header})
      message(FATAL_ERROR "korvex_public_library(${target}): ${header} does not exist")
    endif()
    set_property(GLOBAL APPEND PROPERTY KORVEX_PUBLIC_HEADERS ${header})
  endforeach()
endfunction()
korvex_public_library(korvex_options)
korvex_public_library(korvex_version)
