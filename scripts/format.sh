#!/usr/bin/env bash
# Formats the C++ sources with clang-format (.clang-format); with --check, changes nothing and fails
# naming every file that is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tests/*.c' 'bench/*.cpp' \
  'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
if [[ "${1:-}" == --check ]]; then
  bad=0
  for f in "${files[@]}"; do
    [[ -f $f ]] || continue
    if ! "$FORMAT" --style=file "$f" | cmp -s - "$f"; then
      echo "not formatted: $f (scripts/format.sh formats it)"
      bad=1
    fi
  done
  exit "$bad"
fi
for f in "${files[@]}"; do [[ -f $f ]] && "$FORMAT" --style=file -i "$f"; done
