#!/usr/bin/env bash
# Every test: the platform-free code natively (with the bounded fuzz run),
# the Windows build, its release package and its tests under Wine, its test
# kit under Wine's cmd.exe, the same with clang, and the static analysis of
# both builds. The three builds and
# their tests run side by side, each Windows build in a Wine prefix of its
# own (so with a wineserver of its own, and its own registration of the
# stand-in); the analysis starts beside the clang build's tests.
#
#   scripts/test.sh [--verbose]   everything, as CI runs it
#   scripts/test.sh --quick       the GCC build's tests without the long ones,
#                                 and the native formatting tests: for a built
#                                 tree, while working
#
# One line per step and per test; the tools' output goes to build/test.log
# (--verbose shows it as it comes).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/progress.sh
quick=0
options=()
for argument; do
  case $argument in
    --quick) quick=1 ;;
    -v | --verbose) options+=("$argument") ;;
    *)
      echo "usage: $0 [--quick] [--verbose]" >&2
      exit 2
      ;;
  esac
done
progress_begin test build/test.log "${options[@]}"

bash scripts/setup.sh

source cmake/wine-settings.sh
# The clang build's prefix and the test kit's: copies of the caller's, made once.
clang_prefix="${WINEPREFIX%/}-clang"
kit_prefix="${WINEPREFIX%/}-kit"

# A wineserver for the prefix that stays until the end, so that its background
# processes start once for all the tests rather than again after every pause.
start_wine() {
  WINEPREFIX=$1 wineserver -p || true
}
stop_wine() {
  WINEPREFIX=$1 wineserver -k 2>/dev/null || true
}
# copy_prefix PREFIX: the caller's prefix copied to PREFIX.
copy_prefix() {
  rm -rf "$1.partial"
  cp -a "$WINEPREFIX" "$1.partial"
  mv "$1.partial" "$1"
}
show_package() {
  local zip
  for zip in build/windows/package/tarnidx-*-win32.zip; do
    printf '    %s, %s bytes\n' "$zip" "$(stat -c %s "$zip")"
  done
}
# configure PRESET: only when the tree has no build of it yet (for --quick).
configure_once() {
  [ -f "build/$1/build.ninja" ] || step "$1: configure" cmake --preset "$1"
}

if ((quick)); then
  quick_native() {
    configure_once native &&
      step "native: build" cmake --build --preset native &&
      ctest_step "native: formatting tests" ctest --preset native-quick
  }
  quick_windows() {
    configure_once windows &&
      step "windows: build" cmake --build --preset windows &&
      ctest_step "windows: tests but the long ones" ctest --preset windows-quick
  }
  stage native quick_native
  stage windows quick_windows
  wait_stages || true
  exit 0
fi

# The configurations first, together: the analysis reads two of them.
stage native step "native: configure" cmake --preset native
stage windows step "windows: configure" cmake --preset windows
stage windows-clang step "windows-clang: configure" cmake --preset windows-clang
if [ ! -f "$clang_prefix/system.reg" ]; then
  stage prefix step "windows-clang: Wine prefix" copy_prefix "$clang_prefix"
fi
if [ ! -f "$kit_prefix/system.reg" ]; then
  stage kit-prefix step "windows: the test kit's Wine prefix" copy_prefix "$kit_prefix"
fi
wait_stages || exit 1

native() {
  step "native: build" cmake --build --preset native &&
    ctest_step "native: tests" ctest --preset native
}
# The test kit for a Windows machine, unpacked and run under Wine's cmd.exe
# without ctest, in a prefix of its own (so with its own registration of the
# stand-in) beside ctest's tests; its verdicts are checked against theirs.
kit_output=build/windows/test-kit.txt
junit=build/windows/ctest-junit.xml
test_kit() {
  step "windows: start Wine for the test kit" start_wine "$kit_prefix" &&
    step "windows: test kit under cmd.exe" env WINEPREFIX="$kit_prefix" python3 scripts/test_kit.py \
      run --zip build/windows/package/tarnidx-tests-*-win32.zip --wine-run cmake/wine-run.sh \
      --output "$kit_output" --jobs 8
}
# The comparer's last line, its summary, under its step's line.
kit_summary() {
  tail -n 1 | sed 's/^/    /'
}
windows() {
  rm -f "$kit_output" "$junit"
  step "windows: build" cmake --build --preset windows &&
    step "windows: package" cmake --build --preset windows --target package && show_package ||
    return 1
  stage windows-kit test_kit
  local status=0
  step "windows: start Wine" start_wine "$WINEPREFIX" &&
    ctest_step "windows: tests" ctest --preset windows --output-junit "$PWD/$junit" || status=1
  wait_stages || status=1
  progress_step kit_summary "windows: test kit's verdicts against ctest's" python3 scripts/test_kit.py \
    compare --kit "$kit_output" --junit "$junit" || status=1
  return "$status"
}
windows_clang() {
  step "windows-clang: build" cmake --build --preset windows-clang || return 1
  stage analysis step "analysis: clang-tidy, cppcheck" bash scripts/analysis.sh
  step "windows-clang: start Wine" start_wine "$clang_prefix" &&
    ctest_step "windows-clang: tests" env WINEPREFIX="$clang_prefix" ctest --preset windows-clang
}
stage native native
stage windows windows
stage windows-clang windows_clang
status=0
wait_stages || status=1
# And the prefixes of the test configurations that register the stand-in
# their own way (tests/dll/CMakeLists.txt), which cmake/wine-run.sh made.
for prefix in "$WINEPREFIX" "$clang_prefix"; do
  for suffix in "" -apartment -local-server; do
    [ -d "${prefix%/}$suffix" ] && stop_wine "${prefix%/}$suffix"
  done
done
stop_wine "$kit_prefix"
exit $status
