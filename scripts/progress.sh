# shellcheck shell=bash
# What the scripts say while they work, for people. What their tools print
# goes to a log; a failure shows the end of the failed work's part of it
# (progress_show_end, the one rule for how much). Two shapes:
#
# Steps (the demo, the test command, the coverage run): one line per named
# step with its time; --verbose shows the log as it comes.
#
#   source scripts/progress.sh
#   progress_begin demo build/demo.log "$@"   # takes --verbose from the arguments
#   step "build the DLL" cmake --build --preset windows || status=1
#   ctest_step "windows tests" ctest --preset windows   # also one line per test
#   exit $status
#
# Stages run steps side by side: `stage NAME FUNCTION [ARGUMENT...]` runs
# FUNCTION in the background, with a log of its own that joins the script's
# when `wait_stages` has waited for every stage. A step of a stage prints
# everything it has to say in one write when it ends, so that the lines of
# stages at work together stay whole and each test's line follows its step's.
# At its exit the script prints its outcome, its total time and the log's path.
#
# Quiet work (the set-up, the check of a release): the script says one line
# before its work and one after; only a failure shows the log.
#
#   quiet_begin setup "$log" 1                # its name, the log, its exit status on failure
#   quietly "installing the packages" apt-get install ...
#   [ -f "$file" ] || fail "no $file"

# The script's state, set once by progress_begin or quiet_begin; a stage's
# shell has its own log, stage name and failures.
progress_name=""
progress_log=""
progress_verbose=0
progress_stage=""      # empty in the script itself
progress_failed=()     # the failed steps' names, the waited-for stages' included
progress_stage_pids=() # the stages started and not yet waited for
progress_stage_names=()
quiet_status=1

# progress_show_end LOG [FIRST_LINE]: the end of LOG from FIRST_LINE on (the
# failed work's part), each line marked as the log's.
progress_show_end() {
  tail -n +"${2:-1}" "$1" | tail -n 40 | sed 's/^/  | /'
}

# progress_begin NAME LOG ARGUMENT...: a script of steps called NAME, whose
# tools' output goes to LOG; the arguments are the script's own.
progress_begin() {
  progress_name=$1
  progress_log=$2
  shift 2
  for argument; do
    case $argument in
      -v | --verbose) progress_verbose=1 ;;
      *)
        echo "usage: $0 [--verbose]" >&2
        exit 2
        ;;
    esac
  done
  mkdir -p "$(dirname "$progress_log")"
  : >"$progress_log"
  progress_started=$EPOCHREALTIME
  trap progress_end EXIT
}

# step NAME COMMAND...: runs COMMAND with its output in the log and returns
# its status.
step() {
  progress_step "" "$@"
}

# ctest_step NAME CTEST-COMMAND...: a step that also lists every test with its
# time and outcome, read from ctest's own lines.
ctest_step() {
  progress_step progress_ctest_tests "$@"
}

# progress_step LISTER NAME COMMAND...: the work of step and ctest_step. Says
# the step's line, then what LISTER (a function, or nothing) makes of the
# step's output, then, when it failed, the output's end. Alone, the step's name
# shows while it works; in a stage, all of it comes in one write at the end.
progress_step() {
  local lister=$1 name=$2 started=$EPOCHREALTIME status=0 first said="" listed
  shift 2
  # The step's output starts at its heading, after a blank line.
  first=$(($(wc -l <"$progress_log") + 2))
  printf '\n== %s: %s\n' "$name" "$*" >>"$progress_log"
  if ((progress_verbose)); then
    printf '%s: %s\n' "$progress_name" "$name"
    progress_run_shown "$@" || status=$?
    said="$progress_name: $name: "
  else
    said="$progress_name: $name $(progress_dots "$name") "
    if [ -z "$progress_stage" ]; then
      printf '%s' "$said"
      said=""
    fi
    "$@" >>"$progress_log" 2>&1 || status=$?
  fi
  if ((status == 0)); then
    said+="$(progress_seconds_since "$started")"$'\n'
  else
    said+="FAILED after $(progress_seconds_since "$started")"$'\n'
    progress_failed+=("$name")
  fi
  # --verbose has shown the output already.
  if ((!progress_verbose)); then
    if [ -n "$lister" ]; then
      listed=$(tail -n +"$first" "$progress_log" | "$lister")
      [ -z "$listed" ] || said+="$listed"$'\n'
    fi
    ((status == 0)) || said+=$(progress_show_end "$progress_log" "$first")$'\n'
  fi
  printf '%s' "$said"
  return "$status"
}

