# Cross-compiles for 32-bit Windows with MinGW-w64's posix-threads compilers (std::thread).
# Floating point in SSE2 registers, as the 64-bit builds have it: the i686 compilers' default x87
# arithmetic keeps 80-bit intermediates and rounds differently, which changes the pictures' bytes.
# The 32-bit programs therefore need a processor with SSE2.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KORVEX_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVEX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVEX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVEX_MINGW}-windres)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# Libraries come from the MinGW-w64 tree and from the folder the deps script installs into.
set(CMAKE_FIND_ROOT_PATH /usr/${KORVEX_MINGW} ${KORVEX_DEPS_PREFIX})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVEX_DEPS_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
