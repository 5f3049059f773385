#!/usr/bin/env bash
# End-to-end tests of the page: drives Debian's Chromium through playwright-core (node's test
# runner) against the test host. Each test file runs against a test host of its own, started here on
# a fresh data folder (its address and token reach support.mjs as KW_URL and KW_TOKEN) and stopped
# when the file ends, so that what one file sets (the selected server, the settings, the known
# servers) never meets another. Several files run side by side, as many as the cores and the memory
# allow (KW_E2E_WORKERS=N sets it; 1 runs them one at a time). A file that must have the machine to
# itself says so on a line of its own, "// e2e: alone (why)"; those run one by one once the others
# are done. Each file's report is shown whole when it ends, headed by its counts and time.
# Closes with "N passed, N failed" over every file; exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$PWD
host=${KW_TEST_HOST:-$root/build/kettleway-test-host}
export KW_TEST_HOST=$host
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

# Every test file, or those named on the command line (tests/e2e/run.sh tests/e2e/backups.test.mjs).
files=("$@")
((${#files[@]})) || files=(tests/e2e/*.test.mjs)
for f in "${files[@]}"; do [[ -f $f ]] || give_up "no test file $f"; done

# How many files at once. Each runs a test host, a headless Chromium and often a fake game server or
# two (a JVM each), and spends much of its time waiting for them: two on two to four cores, then half
# as many as the cores (rounded up), at most four; and no more than the memory holds at 1 GB each (a file takes about
# a quarter of that, more while its servers run).
workers=${KW_E2E_WORKERS:-}
if [[ -z $workers ]]; then
  cores=$(nproc)
  workers=$((cores <= 2 ? cores : (cores + 1) / 2))
  ((workers > 4)) && workers=4
  available_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
  by_memory=$((${available_mb:-1024} / 1024))
  ((workers > by_memory)) && workers=$by_memory
fi
[[ $workers =~ ^[0-9]+$ ]] && ((workers >= 1)) || workers=1

# The files that run alone, and the rest.
shared=()
alone=()
for f in "${files[@]}"; do
  if grep -q '^// e2e: alone' "$f"; then alone+=("$f"); else shared+=("$f"); fi
done
# The longest first, as the last run timed them (test-artifacts/e2e-times.txt; a file it does not
# know counts as long), so that no long file starts last while the other workers stand idle.
times=$KW_ARTIFACTS/e2e-times.txt
if [[ -f $times ]] && ((${#shared[@]} > 1)); then
  mapfile -t shared < <(
    for f in "${shared[@]}"; do
      t=$(awk -v f="$f" '$2 == f { print $1 }' "$times" | tail -n1)
      printf '%s\t%s\n' "${t:-99999}" "$f"
    done | sort -s -t $'\t' -k1,1nr | cut -f2
  )
fi

work=$(mktemp -d /tmp/kw-e2e.XXXXXX)
# The servers the hosts start run the Java on PATH: without performance data (scripts/java-without-perf-data.sh).
scripts/java-without-perf-data.sh "$work/bin"
export PATH="$work/bin:$PATH"
# node's reporters colour their text for a terminal; the reports go through files first.
[[ -t 1 ]] && export FORCE_COLOR=1

# Runs one test file against a test host of its own, in a process group of its own (so that an
# interrupted run can end it whole): the host and its data folder in DIR, the file's reports in
# DIR/spec.txt and DIR/report.tap, node's exit status in DIR/status.
run_file() {
  local dir=$1 file=$2 line status limit
  # What the file leaves to look at (its screenshots, its test host's log) goes to a folder of its
  # own, emptied first: test-artifacts/e2e/<file's name without .test.mjs>/.
  local kept
  kept=$(artifacts_of "$file")
  rm -rf "$kept"
  mkdir -p "$dir/data" "$kept"
  # There before the host opens it, for the wait below to read.
  : >"$dir/host.out"
  # The page asks outside services at start (the update check among them): every request the host
  # would send past loopback goes to a closed local port instead.
  https_proxy=http://127.0.0.1:9 http_proxy=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost \
    "$KW_TEST_HOST" --data-dir "$dir/data" --memory-secrets >"$dir/host.out" 2>"$kept/host.log" &
  # Not local: the trap that stops the host runs when this shell ends, after the function.
  host_pid=$!
  trap 'kill "$host_pid" 2>/dev/null; wait "$host_pid" 2>/dev/null' EXIT
  # A step's limit, as support.mjs has it: 120 s, KW_E2E_SLOW times over.
  limit=$(awk -v s="${KW_E2E_SLOW:-1}" 'BEGIN { if (s + 0 <= 0) s = 1; printf "%d", 120 * s }')
  line=
  while ((SECONDS < limit)); do
    IFS= read -r line <"$dir/host.out" || true
    [[ -n $line ]] && break
    if ! kill -0 "$host_pid" 2>/dev/null; then
      echo "e2e: the test host exited before it was ready" >"$dir/spec.txt"
      echo 1 >"$dir/status"
      return
    fi
    sleep 0.1
  done
  read -r KW_URL KW_TOKEN <<<"$line"
  if [[ $KW_URL != http://127.0.0.1:* || -z $KW_TOKEN ]]; then
    echo "e2e: the test host printed nothing usable within $limit s: $line" >"$dir/spec.txt"
    echo 1 >"$dir/status"
    return
  fi
  export KW_URL KW_TOKEN KW_ARTIFACTS=$kept
  node --test --test-concurrency=1 \
    --test-reporter=spec --test-reporter-destination="$dir/spec.txt" \
    --test-reporter=tap --test-reporter-destination="$dir/report.tap" \
    "$file" </dev/null >>"$dir/spec.txt" 2>&1
  status=$?
  # The processor time of everything the file ran (its node, Chromium, test hosts and game servers),
  # once the host is gone: the second line of `times`, user then system. What outlives its parent
  # (Chromium's renderers outlive their browser by a moment) comes to this shell, a child subreaper
  # (see run_files), and counts once it has ended and been reaped; a while is given for that.
  kill "$host_pid" 2>/dev/null
  wait "$host_pid" 2>/dev/null
  local left
  for _ in {1..100}; do
    # The list ends without a newline, so read answers 1 even when it has read some.
    read -r -a left <"/proc/$$/task/$$/children" || true
    ((${#left[@]} == 0)) && break
    sleep 0.1
  done
  times >"$dir/times"
  sed -n 2p "$dir/times" >"$dir/cpu"
  echo "$status" >"$dir/status"
}
# The folder of what FILE leaves to look at.
artifacts_of() { echo "$KW_ARTIFACTS/e2e/$(basename "$1" .test.mjs)"; }
export -f run_file artifacts_of

declare -A job_of=()  # process group -> job number
declare -a file_of=() started=() took=() cpu=() passed_in=() failed_in=()
next_job=0
cleanup() {
  for pid in "${!job_of[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
  for pid in "${!job_of[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Shows job N's report, headed by its counts and time, once it has ended.
report() {
  local n=$1 dir=$work/$1 status passed failed
  status=$(cat "$dir/status" 2>/dev/null || echo 1)
  passed=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$dir/report.tap" 2>/dev/null | tail -n1)
  failed=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$dir/report.tap" 2>/dev/null | tail -n1)
  passed=${passed:-0}
  failed=${failed:-0}
  if ((status != 0 && failed == 0)); then failed=1; fi
  passed_in[n]=$passed
  failed_in[n]=$failed
  took[n]=$((EPOCHSECONDS - started[n]))
  # "1m2.345s 0m6.789s" -> whole seconds of user and system time together.
  cpu[n]=$(awk '{ t = 0; for (i = 1; i <= NF; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] } printf "%d", t + 0.5 }' "$dir/cpu" 2>/dev/null)
  cpu[n]=${cpu[n]:-0}
  printf '## %s: %d passed, %d failed, %d:%02d\n' "${file_of[n]}" "$passed" "$failed" $((took[n] / 60)) $((took[n] % 60))
  # Each file's closing counts are left out: the totals close the run.
  sed -E $'/^(\e\\[[0-9;]*m)?ℹ (tests|suites|pass|fail|cancelled|skipped|todo|duration_ms) [0-9.]+(\e\\[[0-9;]*m)?$/d' "$dir/spec.txt"
}

# Shows the jobs that have ended since last asked, and forgets them.
reap() {
  local pid
  for pid in "${!job_of[@]}"; do
    if [[ -f $work/${job_of[$pid]}/status ]] || ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" 2>/dev/null
      report "${job_of[$pid]}"
      unset "job_of[$pid]"
    fi
  done
  return 0
}

# Runs FILES with at most N at once, each shown as it ends.
run_files() {
  local n=$1
  shift
  for f in "$@"; do
    while reap && ((${#job_of[@]} >= n)); do sleep 0.2; done
    file_of[next_job]=$f
    started[next_job]=$EPOCHSECONDS
    # A child subreaper: the processes a file's run leaves behind are its own to reap and count.
    setsid python3 -c 'import ctypes, os, sys; ctypes.CDLL(None).prctl(36, 1, 0, 0, 0); os.execvp("bash", sys.argv[1:])' \
      bash -c 'run_file "$@"' run_file "$work/$next_job" "$f" &
    job_of[$!]=$next_job
    next_job=$((next_job + 1))
  done
  while reap && ((${#job_of[@]})); do sleep 0.2; done
}

# "1 test file", "2 test files".
test_files() { if (($1 == 1)); then echo "1 test file"; else echo "$1 test files"; fi; }

began=$EPOCHSECONDS
((workers > ${#shared[@]})) && workers=${#shared[@]}
if ((${#shared[@]})); then
  echo "e2e: $(test_files ${#shared[@]}), $workers at a time, each against a test host of its own"
  run_files "$workers" "${shared[@]}"
fi
if ((${#alone[@]})); then
  echo "e2e: $(test_files ${#alone[@]}) to run alone, one by one"
  run_files 1 "${alone[@]}"
fi

total_passed=0
total_failed=0
failed_files=()
for ((n = 0; n < next_job; n++)); do
  total_passed=$((total_passed + passed_in[n]))
  total_failed=$((total_failed + failed_in[n]))
  if ((failed_in[n] > 0)); then
    failed_files+=("${file_of[n]}")
    kept=$(artifacts_of "${file_of[n]}")
    echo "--- ${file_of[n]} failed; its test host's log is $kept/host.log, its screenshots are in $kept/; the log's end:" >&2
    tail -n 40 "$kept/host.log" >&2
  fi
done
# The time each file took, for the next run's order (the longest first), then its processor time:
# "seconds file cpu-seconds".
wall_sum=0
cpu_sum=0
for ((n = 0; n < next_job; n++)); do
  printf '%s %s %s\n' "${took[n]}" "${file_of[n]}" "${cpu[n]}"
  wall_sum=$((wall_sum + took[n]))
  cpu_sum=$((cpu_sum + cpu[n]))
done >"$work/times"
# The files not run this time keep their last times, while they are there.
touch "$times"
awk 'NR == FNR { seen[$2] = 1; print; next } !($2 in seen)' "$work/times" "$times" |
  while read -r t f rest; do if [[ -f $f ]]; then echo "$t $f${rest:+ $rest}"; fi; done | sort -k2,2 >"$times.$$" && mv "$times.$$" "$times"
elapsed=$((EPOCHSECONDS - began))
echo "e2e: the files' own times add up to ${wall_sum} s, their processor time to ${cpu_sum} s ($times)"
printf 'e2e: %s in %d:%02d' "$(test_files "$next_job")" $((elapsed / 60)) $((elapsed % 60))
((${#failed_files[@]})) && printf '; failed: %s' "${failed_files[*]}"
echo
echo "$total_passed passed, $total_failed failed"
((total_failed == 0))
