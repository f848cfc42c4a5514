#!/usr/bin/env bash
# What one message costs the host's thread, under Wine, against the stand-in
# desktop search: builds the windows preset and runs the benchmark.
#   bash tools/call_benchmark/run.sh [--calls N]
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows
bin=build/windows/bin
export TARNIDX_STANDIN_REGISTRY='Software\TarnidxStandin\Benchmark'
# Events are not read back, and the stand-in's log writing would only add the
# same cost to both sides.
export TARNIDX_STANDIN_LOG=NUL
cmake/wine-run.sh "$bin/tarnidx_standin_register.exe" register >/dev/null
cmake/wine-run.sh "$bin/tarnidx_standin_register.exe" reset >/dev/null
cd "$bin" && ../../../cmake/wine-run.sh tarnidx_call_benchmark.exe "$@"
