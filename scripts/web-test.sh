#!/usr/bin/env bash
# The web build's suite: builds the site beside the Linux build folder (BUILD-web, as make web
# does), serves it on free ports (with the isolation headers and without) and runs tests/web in
# headless Chromium, once.
#   scripts/web-test.sh BUILD
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
missing=()
command -v em++ >/dev/null 2>&1 || missing+=(emscripten)
[ -x /usr/bin/chromium ] || missing+=(chromium)
command -v node >/dev/null 2>&1 || missing+=(nodejs)
if [ ${#missing[@]} -gt 0 ]; then
  echo "web: the browser suite is skipped (${missing[*]} not installed)"
  exit 0
fi
build=$(cd "$build" && pwd)
site=${build%/}-web
echo "web: building the site in $site"
"$here/scripts/web-build.sh" "$build" "$site" >"$build/web-build.log" 2>&1 ||
  { echo "web: the build failed; the last lines of $build/web-build.log:" >&2; tail -30 "$build/web-build.log" >&2; exit 1; }

out=$build/web-test
mkdir -p "$out"
# Two servers of the site: ours with the isolation headers, and Python's plain one without them
# (as a static host that sets no headers), each on a free port.
server_pid="" plain_pid=""
trap 'for pid in $server_pid $plain_pid; do kill "$pid" 2>/dev/null || true; done' EXIT
/usr/bin/python3 "$here/scripts/web-serve.py" "$site" 0 >"$out/serve.log" 2>&1 &
server_pid=$!
/usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$site" >"$out/plain-serve.log" 2>&1 &
plain_pid=$!
url="" plain_port=""
for _ in $(seq 50); do
  url=$(sed -n 's/^serving .* at \(http:[^ ]*\)$/\1/p' "$out/serve.log")
  plain_port=$(sed -n 's/^Serving HTTP on .* port \([0-9]*\) .*/\1/p' "$out/plain-serve.log")
  [ -n "$url" ] && [ -n "$plain_port" ] && break
  sleep 0.1
done
[ -n "$url" ] && [ -n "$plain_port" ] ||
  { echo "web: the servers did not start" >&2; cat "$out/serve.log" "$out/plain-serve.log" >&2; exit 1; }
node "$here/tests/web/web_test.js" "${url}index.html" "$build/valdomira" "$out" "$plain_port"
