#!/usr/bin/env bash
# Contact sheets of the tube scene for looking at the intro's art: captures the intro of a build
# folder (or a copy of it with other archive entries) and lays out one frame per second.
#
#   scripts/art-review.sh [--entry NAME=FILE]... BUILD LABEL [SECONDS]
#
# Writes build/art-review/LABEL/: sheet.png (a frame every second of the tube scene, SECONDS of
# it, 32 by default), close.png (four moments at twice the size, unfiltered), envmap.png (the
# environment map tiled 2x2, so a seam at its edges shows) and the captured frames. Each
# --entry replaces or adds an archive entry (a font, a picture) for this capture only.
# `scripts/art-review.sh --compare BEFORE AFTER` puts two labels' sheets side by side.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/art-review
montage=/usr/bin/montage
[[ -x $montage ]] || { echo "art-review: needs ImageMagick's montage (package imagemagick)" >&2; exit 1; }

if [[ ${1:-} == --compare ]]; then
    [[ $# -eq 3 ]] || { echo "usage: art-review.sh --compare BEFORE AFTER" >&2; exit 2; }
    for sheet in sheet close envmap; do
        a=$out/$2/$sheet.png b=$out/$3/$sheet.png
        [[ -f $a && -f $b ]] || continue
        "$montage" -label '%d' "$a" "$b" -tile 2x1 -geometry +8+8 -background '#202020' \
            -fill '#c0c0c0' "$out/compare-$2-$3-$sheet.png"
        echo "$out/compare-$2-$3-$sheet.png"
    done
    exit 0
fi

entries=()
while [[ ${1:-} == --entry ]]; do
    entries+=("$2")
    shift 2
done
[[ $# -ge 2 ]] || { echo "usage: art-review.sh [--entry NAME=FILE]... BUILD LABEL [SECONDS]" >&2; exit 2; }
build=$(cd "$1" && pwd)
label=$2
seconds=${3:-32}
fps=30
# The credits and the title scene take the first 27 seconds of a capture (ART_REVIEW_START
# moves the sheets' start when they change).
start=${ART_REVIEW_START:-27}

dir=$out/$label
rm -rf "$dir"
mkdir -p "$dir/run"
cp "$build/valdomira" "$dir/run/"
if [[ ${#entries[@]} -gt 0 ]]; then
    # Repack the archive: its own entries, with the given ones in place of those of the same name.
    mkdir -p "$dir/entries"
    "$build/tools/korvex" extract "$build/valdo21.pak" -C "$dir/entries" >/dev/null
    for e in "${entries[@]}"; do cp "${e#*=}" "$dir/entries/${e%%=*}"; done
    names=$("$build/tools/korvex" list "$build/valdo21.pak" | awk 'NR > 1 && $2 ~ /^[0-9]+$/ {print $1}')
    args=()
    for n in $names; do args+=("$n=$dir/entries/$n"); done
    "$build/tools/korvex" pack "$dir/run/valdo21.pak" "${args[@]}" >/dev/null
else
    cp "$build/valdo21.pak" "$dir/run/"
fi

"$dir/run/valdomira" --capture "$dir/frames" --seconds $((start + seconds)) --fps $fps >/dev/null 2>&1
frames=()
for ((s = start; s < start + seconds; ++s)); do frames+=("$dir/frames/$(printf %06d $((s * fps))).png"); done
"$montage" "${frames[@]}" -tile 8x -geometry 320x200+1+1 -background '#202020' "$dir/sheet.png"
pick() { printf '%s/frames/%06d.png' "$dir" $(((start + $1) * fps + $2)); }
"$montage" "$(pick $((seconds / 8)) 0)" "$(pick $((seconds * 3 / 8)) 15)" "$(pick $((seconds * 5 / 8)) 0)" \
    "$(pick $((seconds * 7 / 8)) 10)" -tile 2x -geometry 640x400+2+2 \
    -filter point -background '#202020' "$dir/close.png"
"$build/tools/korvex" extract "$dir/run/valdo21.pak" envmap.pcx -C "$dir" >/dev/null 2>&1 || true
if [[ -f $dir/envmap.pcx ]]; then
    "$build/tools/korvex" pcx "$dir/envmap.pcx" "$dir/envmap1.png" >/dev/null
    "$montage" "$dir/envmap1.png" "$dir/envmap1.png" "$dir/envmap1.png" "$dir/envmap1.png" -tile 2x2 -geometry +0+0 \
        "$dir/envmap.png"
fi
echo "$dir/sheet.png"
echo "$dir/close.png"
