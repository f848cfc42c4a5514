#!/usr/bin/env bash
# What one message costs the host's thread, under Wine, against the stand-in
# desktop search: builds the windows preset and runs the benchmark.
#   bash tools/call_benchmark/run.sh [--calls N]
# The build's output goes to build/call_benchmark.log, shown if it fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/progress.sh
mkdir -p build && : >build/call_benchmark.log
quiet_begin call_benchmark build/call_benchmark.log 1
bash scripts/setup.sh >/dev/null
quietly "configuring the windows preset" cmake --preset windows
quietly "building the windows preset" cmake --build --preset windows
bin=build/windows/bin
export TARNIDX_STANDIN_REGISTRY='Software\TarnidxStandin\Benchmark'
# Events are not read back, and the stand-in's log writing would only add the
# same cost to both sides.
export TARNIDX_STANDIN_LOG=NUL
quietly "registering the stand-in" cmake/wine-run.sh "$bin/tarnidx_standin_register.exe" register
quietly "resetting the stand-in" cmake/wine-run.sh "$bin/tarnidx_standin_register.exe" reset
cd "$bin" && ../../../cmake/wine-run.sh tarnidx_call_benchmark.exe "$@"
