#!/usr/bin/env bash
# What a command costs the machine: its wall time against the processor time
# that the whole machine spent meanwhile (every process: Wine's servers and
# services too, which no parent waits for, so `time` does not see them).
#
#   bash tools/machine_load/measure.sh [--samples FILE] [--every S] [--cores LIST] -- COMMAND...
#
# Prints the command's output as it comes, then one summary line for people:
# wall seconds, busy processor seconds, the mean and the highest number of
# busy cores over the sampling intervals, and the command's status. With
# --samples, a JSON line every S seconds (default 5): the time since the start
# and the busy cores over the last interval. Exits with the command's status.
# With --cores (taskset's list, such as 0,1 or 0-3), only those processors
# count: for a command pinned to them, while other work may run elsewhere.
# Meaningful on a machine that does nothing else meanwhile on those cores.
set -euo pipefail
samples=/dev/null
every=5
cores=""
while (($#)); do
  case $1 in
    --samples) samples=$2; shift 2 ;;
    --every) every=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--samples FILE] [--every S] [--cores LIST] -- COMMAND..." >&2; exit 2 ;;
  esac
done
(($#)) || { echo "usage: $0 [--samples FILE] [--every S] [--cores LIST] -- COMMAND..." >&2; exit 2; }
# The /proc/stat lines to add up: "cpu" (all), or "cpu0", "cpu1", ...
lines=cpu
if [ -n "$cores" ]; then
  lines=""
  for range in ${cores//,/ }; do
    for ((core = ${range%-*}; core <= ${range#*-}; core++)); do lines+=" cpu$core"; done
  done
fi

# busy_ticks: the clock ticks that every processor spent on anything but
# idling and waiting for I/O, since the machine started.
busy_ticks() {
  awk -v lines=" $lines " 'index(lines, " " $1 " ") { busy += $2 + $3 + $4 + $7 + $8 + $9 }
    END { print busy }' /proc/stat
}
ticks_per_second=$(getconf CLK_TCK)
started=$EPOCHREALTIME
first=$(busy_ticks)
(
  previous=$first
  previous_time=$started
  : >"$samples"
  while sleep "$every"; do
    now=$EPOCHREALTIME
    ticks=$(busy_ticks)
    awk -v t="$now" -v s="$started" -v pt="$previous_time" -v b="$ticks" -v pb="$previous" \
      -v hz="$ticks_per_second" 'BEGIN {
        printf "{\"seconds\":%.1f,\"busy_cores\":%.2f}\n", t - s, (b - pb) / hz / (t - pt) }' \
      >>"$samples"
    previous=$ticks
    previous_time=$now
  done
) &
sampler=$!
status=0
"$@" || status=$?
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
last=$(busy_ticks)
awk -v t="$EPOCHREALTIME" -v s="$started" -v b="$last" -v pb="$first" -v hz="$ticks_per_second" \
  -v status="$status" -v samples="$samples" 'BEGIN {
    wall = t - s; busy = (b - pb) / hz
    peak = 0
    if (samples != "/dev/null") {
      while ((getline line < samples) > 0) {
        sub(/.*"busy_cores":/, "", line); sub(/}.*/, "", line)
        if (line + 0 > peak) peak = line + 0
      }
    }
    printf "machine load: %.1f s wall, %.0f s of processor time, %.1f cores busy on average", wall, busy, busy / wall
    if (peak > 0) printf ", %.1f at the most", peak
    printf "; status %d\n", status
  }'
exit "$status"
