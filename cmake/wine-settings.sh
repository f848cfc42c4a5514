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
