#!/usr/bin/env bash
# Builds the Windows cross build (make windows, which makes its data with the tools of the Linux
# build folder given) and runs its tests under Wine with ctest.
#   scripts/windows-test.sh [LINUX-BUILD [WINDOWS-BUILD]]     defaults: build, build-win
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host=${1:-build}
win=${2:-build-win}
mkdir -p "$host"
host=$(cd "$host" && pwd)
case $win in /*) ;; *) win=$root/$win ;; esac
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8   # one wineserver serves every test program; more add only load
make -C "$root" --no-print-directory windows BUILD="$host" WIN_BUILD="$win" JOBS="$jobs"
echo "Windows suites: the tests of $win under Wine"
# The prefix made (once), then one Wine server kept for the whole run, up to 30 s after its last
# program: each test program then starts in a fraction of a second instead of starting a server.
"$win/wine-run" cmd /c exit >/dev/null 2>&1 || true
wineserver=$(sed -n 's/^KORVEX_WINESERVER:FILEPATH=//p' "$win/CMakeCache.txt")
[ -x "$wineserver" ] && WINEPREFIX="$win/wine" "$wineserver" -p30 || true
# A test that fails is run once more, and ctest lists it: under load a Wine program now and then
# dies at start-up before any code of ours runs (0.00 s, no output). A real fault fails twice.
ctest --test-dir "$win" --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2
