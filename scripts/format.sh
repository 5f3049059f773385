#!/usr/bin/env bash
# Formats the C++ sources with clang-format (.clang-format); with --check, changes nothing and fails
# naming every file that is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tests/*.c' 'bench/*.cpp' \
  'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
present=()
for f in "${files[@]}"; do [[ -f $f ]] && present+=("$f"); done
# One clang-format for all the files: started once per file, it spent minutes of processor time
# loading itself.
if [[ "${1:-}" == --check ]]; then
  status=0
  out=$("$FORMAT" --style=file --dry-run -Werror "${present[@]}" 2>&1) || status=$?
  ((status == 0)) && exit 0
  bad=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$out" | sort -u)
  if [[ -z $bad ]]; then
    echo "$out" >&2
    exit "$status"
  fi
  while read -r f; do echo "not formatted: $f (scripts/format.sh formats it)"; done <<<"$bad"
  exit 1
fi
"$FORMAT" --style=file -i "${present[@]}"
