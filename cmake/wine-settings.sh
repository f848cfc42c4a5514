# shellcheck shell=bash
# The project's Wine settings, sourced by the scripts and by wine-run.sh (the
# emulator through which ctest runs the Windows tests). Each keeps a value
# that the caller set already.
#   WINEPREFIX        a prefix of our own, made by scripts/setup.sh
#   WINEDEBUG         quiet
#   WINEDLLOVERRIDES  no Mono and Gecko prompts
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-tarnidx}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# tarnidx_copy_wine_prefix FROM TO: a prefix of its own for a test
# configuration or the test kit, made from FROM. The DLLs of Wine's system
# folders, most of a prefix's 1.4 GB and never written, are hard links; every
# other file is copied, and the temporary files stay behind. TO appears
# whole or not at all.
tarnidx_copy_wine_prefix() {
  local from=${1%/} to=${2%/}
  rm -rf "$to.partial"
  cp -al "$from" "$to.partial" || return 1
  rm -rf "$to.partial"/drive_c/users/*/Temp/* "$to.partial/wineserver"
  local file
  find "$to.partial" -type f -links +1 \
    ! -path '*/drive_c/windows/system32/*' ! -path '*/drive_c/windows/syswow64/*' \
    ! -path '*/drive_c/windows/winsxs/*' -print0 |
    while IFS= read -r -d '' file; do
      cp -p "$file" "$file.copy" && mv -f "$file.copy" "$file" || return 1
    done || return 1
  mv "$to.partial" "$to"
}
