#!/usr/bin/env bash
# The Windows intro under Wine, end to end, on a private Xvfb with openbox:
#   fullscreen  a 24-bit screen: DirectDraw takes the screen's own mode; the credits, the title
#               and the tube scene show; minimised and back, the lost surfaces are restored;
#               Alt+Enter brings the window back (DrawDib shows the frames there), and twice more
#               keeps its place; Escape ends it with status 0. No sound device: the silent ring.
#   windowed    a 16-bit screen, where the 32-bit mode cannot be set: the window stays and keeps
#               presenting, stretched when resized and after Alt+Enter (held down, it tries
#               once); ALSA's null device gives DirectSound a device, so the music streams
#               through a real DirectSound buffer.
#               Escape, status 0.
#   fatal       no archive beside the exe: "Error opening data file" in a message box titled
#               Valdomira, closed with its button; status 1; valdomira.log beside the exe.
# Usage: wine_e2e.sh CASE EXE ARCHIVE WORKDIR [WINEPREFIX]. Exits 77 (skipped) without the tools.
set -uo pipefail
case_name=$1 exe=$2 archive=$3 work=$4
prefix=${5:-${WINEPREFIX:-$work/wine-prefix}}

# The build's loader and server (a 32-bit build runs under wine32); wine64's when run by hand.
wine=${KORVEX_WINE_LOADER:-/usr/lib/wine/wine64}
wineserver=${KORVEX_WINESERVER:-/usr/lib/wine/wineserver64}
for tool in Xvfb openbox xdotool import convert xprop "$wine" "$wineserver"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (the Windows end-to-end tests need Xvfb, openbox, xdotool, ImageMagick, Wine)"
    exit 77
  fi
done

dir=$work/$case_name
rm -rf "$dir" && mkdir -p "$dir"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid="" wm_pid="" intro_pid=""
cleanup() {
  [ -n "$intro_pid" ] && kill "$intro_pid" 2>/dev/null
  # Only this test's programs use the prefix's server while the lock is held.
  WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
report() {
  if [ "$failures" -gt 0 ]; then
    echo "the intro's standard error:"
    grep -v '^ALSA lib' "$dir/stderr.txt" 2>/dev/null
    echo "screenshots in $dir"
  fi
  cleanup
}
trap report EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# waitfor SECONDS COMMAND...: runs the command every 0.2 s until it succeeds.
waitfor() {
  local limit=$(($1 * 5)); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.2; done
  "$@"
}

# One Xvfb (depth as the case wants) and its window manager.
start_display() {
  local depth=$1
  for n in $(seq 150 250); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1280x1024x$depth -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    waitfor 5 test -e /tmp/.X11-unix/X$n
    if kill -0 "$xvfb_pid" 2>/dev/null; then
      export DISPLAY=:$n
      openbox >/dev/null 2>&1 & wm_pid=$!
      waitfor 5 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'"
      return 0
    fi
    xvfb_pid=""
  done
  echo "FAIL: no Xvfb could start"
  exit 1
}

# The prefix is made once and reused; two tests starting together make it once.
make_prefix() {
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      "$wine" wineboot -i >/dev/null 2>&1
      "$wineserver" -w
    fi
  ) 9>"$prefix.lock"
}

# The intro's window: the top-level window called Valdomira (the message box has the same title).
find_window() { window=$(xdotool search --onlyvisible --name '^Valdomira$' 2>/dev/null | head -1); [ -n "$window" ]; }
find_box() {
  for w in $(xdotool search --onlyvisible --name '^Valdomira$' 2>/dev/null); do
    window=$w
    is_windowed || return 0
  done
  return 1
}
geometry() { xdotool getwindowgeometry --shell "$1" 2>/dev/null | sed -n "s/^$2=//p"; }
is_fullscreen() { [ "$(geometry "$window" WIDTH)x$(geometry "$window" HEIGHT)" = 1280x1024 ]; }
is_windowed() { [ "$(geometry "$window" WIDTH)x$(geometry "$window" HEIGHT)" = 320x200 ]; }
running() { kill -0 "$intro_pid" 2>/dev/null; }

