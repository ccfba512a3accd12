#!/bin/sh
# The bash completion of pfh against the help texts: the commands 'pfh --help' lists, each
# command's options, the values an option's help names ('text' or 'json'), file names elsewhere.
# Usage: completion_test.sh PFH COMPLETION_SCRIPT. Exits 77 (skipped) when bash or
# bash-completion is missing, unless CI is set, when that fails. This part needs only sh; the
# rest, in completion_test.bash, runs in bash.
missing() {
  if [ -n "${CI:-}" ]; then
    echo "$1 is missing" >&2
    exit 1
  fi
  echo "skipped: $1 is missing"
  exit 77
}
command -v bash >/dev/null 2>&1 || missing bash
helpers=${BASH_COMPLETION_HELPERS:-/usr/share/bash-completion/bash_completion}
[ -r "$helpers" ] || missing "bash-completion ($helpers)"
export BASH_COMPLETION_HELPERS="$helpers"
exec bash "$(dirname "$0")/completion_test.bash" "$@"

