#!/usr/bin/env bash
# Runs every libFuzzer target of a build for a bounded time, each from a scratch copy of its
# committed seed corpus (fuzz/corpus/<target>/ is never written to).
#
#   scripts/fuzz.sh [BUILD_DIR]          BUILD_DIR defaults to build-asan, configured with
#                                        -DKW_SANITIZE=address -DKW_FUZZ=ON (clang)
#   KW_FUZZ_SECONDS   seconds per target (default 60)
#   KW_FUZZ_JOBS      targets run at once (default: the number of cores)
#
# Crash, leak and time-out inputs are written to test-artifacts/fuzz/<target>/, with the target's
# log. Prints one line per target (runs, coverage, time) and exits non-zero, naming the target and
# its crash file, when any target fails.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-asan}
seconds=${KW_FUZZ_SECONDS:-60}
jobs=${KW_FUZZ_JOBS:-$(nproc)}
((jobs >= 1)) || jobs=1
fuzz_bin=$build/fuzz

# The longest input each target is given: enough for its realistic inputs, small enough to keep the
# runs fast.
max_len_of() {
  case $1 in
    command_args) echo 1024 ;;
    rcon_reply | log_diagnostics | zip_reader) echo 8192 ;;
    java_archive) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

targets=()
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  if [[ ! -x $fuzz_bin/$name ]]; then
    echo "fuzz: $fuzz_bin/$name is not built (cmake --build $build --target fuzz_$name)" >&2
    exit 2
  fi
  targets+=("$name")
done
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets in fuzz/" >&2
  exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kw-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

run_target() {
  local name=$1 dir=$scratch/$1 artifacts=test-artifacts/fuzz/$1
  mkdir -p "$dir/corpus" "$artifacts"
  if [[ -d fuzz/corpus/$name ]]; then cp -R "fuzz/corpus/$name/." "$dir/corpus/"; fi
  local start rc=0
  start=$(date +%s)
  "$fuzz_bin/$name" "$dir/corpus" \
    -max_total_time="$seconds" -max_len="$(max_len_of "$name")" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" >"$dir/log" 2>&1 || rc=$?
  echo "$rc $(($(date +%s) - start))" >"$dir/result"
}

started=$(date +%s)
running=0
for name in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$name" &
  running=$((running + 1))
done
wait || true

failed=0
for name in "${targets[@]}"; do
  dir=$scratch/$name
  read -r rc took <"$dir/result"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$dir/log" | tail -n 1 || true)
  if [[ $rc == 0 ]]; then
    printf '%-16s ok      runs %-9s %-22s %3s s\n' "$name" "${runs:-?}" "${cov:-cov: ?}" "$took"
  else
    failed=1
    crash=$(sed -n "s/.*Test unit written to //p" "$dir/log" | tail -n 1)
    cp "$dir/log" "test-artifacts/fuzz/$name/fuzz.log"
    printf '%-16s FAILED  runs %-9s %-22s %3s s  exit %s\n' "$name" "${runs:-?}" "${cov:-cov: ?}" "$took" "$rc"
    echo "  crash input: ${crash:-none written}; log: test-artifacts/fuzz/$name/fuzz.log"
    grep -E "^(==[0-9]+==ERROR|SUMMARY|$name: )" "$dir/log" | head -n 5 | sed 's/^/  /' || true
  fi
done
echo "fuzz: ${#targets[@]} targets, ${seconds} s each, ${jobs} at once, $(($(date +%s) - started)) s in all"
exit "$failed"
