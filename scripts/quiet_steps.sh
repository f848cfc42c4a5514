# Sourced by the scripts whose tools' output goes to a log of their own, shown
# only when something fails. The caller sets quiet_name (its name in what it
# says), quiet_log (the log) and quiet_status (its exit status on failure).

# fail WHAT: says what failed, shows the log's end when it has one, and exits.
fail() {
  echo "$quiet_name: failed: $*" >&2
  if [ -s "$quiet_log" ]; then
    echo "$quiet_name: the end of $quiet_log:" >&2
    tail -n 25 "$quiet_log" | sed 's/^/  | /' >&2
  fi
  exit "$quiet_status"
}

# quietly WHAT COMMAND...: one command of the work, with its output in the log.
quietly() {
  local what=$1
  shift
  echo "+ $*" >>"$quiet_log"
  "$@" >>"$quiet_log" 2>&1 || fail "$what"
}