# colours FILE [CROP]: the number of distinct colours in a screenshot (or a crop of it).
colours() { convert "$1" ${2:+-crop "$2" +repage} -format %k info: 2>/dev/null || echo 0; }
# shot NAME: the screen as it is now (the frame, at 320x200, centred in full screen).
shot() { import -window root "$dir/$1.png" 2>/dev/null; }
window_shot() { import -window "$window" "$dir/$1.png" 2>/dev/null; }

# at SECONDS: waits until that long after the window showed (the intro's own start).
at() { local until=$((start + $1)); while [ "$(date +%s)" -lt "$until" ] && running; do sleep 0.2; done; }

run_intro() {
  cp "$exe" "$dir/valdomira.exe"
  [ -n "$archive" ] && ln -s "$archive" "$dir/valdo21.pak"
  start=$(date +%s)
  (cd "$dir" && exec "$wine" ./valdomira.exe "$@" >"$dir/stdout.txt" 2>"$dir/stderr.txt") &
  intro_pid=$!
}

# Escape ends the intro with status 0.
escape_ends_it() {
  xdotool windowactivate --sync "$window" key Escape 2>/dev/null || xdotool key Escape
  if ! waitfor 15 sh -c "! kill -0 $intro_pid 2>/dev/null"; then
    fail "Escape did not end the intro"
    return
  fi
  wait "$intro_pid"
  local status=$?
  intro_pid=""
  [ "$status" = 0 ] || fail "the intro ended with status $status after Escape"
}

case $case_name in
fullscreen)
  start_display 24
  make_prefix
  run_intro
  waitfor 30 find_window || { fail "no window called Valdomira"; exit 1; }
  start=$(date +%s)
  waitfor 15 is_fullscreen || fail "the window did not go full screen (the screen's own mode)"
  waitfor 10 grep -q "no sound device" "$dir/stderr.txt" || fail "no silent ring without a sound device"
  frame=320x200+480+412
  # The credits (from 1 s for 10 s), the title scene and, at 40 s, the tube scene: each a full
  # picture, not a flat fill, and each unlike the one before.
  at 6 && shot credits
  at 17 && shot title
  at 40 && shot tube
  running || fail "the intro ended early"
  for scene in credits title tube; do
    n=$(colours "$dir/$scene.png" $frame)
    [ "$n" -gt 300 ] || fail "the $scene shot has $n colours"
  done
  for pair in "credits title" "title tube"; do
    set -- $pair
    d=$(compare -metric AE -crop $frame "$dir/$1.png" "$dir/$2.png" null: 2>&1 | cut -d' ' -f1)
    [ "${d%.*}" -gt 6400 ] || fail "the $1 and $2 shots differ in only $d pixels"
  done
  # Minimised, the exclusive mode loses its surfaces; back in front, they are restored and the
  # frames go on (two shots half a second apart differ).
  xdotool windowminimize "$window" 2>/dev/null
  sleep 1
  xdotool windowactivate --sync "$window" 2>/dev/null
  waitfor 10 is_fullscreen || fail "the window did not come back full screen"
  sleep 1 && shot restored-1 && sleep 0.5 && shot restored-2
  n=$(colours "$dir/restored-2.png" $frame)
  d=$(compare -metric AE -crop $frame "$dir/restored-1.png" "$dir/restored-2.png" null: 2>&1 | cut -d' ' -f1)
  [ "$n" -gt 300 ] && [ "${d%.*}" -gt 0 ] || fail "no frames after the surfaces were lost ($n colours, $d pixels moved)"
  # Alt+Enter: back to the window, where DrawDib stretches every frame to the client area.
  xdotool windowactivate --sync "$window" key alt+Return 2>/dev/null
  waitfor 10 is_windowed || fail "Alt+Enter did not bring the window back"
  sleep 1 && window_shot window
  n=$(colours "$dir/window.png")
  [ "$n" -gt 300 ] || fail "the window shows $n colours after Alt+Enter"
  # Full screen again and back: the window keeps its place and size.
  place=$(geometry "$window" X),$(geometry "$window" Y)
  xdotool windowactivate --sync "$window" key alt+Return 2>/dev/null
  waitfor 10 is_fullscreen || fail "the second Alt+Enter did not go full screen again"
  xdotool windowactivate --sync "$window" key alt+Return 2>/dev/null
  waitfor 10 is_windowed || fail "the third Alt+Enter did not bring the window back"
  again=$(geometry "$window" X),$(geometry "$window" Y)
  [ "$again" = "$place" ] || fail "the window came back at $again, not at $place"
  escape_ends_it
  ;;
