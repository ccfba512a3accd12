#!/bin/sh
# The runner of the Windows tests under Wine, with sh for Wine and small scripts for the programs:
# a program that Wine did not start is started again, a bounded number of times, and named; a
# program that ran, failed or not, has its result passed on after one run.
# Usage: wine_runner_test.sh RUNNER
set -u
runner=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-runner-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A program that counts its starts in $work/starts and does what its plan says at each: "skip:S"
# ends with status S and no output, "wine:S" with Wine's own line and status S, "run:S" prints
# its arguments and its standard input and ends with status S; the last step repeats.
program() {
  name=$1
  shift
  cat >"$work/$name" <<PROGRAM
n=\$(( \$(cat "$work/starts" 2>/dev/null || echo 0) + 1 ))
echo "\$n" >"$work/starts"
set -- $*
shift \$(( n > \$# ? \$# - 1 : n - 1 ))
case \$1 in
  skip:*) exit \${1#skip:} ;;
  wine:*) echo 'wine: failed to open "x.exe": c0000135' >&2; exit \${1#wine:} ;;
  run:*) echo "ran \$n"; cat; echo "on error" >&2; exit \${1#run:} ;;
esac
PROGRAM
}

# check NAME PLAN STATUS STARTS: runs the program of PLAN through the runner, with "input" as
# standard input, and compares its status and number of starts.
check() {
  name=$1 plan=$2 want_status=$3 want_starts=$4
  rm -f "$work/starts"
  program "$name" "$plan"
  printf 'input\n' | PFH_WINE_RETRIES=3 sh "$runner" sh "$work/$name" >"$work/out" 2>"$work/err"
  status=$?
  starts=$(cat "$work/starts" 2>/dev/null || echo 0)
  [ "$status" = "$want_status" ] || fail "$name: status $status, not $want_status"
  [ "$starts" = "$want_starts" ] || fail "$name: started $starts times, not $want_starts"
}

# Started on the third try: the retries are named, the third run's output passed on whole.
check late "skip:53 wine:53 run:0" 0 3
printf 'ran 3\ninput\n' | cmp -s - "$work/out" || fail "late: output $(cat "$work/out")"
grep -q "^wine-runner: $work/late did not start under Wine (status 53, no output); starting it again (2 of 4)$" "$work/err" ||
  fail "late: the first retry is not named: $(cat "$work/err")"
grep -q "(3 of 4)$" "$work/err" || fail "late: the second retry is not named"
[ "$(tail -n 1 "$work/err")" = "on error" ] || fail "late: standard error ends $(tail -n 1 "$work/err")"

# Never started: given up after the bound, named, with the status Wine gave.
check never "wine:53" 53 4
grep -q "^wine-runner: $work/never did not start under Wine in 4 attempts (status 53)$" "$work/err" ||
  fail "never: the giving up is not named: $(cat "$work/err")"

# Each of Wine's statuses before a start is taken as one; no other status is.
for s in 1 5 53 66 123 127; do check "start_$s" "skip:$s run:0" 0 2; done
for s in 2 3 4 124 126 128 255; do
  check "silent_$s" "skip:$s run:0" "$s" 1
  [ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "silent_$s: output where there was none"
done

# A program that ran and failed fails at once, whatever its status; one that passed passes.
check failed "run:1 run:0" 1 1
check crashed "run:5 run:0" 5 1
check passed "run:0" 0 1
printf 'ran 1\ninput\n' | cmp -s - "$work/out" || fail "passed: output $(cat "$work/out")"
[ "$(cat "$work/err")" = "on error" ] || fail "passed: standard error $(cat "$work/err")"
check silent_pass "skip:0" 0 1

if [ "$failures" -gt 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "all passed"
