#!/usr/bin/env bash
# Builds the libraries a cross build links (zlib, libpng, FreeType) from Debian's source packages,
# static, into a prefix of the build folder; each is built once and kept.
#   scripts/deps.sh SOURCES PREFIX CMAKE-ARGS...
# SOURCES is the cache scripts/sources.sh fills; CMAKE-ARGS pick the compiler, e.g.
#   -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake, or the emscripten toolchain.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 SOURCES PREFIX CMAKE-ARGS..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
sources=$1; prefix=$2; shift 2
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
"$here/sources.sh" "$sources" zlib libpng1.6 freetype
sources=$(cd "$sources" && pwd)
jobs=${JOBS:-$(nproc)}

build() {   # name, source folder (its .fetched names the version), CMake project, cmake options...
  local name=$1 src=$2 project=$3; shift 3
  local stamp=$prefix/.built-$name fetched version
  fetched=$(cat "$src/.fetched")
  # The version and the options: a library built another way is built again.
  version="$fetched $*"
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && return 0
  echo "deps: building $name $fetched"
  local b=$prefix/.build-$name
  rm -rf "$b"
  cmake -S "$project" -B "$b" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_PREFIX_PATH="$prefix" -DKORVEX_DEPS_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >"$b.log" 2>&1 &&
    cmake --build "$b" -j"$jobs" >>"$b.log" 2>&1 &&
    cmake --install "$b" >>"$b.log" 2>&1 ||
    { echo "deps: $name failed; the last lines of $b.log:" >&2; tail -30 "$b.log" >&2; exit 1; }
  rm -rf "$b" "$b.log"
  echo "$version" >"$stamp"
}

build zlib "$sources/zlib" "$here/../cmake/deps/zlib" -DZLIB_SOURCE="$sources/zlib" "$@"
build libpng "$sources/libpng1.6" "$sources/libpng1.6" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DSKIP_INSTALL_PROGRAMS=ON -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" "$@"
# FreeType's gzip module uses the zlib above: its own copy would define zlib's functions a second time.
build freetype "$sources/freetype" "$sources/freetype" -DFT_REQUIRE_ZLIB=ON -DZLIB_LIBRARY="$prefix/lib/libz.a" \
  -DZLIB_INCLUDE_DIR="$prefix/include" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
  -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON "$@"
