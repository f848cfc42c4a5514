#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's prefix, quietly.
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-tarnidx}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
