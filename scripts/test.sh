#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests (with a private D-Bus
# session and an unlocked keyring), the page's unit tests, the end-to-end tests in headless
# Chromium against the test host, the real window under Xvfb, and beside them the C++ tests again
# under AddressSanitizer + UndefinedBehaviorSanitizer and ThreadSanitizer, with the fuzz targets run
# for a bounded time (scripts/sanitizers.sh; KW_SKIP_SANITIZERS=1 leaves that half out).
set -euo pipefail
cd "$(dirname "$0")/.."
# Each phase's heading carries the minutes and seconds since the command began.
export KW_TEST_STARTED=${KW_TEST_STARTED:-$(date +%s)}
phase() {
  local t=$(($(date +%s) - KW_TEST_STARTED))
  printf '== %s [%d:%02d]\n' "$*" $((t / 60)) $((t % 60))
}
scripts/install-deps.sh
# shellcheck source=node-env.sh
source scripts/node-env.sh
mkdir -p test-artifacts
# The format checks and the check of the tests' paths run beside the build (they are short and
# mostly one process each); their output follows it.
phase "build, the format checks beside it"
(scripts/format.sh --check && scripts/check-test-paths.sh && cd web && npm run --silent format:check) \
  >test-artifacts/format-checks.log 2>&1 &
checks=$!
scripts/build.sh
checks_status=0
wait "$checks" || checks_status=$?
cat test-artifacts/format-checks.log
if ((checks_status != 0)); then
  echo "the format checks or the check of the tests' paths failed (test-artifacts/format-checks.log)" >&2
  exit 1
fi
jobs=$(nproc)

# The sanitizer half (scripts/sanitizers.sh: its two builds, their tests and the fuzzers) goes on
# beside the tests below, which spend most of their time waiting for processes, servers and the
# browser: at a lower priority, so that it takes only what they leave of the processor. Its output
# goes to test-artifacts/sanitizers.log and follows once the window test is done. The page's lint and
# unit tests run beside the C++ tests, their output kept in test-artifacts/page-tests.log and shown
# when the C++ tests are done.
sanitizers=""
page_tests=""
stop_background() {
  for job in $sanitizers $page_tests; do kill -TERM -- "-$job" 2>/dev/null || true; done
}
trap stop_background EXIT
if [[ "${KW_SKIP_SANITIZERS:-}" != 1 ]]; then
  setsid nice -n 10 scripts/sanitizers.sh >test-artifacts/sanitizers.log 2>&1 &
  sanitizers=$!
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
if [[ -n $sanitizers ]]; then
  phase "sanitizer half (begun after the build above; its log so far, then as it goes)"
  # Nothing else of ours runs now: the rest goes at the normal priority, so that on a shared machine
  # it does not wait behind everyone else's work (raising it needs root; without, it goes on as it is).
  renice -n 0 -g "$sanitizers" >/dev/null 2>&1 || true
  tail -n +1 -f --pid="$sanitizers" test-artifacts/sanitizers.log &
  shown=$!
  san_status=0
  wait "$sanitizers" || san_status=$?
  sanitizers=""
  wait "$shown" || true
  if ((san_status != 0)); then
    echo "the sanitizer half failed (test-artifacts/sanitizers.log)" >&2
    exit 1
  fi
fi
phase "all tests passed"
