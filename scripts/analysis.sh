#!/usr/bin/env bash
# Static analysis of tarnidx/, tools/ and tests/ as each build compiles them: the
# native build, and the Windows build with clang together with its nested
# build of the loaded DLLs. clang-tidy runs with the checked-in .clang-tidy,
# cppcheck for what clang-tidy does not look for (handles and memory left
# unreleased on a path), told of GoogleTest's macros for the tests. Fails on
# any finding. Configures and builds what the compile databases need when
# they are not there yet.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

[ -f build/native/compile_commands.json ] || cmake --preset native >/dev/null
[ -f build/windows-clang/loaded_modules/compile_commands.json ] || {
  cmake --preset windows-clang >/dev/null
  cmake --build --preset windows-clang --target loaded_modules >/dev/null
}

# One database per build with only our C++ files under tarnidx/, tools/ and
# tests/ (GoogleTest and the fuzzer's corpus are not ours); a file that both
# Windows databases compile is taken from the outer one, and a file that the
# Windows build compiles too is analysed there alone, as the product builds
# it: the native build's own files (the fuzzer, the benchmark) natively. Each
# file once: the analysis is a third of the test command's processor time.
work=build/analysis
rm -rf "$work" && mkdir -p "$work/native" "$work/windows"
python3 - "$root" "$work" <<'PY'
import json, sys
root, work = sys.argv[1], sys.argv[2]
builds = {"windows": ["build/windows-clang", "build/windows-clang/loaded_modules"],
          "native": ["build/native"]}
seen = set()
for name, folders in builds.items():
    entries = []
    for folder in folders:
        for entry in json.load(open(f"{root}/{folder}/compile_commands.json")):
            path = entry["file"]
            ours = path.startswith((f"{root}/tarnidx/", f"{root}/tools/", f"{root}/tests/"))
            if ours and path.endswith((".cpp", ".c")) and path not in seen:
                seen.add(path)
                entries.append(entry)
    json.dump(entries, open(f"{work}/{name}/compile_commands.json", "w"), indent=1)
PY

# Everything at once: cppcheck for each build in the background, and
# clang-tidy for the files of both builds, as many at a time as there are
# cores, each file's findings in a file of its own, so that none run into
# another's.
for build in native windows; do
  db=$work/$build
  platform=()
  [ $build = native ] || platform=(--platform=win32A)
  cppcheck --project="$db/compile_commands.json" --quiet --inline-suppr -j "$jobs" \
    --enable=warning,performance,portability --library=windows --library=googletest \
    "${platform[@]}" \
    --suppress=missingIncludeSystem --suppress='*:/usr/*' \
    --template='{file}:{line}:{column}: {severity}: {message} [cppcheck-{id}]' \
    2>"$db/cppcheck.txt" >/dev/null &
done
for build in native windows; do
  mkdir -p "$work/$build/clang-tidy"
  python3 -c 'import json,sys; [print(sys.argv[2], i, e["file"]) for i, e in enumerate(json.load(open(sys.argv[1])))]' \
    "$work/$build/compile_commands.json" "$build"
done | xargs -P "$jobs" -L 1 sh -c 'clang-tidy --quiet -p "$0/$2" --header-filter="$1" "$4" \
  >"$0/$2/clang-tidy/$3.txt" 2>/dev/null || true' "$work" "^$root/(tarnidx|tools|tests)/"
wait

status=0
for build in native windows; do
  db=$work/$build
  # A header's findings come once per file that includes it.
  findings=$(cat "$db"/clang-tidy/*.txt "$db/cppcheck.txt" |
    grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error|style|performance|portability)' |
    sed "s|^$root/||" | sort -u || true)
  if [ -n "$findings" ]; then
    echo "$findings"
    echo "analysis ($build): $(echo "$findings" | wc -l) findings"
    status=1
  else
    echo "analysis ($build): no findings"
  fi
done
exit $status
