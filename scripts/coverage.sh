#!/usr/bin/env bash
# Line and branch coverage of tarnidx/ by the tests: the Windows build with
# every test under Wine, and the native build with the format tests and the
# fuzz run. Writes build/coverage/index.html and prints one line per folder;
# the tools' output goes to build/coverage.log (--verbose shows it).
# A report to read, not a gate: no figure is checked.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/progress.sh
progress_begin coverage build/coverage.log "$@"

bash scripts/setup.sh

windows=build/coverage-windows
native=build/coverage-native
report=build/coverage
fuzz_seconds="${FORMAT_FUZZ_SECONDS:-30}"

# Debug (-O0), so that every line and branch of the source is one of the
# object code; the library's objects are instrumented, the loaded DLL's too.
status=0
{
  step "windows: configure" cmake -S . -B "$windows" -G Ninja \
    --toolchain cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=Debug -DTARNIDX_COVERAGE=ON &&
    step "windows: build" cmake --build "$windows" &&
    step "native: configure" cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DTARNIDX_COVERAGE=ON -DFORMAT_FUZZ_SECONDS="$fuzz_seconds" &&
    step "native: build" cmake --build "$native"
} || exit 1

# The counters of an earlier run would add up with this one's.
find "$windows" "$native" -name '*.gcda' -delete

ctest_step "native: tests" ctest --test-dir "$native" --output-on-failure -j 8 || status=1

# The gcov runtime in each Windows program and DLL writes its counters to the
# object's absolute Linux path; Wine resolves a path without a drive on the
# current drive, Z:, which is the Linux root, so they land beside the
# objects, where gcov finds them. Every process merges its counts into the
# files as it exits.
source cmake/wine-settings.sh
start_wine() {
  wineserver -p || true
  cmake/wine-run.sh cmd /c exit || true
}
step "windows: start Wine" start_wine
ctest_step "windows: tests" ctest --test-dir "$windows" --output-on-failure -j 8 || status=1
wineserver -k || true

mkdir -p "$report"
common=(--root . --filter 'tarnidx/' --exclude-throw-branches --exclude-unreachable-branches)
report() {
  gcovr "${common[@]}" --gcov-executable i686-w64-mingw32-gcov-posix \
    --json "$report/windows.json" "$windows" &&
    gcovr "${common[@]}" --gcov-executable 'llvm-cov-14 gcov' \
      --json "$report/native.json" "$native" &&
    python3 scripts/coverage_summary.py lines-only "$report/native.json" &&
    gcovr --root . --add-tracefile "$report/windows.json" --add-tracefile "$report/native.json" \
      --html-details "$report/index.html" --html-title "tarnidx coverage" \
      --json-summary "$report/summary.json"
}
step "report" report || exit 1
python3 scripts/coverage_summary.py folders "$report/summary.json"
echo "coverage: report in $report/index.html"
if ((status)); then
  echo "coverage: some tests failed; their lines count as far as they ran" >&2
fi
exit $status
