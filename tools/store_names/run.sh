#!/usr/bin/env bash
# Which nicks of one and two bytes share a conversation, for each pair of a
# system code page and a thread's code page that Wine offers: builds the
# windows preset and runs tarnidx_store_names once per pair, side by side.
# Wine takes the system's locale, and with it the ANSI code page, from the
# Unix locale (LC_ALL) of each process, installed on the machine or not (bash
# warns of those that are not); Windows from its system settings.
#   bash tools/store_names/run.sh [--longest 1]
# The JSON lines stay in build/store_names/, one file per pair.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh >/dev/null
source cmake/wine-settings.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target tarnidx_store_names >/dev/null
out=build/store_names
rm -rf "$out" && mkdir -p "$out"
# The Unix locale of each system code page, and an LCID of each thread's.
declare -A unix_locale=() lcid=()
while read -r code_page locale thread_lcid; do
    [[ -z $code_page || $code_page == \#* ]] && continue
    unix_locale[$code_page]=$locale.UTF-8 lcid[$code_page]=$thread_lcid
done <tools/store_names/code_pages.txt
pairs="1252:1252 1252:1251 1252:932 1252:936 1252:949 1252:950 1251:1252
       932:932 932:1252 932:1251 936:936 936:1252 936:1251
       949:949 949:1252 949:1251 950:950 950:1252 950:1251"
for pair in $pairs; do
    system=${pair%:*} thread=${pair#*:}
    LC_ALL=${unix_locale[$system]} cmake/wine-run.sh build/windows/bin/tarnidx_store_names.exe \
        --thread-locale "${lcid[$thread]}" "$@" >"$out/system$system-thread$thread.jsonl" \
        2> >(grep -v 'setlocale: LC_ALL: cannot change locale' >&2) &
done
wait
printf '%-6s %-6s %6s %7s %7s %9s %13s %12s %10s\n' system thread nicks merges largest \
    "nicks in" "pairs merged" "texts split" "names not"
printf '%-6s %-6s %6s %7s %7s %9s %13s %12s %10s\n' "" "" "" "" "merge" merges "" "" "as 8-bit"
for pair in $pairs; do
    system=${pair%:*} thread=${pair#*:}
    python3 - "$out/system$system-thread$thread.jsonl" <<'PY'
import json, sys
s = [json.loads(l) for l in open(sys.argv[1]) if l.strip()][-1]
print(f"{s['system_code_page']:<6} {s['thread_code_page']:<6} {s['nicks']:>6} {s['merges']:>7}"
      f" {s['largest_merge']:>7} {s['nicks_merged']:>9} {s['pairs_merged']:>13} {s['texts_split']:>12}"
      f" {s['names_unlike_8bit']:>10}")
PY
done
