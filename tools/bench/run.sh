#!/usr/bin/env bash
# The formatting benchmark in both builds, side by side: the native program,
# then the i686 one under Wine (the code the DLL runs), and a table of both.
#   bash tools/bench/run.sh [--quick] [--shape NAME]
# The JSON lines stay in build/bench/ (native.jsonl, i686.jsonl).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh >/dev/null
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-tarnidx}"
for preset in native windows; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target format_bench >/dev/null
done
mkdir -p build/bench
build/native/bin/format_bench --build native "$@" >build/bench/native.jsonl
cmake/wine-run.sh build/windows/bin/format_bench.exe --build i686 "$@" >build/bench/i686.jsonl
python3 tools/bench/summarise.py build/bench/native.jsonl build/bench/i686.jsonl
