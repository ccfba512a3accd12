#!/bin/sh
# Runs a Windows program under Wine for CTest: the emulator of the cross build.
# Usage: wine-runner.sh WINE PROGRAM [ARGUMENT...]
#
# A loaded machine now and then keeps Wine from starting a program at all: it ends at once with
# no output but Wine's own ("wine: ..."), and a status that Wine ends a process with before its
# main runs. Such a run says nothing of the program, so it is started again, up to
# PFH_WINE_RETRIES more times (default 3), saying so on standard error. Anything else, output of
# the program's own or another status, is the program's result and is passed on at once: a test
# that failed fails.
set -u
wine=$1
shift
retries=${PFH_WINE_RETRIES:-3}

# The statuses of a process that Wine ended before it ran: the low byte of the NTSTATUS, or 127
# when that byte is zero. 1: Wine's loader failed; 5: an access violation; 53: a DLL not found;
# 66: a DLL whose start failed; 123: an image that is no program; 127: others.
start_statuses=" 1 5 53 66 123 127 "

work=$(mktemp -d "${TMPDIR:-/tmp}/wine-runner.XXXXXX") || exit 125
child=
trap 'rm -rf "$work"' EXIT
# Ended itself (CTest's timeout, say), the runner ends the program too.
trap '[ -z "$child" ] || kill -TERM "$child" 2>/dev/null; exit 143' TERM
trap '[ -z "$child" ] || kill -TERM "$child" 2>/dev/null; exit 130' INT
# Run in the background so that those signals are taken at once, with the runner's own standard
# input, which the shell would otherwise replace by the null device.
exec 3<&0

attempt=0
while :; do
  attempt=$((attempt + 1))
  "$wine" "$@" <&3 3<&- >"$work/out" 2>"$work/err" &
  child=$!
  wait "$child"
  status=$?
  child=
  case "$start_statuses" in
    *" $status "*) started=0 ;;
    *) started=1 ;;
  esac
  # Output of the program's own: any on standard output, or a line on standard error that is
  # not Wine's.
  if [ -s "$work/out" ] || grep -qv -e '^wine: ' -e '^wineserver: ' "$work/err"; then
    started=1
  fi
  if [ "$started" = 1 ] || [ "$attempt" -gt "$retries" ]; then
    break
  fi
  echo "wine-runner: $1 did not start under Wine (status $status, no output); starting it" \
    "again ($((attempt + 1)) of $((retries + 1)))" >&2
  cat "$work/err" >&2
done
cat "$work/out"
cat "$work/err" >&2
if [ "$started" = 0 ]; then
  echo "wine-runner: $1 did not start under Wine in $attempt attempts (status $status)" >&2
fi
exit "$status"
