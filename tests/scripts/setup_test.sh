#!/usr/bin/env bash
# What scripts/setup.sh prints and returns, with the package manager played by
# stand-ins on PATH: nothing is installed or removed, and the Wine prefix is
# one of the test's own that already exists.
set -uo pipefail
setup="$(cd "$(dirname "$0")/../.." && pwd)/scripts/setup.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnidx-setup-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/prefix"
touch "$work/prefix/system.reg"

# dpkg-query: every package installed or none (FAKE_INSTALLED); dpkg: i386 is
# there; id: root or not (FAKE_UID); apt-get: a page of chatter, then success
# or an error (FAKE_APT_FAILS).
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
[ "$FAKE_INSTALLED" = all ] && printf 'install ok installed'
STUB
cat >"$work/bin/dpkg" <<'STUB'
#!/bin/sh
echo i386
STUB
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
echo "$FAKE_UID"
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/bash
for i in $(seq 1 150); do echo "Get:$i chatter line $i"; done
if [ -n "$FAKE_APT_FAILS" ] && [ "${*: -1}" != update ]; then
  echo "E: Unable to locate package $FAKE_APT_FAILS" >&2
  exit 100
fi
STUB
chmod +x "$work/bin/"*

# shellcheck source=SCRIPTDIR/expect_lines.sh
source "$(dirname "$0")/expect_lines.sh"

# check NAME INSTALLED UID APT_FAILS EXPECTED_STATUS LINE_PATTERN...
check() {
  local name=$1 installed=$2 uid=$3 fails=$4 expected=$5 out status
  shift 5
  out=$(PATH="$work/bin:$PATH" WINEPREFIX="$work/prefix" TMPDIR="$work" FAKE_INSTALLED=$installed \
    FAKE_UID=$uid FAKE_APT_FAILS=$fails bash "$setup" 2>&1)
  status=$?
  expect_lines "$name" "$expected" "$status" "$out" "$@"
}

check "nothing missing" all 0 "" 0 \
  "^setup: nothing to install; Wine prefix $work/prefix$"
check "installing" none 0 "" 0 \
  "^setup: installing [0-9]+ Debian packages \(and what they need\) \(about a minute\); log: $work/tarnidx-setup\..*\.log$" \
  "^setup: done in [0-9]+ s$"
log_lines=()
# The log's end: 40 lines, the error among them.
for _ in $(seq 1 39); do log_lines+=('^  \| Get:[0-9]+ chatter line [0-9]+$'); done
check "the package manager fails" none 0 no-such-package 1 \
  "^setup: installing .*; log: (.*)$" \
  "^setup: failed: installing the packages$" \
  "^setup: the end of $work/tarnidx-setup\..*\.log:$" \
  "${log_lines[@]}" \
  "^  \| E: Unable to locate package no-such-package$"
check "missing, not root" none 1000 "" 1 \
  "^setup: [0-9]+ packages missing \(.*python3-selenium tzdata\); run it as root: sudo bash .*setup.sh$"

# The log holds what the package manager said.
log=$(ls "$work"/tarnidx-setup.*.log 2>/dev/null | head -1)
if [ -n "$log" ] && grep -q "^Get:150 chatter line 150$" "$log"; then
  pass "the log holds the package manager's output"
else
  fail "the log holds the package manager's output" "${log:-no log}"
fi

tally
