#!/usr/bin/env bash
# Installs what is missing, builds, registers the kettleway: link handler for this user and starts
# the program: with its window where a display exists, headless otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Only what the program needs: the tests, the test host and the benchmarks are the test command's.
scripts/build.sh --target kettleway
scripts/install-desktop-entry.sh "$PWD/build/kettleway" || true
export NO_AT_BRIDGE=1
if [[ $(id -u) -eq 0 ]]; then
  # WebKit's sandbox cannot start as root.
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec build/kettleway --headless "$@"
fi
exec build/kettleway "$@"
