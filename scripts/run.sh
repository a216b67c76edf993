#!/usr/bin/env bash
# Starts the intro from the build folder; with no display, captures its first 60 seconds instead.
set -euo pipefail
build=${1:-build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  out="$build/valdomira.mkv"
  echo "run: no display; capturing the first 60 seconds to $out (this takes about 11 seconds)"
  "$build/valdomira" --capture "$out" --seconds 60 --force   # the last run's capture is replaced
  echo "run: the capture is in $out (play it with: ffplay $out)"
  exit 0
fi
exec "$build/valdomira"
