#!/usr/bin/env bash
# The sanitizer half of the test command: the C++ tests built with AddressSanitizer +
# UndefinedBehaviorSanitizer and with ThreadSanitizer, then the fuzz targets (in the first of those
# builds) run for a bounded time from their seed corpora.
#   scripts/sanitizers.sh [build|test]   both builds only, or their tests and the fuzzers only
#                                         (after a `build`); both halves when not given, the
#                                         ThreadSanitizer build and its tests then beside the
#                                         AddressSanitizer tests
#   KW_FUZZ_SECONDS seconds per fuzz target (default here 30, to keep the whole test command well
#                   inside CI's time on two cores; scripts/fuzz.sh alone defaults to 60)
# The sanitizer builds hold only what they run: the core, the C++ tests, the fake game server and
# (ASan) the fuzz targets; neither the test host nor the benches.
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
# Phase headings carry the time since the test command (or this script) began.
started=${KW_TEST_STARTED:-$(date +%s)}
phase() {
  local t=$(($(date +%s) - started))
  printf '== %s [%d:%02d]\n' "$*" $((t / 60)) $((t % 60))
}
jobs=$(nproc)
here=$PWD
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
tsan_tests="runtime_test;backup_archive_test;http_client_test;dispatch_test;crash_report_test;rcon_client_test;server_supervision_test;server_console_test;server_status_test;hostile_server_test;crash_consistency_test;settings_config_test;settings_credentials_test;platform_instance_test;process_spawn_test;metrics_history_test;server_creation_test;rust_install_test;firewall_test;dynamic_dns_test;relay_test;automation_loops_test;local_api_test"

lean="-DKW_BUILD_WINDOW=OFF -DKW_BUILD_TEST_HOST=OFF -DKW_BUILD_BENCH=OFF -DKW_TESTS_BY_SUITE=ON $page"

build_asan() {
  CFLAGS="$asan_flags" CXXFLAGS="$asan_flags" BUILD_DIR=build-asan BUILD_TYPE=None \
    CMAKE_ARGS="-DKW_SANITIZE=address -DKW_FUZZ=ON $lean" scripts/build.sh
}
build_tsan() {
  CFLAGS="$tsan_flags" CXXFLAGS="$tsan_flags" BUILD_DIR=build-tsan BUILD_TYPE=None \
    CMAKE_ARGS="-DKW_SANITIZE=thread $lean -DKW_TEST_SUBSET=$tsan_tests" scripts/build.sh
}
asan_tests() {
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1" \
  LSAN_OPTIONS="suppressions=$here/tests/sanitizers/lsan.supp" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    scripts/with-test-session.sh ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 -E fake_server_selfcheck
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

if [[ $part != test ]]; then
  phase "AddressSanitizer + UndefinedBehaviorSanitizer build"
  build_asan
fi
if [[ $part == all ]]; then
  # The AddressSanitizer tests spend much of their time waiting for the processes and servers they
  # start: the ThreadSanitizer build goes on beside them, and its tests as soon as it is done; their
  # output is shown once both are over.
  phase "C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer, the ThreadSanitizer build and tests beside them"
  tsan_log=$(mktemp "${TMPDIR:-/tmp}/kw-tsan.XXXXXX")
  (build_tsan && phase "C++ tests under ThreadSanitizer" && tsan_tests) >"$tsan_log" 2>&1 &
  tsan=$!
  asan_status=0
  asan_tests || asan_status=$?
  tsan_status=0
  wait "$tsan" || tsan_status=$?
  phase "ThreadSanitizer build and tests (run beside the tests above)"
  cat "$tsan_log"
  rm -f "$tsan_log"
  ((asan_status == 0)) || exit "$asan_status"
  ((tsan_status == 0)) || exit "$tsan_status"
else
  if [[ $part == build ]]; then
    phase "ThreadSanitizer build"
    build_tsan
    exit 0
  fi
  phase "C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer"
  asan_tests
  phase "C++ tests under ThreadSanitizer"
  tsan_tests
fi

phase "fuzzing"
fuzz
