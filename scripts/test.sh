#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   - the build of the programs (the desktop program, the test host, the fake game server and the
#     benches), with the format checks beside it;
#   - the end-to-end tests in headless Chromium against the test host, then the real window under
#     Xvfb, with the page's lint and unit tests beside them;
#   - beside all of these from the end of the build, at a lower priority while they run, the
#     sanitizer half (scripts/sanitizers.sh): every C++ test under AddressSanitizer +
#     UndefinedBehaviorSanitizer, those where threads meet under ThreadSanitizer, and the fuzz
#     targets for a bounded time. KW_SKIP_SANITIZERS=1 leaves that half out, for a quick local run:
#     the C++ tests are then built with the programs and run before the end-to-end tests.
# Ends with the time of each phase (wall-clock and processor time) and, when something failed, a
# last line naming it and its log.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p test-artifacts
export KW_PHASE_TIMES=$PWD/test-artifacts/phase-times.txt
: >"$KW_PHASE_TIMES"
KW_LOAD_AT_START=$(cut -d' ' -f1-3 /proc/loadavg)
# shellcheck source=phases.sh
source scripts/phases.sh

sanitizers=""
page_tests=""
stop_background() {
  for job in $sanitizers $page_tests; do kill -TERM -- "-$job" 2>/dev/null || true; done
}
trap stop_background EXIT
# Ends the command: the times so far, then the line naming what failed and where to read why.
failed() {
  stop_background
  kw_phase_summary
  echo "$1" >&2
  exit 1
}
# Runs COMMAND with its output shown and kept in LOG as well.
logged() {
  local log=$1
  shift
  "$@" 2>&1 | tee "$log"
}

kw_timed "installing what is missing" scripts/install-deps.sh ||
  failed "installing what the tests need failed (its output is above)"
# shellcheck source=node-env.sh
source scripts/node-env.sh

# The format checks and the check of the tests' paths run beside the build (they are short and
# mostly one process each); their output follows it.
# Without the sanitizer half (KW_SKIP_SANITIZERS=1, a quick local run) the C++ tests are built here
# and run before the end-to-end tests, each in a process of its own.
quick=""
[[ "${KW_SKIP_SANITIZERS:-}" == 1 ]] && quick=1
kw_phase "build of the programs${quick:+ and the C++ tests}, the format checks beside it"
kw_timed "  the format checks and the check of the tests' paths (beside the build)" bash -c \
  'scripts/format.sh --check && scripts/check-test-paths.sh && cd web && npm run --silent format:check' \
  >test-artifacts/format-checks.log 2>&1 &
checks=$!
# What the end-to-end tests, the window test and the benches run. The C++ tests are built and run in
# the sanitizer builds: run here too, they would find nothing those runs do not.
if [[ -n $quick ]]; then
  kw_timed "build of the programs and the C++ tests" logged test-artifacts/build.log scripts/build.sh ||
    failed "the build failed (test-artifacts/build.log)"
else
  kw_timed "build of the programs (desktop program, test host, fake game server, benches)" \
    logged test-artifacts/build.log scripts/build.sh --target kw_programs ||
    failed "the build failed (test-artifacts/build.log)"
fi
checks_status=0
wait "$checks" || checks_status=$?
cat test-artifacts/format-checks.log
((checks_status == 0)) ||
  failed "the format checks or the check of the tests' paths failed (test-artifacts/format-checks.log)"

# The sanitizer half goes on beside the tests below, which spend most of their time waiting for
# processes, servers and the browser: at a lower priority, so that it takes only what they leave of
# the processor. Its output goes to test-artifacts/sanitizers.log and follows once the window test
# is done. The page's lint and unit tests run beside the end-to-end tests, their output kept in
# test-artifacts/page-tests.log and shown after the window test.
rm -f test-artifacts/sanitizers.failed
if [[ "${KW_SKIP_SANITIZERS:-}" != 1 ]]; then
  setsid nice -n 10 scripts/sanitizers.sh >test-artifacts/sanitizers.log 2>&1 &
  sanitizers=$!
fi
if [[ -f web/package.json ]]; then
  setsid bash -c 'source scripts/phases.sh && kw_timed "$0" bash -c "cd web && npm run --silent lint && npm test"' \
    "  the page's lint and unit tests (beside the end-to-end tests)" >test-artifacts/page-tests.log 2>&1 &
  page_tests=$!
fi

if [[ -n $quick ]]; then
  kw_phase "C++ tests (without the sanitizers)"
  kw_timed "C++ tests (without the sanitizers)" logged test-artifacts/cpp-tests.log \
    scripts/with-test-session.sh ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300 ||
    failed "the C++ tests failed (test-artifacts/cpp-tests.log)"
fi
if [[ -x tests/e2e/run.sh ]]; then
  kw_phase "end-to-end tests"
  kw_timed "end-to-end tests" logged test-artifacts/e2e.log tests/e2e/run.sh ||
    failed "the end-to-end tests failed: $(sed -n 's/^e2e: .*; failed: //p' test-artifacts/e2e.log | tail -n1) (test-artifacts/e2e.log; each failed file's test host log and screenshots: test-artifacts/e2e/<file>/)"
fi
if [[ -x tests/window/run.sh ]]; then
  kw_phase "window smoke test"
  kw_timed "window test" logged test-artifacts/window.log tests/window/run.sh ||
    failed "the window test failed (test-artifacts/window.log; its screenshots: test-artifacts/window*.png)"
fi
if [[ -n $page_tests ]]; then
  kw_phase "page lint and unit tests (run beside the end-to-end tests)"
  page_status=0
  wait "$page_tests" || page_status=$?
  page_tests=""
  cat test-artifacts/page-tests.log
  ((page_status == 0)) || failed "the page's lint or unit tests failed (test-artifacts/page-tests.log)"
fi
if [[ -n $sanitizers ]]; then
  kw_phase "C++ tests under the sanitizers, and the fuzz targets (begun after the build above; the log so far, then as it goes)"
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
    failed "$(cat test-artifacts/sanitizers.failed 2>/dev/null || echo "the sanitizer half failed") (test-artifacts/sanitizers.log)"
  fi
fi
kw_phase_summary
kw_phase "all tests passed"
