#!/usr/bin/env bash
# Every test: the platform-free code natively (with the bounded fuzz run),
# then the Windows build, its release package, and its tests under Wine, the
# same with clang, and the static analysis of both builds.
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
show_package() {
  local zip
  for zip in build/windows/package/tarnidx-*-win32.zip; do
    printf '    %s, %s bytes\n' "$zip" "$(stat -c %s "$zip")"
  done
}
{
  step "windows: configure" cmake --preset windows &&
    step "windows: build" cmake --build --preset windows &&
    step "windows: package" cmake --build --preset windows --target package && show_package &&
    step "windows: start Wine" start_wine &&
    ctest_step "windows: tests" ctest --preset windows
} || status=1
# The same Windows build and tests with clang, then the static analysis.
{
  step "windows-clang: configure" cmake --preset windows-clang &&
    step "windows-clang: build" cmake --build --preset windows-clang &&
    ctest_step "windows-clang: tests" ctest --preset windows-clang
} || status=1
wineserver -k || true
step "analysis: clang-tidy, cppcheck" bash scripts/analysis.sh || status=1
exit $status
