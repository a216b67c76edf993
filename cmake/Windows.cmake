# Windows builds (MinGW-w64, cross from Linux): the libraries from the deps prefix that
# scripts/deps.sh fills, every program linked static so that it needs no DLL beyond Windows' own,
# GoogleTest from Debian's sources, and the Wine wrapper that runs the programs on the build machine.

if(NOT KORVEX_DEPS_PREFIX)
  message(FATAL_ERROR "A Windows build needs -DKORVEX_DEPS_PREFIX=... (scripts/deps.sh fills it; make windows does it all)")
endif()
list(PREPEND CMAKE_PREFIX_PATH ${KORVEX_DEPS_PREFIX})

# Static archives only: an import library found by mistake would need its DLL beside the program.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(Freetype REQUIRED)
# Under the names the Linux build gets from pkg-config, so that every folder links the same way.
add_library(PkgConfig::FREETYPE INTERFACE IMPORTED)
target_link_libraries(PkgConfig::FREETYPE INTERFACE Freetype::Freetype ZLIB::ZLIB)
add_library(PkgConfig::LIBPNG INTERFACE IMPORTED)
target_link_libraries(PkgConfig::LIBPNG INTERFACE PNG::PNG)

# pkg-config would answer with the build machine's libraries: it sees an empty folder, so the
# optional test dependencies it finds on Linux (libopenmpt, libxmp) are simply absent here.
find_package(PkgConfig QUIET)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/no-pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${PROJECT_BINARY_DIR}/no-pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# libgcc, libstdc++ and winpthread linked in: the programs run from a bare folder.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 7's API level, no min/max macros from windows.h, and MinGW's own printf family, which
# knows C99's %zu and %lld (the system's msvcrt.dll does not).
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN __USE_MINGW_ANSI_STDIO=1)

# GoogleTest built from Debian's sources with this compiler (the packaged libraries are Linux's).
set(KORVEX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (package googletest)")
if(EXISTS ${KORVEX_GOOGLETEST_SOURCE}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${KORVEX_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  message(FATAL_ERROR "${KORVEX_GOOGLETEST_SOURCE} is missing (package googletest; make setup installs it)")
endif()

# The Wine wrapper: wine-run PROGRAM ARGS... runs a Windows program with the build's own prefix,
# made on first use. ctest runs every test program through it; so can anyone.
if(CMAKE_CROSSCOMPILING)
  # A 32-bit build runs under Debian's wine32 (i386), in a prefix of its own (scripts/setup-wine32.sh).
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(KORVEX_WINE_LOADER /usr/lib/wine/wine CACHE FILEPATH "The 32-bit Wine loader")
    set(KORVEX_WINESERVER /usr/lib/wine/wineserver32 CACHE FILEPATH "Wine's server, waited for once the prefix is made")
  else()
    set(KORVEX_WINE_LOADER /usr/lib/wine/wine64 CACHE FILEPATH "The 64-bit Wine loader")
    set(KORVEX_WINESERVER /usr/lib/wine/wineserver64 CACHE FILEPATH "Wine's server, waited for once the prefix is made")
  endif()
  set(KORVEX_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine)
  set(KORVEX_WINE_RUN ${PROJECT_BINARY_DIR}/wine-run)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${KORVEX_WINE_RUN} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVEX_WINE_RUN})
  set(KORVEX_RUN_PREFIX ${KORVEX_WINE_RUN})
endif()

# korvex_windows_manifest(TARGET...): the programs get the application manifest that makes UTF-8
# their code page, so that argv, paths and the A calls carry any character (Windows 10 1903+, Wine),
# and declares them aware of each monitor's DPI, so that Windows never stretches their windows.
enable_language(RC)
# Cached, so that an intro outside this tree (Korvex a subproject) finds it too.
set(KORVEX_WINDOWS_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/utf8.rc CACHE INTERNAL "")
function(korvex_windows_manifest)
  foreach(target ${ARGN})
    target_sources(${target} PRIVATE ${KORVEX_WINDOWS_MANIFEST})
  endforeach()
endfunction()

# korvex_windows_zip(INTRO TITLE ARCHIVE): the target INTRO_zip, INTRO-win64.zip (INTRO-win32.zip
# from a 32-bit build) in the calling folder's build folder with the intro's program INTRO.exe and,
# where this build has it, the toolbox korvex.exe (both stripped of their debugging information),
# its ARCHIVE (a path; empty for none) and a README.txt with Windows' line ends. An intro outside
# this tree gets it from korvex_add_intro.
set(KORVEX_WINDOWS_README ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/README.txt.in CACHE INTERNAL "")
function(korvex_windows_zip intro title archive)
  math(EXPR KORVEX_WINDOWS_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
  set(KORVEX_WINDOWS_PROCESSOR "")
  if(KORVEX_WINDOWS_BITS EQUAL 32)
    # Its floating point is SSE2's (cmake/toolchains/mingw-w64-i686.cmake). A paragraph of its own,
    # with the line ends written out: configure_file converts only the template's own.
    set(KORVEX_WINDOWS_PROCESSOR "\r\n\r\nThe 32-bit build needs a processor with SSE2 (Pentium 4, Athlon 64 or later).")
  endif()
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${intro}_zip)
  set(stage ${folder}/${intro})
  set(zip ${CMAKE_CURRENT_BINARY_DIR}/${intro}-win${KORVEX_WINDOWS_BITS}.zip)
  set(tools "")
  set(toolTargets "")
  set(strip ${stage}/${intro}.exe)
  if(TARGET korvex)
    set(tools $<TARGET_FILE:korvex>)
    set(toolTargets korvex)
    list(APPEND strip ${stage}/korvex.exe)
  endif()
  set(INTRO_TITLE ${title})
  set(INTRO_EXE ${intro}.exe)
  if(archive)
    get_filename_component(archiveName ${archive} NAME)
    set(INTRO_NEEDS "It needs ${archiveName} in the same folder and no other file.")
  else()
    set(INTRO_NEEDS "It needs no other file.")
  endif()
  configure_file(${KORVEX_WINDOWS_README} ${folder}/README.txt @ONLY NEWLINE_STYLE CRLF)
  add_custom_command(OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${zip}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${intro}> ${tools} ${archive} ${folder}/README.txt ${stage}
    COMMAND ${CMAKE_STRIP} ${strip}
    COMMAND ${CMAKE_COMMAND} -E chdir ${folder} ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${intro}
    DEPENDS ${intro} ${toolTargets} ${archive} ${folder}/README.txt
    COMMENT "Packing ${intro}-win${KORVEX_WINDOWS_BITS}.zip" VERBATIM)
  add_custom_target(${intro}_zip DEPENDS ${zip})
endfunction()
