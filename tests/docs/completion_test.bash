#!/usr/bin/env bash
# The bash part of completion_test.sh, which says what is checked; same arguments, and
# BASH_COMPLETION_HELPERS names bash-completion's script.
set -u
absolute() { [[ $1 == /* ]] && echo "$1" || echo "$PWD/$1"; }
pfh=$(absolute "$1")
completion=$(absolute "$2")
# shellcheck source=/dev/null
source "$BASH_COMPLETION_HELPERS"
# shellcheck source=/dev/null
source "$completion"

failures=0
fail() {
  echo "FAIL: $*" >&2
  ((failures++))
}

# The completions of a command line as bash would ask for them at its end, sorted, one a line.
# Bash splits "--format=j" into three words at the "=", and so does this.
complete_line() {
  local line=$1 split_line
  split_line=${line//=/ = }
  read -ra COMP_WORDS <<<"$split_line"
  [[ $line == *' ' || $line == *= ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _pfh pfh "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort
}

sorted() { printf '%s\n' "$@" | sed '/^$/d' | LC_ALL=C sort; }

expect() {
  local line=$1 got want
  shift
  got=$(complete_line "$line")
  want=$(sorted "$@")
  [[ $got == "$want" ]] || fail "'$line': offered [${got//$'\n'/ }], expected [${want//$'\n'/ }]"
}

# The options of a help text, "--name", "-0" or "--name VALUE", one a line.
options_of() { awk '/^Options:/ { on = 1; next } on && /^  -/ { print $1, ($2 ~ /^[A-Z]+$/ ? $2 : "") }'; }
# The values an option's help names: the quoted words of a help that starts with one.
values_of() {
  awk -v option="$1" '/^Options:/ { on = 1; next }
    on && $1 == option { sub(/^ *[^ ]+ +[A-Z]+ +/, ""); if ($0 !~ /^\x27/) exit
                         while (match($0, /\x27[^\x27]+\x27/)) {
                           print substr($0, RSTART + 1, RLENGTH - 2); $0 = substr($0, RSTART + RLENGTH) } }'
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch A.PFH B.TXT

top_help=$("$pfh" --help)
mapfile -t commands < <(awk '/^Commands:/ { on = 1; next } on && /^$/ { on = 0 }
                             on && /^  [a-z]/ { print $1 }' <<<"$top_help")
mapfile -t top_options < <(options_of <<<"$top_help" | awk '{ print $1 }')
((${#commands[@]} > 0)) || fail "'pfh --help' lists no commands"

expect "pfh " "${commands[@]}" "${top_options[@]}"
expect "pfh l" list
expect "pfh list --f" --follow --format
expect "pfh list --format " text json csv html
expect "pfh list --columns title,up" title,upload_time
expect "pfh verify --format " text json
expect "pfh list --format=j" json
expect "pfh list A" A.PFH
expect "pfh list --items " A.PFH B.TXT
expect "pfh list -- " A.PFH B.TXT
expect "pfh list -- --"

enumerated=0
for command in "${commands[@]}"; do
  help=$("$pfh" "$command" --help)
  mapfile -t options < <(options_of <<<"$help" | awk '{ print $1 }')
  ((${#options[@]} > 0)) || fail "'pfh $command --help' lists no options"
  expect "pfh $command -" "${options[@]}"
  while read -r option value; do
    if [[ -z $value ]]; then
      # No value: the next word is an operand.
      expect "pfh $command $option A" A.PFH
      continue
    fi
    mapfile -t values < <(values_of "$option" <<<"$help")
    if ((${#values[@]} > 0)); then
      expect "pfh $command $option " "${values[@]}"
      ((enumerated++))
    elif [[ $value == LIST ]]; then
      # A file of names.
      expect "pfh $command $option " A.PFH B.TXT
    else
      # A value that no list names: never taken for an operand, so never a file name.
      got=$(complete_line "pfh $command $option ")
      [[ $got != *A.PFH* ]] || fail "'pfh $command $option ': offers file names for its $value"
    fi
  done < <(options_of <<<"$help")
done
# list's --format and --sort at least, or the help texts no longer read as this test expects.
((enumerated >= 2)) || fail "only $enumerated options with named values found in the help texts"

if ((failures != 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "bash completion: every command, option and named value offered"