windowed)
  start_display 16
  make_prefix
  # ALSA's null device: Wine's DirectSound opens it and plays the buffer into nothing.
  mkdir -p "$dir/home"
  printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$dir/home/.asoundrc"
  HOME=$dir/home run_intro
  waitfor 30 find_window || { fail "no window called Valdomira"; exit 1; }
  start=$(date +%s)
  waitfor 15 grep -q "cannot go full screen" "$dir/stderr.txt" || fail "the full screen was entered on a 16-bit screen"
  at 5
  ! grep -q "no sound device" "$dir/stderr.txt" || fail "DirectSound did not open ALSA's null device"
  is_windowed || fail "the window is not 320x200 after the failed full screen"
  window_shot credits
  n=$(colours "$dir/credits.png")
  [ "$n" -gt 300 ] || fail "the window shows $n colours during the credits"
  # Resized by the user to twice the frame: the credits are stretched over the whole client area.
  xdotool windowsize --sync "$window" 640 400 2>/dev/null
  sleep 1 && window_shot stretched
  n=$(colours "$dir/stretched.png" 320x200+320+200)
  [ "$n" -gt 300 ] || fail "the resized window's lower right quarter shows $n colours"
  # Alt+Enter tries again, fails again, and the window, at the size it was given, keeps presenting.
  xdotool windowactivate --sync "$window" key alt+Return 2>/dev/null
  waitfor 10 sh -c "[ \$(grep -c 'cannot go full screen' '$dir/stderr.txt') -ge 2 ]" || fail "Alt+Enter did not try the full screen again"
  sleep 2
  [ "$(geometry "$window" WIDTH)x$(geometry "$window" HEIGHT)" = 640x400 ] || fail "the window lost its size after Alt+Enter"
  window_shot after-toggle
  d=$(compare -metric AE "$dir/stretched.png" "$dir/after-toggle.png" null: 2>&1 | cut -d' ' -f1)
  [ "${d%.*}" -gt 0 ] || fail "the window shows the same picture two seconds later"
  # Alt+Enter held for 2 s: the key repeats about 25 times a second, and only the press acts.
  tries=$(grep -c 'cannot go full screen' "$dir/stderr.txt")
  xdotool windowactivate --sync "$window" keydown alt keydown Return 2>/dev/null
  sleep 2 && xdotool keyup Return keyup alt 2>/dev/null
  sleep 1
  now=$(grep -c 'cannot go full screen' "$dir/stderr.txt")
  [ "$now" -eq $((tries + 1)) ] || fail "Alt+Enter held for 2 s tried the full screen $((now - tries)) times, not once"
  escape_ends_it
  ;;
fatal)
  start_display 24
  make_prefix
  archive=""
  KORVEX_IGNORE_COMMAND_LINE=0 run_intro -log
  waitfor 30 grep -q "Error opening data file" "$dir/stderr.txt" || fail "no fatal error without the archive"
  # The intro's window (320x200 again after the full screen) is gone before the box shows.
  waitfor 10 find_box || fail "no message box called Valdomira"
  waitfor 5 sh -c "! xdotool search --onlyvisible --name '^Valdomira\$' getwindowgeometry %@ 2>/dev/null | grep -q 'Geometry: 320x200'" ||
    fail "the intro's window is still there with its box"
  running || fail "the intro ended before its message box was closed"
  xdotool windowactivate --sync "$window" key Return 2>/dev/null
  if waitfor 10 sh -c "! kill -0 $intro_pid 2>/dev/null"; then
    wait "$intro_pid"
    status=$?
    intro_pid=""
    [ "$status" = 1 ] || fail "the fatal error ended the intro with status $status"
  else
    fail "closing the message box did not end the intro"
  fi
  grep -q '^!!!Error opening data file' "$dir/valdomira.log" 2>/dev/null || fail "valdomira.log beside the exe does not hold the error"
  ;;
*)
  echo "unknown case $case_name" && exit 2
  ;;
esac

[ "$failures" -gt 0 ] && exit 1
echo "PASS: $case_name"
