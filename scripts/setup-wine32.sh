#!/usr/bin/env bash
# Installs 32-bit Wine (Debian's wine32, of the i386 architecture) for the 32-bit Windows suites.
# It changes the system's package set-up: i386 is added as a foreign architecture and the package
# lists are read again. So it runs only when asked for: KORVEX_SETUP_WINE32=1, or CI=true (a
# machine of its own). Exits 0 when wine32 is there, 77 when it was not allowed to install it,
# 1 when the installation failed; the reason goes to standard error.
set -euo pipefail
loader=/usr/lib/wine/wine
# wine32, and the 32-bit Mesa that its DirectDraw draws through (without OpenGL, Wine's 32-bit
# DirectDraw falls back to a path that faults in full screen on a 24-bit X screen).
packages=(wine32:i386 libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386)
have() {
  [ -x "$loader" ] || return 1
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || return 1
  done
}
have && exit 0
if [ "${KORVEX_SETUP_WINE32:-}" != 1 ] && [ "${CI:-}" != true ]; then
  echo "setup-wine32: wine32 (i386) is not installed; KORVEX_SETUP_WINE32=1 lets the test set-up add Debian's" \
       "i386 architecture and install it (dpkg --add-architecture i386; apt-get install wine32:i386 and 32-bit Mesa)" >&2
  exit 77
fi
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root=(sudo)
else
  echo "setup-wine32: installing wine32 needs root or sudo without a password" >&2
  exit 1
fi
echo "setup-wine32: adding the i386 architecture and installing ${packages[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
# The installed wine64's version: the i386 half must be the same build.
version=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null || true)
want=("${packages[@]}")
[ -n "$version" ] && want[0]="wine32:i386=$version"
if ! "${as_root[@]}" apt-get update -qq || ! "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${want[@]}"; then
  echo "setup-wine32: apt-get could not install ${want[*]}" >&2
  exit 1
fi
have || { echo "setup-wine32: wine32 installed, but $loader is missing" >&2; exit 1; }