# progress_run_shown COMMAND...: runs COMMAND with its output both shown and
# in the log; in a stage each shown line says whose it is.
progress_run_shown() {
  if [ -n "$progress_stage" ]; then
    "$@" 2>&1 | tee -a "$progress_log" | sed -u "s/^/[$progress_stage] /"
  else
    "$@" 2>&1 | tee -a "$progress_log"
  fi
}

# progress_dots NAME: the dots that line the times of the steps up.
progress_dots() {
  local count=$((44 - ${#1}))
  ((count > 0)) || count=0
  printf '%*s' "$count" '' | tr ' ' .
}

progress_seconds_since() {
  awk -v from="$1" -v to="$EPOCHREALTIME" 'BEGIN { printf "%.1f s", to - from }'
}

# progress_ctest_tests: one line per test (name, time, outcome) from ctest's
# output on standard input. Of ctest's lines it reads those of a test's end,
# such as
#    3/12 Test  #5: dll_shape ........................   Passed   12.34 sec
#   12/12 Test  #1: end_to_end .......***Not Run   0.00 sec
progress_ctest_tests() {
  local line pattern
  pattern='^ *[0-9]+/[0-9]+ +Test +#[0-9]+: '           # " 3/12 Test  #5: "
  pattern+='([^ ]+) \.* *(\*\*\*)?'                     # the name, the dots
  pattern+='([A-Za-z][^0-9]*[A-Za-z]) +([0-9.]+) sec$' # the outcome, the seconds
  while IFS= read -r line; do
    [[ $line =~ $pattern ]] || continue
    printf '    %-34s %6.1f s  %s\n' "${BASH_REMATCH[1]}" "${BASH_REMATCH[4]}" "${BASH_REMATCH[3],,}"
  done
}

# stage NAME FUNCTION [ARGUMENT...]: runs FUNCTION in the background, beside
# the script and the other stages, with a log of its own; its failed steps
# count as the script's.
stage() {
  local name=$1 log="${progress_log%.log}.$1.log"
  shift
  (
    progress_stage=$name
    progress_log=$log
    progress_failed=()
    progress_stage_pids=()
    progress_stage_names=()
    : >"$progress_log"
    status=0
    "$@" || status=1
    wait_stages || status=1
    printf '%s\n' "${progress_failed[@]}" >"$progress_log.failed"
    exit "$status"
  ) &
  progress_stage_pids+=($!)
  progress_stage_names+=("$name")
}

# wait_stages: waits for every stage that this script or stage started, and
# adds their logs and failed steps to its own; fails when one of them failed.
wait_stages() {
  local i status=0 log failed
  for i in "${!progress_stage_pids[@]}"; do
    wait "${progress_stage_pids[$i]}" || status=1
    log="${progress_log%.log}.${progress_stage_names[$i]}.log"
    [ -f "$log" ] || continue
    cat "$log" >>"$progress_log"
    while IFS= read -r failed; do
      [ -z "$failed" ] || progress_failed+=("$failed")
    done <"$log.failed"
    rm -f "$log" "$log.failed"
  done
  progress_stage_pids=()
  progress_stage_names=()
  return "$status"
}

progress_end() {
  local status=$? total failed=""
  total=$(progress_seconds_since "$progress_started")
  if ((status == 0 && ${#progress_failed[@]} == 0)); then
    echo "$progress_name: done in $total; log: $progress_log"
    return
  fi
  if ((${#progress_failed[@]})); then
    failed=$(printf '%s, ' "${progress_failed[@]}")
    failed=" (${failed%, })"
  fi
  echo "$progress_name: FAILED$failed after $total; log: $progress_log"
  exit 1
}

# quiet_begin NAME LOG STATUS: a script of quiet work called NAME, whose
# tools' output goes to LOG, and which exits with STATUS when it fails.
quiet_begin() {
  progress_name=$1
  progress_log=$2
  quiet_status=$3
}

# quietly WHAT COMMAND...: one command of the work, with its output in the log.
quietly() {
  local what=$1
  shift
  echo "+ $*" >>"$progress_log"
  "$@" >>"$progress_log" 2>&1 || fail "$what"
}

# fail WHAT: says what failed, shows the log's end when it has one, and exits.
fail() {
  echo "$progress_name: failed: $*" >&2
  if [ -s "$progress_log" ]; then
    echo "$progress_name: the end of $progress_log:" >&2
    progress_show_end "$progress_log" >&2
  fi
  exit "$quiet_status"
}
