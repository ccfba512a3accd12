#!/bin/sh
# The manual pages: mandoc finds nothing to warn of, every command that 'pfh --help' lists has a
# section of its own in pfh.1 that describes every option its '--help' prints, and no other (as an
# entry of an option list: the option at the start of a line, five spaces in), and header_splitter.1
# quotes every message the splitter prints.
# Usage: man_pages_test.sh PFH SOURCE_DIR. Exits 77 (skipped) when mandoc is missing, unless CI
# is set, when that fails.
set -euf
pfh=$1
source_dir=$2
man_dir=$source_dir/man

if ! command -v mandoc >/dev/null 2>&1; then
  if [ -n "${CI:-}" ]; then
    echo "mandoc is missing (Debian package mandoc)" >&2
    exit 1
  fi
  echo "skipped: mandoc is missing (Debian package mandoc)"
  exit 77
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Pages that are not installed cannot be found as references; anything else counts, style too.
for page in pfh.1 header_splitter.1; do
  findings=$(mandoc -T lint "$man_dir/$page" 2>&1 |
    grep -v 'STYLE: referenced manual not found' |
    grep -E ': (STYLE|WARNING|ERROR|UNSUPP|BADARG|SYSERR): ' || true)
  [ -z "$findings" ] || fail "mandoc -T lint $page:
$findings"
done

# The page as a reader sees it, without the overstrike of bold and underlined text.
backspace=$(printf '\b')
render() { mandoc -T ascii "$1" 2>/dev/null | sed "s/.$backspace//g"; }
pfh_page=$(render "$man_dir/pfh.1")

# The options of a help text: the words "--name" or "-0" that open a line under "Options:".
options_of() {
  awk '/^Options:/ { on = 1; next } on && /^  -/ { sub(/^  /, ""); sub(/[ =].*/, ""); print }'
}
# The options a part of the page describes: the entries of its option lists.
described_options() { sed -n 's/^     \(-[-a-z0-9]*\).*/\1/p' | sort -u; }

entry='^     '
commands=$("$pfh" --help | awk '/^Commands:/ { on = 1; next } on && /^$/ { on = 0 }
                                on && /^  [a-z]/ { print $1 }')
[ -n "$commands" ] || fail "'pfh --help' lists no commands"
for option in $("$pfh" --help | options_of); do
  printf '%s\n' "$pfh_page" | grep -q -e "$entry$option\([^a-z0-9-]\|\$\)" ||
    fail "pfh.1 does not describe '$option' of 'pfh --help'"
done

for command in $commands; do
  # A command's section runs from its heading (a subsection, three spaces in) to the next heading.
  section=$(printf '%s\n' "$pfh_page" |
    awk -v heading="   pfh $command" '$0 == heading { on = 1; next }
                                       on && /^ ? ? ?[^ ]/ { on = 0 } on { print }')
  if [ -z "$section" ]; then
    fail "pfh.1 has no section 'pfh $command'"
    continue
  fi
  options=$("$pfh" "$command" --help | options_of)
  [ -n "$options" ] || fail "'pfh $command --help' lists no options"
  for option in $options; do
    # --help is described once for every command.
    [ "$option" = --help ] && continue
    printf '%s\n' "$section" | grep -q -e "$entry$option\([^a-z0-9-]\|\$\)" ||
      fail "pfh.1 does not describe '$option' in its section 'pfh $command'"
  done
  # And the other way: the section describes no option that the command does not take.
  for option in $(printf '%s\n' "$section" | described_options); do
    printf '%s\n' "$options" | grep -qx -e "$option" ||
      fail "pfh.1 describes '$option' in 'pfh $command', which its '--help' does not list"
  done
done

# Every message of the splitter, its variable parts aside, on one line of the page.
splitter_page=$(render "$man_dir/header_splitter.1" | tr -s ' \n' '  ')
messages=$(grep -ho 'f\(puts\|printf\)([a-z]*,\? *"[^"]*"' \
             "$source_dir/splitter/main.cc" "$source_dir/splitter/splitter.cc" |
           sed 's/^[^"]*"//; s/"$//; s/\\n$//' | sort -u)
[ -n "$messages" ] || fail "no messages found in splitter/"
printf '%s\n' "$messages" | {
  missing=0
  while IFS= read -r message; do
    [ -n "$message" ] || continue
    for part in $(printf '%s\n' "$message" | sed 's/ *%[a-z]* */\n/g; s/ /_/g'); do
      part=$(printf '%s' "$part" | tr _ ' ')
      case $splitter_page in
        *"$part"*) ;;
        *) echo "FAIL: header_splitter.1 does not quote the message '$message'" >&2
           missing=1 ;;
      esac
    done
  done
  exit $missing
} || failures=$((failures + 1))

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "man pages: lint clean, every command and option described"
