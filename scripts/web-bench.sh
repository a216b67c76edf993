#!/usr/bin/env bash
# The web page's pacing benchmark (bench/web/pacing.js), by hand, not part of make test: serves
# each site folder given (a web build, as make web writes it) with the isolation headers and
# measures them one after another in headless Chromium, the first as the baseline.
#   scripts/web-bench.sh SITE [SITE ...]       e.g. scripts/web-bench.sh ../main/build-web build-web
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 SITE [SITE ...]" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
logs=$(mktemp -d)
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$logs"' EXIT
sites=()
for i in $(seq $#); do
  folder=$(cd "${!i}" && pwd)
  /usr/bin/python3 "$here/scripts/web-serve.py" "$folder" 0 >"$logs/$i.log" 2>&1 &
  pids+=($!)
  url=""
  for _ in $(seq 50); do
    url=$(sed -n 's/^serving .* at \(http:[^ ]*\)$/\1/p' "$logs/$i.log")
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { echo "web-bench: the server of $folder did not start" >&2; exit 1; }
  sites+=("$folder=${url}index.html")
done
node "$here/bench/web/pacing.js" "${sites[@]}"
