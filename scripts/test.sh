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
(cd web && npm run --silent format:check)
scripts/build.sh
export NO_AT_BRIDGE=1
mkdir -p test-artifacts
jobs=$(nproc)

# The sanitizer builds go on beside the tests below, which spend most of their time waiting for
# processes, servers and the browser: at a lower priority, so that they take only what the tests
# leave of the processor. Their output goes to test-artifacts/sanitizer-build.log.
sanitizer_build=""
if [[ "${KW_SKIP_SANITIZERS:-}" != 1 ]]; then
  setsid nice -n 10 scripts/sanitizers.sh build >test-artifacts/sanitizer-build.log 2>&1 &
  sanitizer_build=$!
  trap 'kill -TERM -- "-$sanitizer_build" 2>/dev/null || true' EXIT
fi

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
if [[ -n $sanitizer_build ]]; then
  echo "== sanitizer builds (begun after the build above)"
  if ! wait "$sanitizer_build"; then
    tail -n 60 test-artifacts/sanitizer-build.log
    echo "the sanitizer builds failed (test-artifacts/sanitizer-build.log)" >&2
    exit 1
  fi
  trap - EXIT
  scripts/sanitizers.sh test
fi
echo "== all tests passed"
