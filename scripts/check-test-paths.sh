#!/usr/bin/env bash
# Fails when a C++ test names a path outside its own temporary folder: a system folder (/etc, /root,
# /home, /usr), a fixed name in the shared /tmp, or one reached by climbing out with "../". The tests
# run as root, so a test that aims a delete or a write there and meets a fault in the code under test
# harms the machine; a test aims at a sibling folder inside its temporary folder instead, with a
# sentinel file it checks afterwards.
#
# A line whose path is text that no file operation ever receives (an argument list parsed, a URL
# classified, a folder name hashed) says so with a trailing "// path-check: text only".
#
# Nor does a test name the system's temporary folder itself, which every program on the machine
# shares: as a path ("/tmp", /var/tmp, /dev/shm), through the library or the environment
# (temp_directory_path, TMPDIR, P_tmpdir, tmpnam, tmpfile), or by taking away the runtime folder that
# the code under test prefers to it (unsetenv("XDG_RUNTIME_DIR")). What lands there outlives the
# test. The line that makes the test's own folder there, under a unique name and removed with all it
# holds when the test ends (test::TempDir), says so with a trailing "// path-check: own folder"; so
# does a line that takes the runtime folder away while the code is handed the test's folder instead.
set -euo pipefail
cd "$(dirname "$0")/.."

# In a string literal: the path at its start (or after file://), or climbed to with ../
pattern='"(file://)?/(etc|root|home|usr)(/|")|"(file://)?/tmp/|(\.\./)+(etc|root|home|usr|tmp)(/|")'
# The shared temporary folder, by name or by way of the library or the environment.
shared='"(file://)?/tmp"|"(file://)?/(var/tmp|dev/shm)(/|")|temp_directory_path|\<(TMPDIR|P_tmpdir|tmpnam|tmpfile)\>|unsetenv\("(XDG_RUNTIME_DIR|TMPDIR)"\)'
mapfile -t files < <(git ls-files -- 'tests/unit/*.cpp' 'tests/unit/*.h')
found=$(grep -nHE "$pattern" "${files[@]}" | grep -v '// path-check: text only' || true)
if [[ -n $found ]]; then
  echo "$found"
  echo "A test names a path outside its temporary folder (above): aim it at a sibling folder inside the test's"
  echo "temporary folder, or mark text that is never a file with // path-check: text only"
  exit 1
fi
found=$(grep -nHE "$shared" "${files[@]}" | grep -vE '// path-check: (text only|own folder)' || true)
if [[ -n $found ]]; then
  echo "$found"
  echo "A test names the system's shared temporary folder (above): use a folder of its own (test::TempDir) and"
  echo "hand it to the code under test, or mark text that is never a file with // path-check: text only"
  exit 1
fi
