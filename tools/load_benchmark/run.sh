#!/usr/bin/env bash
# What loading and unloading tarnidx.dll costs a host under Wine, against a
# DLL of no code with the same imports: builds a Windows preset and runs the
# benchmark. JSON lines on stdout, the table on stderr.
#   bash tools/load_benchmark/run.sh [WARM_LOADS [COLD_LOADS [PRESET]]]   (300 100 windows)
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=${3:-windows}
bash scripts/setup.sh >/dev/null
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" >/dev/null
cd "build/$preset/bin" && ../../../cmake/wine-run.sh tarnidx_load_benchmark.exe "${1:-300}" "${2:-100}"
