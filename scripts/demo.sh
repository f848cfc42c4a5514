#!/usr/bin/env bash
# Builds everything, then replays a sample chat through the real tarnidx.dll
# under Wine into the stand-in desktop search, starting from a component that
# has never registered, and shows what was indexed: one line per conversation
# here, and a page to search them. The tools' output goes to build/demo.log
# (--verbose shows it as it comes).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/progress.sh
progress_begin demo build/demo.log "$@"

bash scripts/setup.sh

bin=build/windows/bin
run=cmake/wine-run.sh
demo=build/windows/demo
log=$demo/events.jsonl
mkdir -p "$demo"
rm -f "$log"
# The stand-in writes its log from inside Wine, where drive Z: is the root.
abs_log="$(cd "$demo" && pwd)/events.jsonl"
export TARNIDX_STANDIN_LOG="Z:${abs_log//\//\\}"

register_standin() {
  "$run" "$bin/tarnidx_standin_register.exe" register &&
    "$run" "$bin/tarnidx_standin_register.exe" reset
}

step "configure the Windows build" cmake --preset windows
step "build the DLL, the stand-in and the tools" cmake --build --preset windows
# The tests' Python, as the build found it (Debian's, which has Selenium, even
# when another python3 comes first on PATH).
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' build/windows/CMakeCache.txt)
step "register the stand-in desktop search" register_standin
step "replay tools/replay/sample.transcript" \
  "$run" "$bin/tarnidx_replay.exe" --format text tools/replay/sample.transcript
step "write the page of conversations" \
  "$python" tools/demo/show_events.py "$log" --page "$demo/conversations.html"
step "lay the fragments out in Chromium" \
  "$python" tests/browser/render_check.py --bin "$bin" \
  --transcript tools/replay/sample.transcript --page "$demo/fragments.html"

echo
"$python" tools/demo/show_events.py "$log" --summary
echo
echo "Search them:  file://$(cd "$demo" && pwd)/conversations.html"
echo "Every event:  $progress_log (the table), $log (as the stand-in logged it)"
echo "As Chromium laid them out: $demo/fragments.html"
