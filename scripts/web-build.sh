#!/usr/bin/env bash
# Builds the web site of an intro: scripts/web-build.sh HOST-BUILD SITE [INTRO]
# HOST-BUILD is the Linux build folder whose tools make the intro's archive and song; INTRO is the
# folder under intros/ (valdomira unless given); SITE gets index.html, INTRO.js, INTRO.worker.js,
# INTRO.wasm, ring-worklet.js, isolation-worker.js and the intro's archive, and keeps the CMake
# tree, FreeType and the source cache in SITE/cmake/ (not served).
set -euo pipefail
[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "usage: $0 HOST-BUILD SITE [INTRO]" >&2; exit 2; }
intro=${3:-valdomira}
here=$(cd "$(dirname "$0")/.." && pwd)
host=$(cd "$1" && pwd)
mkdir -p "$2"
site=$(cd "$2" && pwd)
work=$site/cmake
jobs=${JOBS:-6}
[ "$jobs" -gt 6 ] && jobs=6
toolchain=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
command -v em++ >/dev/null && [ -f "$toolchain" ] || { echo "web: em++ is missing (package emscripten)" >&2; exit 1; }
# Debian's emscripten wants its node modules and the system's Python.
export NODE_PATH=/usr/share/nodejs PATH=/usr/bin:$PATH

# Threads share the memory, so every object is built with -pthread. The page needs FreeType alone
# (it writes no PNG pictures), with the modules of TrueType outlines only and no zlib.
DEPS_LIBS=freetype DEPS_FREETYPE_CONFIG="$here/cmake/deps/freetype/web" JOBS=$jobs \
  "$here/scripts/deps.sh" "$work/sources" "$work/deps" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_C_FLAGS=-pthread -DCMAKE_CXX_FLAGS=-pthread
cmake -S "$here" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DKORVEX_HOST_BUILD="$host" -DKORVEX_DEPS_PREFIX="$work/deps" -DKORVEX_SITE_DIR="$site" -DKORVEX_INTRO="$intro" >/dev/null
# Everything the build makes is the site: the program, its page and its archive.
cmake --build "$work/build" -j"$jobs"
