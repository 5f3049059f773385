#!/usr/bin/env bash
# Fails when a C++ test names a path outside its own temporary folder: a system folder (/etc, /root,
# /home, /usr), a fixed name in the shared /tmp, or one reached by climbing out with "../". The tests
# run as root, so a test that aims a delete or a write there and meets a fault in the code under test
# harms the machine; a test aims at a sibling folder inside its temporary folder instead, with a
# sentinel file it checks afterwards.
#
# A line whose path is text that no file operation ever receives (an argument list parsed, a URL
# classified, a folder name hashed) says so with a trailing "// path-check: text only".
set -euo pipefail
cd "$(dirname "$0")/.."

# In a string literal: the path at its start (or after file://), or climbed to with ../
pattern='"(file://)?/(etc|root|home|usr)(/|")|"(file://)?/tmp/|(\.\./)+(etc|root|home|usr|tmp)(/|")'
mapfile -t files < <(git ls-files -- 'tests/unit/*.cpp' 'tests/unit/*.h')
found=$(grep -nHE "$pattern" "${files[@]}" | grep -v '// path-check: text only' || true)
if [[ -n $found ]]; then
  echo "$found"
  echo "A test names a path outside its temporary folder (above): aim it at a sibling folder inside the test's"
  echo "temporary folder, or mark text that is never a file with // path-check: text only"
  exit 1
fi
