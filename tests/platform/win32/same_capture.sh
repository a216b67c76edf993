#!/bin/sh
# The Windows intro under Wine and the Linux intro capture the same stretch, and every file of the
# two folders (the PNG frames and audio.wav) must be equal byte for byte.
#   same_capture.sh LINUX-VALDOMIRA WINE-RUN VALDOMIRA-EXE FOLDER SECONDS FPS
# Exit 77 (a skip) when Wine or the Linux build is missing.
set -u
linux=$1 wine_run=$2 exe=$3 out=$4 seconds=$5 fps=$6
loader=${KORVEX_WINE_LOADER:-/usr/lib/wine/wine64}
if ! [ -x "$loader" ]; then echo "skipped: Wine is not installed ($loader)"; exit 77; fi
if ! [ -x "$linux" ]; then echo "skipped: no Linux build at $linux (KORVEX_HOST_BUILD)"; exit 77; fi

rm -rf "$out/linux" "$out/windows"
mkdir -p "$out"
"$linux" --capture "$out/linux" --seconds "$seconds" --fps "$fps" >"$out/linux.log" 2>&1 &
linux_pid=$!
# Wine's drive Z: is the root of the file system.
"$wine_run" "$exe" --capture "Z:$out/windows" --seconds "$seconds" --fps "$fps" >"$out/windows.log" 2>&1
windows_status=$?
wait "$linux_pid"
linux_status=$?
[ "$linux_status" -eq 0 ] || { echo "the Linux capture failed ($linux_status):"; cat "$out/linux.log"; exit 1; }
[ "$windows_status" -eq 0 ] || { echo "the Windows capture failed ($windows_status):"; cat "$out/windows.log"; exit 1; }

# Every name in either folder, in order; a file that only one side wrote differs too.
frames=0 differing=0 first="" audio=same
for name in $( (ls "$out/linux"; ls "$out/windows") | sort -u); do
  same=yes
  cmp -s "$out/linux/$name" "$out/windows/$name" || same=no
  case $name in
    *.png)
      frames=$((frames + 1))
      if [ $same = no ]; then
        differing=$((differing + 1))
        [ -n "$first" ] || first=$name
      fi ;;
    audio.wav) [ $same = yes ] || audio=different ;;
    *) [ $same = yes ] || { echo "$name differs"; audio=different; } ;;
  esac
done
[ -f "$out/linux/audio.wav" ] || { echo "the Linux capture wrote no audio.wav"; exit 1; }
if [ "$differing" -ne 0 ] || [ $audio != same ]; then
  [ "$differing" -eq 0 ] || echo "$differing of $frames frames differ; the first is $first"
  [ $audio = same ] || echo "audio.wav differs: $(cmp "$out/linux/audio.wav" "$out/windows/audio.wav" 2>&1)"
  echo "(the captures are in $out/linux and $out/windows)"
  exit 1
fi
echo "$frames frames and audio.wav equal ($seconds s at $fps fps)"
