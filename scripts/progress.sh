# shellcheck shell=bash
# Progress of a script as a short list of named steps, for people. Each step
# prints its name and how long it took; what its tools print goes to one log,
# which --verbose also shows as it comes, and whose part for a failed step is
# shown at its end.
#
#   source scripts/progress.sh
#   progress_begin demo build/demo.log "$@"   # takes --verbose from the arguments
#   step "build the DLL" cmake --build --preset windows || status=1
#   ctest_step "windows tests" ctest --preset windows   # also one line per test
#   exit $status
#
# Stages run side by side: `stage NAME FUNCTION` runs the steps of FUNCTION in
# the background, with a log of its own that joins the main log when
# `wait_stages` has waited for every stage. A step of a stage prints its line
# whole when it ends, together with its tests' lines, so that the lines of
# stages at work together stay whole and each test's line follows its step's.
#
# At its exit the script prints its outcome, its total time and the log's path.

progress_verbose=0
progress_failed=()
progress_stage=""
progress_stage_pids=()
progress_stage_names=()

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

progress_seconds_since() {
  awk -v from="$1" -v to="$EPOCHREALTIME" 'BEGIN { printf "%.1f s", to - from }'
}

# step NAME COMMAND...: runs COMMAND with its output in the log and returns
# its status.
step() {
  run_step "$@" && return 0
  local status=$?
  show_step_output
  return "$status"
}

# ctest_step NAME CTEST-COMMAND...: a step that also lists every test with its
# time and outcome, from ctest's own lines.
ctest_step() {
  local status=0
  progress_pending=""
  run_step "$@" || status=$?
  if ((progress_verbose)); then
    progress_flush
    return "$status"
  fi
  progress_pending+=$(step_output | tail -n +2 |
    sed -nE 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: ([^ ]+) \.* *(\*\*\*)?([A-Za-z][^0-9]*[A-Za-z]) +([0-9.]+) sec$/\1 \4 \3/p' |
    while read -r test seconds outcome; do
      printf '    %-34s %6.1f s  %s\n' "$test" "$seconds" "${outcome,,}"
    done)
  [ -z "$progress_pending" ] || progress_pending+=$'\n'
  ((status == 0)) || show_step_output
  progress_flush
  return "$status"
}

# Prints what a step of a stage holds back until its end, in one write.
progress_flush() {
  [ -z "${progress_pending:-}" ] || printf '%s' "$progress_pending"
  progress_pending=""
}

run_step() {
  local name=$1 started=$EPOCHREALTIME status line
  shift
  progress_step_start=$(($(wc -l <"$progress_log") + 2))
  printf '\n== %s: %s\n' "$name" "$*" >>"$progress_log"
  if ((progress_verbose)); then
    printf '%s: %s\n' "$progress_name" "$name"
    if [ -n "$progress_stage" ]; then
      # Stages at work together: each line says whose it is.
      "$@" 2>&1 | tee -a "$progress_log" | sed -u "s/^/[$progress_stage] /" && status=0 || status=$?
    else
      "$@" 2>&1 | tee -a "$progress_log" && status=0 || status=$?
    fi
    line="$progress_name: $name: "
  else
    local dots
    dots=$(printf '%*s' $((44 - ${#name} > 0 ? 44 - ${#name} : 0)) '' | tr ' ' .)
    line="$progress_name: $name $dots "
    # Alone, the step's name shows while it works; in a stage, with its time.
    [ -n "$progress_stage" ] || { printf '%s' "$line" && line=""; }
    "$@" >>"$progress_log" 2>&1 && status=0 || status=$?
  fi
  if ((status == 0)); then
    line+="$(progress_seconds_since "$started")"
  else
    line+="FAILED after $(progress_seconds_since "$started")"
    progress_failed+=("$name")
  fi
  if [ -n "$progress_stage" ]; then
    progress_pending="$line"$'\n'"${progress_pending:-}"
    [ "${FUNCNAME[1]}" = ctest_step ] || ((status != 0)) || progress_flush
  else
    echo "$line"
  fi
  return "$status"
}

# stage NAME FUNCTION [ARGUMENT...]: runs FUNCTION in the background, beside
# the script and the other stages; its failed steps count as the script's.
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

# Waits for every stage that this script or stage started, and adds their
# logs to its own; fails when one of them failed.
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

# What the last step printed.
step_output() {
  tail -n +"$progress_step_start" "$progress_log"
}

# The end of what the last step printed, unless --verbose showed it already;
# in a stage, with the step's line when the step ends.
show_step_output() {
  if ((progress_verbose)); then
    :
  elif [ -n "$progress_stage" ]; then
    progress_pending+=$(step_output | tail -n 40 | sed 's/^/  | /')$'\n'
  else
    progress_flush
    step_output | tail -n 40 | sed 's/^/  | /'
  fi
  [ "${FUNCNAME[1]}" = ctest_step ] || progress_flush
}

progress_end() {
  local status=$? total
  total=$(progress_seconds_since "$progress_started")
  if ((status == 0 && ${#progress_failed[@]} == 0)); then
    echo "$progress_name: done in $total; log: $progress_log"
    return
  fi
  local failed=""
  ((${#progress_failed[@]})) && failed=$(printf '%s, ' "${progress_failed[@]}") && failed=" (${failed%, })"
  echo "$progress_name: FAILED$failed after $total; log: $progress_log"
  exit 1
}
