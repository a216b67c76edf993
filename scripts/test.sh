#!/usr/bin/env bash
# Runs every test with ctest; starts Xvfb and a window manager when no display is set, for the real-window tests.
set -euo pipefail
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
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900

# The Windows suites: the cross build under Wine, once, from the plain build only (a sanitizer build
# runs make test again for its own checks).
if grep -q '^KORVEX_SANITIZE:STRING=..*' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "Windows suites skipped: $build is a sanitizer build"
elif ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || [ ! -x /usr/lib/wine/wine64 ]; then
  echo "Windows suites skipped: the MinGW-w64 compiler (g++-mingw-w64-x86-64-posix) or wine64 is not installed"
else
  "$(dirname "$0")/windows-test.sh" "$build"
fi
