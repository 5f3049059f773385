#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests (with a private D-Bus
# session and an unlocked keyring), the page's unit tests, the end-to-end tests in headless
# Chromium against the test host, the real window under Xvfb, and then the C++ tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer and ThreadSanitizer, with the fuzz targets run for a
# bounded time (scripts/sanitizers.sh; KW_SKIP_SANITIZERS=1 leaves that half out).
set -euo pipefail
cd "$(dirname "$0")/.."
# Each phase's heading carries the minutes and seconds since the command began.
export KW_TEST_STARTED=${KW_TEST_STARTED:-$(date +%s)}
phase() {
  local t=$(($(date +%s) - KW_TEST_STARTED))
  printf '== %s [%d:%02d]\n' "$*" $((t / 60)) $((t % 60))
}
scripts/install-deps.sh
phase "C++ format check"
scripts/format.sh --check
scripts/check-test-paths.sh
(cd web && npm run --silent format:check)
phase "build"
scripts/build.sh
export NO_AT_BRIDGE=1
mkdir -p test-artifacts
jobs=$(nproc)

# The sanitizer builds go on beside the tests below, which spend most of their time waiting for
# processes, servers and the browser: at a lower priority, so that they take only what the tests
# leave of the processor. Their output goes to test-artifacts/sanitizer-build.log. The page's lint
# and unit tests run beside the C++ tests, their output kept in test-artifacts/page-tests.log and
# shown when the C++ tests are done.
sanitizer_build=""
page_tests=""
stop_background() {
  for job in $sanitizer_build $page_tests; do kill -TERM -- "-$job" 2>/dev/null || true; done
}
trap stop_background EXIT
if [[ "${KW_SKIP_SANITIZERS:-}" != 1 ]]; then
  setsid nice -n 10 scripts/sanitizers.sh build >test-artifacts/sanitizer-build.log 2>&1 &
  sanitizer_build=$!
fi
if [[ -f web/package.json ]]; then
  setsid bash -c 'cd web && npm run --silent lint && npm test' >test-artifacts/page-tests.log 2>&1 &
  page_tests=$!
fi

phase "C++ tests"
cpp_status=0
scripts/with-test-session.sh ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 || cpp_status=$?
if [[ -n $page_tests ]]; then
  phase "page lint and unit tests (run beside the C++ tests)"
  page_status=0
  wait "$page_tests" || page_status=$?
  page_tests=""
  cat test-artifacts/page-tests.log
  if ((page_status != 0)); then
    echo "the page's lint or unit tests failed (test-artifacts/page-tests.log)" >&2
    exit 1
  fi
fi
if ((cpp_status != 0)); then
  echo "the C++ tests failed" >&2
  exit 1
fi
if [[ -x tests/e2e/run.sh ]]; then
  phase "end-to-end tests"
  tests/e2e/run.sh
fi
if [[ -x tests/window/run.sh ]]; then
  phase "window smoke test"
  tests/window/run.sh
fi
if [[ -n $sanitizer_build ]]; then
  phase "sanitizer builds (begun after the build above)"
  # Nothing else of ours runs now: the rest of those builds goes at the normal priority, so that on
  # a shared machine they do not wait behind everyone else's work (raising it needs root; without,
  # they go on as they are).
  renice -n 0 -g "$sanitizer_build" >/dev/null 2>&1 || true
  if ! wait "$sanitizer_build"; then
    tail -n 60 test-artifacts/sanitizer-build.log
    echo "the sanitizer builds failed (test-artifacts/sanitizer-build.log)" >&2
    exit 1
  fi
  sanitizer_build=""
  scripts/sanitizers.sh test
fi
phase "all tests passed"
