#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine
# and prepares a quiet Wine prefix. Safe to run again: it skips what is done.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format
  googletest libgtest-dev libbenchmark-dev
  mingw-w64 binutils-mingw-w64-i686
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32
  wine wine32 wine64
  python3 chromium gcovr
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages (${missing[*]}); run this script as root" >&2
    exit 1
  fi
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A prefix of our own, initialised once, without the Mono and Gecko prompts.
source "$(dirname "$0")/../cmake/wine-settings.sh"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  WINEARCH=win64 wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
fi
echo "setup: ready (WINEPREFIX=$WINEPREFIX)"
