#!/usr/bin/env bash
# Every test: the platform-free code natively (with the bounded fuzz run),
# then the Windows build with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

status=0
cmake --workflow --preset native || status=1

source cmake/wine-settings.sh
# One wineserver, with Wine's own background processes, for all the Windows
# tests. Started here, with their output elsewhere, they neither cost every
# test their start nor hold ctest's pipes open until the last test ends.
wineserver -p || true
cmake/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
cmake --workflow --preset windows || status=1
wineserver -k || true
exit $status
