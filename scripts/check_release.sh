#!/usr/bin/env bash
# Checks a downloaded release against the sources: builds tarnidx.dll and the
# ZIP from the commit, in a folder of its own, and compares them byte for
# byte with the download. A signed DLL is compared without its Authenticode
# signature; a ZIP with a signed DLL is compared with the ZIP that the rebuild
# makes around that same signed DLL. Removing a signature gives the unsigned
# file back byte for byte when its length is a multiple of 8, as a release
# build's always is (a whole number of its 512-byte file alignment): signing
# pads a file with zeros to a multiple of 8 first, and removing the signature
# keeps them. The check says so, and stops, when the rebuild is not.
#
#   scripts/check_release.sh [--commit REV] [--compiler gcc|clang] FILE
#
# FILE is tarnidx-<version>-win32.zip or tarnidx.dll as downloaded. REV is
# the commit the release was made from (default HEAD); the compiler is the
# one it was built with (default gcc, the windows preset's). Needs a clone
# with that commit and what scripts/setup.sh installs. Prints one line a
# step and the verdict; exits 0 when the download is the build of the
# sources, 1 when it differs, 2 when the check could not be made.
set -euo pipefail

usage() {
  echo "usage: $0 [--commit REV] [--compiler gcc|clang] tarnidx-VERSION-win32.zip|tarnidx.dll" >&2
  exit 2
}
commit=HEAD
compiler=gcc
download=
while (($#)); do
  case $1 in
    --commit) (($# > 1)) || usage; commit=$2; shift 2 ;;
    --compiler) (($# > 1)) || usage; compiler=$2; shift 2 ;;
    -*) usage ;;
    *) [ -z "$download" ] || usage; download=$1; shift ;;
  esac
done
[ -n "$download" ] || usage
case $compiler in
  gcc) toolchain=mingw-w64-i686-win32-threads.cmake ;;
  clang) toolchain=clang-i686-w64-mingw32-win32-threads.cmake ;;
  *) usage ;;
esac
[ -f "$download" ] || { echo "check_release: no file $download" >&2; exit 2; }
download=$(realpath "$download")
repo=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnidx-check.XXXXXX")
log=$work/build.log
trap 'rm -rf "$work"' EXIT
# Nothing of the caller's signing settings: the rebuild is the unsigned file.
unset TARNIDX_SIGNING_CERT TARNIDX_SIGNING_KEY TARNIDX_SIGNING_PASSPHRASE_FILE TARNIDX_SIGNING_TIMESTAMP_URL

source "$repo/scripts/progress.sh"
quiet_begin check_release "$log" 2

revision=$(git -C "$repo" rev-parse --verify --quiet "$commit^{commit}") ||
  fail "no commit $commit in $repo (a clone with its history is needed)"
# The time that the release's files carry: its commit's.
SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct "$revision")
export SOURCE_DATE_EPOCH
echo "check_release: commit $revision ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC')), $compiler"

mkdir "$work/src"
git -C "$repo" archive "$revision" | tar -x -C "$work/src"
build=$work/build
quietly "configuring" cmake -S "$work/src" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/src/cmake/$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DTARNIDX_LOADED_MODULES_ONLY=ON -DTARNIDX_OUTPUT_DIR="$build/bin"
quietly "building tarnidx.dll" cmake --build "$build" --target tarnidx
quietly "making the ZIP" cpack --config "$build/CPackConfig.cmake" -B "$work/package"
rebuilt_dll=$build/bin/tarnidx.dll
rebuilt_zip=$(echo "$work"/package/tarnidx-*-win32.zip)
# A difference may come from other versions of the tools: name them.
cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
echo "check_release: rebuilt with $("$cxx" --version | head -n 1), $(i686-w64-mingw32-ld --version | head -n 1)"

# same WHAT A B: compares two files, with one line for the verdict.
same() {
  if cmp -s "$2" "$3"; then
    echo "check_release: $1: the same, byte for byte"
    return 0
  fi
  local differing
  differing=$(cmp -l "$2" "$3" 2>/dev/null | wc -l || true)
  echo "check_release: $1: DIFFERS ($differing bytes differ; sizes $(stat -c %s "$2") and $(stat -c %s "$3"))"
  return 1
}

case $download in
  *.zip | *.ZIP)
    mkdir "$work/download"
    python3 -m zipfile -e "$download" "$work/download" || fail "$download is not a ZIP"
    downloaded_dll=$(find "$work/download" -name tarnidx.dll | head -n 1)
    [ -n "$downloaded_dll" ] || fail "no tarnidx.dll in $download"
    ;;
  *) downloaded_dll=$download ;;
esac

status=0
if osslsigncode extract-signature -in "$downloaded_dll" -out "$work/signature.der" >/dev/null 2>&1; then
  signer=$(osslsigncode verify -in "$downloaded_dll" 2>/dev/null | sed -n 's/^[[:space:]]*Subject: //p' | head -n 1 || true)
  # Whether Windows trusts the signature is for Windows to say (see the guide).
  echo "check_release: the DLL carries a signature${signer:+ (signer $signer, not checked here)}; compared without it"
  size=$(stat -c %s "$rebuilt_dll")
  if ((size % 8)); then
    echo "check_release: the rebuilt tarnidx.dll is $size bytes, not a multiple of 8: a signed DLL made from it cannot be compared byte for byte" >&2
    exit 2
  fi
  osslsigncode remove-signature -in "$downloaded_dll" -out "$work/unsigned.dll" >/dev/null 2>&1 ||
    fail "osslsigncode could not remove the signature"
  same "tarnidx.dll" "$work/unsigned.dll" "$rebuilt_dll" || status=1
  if [ "$downloaded_dll" != "$download" ] && ((status == 0)); then
    # The rebuild's ZIP around the downloaded, signed DLL.
    cp "$downloaded_dll" "$rebuilt_dll"
    rm -rf "$work/package"
    quietly "making the ZIP with the signed DLL" cpack --config "$build/CPackConfig.cmake" -B "$work/package"
  fi
else
  echo "check_release: the DLL is not signed"
  same "tarnidx.dll" "$downloaded_dll" "$rebuilt_dll" || status=1
fi
if [ "$downloaded_dll" != "$download" ]; then
  same "$(basename "$download")" "$download" "$rebuilt_zip" || status=1
fi

if ((status == 0)); then
  echo "check_release: the download is what commit ${revision:0:12} builds"
else
  echo "check_release: the download is NOT what commit ${revision:0:12} builds with $compiler"
fi
exit $status
