#!/usr/bin/env bash
# Runs every test with ctest; starts Xvfb and a window manager when no display is set, for the real-window tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
xvfb_pid=""; wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  for n in $(seq 90 140); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
    if kill -0 "$xvfb_pid" 2>/dev/null && [ -e /tmp/.X11-unix/X$n ]; then
      export DISPLAY=:$n
      if command -v openbox >/dev/null 2>&1; then
        openbox >/dev/null 2>&1 & wm_pid=$!
        # wait until the window manager has taken the screen (at most 5 s)
        for _ in $(seq 50); do
          xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
          sleep 0.1
        done
      fi
      break
    fi
    xvfb_pid=""
  done
fi
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
summary=()
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900

# The Windows suites: the cross build under Wine, once, from the plain build only (a sanitizer build
# runs make test again for its own checks).
if grep -q '^KORVEX_SANITIZE:STRING=..*' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "Windows suites skipped: $build is a sanitizer build"
elif ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || [ ! -x /usr/lib/wine/wine64 ]; then
  echo "Windows suites skipped: the MinGW-w64 compiler (g++-mingw-w64-x86-64-posix) or wine64 is not installed"
else
  "$(dirname "$0")/windows-test.sh" "$build"
  summary+=("$(cat "$root/build-win/reruns.txt" 2>/dev/null || true)")
fi

# The 32-bit Windows build: built and its programs' headers checked wherever the i686 compiler is;
# its suites under Wine when Debian's wine32 is installed, or when the set-up may install it
# (KORVEX_SETUP_WINE32=1, or CI=true): it adds i386 as a foreign architecture, which changes the
# system, so it is never done unasked.
if grep -q '^KORVEX_SANITIZE:STRING=..*' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "32-bit Windows suites skipped: $build is a sanitizer build"
elif ! command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1; then
  echo "32-bit Windows suites skipped: the MinGW-w64 compiler (g++-mingw-w64-i686-posix) is not installed"
else
  wine32=0
  "$(dirname "$0")/setup-wine32.sh" || wine32=$?
  no_wine=0
  if [ "$wine32" -ne 0 ]; then
    echo "32-bit Windows suites: no wine32 (setup-wine32 said $wine32); the build, its headers and its zip only"
    no_wine=1
  fi
  KORVEX_NO_WINE=$no_wine "$(dirname "$0")/windows-test.sh" "$build" build-win32 32
  summary+=("$(cat "$root/build-win32/reruns.txt" 2>/dev/null || true)")
fi

# The web build in headless Chromium: once, from the plain build only (not under a sanitizer).
if grep -q '^KORVEX_SANITIZE:STRING=..*' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "Web suite skipped: $build is a sanitizer build"
else
  "$(dirname "$0")/web-test.sh" "$build"
fi

# What needed a second run, once more at the end where it is seen.
for line in "${summary[@]}"; do [ -n "$line" ] && echo "$line"; done
exit 0
