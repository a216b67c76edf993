#!/bin/sh
# The programs as Windows loads them, read from their PE headers without running them: the machine
# (i386 for a 32-bit build, x86-64 for a 64-bit one) and every imported DLL one that Windows has
# itself, so the programs run from a bare folder; the manifest's code page and DPI awareness.
#   pe_check.sh OBJDUMP BITS EXE...
set -u
objdump=$1 bits=$2; shift 2
case $bits in
  32) format=pei-i386 magic=PE32 ;;
  64) format=pei-x86-64 magic=PE32+ ;;
  *) echo "BITS is 32 or 64"; exit 2 ;;
esac
# The system's own DLLs that the programs may import (the rest are bound by name at run time).
allowed=" kernel32.dll user32.dll gdi32.dll msvcrt.dll dsound.dll advapi32.dll shell32.dll ole32.dll winmm.dll "
failures=0
for exe in "$@"; do
  name=$(basename "$exe")
  header=$("$objdump" -p "$exe" 2>&1) || { echo "$name: not readable as PE: $header"; failures=$((failures + 1)); continue; }
  echo "$header" | grep -q "file format $format\$" || { echo "$name: not $format: $(echo "$header" | grep 'file format')"; failures=$((failures + 1)); }
  echo "$header" | grep -q "^Magic.*($magic)" || { echo "$name: not $magic"; failures=$((failures + 1)); }
  # Console programs: the subsystem is 3 (Windows CUI).
  echo "$header" | grep -q '^Subsystem[[:space:]]*00000003' || { echo "$name: not a console program"; failures=$((failures + 1)); }
  # The manifest: UTF-8 as the code page, windows sized per monitor (the newest awareness first).
  for setting in '>UTF-8</activeCodePage>' '>true/pm</dpiAware>' '>PerMonitorV2, PerMonitor</dpiAwareness>'; do
    grep -q -a -F "$setting" "$exe" || { echo "$name: its manifest lacks $setting"; failures=$((failures + 1)); }
  done
  for dll in $(echo "$header" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    case $allowed in *" $dll "*) ;; *) echo "$name imports $dll, which Windows does not have"; failures=$((failures + 1)) ;; esac
  done
done
[ "$failures" -eq 0 ] || exit 1
echo "$# programs: $format, console, system DLLs only, UTF-8 and per-monitor DPI"
