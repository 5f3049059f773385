#!/usr/bin/env bash
# The sanitizer half of the test command: every C++ test built with AddressSanitizer +
# UndefinedBehaviorSanitizer, the tests where threads and tasks meet built with ThreadSanitizer,
# then the fuzz targets (in the first of those builds) run for a bounded time from their seed
# corpora. The C++ tests run here only: the normal build of the test command holds the programs.
#   scripts/sanitizers.sh [build|test]   both builds only, or their tests and the fuzzers only
#                                         (after a `build`); both halves when not given, the
#                                         ThreadSanitizer build and its tests then beside the
#                                         AddressSanitizer tests
#   KW_FUZZ_SECONDS seconds per fuzz target (default here 30, to keep the whole test command well
#                   inside CI's time on two cores; scripts/fuzz.sh alone defaults to 60)
# The AddressSanitizer build holds the core, the C++ tests, the programs they start (the desktop
# program and the test host), the fake game server and the fuzz targets; the ThreadSanitizer build
# only the core, its tests and the fake server. When a part fails, test-artifacts/sanitizers.failed
# says which.
set -euo pipefail
part=${1:-all}
case $part in
  all | build | test) ;;
  *)
    echo "usage: scripts/sanitizers.sh [build|test]" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."
# shellcheck source=phases.sh
source scripts/phases.sh
mkdir -p test-artifacts
jobs=$(nproc)
here=$PWD
# Says which part failed, for the test command's last line, and ends with its status.
part_failed() {
  echo "$1" >"$here/test-artifacts/sanitizers.failed"
  exit "${2:-1}"
}
# Sanitizer builds are for finding faults, not for speed: line tables keep them quick to compile
# while the reports still name file and line. The AddressSanitizer core is optimised a little (-O1),
# for the fuzzers' pace; ThreadSanitizer's not at all (-O0 halves its compile time and its tests
# ran no slower). The tests' own code is never optimised (tests/CMakeLists.txt).
asan_flags="-O1 -gline-tables-only"
tsan_flags="-O0 -gline-tables-only"
# The page the normal build made is embedded as it is.
page=""
[[ -f web/dist/index.html ]] && page="-DKW_PAGE_PREBUILT=ON"
# ThreadSanitizer runs over the tests where threads, tasks and processes meet: every test under it
# too would add about three minutes on two cores to a test command we keep well under 30.
tsan_tests="runtime_test;backup_archive_test;http_client_test;dispatch_test;crash_report_test;rcon_client_test;server_supervision_test;server_console_test;server_status_test;hostile_server_test;crash_consistency_test;settings_config_test;settings_credentials_test;platform_instance_test;process_spawn_test;metrics_history_test;server_creation_test;rust_install_test;firewall_test;dynamic_dns_test;relay_test;automation_loops_test;local_api_test;stop_marks_test"

# One CTest test per suite (a sanitized program costs more to start than most tests take); no benches.
common="-DKW_BUILD_BENCH=OFF -DKW_TESTS_BY_SUITE=ON $page"

build_asan() {
  CFLAGS="$asan_flags" CXXFLAGS="$asan_flags" BUILD_DIR=build-asan BUILD_TYPE=None \
    CMAKE_ARGS="-DKW_SANITIZE=address -DKW_FUZZ=ON -DKW_BUILD_WINDOW=ON -DKW_BUILD_TEST_HOST=ON $common" \
    scripts/build.sh
}
build_tsan() {
  CFLAGS="$tsan_flags" CXXFLAGS="$tsan_flags" BUILD_DIR=build-tsan BUILD_TYPE=None \
    CMAKE_ARGS="-DKW_SANITIZE=thread -DKW_BUILD_WINDOW=OFF -DKW_BUILD_TEST_HOST=OFF $common -DKW_TEST_SUBSET=$tsan_tests" \
    scripts/build.sh
}
# A suite a process: the largest (ManyEntries.*) took close to ten minutes under AddressSanitizer
# while each entry's unpacking took fresh buffers of 320 KB (about three minutes beside the others on
# a busy machine since it takes buffers sized to the entry); twenty minutes a suite leave room for
# two busy cores before a suite counts as hung.
asan_tests() {
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1" \
  LSAN_OPTIONS="suppressions=$here/tests/sanitizers/lsan.supp" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    scripts/with-test-session.sh ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 1200
}
tsan_tests() {
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/sanitizers/tsan.supp" \
    scripts/with-test-session.sh ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 -E fake_server_selfcheck
}
fuzz() {
  KW_FUZZ_SECONDS="${KW_FUZZ_SECONDS:-30}" ASAN_OPTIONS="detect_leaks=1" \
  LSAN_OPTIONS="suppressions=$here/tests/sanitizers/lsan.supp" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" scripts/fuzz.sh build-asan
}

asan_what="the C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer failed (every test's output: build-asan/Testing/Temporary/LastTest.log)"
tsan_what="the C++ tests under ThreadSanitizer failed (every test's output: build-tsan/Testing/Temporary/LastTest.log)"

if [[ $part != test ]]; then
  kw_phase "AddressSanitizer + UndefinedBehaviorSanitizer build"
  kw_timed "  AddressSanitizer + UndefinedBehaviorSanitizer build" build_asan ||
    part_failed "the AddressSanitizer + UndefinedBehaviorSanitizer build failed" $?
fi
if [[ $part == all ]]; then
  # The AddressSanitizer tests spend much of their time waiting for the processes and servers they
  # start: the ThreadSanitizer build goes on beside them, and its tests as soon as it is done; their
  # output is shown once both are over.
  kw_phase "C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer, the ThreadSanitizer build and tests beside them"
  tsan_log=$(mktemp "${TMPDIR:-/tmp}/kw-tsan.XXXXXX")
  (
    kw_timed "  ThreadSanitizer build (beside the tests under AddressSanitizer)" build_tsan || exit 3
    kw_phase "C++ tests under ThreadSanitizer"
    kw_timed "  C++ tests under ThreadSanitizer (beside the tests under AddressSanitizer)" tsan_tests || exit 4
  ) >"$tsan_log" 2>&1 &
  tsan=$!
  asan_status=0
  kw_timed "  C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer" asan_tests || asan_status=$?
  tsan_status=0
  wait "$tsan" || tsan_status=$?
  kw_phase "ThreadSanitizer build and tests (run beside the tests above)"
  cat "$tsan_log"
  rm -f "$tsan_log"
  ((asan_status == 0)) || part_failed "$asan_what" "$asan_status"
  ((tsan_status != 3)) || part_failed "the ThreadSanitizer build failed" "$tsan_status"
  ((tsan_status == 0)) || part_failed "$tsan_what" "$tsan_status"
else
  if [[ $part == build ]]; then
    kw_phase "ThreadSanitizer build"
    kw_timed "  ThreadSanitizer build" build_tsan || part_failed "the ThreadSanitizer build failed" $?
    exit 0
  fi
  kw_phase "C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer"
  kw_timed "  C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer" asan_tests || part_failed "$asan_what" $?
  kw_phase "C++ tests under ThreadSanitizer"
  kw_timed "  C++ tests under ThreadSanitizer" tsan_tests || part_failed "$tsan_what" $?
fi

kw_phase "fuzzing"
kw_timed "  fuzz targets" fuzz || part_failed "a fuzz target failed (its crash input and log: test-artifacts/fuzz/<target>/)" $?
