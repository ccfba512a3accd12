#!/bin/sh
# The manual pages as man(1) shows them: groff, as man-db runs it for an 80-column terminal,
# formats each page without a warning (a word too long for the line is printed past the margin,
# and the warning lands in the middle of the page on the reader's terminal).
# Usage: man_render_test.sh SOURCE_DIR. Exits 77 (skipped) when groff is missing, unless CI is
# set, when that fails.
set -euf
man_dir=$1/man

if ! command -v groff >/dev/null 2>&1; then
  if [ -n "${CI:-}" ]; then
    echo "groff is missing (Debian package groff-base)" >&2
    exit 1
  fi
  echo "skipped: groff is missing (Debian package groff-base)"
  exit 77
fi

failures=0
for page in pfh.1 header_splitter.1; do
  for width in 80 100; do
    warnings=$(groff -mandoc -Tutf8 -rLL=${width}n -rLT=${width}n -z "$man_dir/$page" 2>&1)
    if [ -n "$warnings" ]; then
      echo "FAIL: $page at $width columns:
$warnings" >&2
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ] || exit 1
echo "man pages: formatted without a warning at 80 and 100 columns"
