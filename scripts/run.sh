#!/usr/bin/env bash
# Installs what building and running the program needs (only what is missing), builds the program,
# then registers the kettleway: link handler for this user and starts the program
# (scripts/launch.sh): with its window where a display exists, headless otherwise. The tests' own
# packages are the test command's.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== Checking the packages Kettleway needs"
scripts/install-deps.sh run
# Only what the program needs: the tests, the test host and the benchmarks are the test command's.
if [[ ! -x build/kettleway ]]; then
  echo "== Building Kettleway for the first time: the page, then the core (about 180 C++ files, compiled"
  echo "   in batches: about 50 steps). This takes roughly 10 to 20 minutes on two cores (about 5 on"
  echo "   eight); the count in brackets shows how far it is, and the page's build, the first long step,"
  echo "   prints a line every 10 seconds. Later runs check the packages, rebuild only what changed"
  echo "   and reach the program's start in a few seconds."
else
  echo "== Building Kettleway (only what changed since the last build)"
fi
export NINJA_STATUS="[%f/%t, %p, %es] "
KW_BUILD_TESTS=OFF scripts/build.sh --target kettleway
exec scripts/launch.sh build/kettleway "$@"
