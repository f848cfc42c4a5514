# shellcheck shell=bash
# For the scripts' tests: a result judged line by line, and the tally.
#
#   expect_lines NAME EXPECTED_STATUS STATUS OUTPUT LINE_PATTERN...
#
# passes when STATUS is EXPECTED_STATUS and OUTPUT has exactly one line per
# pattern (extended regular expressions), each matching its own.

passes=0 failures=0

pass() {
  passes=$((passes + 1))
  echo "ok   $1"
}

fail() {
  failures=$((failures + 1))
  printf 'FAIL %s: %s\n%s\n' "$1" "$2" "${3:-}" | sed '2,$s/^/  | /'
}

expect_lines() {
  local name=$1 expected=$2 status=$3 out=$4 problem="" lines=() i=0
  shift 4
  mapfile -t lines <<<"$out"
  ((status == expected)) || problem="exit status $status, not $expected"
  [ -n "$problem" ] || ((${#lines[@]} == $#)) || problem="${#lines[@]} lines, not $#"
  for pattern; do
    [ -n "$problem" ] && break
    [[ ${lines[i]} =~ $pattern ]] || problem="line $((i + 1)) does not match: $pattern"
    i=$((i + 1))
  done
  if [ -n "$problem" ]; then fail "$name" "$problem" "$out"; else pass "$name"; fi
}

# The closing line that test runners read.
tally() {
  echo "$passes passed, $failures failed"
  ((failures == 0))
}
