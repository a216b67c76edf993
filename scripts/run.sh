#!/usr/bin/env bash
# Starts the intro from the build folder.
set -euo pipefail
build=${1:-build}
exec "$build/valdomira"
