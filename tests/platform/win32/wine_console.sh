#!/usr/bin/env bash
# The toolbox on a Windows console, as a user at a command prompt sees it: Wine's console on a
# terminal (tmux's pane, read back as text). A name of several-byte characters lists whole,
# the console's code page is the same before and after, a folder is named as one, and live
# play's status line shows no escape code as text, pauses on space and ends on q with status 0.
#   wine_console.sh WINE-RUN KORVEX-EXE SONG WORKDIR     exits 77 (skipped) without tmux
set -uo pipefail
wine_run=$(realpath "$1") korvex=$2 song=$3 work=$4
command -v tmux >/dev/null 2>&1 || { echo "SKIP: tmux is not installed"; exit 77; }
[ -f "$song" ] || { echo "SKIP: no song at $song"; exit 77; }
rm -rf "$work" && mkdir -p "$work/in"
cp "$korvex" "$work/korvex.exe"
cp "$song" "$work/song.mxm"
name='Ääkköset-ñ-日本.txt'
printf 'x' >"$work/$name"
printf 'hello' >"$work/in/hello.txt"
(cd "$work" && "$wine_run" korvex.exe pack u.pak "$name" in/hello.txt >/dev/null 2>&1) || { echo "FAIL: pack"; exit 1; }

# One tmux server per console, on a socket of its own; a server that does not come up (under a
# loaded machine tmux now and then exits at start) is started again.
export TERM=${TERM:-xterm}
socket=""
servers=0
tmux_() { tmux -L "$socket" "$@"; }
cleanup() {
  for ((k = 1; k <= servers; k++)); do tmux -L "korvex-console-$$-$k" kill-server 2>/dev/null; done
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/korvex-console-$$-"*
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pane() { tmux_ capture-pane -p -t console 2>/dev/null; }
# waitfor SECONDS TEXT: until the pane shows the text.
waitfor() {
  local limit=$(($1 * 5))
  for ((i = 0; i < limit; i++)); do pane | grep -qF -- "$2" && return 0; sleep 0.2; done
  return 1
}
start() {   # a console running COMMAND in cmd, the pane then kept until the end
  [ -n "$socket" ] && tmux_ kill-server 2>/dev/null
  for _ in 1 2 3; do
    servers=$((servers + 1))
    socket=korvex-console-$$-$servers
    tmux_ new-session -d -s console -x 160 -y 40 \
      "cd '$work' && '$wine_run' cmd /c '$1'; echo; echo console-done; sleep 600" 2>/dev/null &&
      tmux_ has-session -t console 2>/dev/null && return 0
    sleep 1
  done
  fail "tmux could not start"
  exit 1
}

start "chcp & korvex.exe list u.pak & chcp & korvex.exe list in"
waitfor 60 console-done || fail "the listing did not end: $(pane)"
listing=$(pane)
echo "$listing" | grep -qF "$name " || fail "the name is not listed whole:"$'\n'"$listing"
pages=$(echo "$listing" | grep -c '^Active code page: ')
[ "$pages" -eq 2 ] || fail "chcp answered $pages times"
[ "$(echo "$listing" | grep '^Active code page: ' | sort -u | wc -l)" -eq 1 ] ||
  fail "the code page was not put back:"$'\n'"$(echo "$listing" | grep '^Active code page')"
echo "$listing" | grep -qF 'korvex list: in: is a folder' || fail "the folder is not named as one:"$'\n'"$listing"

start "korvex.exe play song.mxm & echo status %errorlevel%"
waitfor 60 'order ' || fail "no status line: $(pane)"
sleep 1
tmux_ send-keys -t console ' '
waitfor 10 paused || fail "space did not pause: $(pane)"
tmux_ send-keys -t console 'q'
waitfor 15 'status 0' || fail "q did not end play with status 0: $(pane)"
if pane | grep -qF '[K'; then fail "the status line shows its escape code: $(pane)"; fi

[ "$failures" -eq 0 ] || exit 1
echo "the listing, the code page, the folder and live play as a console shows them"
