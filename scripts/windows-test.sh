#!/usr/bin/env bash
# Builds a Windows cross build (make windows, or make windows32 for BITS 32, which make their data
# with the tools of the Linux build folder given) and runs its tests under Wine with ctest.
#   scripts/windows-test.sh [LINUX-BUILD [WINDOWS-BUILD [BITS]]]
# defaults: build, build-win (build-win32 for BITS 32), 64.
# A 32-bit build's suites need Debian's wine32 (scripts/setup-wine32.sh installs it when allowed);
# without it, or with KORVEX_NO_WINE=1, only the checks that need no Wine run (the programs' PE
# headers and imports, the zip).
# The line "Windows suites (N-bit): K of T tests needed their rerun: ..." is also kept in
# WINDOWS-BUILD/reruns.txt, for make test's summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host=${1:-build}
bits=${3:-64}
case $bits in
  64) target=windows folder=build-win var=WIN_BUILD ;;
  32) target=windows32 folder=build-win32 var=WIN32_BUILD ;;
  *) echo "windows-test: BITS is 32 or 64" >&2; exit 2 ;;
esac
win=${2:-$folder}
mkdir -p "$host"
host=$(cd "$host" && pwd)
case $win in /*) ;; *) win=$root/$win ;; esac
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8   # one wineserver serves every test program; more add only load
make -C "$root" --no-print-directory "$target" BUILD="$host" "$var=$win" JOBS="$jobs"
rm -f "$win/reruns.txt"

loader=$(sed -n 's/^KORVEX_WINE_LOADER:FILEPATH=//p' "$win/CMakeCache.txt")
if [ ! -x "$loader" ] || [ "${KORVEX_NO_WINE:-}" = 1 ]; then
  # Not through ctest, which lists each test program's cases by running it under Wine.
  echo "Windows suites ($bits-bit): no Wine for this build ($loader); only the checks that need none run"
  objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$win/CMakeCache.txt")
  status=0
  sh "$root/tests/platform/win32/pe_check.sh" "$objdump" "$bits" "$win/valdomira.exe" "$win/tools/korvex.exe" || status=1
  sh "$root/tests/platform/win32/zip_check.sh" cmake "$objdump" "$win" "$bits" || status=1
  line="Windows suites ($bits-bit): skipped without Wine; the PE headers and the zip $([ $status -eq 0 ] && echo passed || echo failed)"
  echo "$line" | tee "$win/reruns.txt"
  exit "$status"
fi
echo "Windows suites ($bits-bit): the tests of $win under Wine"
# The prefix made (once), then one Wine server kept for the whole run, up to 30 s after its last
# program: each test program then starts in a fraction of a second instead of starting a server.
"$win/wine-run" cmd /c exit >/dev/null 2>&1 || true
wineserver=$(sed -n 's/^KORVEX_WINESERVER:FILEPATH=//p' "$win/CMakeCache.txt")
[ -x "$wineserver" ] && WINEPREFIX="$win/wine" "$wineserver" -p30 || true

# A test that fails is run once more: under load a Wine program now and then dies at start-up
# before any code of ours runs (0.00 s, no output). A real fault fails twice. Which tests needed
# the second run is said aloud, so that a rising count is seen.
run_ctest() { ctest --test-dir "$win" --output-on-failure -j "$jobs" --timeout 600 "$@" | tee "$win/ctest.log"; }
failed_list=$win/Testing/Temporary/LastTestsFailed.log
rm -f "$failed_list"
status=0
run_ctest || status=$?
total=$(sed -n 's/^.* tests failed out of \([0-9]*\)$/\1/p' "$win/ctest.log" | tail -1)
reran=""
if [ "$status" -ne 0 ] && [ -s "$failed_list" ]; then
  reran=$(sed 's/^[0-9]*://' "$failed_list" | tr '\n' ' ' | sed 's/ $//')
  echo "Windows suites ($bits-bit): running the failed tests once more: $reran"
  status=0
  run_ctest --rerun-failed || status=$?
fi
count=0
[ -n "$reran" ] && count=$(echo "$reran" | wc -w)
line="Windows suites ($bits-bit): $count of ${total:-?} tests needed their rerun${reran:+: $reran}"
[ "$status" -eq 0 ] || line="$line (and failed again)"
echo "$line" | tee "$win/reruns.txt"
exit "$status"
