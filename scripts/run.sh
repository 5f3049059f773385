#!/usr/bin/env bash
# Installs what building and running the program needs (only what is missing), builds the program,
# registers the kettleway: link handler for this user and starts the program: with its window
# where a display exists, headless otherwise. The tests' own packages are the test command's.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== Checking the packages Kettleway needs"
scripts/install-deps.sh run
# Only what the program needs: the tests, the test host and the benchmarks are the test command's.
if [[ ! -x build/kettleway ]]; then
  echo "== Building Kettleway for the first time: the page, then about 170 C++ files."
  echo "   This takes roughly 10 to 20 minutes on two cores (about 5 on eight); the count in"
  echo "   brackets shows how far it is. Later runs rebuild only what changed and start in seconds."
else
  echo "== Building Kettleway (only what changed since the last build)"
fi
export NINJA_STATUS="[%f/%t, %p, %es] "
KW_BUILD_TESTS=OFF scripts/build.sh --target kettleway
scripts/install-desktop-entry.sh "$PWD/build/kettleway" || true
export NO_AT_BRIDGE=1
if [[ $(id -u) -eq 0 ]]; then
  # WebKit's sandbox cannot start as root.
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
echo "== Starting Kettleway"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec build/kettleway --headless "$@"
fi
exec build/kettleway "$@"
