#!/usr/bin/env bash
# What loading and unloading tarnidx.dll costs a host under Wine, against a
# DLL of no code with the same imports: builds a Windows preset and runs the
# benchmark. JSON lines on stdout, the table on stderr.
#   bash tools/load_benchmark/run.sh [--preset NAME] [--warm N] [--cold N]   (windows, 300, 100)
set -euo pipefail
cd "$(dirname "$0")/../.."
preset=windows
if [ "${1:-}" = --preset ]; then
  preset=${2:?"--preset takes the name of a preset"}
  shift 2
fi
bash scripts/setup.sh >/dev/null
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" >/dev/null
cd "build/$preset/bin" && ../../../cmake/wine-run.sh tarnidx_load_benchmark.exe "$@"
