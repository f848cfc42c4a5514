#!/usr/bin/env bash
# What loading and unloading tarnidx.dll costs a host under Wine, against a
# DLL of no code with the same imports: builds a Windows preset and runs the
# benchmark. JSON lines on stdout, the table on stderr.
#   bash tools/load_benchmark/run.sh [--preset NAME] [--warm N] [--cold N]   (windows, 300, 100)
# The build's output goes to build/load_benchmark.log, shown if it fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=windows
if [ "${1:-}" = --preset ]; then
  preset=${2:?"--preset takes the name of a preset"}
  shift 2
fi
source scripts/progress.sh
mkdir -p build && : >build/load_benchmark.log
quiet_begin load_benchmark build/load_benchmark.log 1
bash scripts/setup.sh >/dev/null
quietly "configuring the $preset preset" cmake --preset "$preset"
quietly "building the $preset preset" cmake --build --preset "$preset"
cd "build/$preset/bin" && ../../../cmake/wine-run.sh tarnidx_load_benchmark.exe "$@"
