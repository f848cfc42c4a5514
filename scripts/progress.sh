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
# At its exit the script prints its outcome, its total time and the log's path.

progress_verbose=0
progress_failed=()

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
  run_step "$@" || status=$?
  ((progress_verbose)) && return "$status"
  step_output | tail -n +2 |
    sed -nE 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: ([^ ]+) \.* *(\*\*\*)?([A-Za-z][^0-9]*[A-Za-z]) +([0-9.]+) sec$/\1 \4 \3/p' |
    while read -r test seconds outcome; do
      printf '    %-34s %6.1f s  %s\n' "$test" "$seconds" "${outcome,,}"
    done
  ((status == 0)) || show_step_output
  return "$status"
}

run_step() {
  local name=$1 started=$EPOCHREALTIME status
  shift
  progress_step_start=$(($(wc -l <"$progress_log") + 2))
  printf '\n== %s: %s\n' "$name" "$*" >>"$progress_log"
  if ((progress_verbose)); then
    printf '%s: %s\n' "$progress_name" "$name"
    "$@" 2>&1 | tee -a "$progress_log" && status=0 || status=$?
    printf '%s: %s: ' "$progress_name" "$name"
  else
    local dots
    dots=$(printf '%*s' $((44 - ${#name} > 0 ? 44 - ${#name} : 0)) '' | tr ' ' .)
    printf '%s: %s %s ' "$progress_name" "$name" "$dots"
    "$@" >>"$progress_log" 2>&1 && status=0 || status=$?
  fi
  if ((status == 0)); then
    progress_seconds_since "$started"
    echo
    return 0
  fi
  echo "FAILED after $(progress_seconds_since "$started")"
  progress_failed+=("$name")
  return "$status"
}

# What the last step printed.
step_output() {
  tail -n +"$progress_step_start" "$progress_log"
}

# The end of what the last step printed, unless --verbose showed it already.
show_step_output() {
  ((progress_verbose)) || step_output | tail -n 40 | sed 's/^/  | /'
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
