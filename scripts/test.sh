#!/usr/bin/env bash
# Every test: the platform-free code natively (with the bounded fuzz run),
# then the Windows build, its release package, and its tests under Wine.
# One line per step and per test; the tools' output goes to build/test.log
# (--verbose shows it as it comes).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/progress.sh
progress_begin test build/test.log "$@"

bash scripts/setup.sh

status=0
{
  step "native: configure" cmake --preset native &&
    step "native: build" cmake --build --preset native &&
    ctest_step "native: tests" ctest --preset native
} || status=1

source cmake/wine-settings.sh
# One wineserver, with Wine's own background processes, for all the Windows
# tests. Started here, with their output elsewhere, they neither cost every
# test their start nor hold ctest's pipes open until the last test ends.
start_wine() {
  wineserver -p || true
  cmake/wine-run.sh cmd /c exit || true
}
{
  step "windows: configure" cmake --preset windows &&
    step "windows: build" cmake --build --preset windows &&
    step "windows: package" cmake --build --preset windows --target package &&
    step "windows: start Wine" start_wine &&
    ctest_step "windows: tests" ctest --preset windows
} || status=1
wineserver -k || true
exit $status
