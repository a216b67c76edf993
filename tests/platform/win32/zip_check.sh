#!/bin/sh
# The zip as a user unpacks it: the intro, the toolbox, the archive and README.txt, nothing else;
# both programs stripped of their debugging information; README.txt with Windows' line ends,
# saying what the toolbox does (and, from a 32-bit build, that it needs SSE2).
#   zip_check.sh CMAKE OBJDUMP BUILD-FOLDER BITS
set -u
cmake=$1 objdump=$2 bits=$4
build=$(cd "$3" && pwd)
zip=$build/valdomira-win$bits.zip
"$cmake" --build "$build" --target windows_zip >/dev/null || { echo "the zip could not be made"; exit 1; }
work=$build/zip-check
rm -rf "$work" && mkdir -p "$work"
(cd "$work" && "$cmake" -E tar xf "$zip") || { echo "$zip does not unpack"; exit 1; }
failures=0
fail() { echo "$*"; failures=$((failures + 1)); }
listed=$(cd "$work" && find . -type f | sort | tr '\n' ' ')
want="./valdomira/README.txt ./valdomira/korvex.exe ./valdomira/valdo21.pak ./valdomira/valdomira.exe "
[ "$listed" = "$want" ] || fail "the zip holds $listed, not $want"
for exe in valdomira.exe korvex.exe; do
  if "$objdump" -h "$work/valdomira/$exe" | grep -q '\.debug_'; then fail "$exe is not stripped"; fi
done
readme=$work/valdomira/README.txt
[ "$(tr -cd '\r' <"$readme" | wc -c)" -eq "$(wc -l <"$readme")" ] || fail "README.txt's lines do not all end in CR LF"
grep -q "^Valdomira .* for Windows ($bits-bit)" "$readme" || fail "README.txt does not name the $bits-bit build"
grep -q 'korvex.exe is the toolbox' "$readme" || fail "README.txt does not say what korvex.exe does"
if [ "$bits" = 32 ]; then
  grep -q 'SSE2' "$readme" || fail "README.txt does not say that the 32-bit build needs SSE2"
else
  if grep -q 'SSE2' "$readme"; then fail "the 64-bit README.txt speaks of SSE2"; fi
fi
rm -rf "$work"
[ "$failures" -eq 0 ] || exit 1
echo "valdomira-win$bits.zip: the two programs stripped, the archive and README.txt"
