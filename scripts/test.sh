#!/usr/bin/env bash
# Every test: the platform-free code natively (with the bounded fuzz run),
# then the Windows build with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-tarnidx}"
export WINEDEBUG=-all
# One wineserver for the whole run, so that tests running side by side share
# it instead of each paying for its start.
wineserver -p60 || true
# Wine's own background processes start with the first program and inherit its
# output; started here, they do not hold ctest's pipes open until the last
# test ends.
cmake/wine-run.sh cmd /c exit >/dev/null 2>&1 || true

status=0
cmake --workflow --preset native || status=1
cmake --workflow --preset windows || status=1
exit $status
