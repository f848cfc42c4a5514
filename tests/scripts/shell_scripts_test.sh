#!/usr/bin/env bash
# Every shell script of the tree parses (bash -n), and shellcheck finds no
# error and no warning in it; its notes and hints of style are not asked for.
# A script that only another one sources says its shell in a directive.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
mapfile -t scripts < <(find . \( -path ./build -o -path ./.git \) -prune -o -name '*.sh' -print | sort)
status=0
for script in "${scripts[@]}"; do
  bash -n "$script" || status=1
done
shellcheck --severity=warning --external-sources "${scripts[@]}" || status=1
if ((status == 0)); then
  echo "${#scripts[@]} scripts: each parses, and shellcheck has no warning"
fi
exit $status
