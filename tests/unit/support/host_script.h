#pragma once
// Shell functions for a test that drives the test host from a script (`sh -c SCRIPT sh ARGS...`),
// put before the test's own lines:
//   alive PID               the process runs (a zombie does not)
//   in_folder DIR           the live processes working in DIR
//   start_host HOST DATA OUT  starts the test host on the data folder DATA, its standard output to
//                           OUT and its standard error to OUT.err; sets pid, url and token
//   ipc COMMAND FOLDER      calls COMMAND with {"folder": FOLDER} through the host's IPC
//   wait_ready DIR          waits (at most 2 minutes) for the fake server's ready line in DIR
//   end_host SIGNAL NUMBER  sends the host SIGNAL once it catches it, waits at most 60 s for it to
//                           end (then kills it) and prints "ended with STATUS"
// No proxy from the environment reaches the host.
namespace kw::test {

inline constexpr const char* kHostScriptFunctions = R"sh(
alive() {
  state=$(sed -n 's/^State:[[:space:]]*//p' /proc/$1/status 2>/dev/null)
  [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}
catches() {
  m=$(sed -n 's/^SigCgt:[[:space:]]*//p' /proc/$pid/status 2>/dev/null)
  [ -n "$m" ] && [ $(( 0x$m >> ($1 - 1) & 1 )) = 1 ]
}
in_folder() {
  real=$(realpath $1)
  for p in /proc/[0-9]*; do [ "$(readlink $p/cwd 2>/dev/null)" = "$real" ] && alive ${p#/proc/} && echo ${p#/proc/}; done
}
export https_proxy=http://127.0.0.1:9 http_proxy=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost
start_host() {
  $1 --memory-secrets --data-dir $2 >$3 2>$3.err &
  pid=$!
  n=0; until grep -q . $3 || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done
  url=$(head -n 1 $3 | cut -d' ' -f1); token=$(head -n 1 $3 | cut -d' ' -f2)
}
ipc() { curl -s -X POST -H "Authorization: Bearer $token" --data-binary "{\"folder\":\"$2\"}" $url/ipc/$1; }
wait_ready() { n=0; until grep -q "Done (" $1/logs/latest.log 2>/dev/null || [ $n -ge 1200 ]; do sleep 0.1; n=$((n+1)); done; }
end_host() {
  n=0; until catches $2 || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done
  kill -$1 $pid
  n=0; while alive $pid && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done
  alive $pid && { echo "still running 60 s after SIG$1"; kill -KILL $pid; }
  wait $pid
  echo "ended with $?"
}
)sh";

}  // namespace kw::test
