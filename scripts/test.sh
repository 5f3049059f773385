#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests (with a private D-Bus
# session and an unlocked keyring), the page's unit tests, the end-to-end tests in headless
# Chromium against the test host, the real window under Xvfb, and then the C++ tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer and ThreadSanitizer, with the fuzz targets run for a
# bounded time (scripts/sanitizers.sh; KW_SKIP_SANITIZERS=1 leaves that half out).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
echo "== C++ format check"
scripts/format.sh --check
scripts/check-test-paths.sh
scripts/build.sh
export NO_AT_BRIDGE=1
mkdir -p test-artifacts
jobs=$(nproc)

echo "== C++ tests"
scripts/with-test-session.sh ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

if [[ -f web/package.json ]]; then
  echo "== page lint and unit tests"
  (cd web && npm run --silent lint && npm test)
fi
if [[ -x tests/e2e/run.sh ]]; then
  echo "== end-to-end tests"
  tests/e2e/run.sh
fi
if [[ -x tests/window/run.sh ]]; then
  echo "== window smoke test"
  tests/window/run.sh
fi
if [[ "${KW_SKIP_SANITIZERS:-}" != 1 ]]; then
  scripts/sanitizers.sh
fi
echo "== all tests passed"
