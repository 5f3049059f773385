# Sourced by scripts/test.sh and scripts/sanitizers.sh: the phase headings, with the time since the
# test command began, and each phase's wall-clock and processor time, kept for the summary that
# closes the test command.
#   KW_TEST_STARTED  when the test command began (seconds since the epoch)
#   KW_PHASE_TIMES   the file the times go to: a line a phase, "NAME<tab>WALL<tab>CPU" in seconds

KW_TEST_STARTED=${KW_TEST_STARTED:-$(date +%s)}
export KW_TEST_STARTED

# "m:ss" of a number of seconds.
kw_minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

# Prints a phase's heading: "== NAME [m:ss]".
kw_phase() { printf '== %s [%s]\n' "$*" "$(kw_minutes $(($(date +%s) - KW_TEST_STARTED)))"; }

# The processor seconds in the output of `times` (the shell's own and its children's, user and
# system), rounded.
kw_cpu_seconds() {
  tr ' ' '\n' <"$1" | awk -F'[ms]' 'NF >= 2 { total += $1 * 60 + $2 } END { printf "%d\n", total + 0.5 }'
}

# Runs COMMAND and keeps NAME's wall-clock and processor time (every process it started and waited
# for, user and system) in KW_PHASE_TIMES; answers COMMAND's status.
kw_timed() {
  local name=$1 began=$EPOCHSECONDS status=0 cpu
  shift
  cpu=$(mktemp "${TMPDIR:-/tmp}/kw-times.XXXXXX")
  (
    s=0
    "$@" || s=$?
    times >"$cpu"
    exit "$s"
  ) || status=$?
  if [[ -n ${KW_PHASE_TIMES:-} ]]; then
    printf '%s\t%d\t%d\n' "$name" $((EPOCHSECONDS - began)) "$(kw_cpu_seconds "$cpu")" >>"$KW_PHASE_TIMES"
  fi
  rm -f "$cpu"
  return "$status"
}

# Prints the phases kept so far, then the whole command: its wall-clock and processor time (CPU
# seconds of the shell that calls this and every process it waited for), the cores it had and the
# load on the machine at its start (KW_LOAD_AT_START) and now.
kw_phase_summary() {
  local wall=$((EPOCHSECONDS - KW_TEST_STARTED)) cores cpu_file cpu load_now share
  cores=$(nproc)
  cpu_file=$(mktemp "${TMPDIR:-/tmp}/kw-times.XXXXXX")
  times >"$cpu_file"
  cpu=$(kw_cpu_seconds "$cpu_file")
  rm -f "$cpu_file"
  load_now=$(cut -d' ' -f1-3 /proc/loadavg)
  share=$((wall > 0 ? 100 * cpu / (wall * cores) : 0))
  echo "== time by phase: wall-clock (m:ss) and processor time (CPU seconds, user + system); the indented ones ran beside others"
  if [[ -f ${KW_PHASE_TIMES:-} ]]; then
    while IFS=$'\t' read -r name w c; do
      printf '  %-78s %7s %6d s\n' "$name" "$(kw_minutes "$w")" "$c"
    done <"$KW_PHASE_TIMES"
  fi
  printf '  %-78s %7s %6d s\n' "the whole command" "$(kw_minutes "$wall")" "$cpu"
  echo "  on $cores cores, busy $share% of the time; load average at the start ${KW_LOAD_AT_START:-?}, at the end $load_now"
}
