#!/usr/bin/env bash
# End-to-end tests of the page: starts the test host on a fresh data folder, drives Debian's
# Chromium through playwright-core (node's test runner), then stops the host.
# Closes with "N passed, N failed"; exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
host=${KW_TEST_HOST:-$root/build/kettleway-test-host}
export KW_CHROMIUM=${KW_CHROMIUM:-/usr/bin/chromium}
export KW_ARTIFACTS=$root/test-artifacts
# The browser stays off the desktop's accessibility bus: the tests read the page's tree themselves.
export NO_AT_BRIDGE=1

give_up() {
  echo "e2e: $1" >&2
  echo "0 passed, 1 failed"
  exit 1
}
[[ -x $host ]] || give_up "no test host at $host (build the target kettleway-test-host)"
[[ -x $KW_CHROMIUM ]] || give_up "no Chromium at $KW_CHROMIUM"
[[ -d web/node_modules/playwright-core ]] || give_up "web/node_modules is missing (npm ci in web/)"
mkdir -p "$KW_ARTIFACTS"

work=$(mktemp -d /tmp/kw-e2e.XXXXXX)
mkdir -p "$work/data"
# The servers the host starts run the Java on PATH: without performance data (scripts/java-without-perf-data.sh).
scripts/java-without-perf-data.sh "$work/bin"
export PATH="$work/bin:$PATH"
host_pid=
cleanup() {
  if [[ -n $host_pid ]]; then
    kill "$host_pid" 2>/dev/null
    wait "$host_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The page asks outside services at start (the update check among them): every request the host
# would send past loopback goes to a closed local port instead.
https_proxy=http://127.0.0.1:9 http_proxy=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost \
  "$host" --data-dir "$work/data" --memory-secrets >"$work/host.out" 2>"$work/host.err" &
host_pid=$!

line=
for _ in $(seq 1 300); do
  IFS= read -r line <"$work/host.out" || true
  [[ -n $line ]] && break
  if ! kill -0 "$host_pid" 2>/dev/null; then
    cat "$work/host.err" >&2
    give_up "the test host exited before it was ready"
  fi
  sleep 0.1
done
[[ -n $line ]] || give_up "the test host printed nothing within 30 s"
read -r KW_URL KW_TOKEN <<<"$line"
[[ $KW_URL == http://127.0.0.1:* && -n $KW_TOKEN ]] || give_up "unexpected first line from the test host: $line"
export KW_URL KW_TOKEN

# Every test file, or those named on the command line (tests/e2e/run.sh tests/e2e/backups.test.mjs).
files=("$@")
((${#files[@]})) || files=(tests/e2e/*.test.mjs)
node --test --test-concurrency=1 \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$work/report.tap" \
  "${files[@]}"
status=$?

passed=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$work/report.tap" | tail -n1)
failed=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$work/report.tap" | tail -n1)
passed=${passed:-0}
failed=${failed:-0}
if ((status != 0 && failed == 0)); then failed=1; fi
if ((status != 0)); then
  echo "--- test host stderr" >&2
  tail -n 40 "$work/host.err" >&2
fi
echo "$passed passed, $failed failed"
exit "$status"
