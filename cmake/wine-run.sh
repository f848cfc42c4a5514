#!/usr/bin/env bash
# Runs one Windows program under Wine in the project's prefix, quietly.
#
# Its output reaches ours through files, and we end when the program does.
# The first Wine program of a prefix, or of its desktop, starts Wine's own
# background processes (the wineserver, services, explorer's desktop), which
# keep the output they were started with until the prefix is idle: had they
# our output, a pipe such as ctest's, whoever reads it would wait for the
# last Wine program of the prefix, not for this one.
source "$(dirname "${BASH_SOURCE[0]}")/wine-settings.sh"
output=$(mktemp -d "${TMPDIR:-/tmp}/tarnidx-wine.XXXXXX")
trap 'rm -rf "$output"' EXIT
: >"$output/out"
: >"$output/err"
wine "$@" <&0 >"$output/out" 2>"$output/err" &
program=$!
# Each tail ends once the program has, after the last of its output.
tail -q -s 0.1 -c +1 -f --pid=$program "$output/out" &
out=$!
tail -q -s 0.1 -c +1 -f --pid=$program "$output/err" >&2 &
err=$!
trap 'kill $program 2>/dev/null' TERM INT
wait $program
status=$?
wait $out $err
exit $status
