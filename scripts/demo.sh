#!/usr/bin/env bash
# Builds everything, then replays a sample chat through the real tarnidx.dll
# under Wine into the stand-in desktop search, starting from a component that
# has never registered, and shows what was indexed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset windows
cmake --build --preset windows

bin=build/windows/bin
run=cmake/wine-run.sh
demo=build/windows/demo
log=$demo/events.jsonl
mkdir -p "$demo"
rm -f "$log"
# The stand-in writes its log from inside Wine, where drive Z: is the root.
abs_log="$(cd "$demo" && pwd)/events.jsonl"
export TARNIDX_STANDIN_LOG="Z:${abs_log//\//\\}"

echo
echo "== Registering the stand-in desktop search, and making it forget the plug-in"
"$run" "$bin/tarnidx_standin_register.exe" register
"$run" "$bin/tarnidx_standin_register.exe" reset

echo
echo "== Replaying tools/replay/sample.transcript through tarnidx.dll"
"$run" "$bin/tarnidx_replay.exe" --format text tools/replay/sample.transcript

echo
echo "== What the stand-in was given ($log)"
python3 tools/demo/show_events.py "$log" --html "$demo/events.html"

echo
echo "== The same fragments, and the formatting cases, as headless Chromium lays them out"
python3 tests/browser/render_check.py --bin "$bin" \
  --transcript tools/replay/sample.transcript --page "$demo/fragments.html"
echo "page: $demo/fragments.html"
