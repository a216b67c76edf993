#!/usr/bin/env bash
# Fetches Debian source packages (patched, unpacked) into a cache folder, for the libraries the
# Windows and web builds compile themselves:
#   scripts/sources.sh CACHE PACKAGE...     gives CACHE/PACKAGE/ for each PACKAGE
# apt runs on a private copy of the machine's sources with the deb-src type added, with its lists
# and downloads under CACHE/apt: nothing system-wide changes and no root is needed. Each package's
# installed version is taken when the index has it, else the newest version that downloads (a
# mirror may lag behind the security suite's index).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 CACHE PACKAGE..." >&2; exit 2; }
cache=$1; shift
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
apt_dir=$cache/apt

wanted=()
for p in "$@"; do [ -f "$cache/$p/.fetched" ] || wanted+=("$p"); done
[ ${#wanted[@]} -eq 0 ] && exit 0
command -v dpkg-source >/dev/null || { echo "sources: dpkg-source is missing (package dpkg-dev)" >&2; exit 1; }

mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
rm -f "$apt_dir/parts/"*
shopt -s nullglob
for f in /etc/apt/sources.list.d/*.sources; do
  sed 's/^Types:.*$/Types: deb-src/' "$f" >"$apt_dir/parts/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -n 's/^deb[[:space:]]/deb-src /p' "$f" >"$apt_dir/parts/$(basename "$f" .list).list"
done
shopt -u nullglob
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)" -qq)
echo "sources: reading the source index"
apt-get "${apt_opts[@]}" update >/dev/null

for p in "${wanted[@]}"; do
  versions=$(apt-cache "${apt_opts[@]}" showsrc "$p" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  [ -n "$versions" ] || { echo "sources: no source package $p" >&2; exit 1; }
  # newest first, by Debian's version order
  sorted=$(for v in $versions; do echo "$v"; done | while read -r v; do
             n=0; for w in $versions; do dpkg --compare-versions "$v" lt "$w" && n=$((n + 1)); done
             echo "$n $v"; done | sort -n | cut -d' ' -f2)
  # The version this machine has installed comes first, when the index still has it: the native
  # build links that one, and a cross build of the same source makes the same bytes.
  # The whole list is read (no early exit), so dpkg-query never writes into a closed pipe.
  installed=$(dpkg-query -W -f='${source:Package} ${source:Version}\n' 2>/dev/null | awk -v p="$p" '$1 == p && !found { print $2; found = 1 }')
  if [ -n "$installed" ] && echo "$versions" | grep -qxF "$installed"; then
    sorted="$installed $(echo "$sorted" | grep -vxF "$installed" || true)"
  fi
  work=$cache/.work-$p
  done_version=""
  for v in $sorted; do
    rm -rf "$work"; mkdir -p "$work"
    if (cd "$work" && apt-get "${apt_opts[@]}" source "$p=$v" >/dev/null 2>"$work.log"); then
      done_version=$v; break
    fi
  done
  [ -n "$done_version" ] || { echo "sources: $p could not be downloaded:" >&2; cat "$work.log" >&2; exit 1; }
  tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -1)
  rm -rf "${cache:?}/$p"; mv "$tree" "$cache/$p"
  echo "$done_version" >"$cache/$p/.fetched"
  rm -rf "$work" "$work.log"
  echo "sources: $p $done_version"
done
