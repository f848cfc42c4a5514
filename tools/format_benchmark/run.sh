#!/usr/bin/env bash
# The formatting benchmark in both builds, side by side: the native program,
# then the i686 one under Wine (the code the DLL runs), and a table of both.
#   bash tools/format_benchmark/run.sh [--quick] [--shape NAME]
# The JSON lines stay in build/format_benchmark/ (native.jsonl, i686.jsonl);
# the builds' output goes to build/format_benchmark/build.log, shown if one fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/progress.sh
mkdir -p build/format_benchmark && : >build/format_benchmark/build.log
quiet_begin format_benchmark build/format_benchmark/build.log 1
bash scripts/setup.sh >/dev/null
for preset in native windows; do
  quietly "configuring the $preset preset" cmake --preset "$preset"
  quietly "building the $preset benchmark" cmake --build --preset "$preset" --target tarnidx_format_benchmark
done
build/native/bin/tarnidx_format_benchmark --build native "$@" >build/format_benchmark/native.jsonl
cmake/wine-run.sh build/windows/bin/tarnidx_format_benchmark.exe --build i686 "$@" >build/format_benchmark/i686.jsonl
python3 tools/format_benchmark/summarise.py build/format_benchmark/native.jsonl build/format_benchmark/i686.jsonl
