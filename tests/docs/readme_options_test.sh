#!/bin/sh
# The README's table of build options names every PFH_BUILD_* option that CMakeLists.txt offers.
# Usage: readme_options_test.sh SOURCE_DIR.
set -euf
source_dir=$1
options=$(sed -n 's/^option(\(PFH_BUILD_[A-Z_]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$options" ] || { echo "FAIL: no PFH_BUILD_* option found in CMakeLists.txt" >&2; exit 1; }
failures=0
for option in $options; do
  grep -q "^| \`$option\` |" "$source_dir/README.md" || {
    echo "FAIL: the README's table of build options lacks $option" >&2
    failures=$((failures + 1))
  }
done
[ "$failures" -eq 0 ] || exit 1
echo "README: every build option in its table"
