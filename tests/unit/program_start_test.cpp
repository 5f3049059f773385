// The built program started as a person starts it without a display but in a desktop session:
// headless, on a session bus with an unlocked keyring (scripts/with-test-session.sh, a bus and a
// keyring of the test's own), each start in a network namespace of its own so that the local
// API's fixed port is its alone. Every start answers a keyed request, and Ctrl-C ends the program
// whatever it is waiting for. (Ctrl-C while the servers are being stopped, with a main loop that
// never comes round again, is held in platform_instance_test.cpp.)
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/program_run.h"
#include "support/files.h"
#include "support/sanitized.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What every script below begins with: $1 the program, $2 the folder its starts keep theirs in.
// `start N` starts it headless in the background in folders of its own ($d), its pid in $pid (with
// $preload preloaded, when set); `keyed` asks its local API's /status with the key until it answers,
// the answer in $answer; `interrupt [SIGNAL]` sends it Ctrl-C (SIGINT, or SIGNAL) and waits for its
// end, which $ended tells, its exit status in $rc; `catching N` waits until it catches signal N (its
// signal wait is set up); `sigmask FIELD N` tells whether signal N is in its FIELD (SigCgt, SigIgn).
constexpr const char* kPrelude = R"sh(
set -u
prog=$1; base=$2; preload=${3:-}
ip link set lo up || { echo "no loopback in the namespace"; exit 0; }
export https_proxy=http://127.0.0.1:9 http_proxy=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost
unset DISPLAY WAYLAND_DISPLAY KETTLEWAY_HEADLESS
key=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
start() {
  d=$base/$1
  mkdir -p $d/home $d/data $d/cache $d/run; chmod 700 $d/run
  HOME=$d/home XDG_DATA_HOME=$d/data XDG_CACHE_HOME=$d/cache XDG_RUNTIME_DIR=$d/run LD_PRELOAD=$preload \
    "$prog" --headless >$d/out 2>$d/err &
  pid=$!
}
alive() {
  state=$(sed -n 's/^State:[[:space:]]*//p' /proc/$1/status 2>/dev/null)
  [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}
keyed() {
  n=0; code=000
  while [ "$code" = 000 ] && [ $n -lt 1200 ] && alive $pid; do
    code=$(curl -s -m 60 -o $d/body -w '%{http_code}' -H "Authorization: Bearer $key" http://127.0.0.1:39271/status)
    [ "$code" = 000 ] && sleep 0.05; n=$((n+1))
  done
  answer="$code $(cat $d/body 2>/dev/null)"
}
interrupt() {
  kill -${1:-INT} $pid
  n=0; while alive $pid && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done
  if alive $pid; then kill -KILL $pid; ended="still running 60 s after SIG${1:-INT}"; else ended=ended; fi
  wait $pid; rc=$?
}
sigmask() {
  m=$(sed -n "s/^$1:[[:space:]]*//p" /proc/$pid/status 2>/dev/null)
  m=${m#????????}; [ -n "$m" ] && [ $(( 0x$m >> ($2 - 1) & 1 )) = 1 ]
}
catching() { n=0; until sigmask SigCgt $1 || ! alive $pid || [ $n -ge 1200 ]; do sleep 0.05; n=$((n+1)); done; }
store_key() { printf %s "$key" | secret-tool store --label=key service kettleway account local_api_key; }
)sh";

// The answer of a start that read the key and found it right: no server is selected in it.
const std::string kKeyedAnswer = R"(400 {"error":"No server folder selected in the app."})";

struct ProgramStart : ::testing::Test {
  test::TempDir dir;
  const fs::path bin = KW_BINARY_DIR;
  const std::string program = (bin / "kettleway").string();

  void SetUp() override {
    if (!test::kProgramsBuilt) GTEST_SKIP() << "this build leaves the program out";
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (const char* tool : {"unshare", "ip", "curl", "dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
      if (!find_program(tool, path)) GTEST_SKIP() << "no " << tool << " here";
    auto ns = run_program_limited("unshare", {"-n", "true"}, 60s);
    if (!ns || ns->exit_code != 0)
      GTEST_SKIP() << "no network namespace can be made here (it takes root): the program's local API has a fixed "
                      "port, and each start needs one of its own";
  }

  // A session bus at $base/silent-bus that takes connections and never says a word: its socket,
  // or -1.
  int silent_bus() const {
    const fs::path bus = dir / "silent-bus";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, bus.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Runs kPrelude + `script` in a network namespace of its own; in a session bus of its own with an
  // unlocked keyring on it when `session`. Answers what it printed.
  std::string run(const std::string& script, bool session, const std::string& preload = "") const {
    std::vector<std::string> args = {"-u", "KW_IN_TEST_SESSION"};
    if (session) args.push_back((fs::path(KW_SOURCE_DIR) / "scripts/with-test-session.sh").string());
    for (const std::string& a :
         {std::string("unshare"), std::string("-n"), std::string("sh"), std::string("-c"),
          std::string(kPrelude) + script, std::string("sh"), program, dir.path().string(), preload})
      args.push_back(a);
    auto ran = run_program_limited("env", args, 20min, true);
    if (!ran) return ran.error();
    return ran->out;
  }
};

// Twenty starts, each asked with the key as soon as its local API listens, each then ended with
// Ctrl-C. GLib's first making of the bus's types is slowed in them (tests/unit/support/
// slow_glib_first_use.c), so that the keyring's worker reaches for those types while they are being
// made: a program that lets both threads make them hangs there, and its keyed requests are answered
// 500 "the Secret Service did not answer within 10000 ms".
TEST_F(ProgramStart, EveryStartAnswersAKeyedRequestAndEndsOnCtrlC) {
  const fs::path preload = bin / "tests/libkw_slow_glib_first_use.so";
  ASSERT_TRUE(fs::exists(preload)) << preload;
  const std::string said = run(R"sh(
store_key || { echo "the key could not be stored"; exit 0; }
i=1
while [ $i -le 20 ]; do
  start $i; keyed; interrupt
  echo "start $i: $answer; $ended"
  [ "$answer; $ended" = ')sh" + kKeyedAnswer +
                                   R"sh(; ended' ] || { cat $d/err; exit 0; }
  i=$((i+1))
done
)sh",
                               true, preload.string());
  std::string expected;
  for (int i = 1; i <= 20; ++i) expected += "start " + std::to_string(i) + ": " + kKeyedAnswer + "; ended\n";
  EXPECT_EQ(said, expected);
}

// A session bus that takes the connection and never says a word: the start waits for it only so
// long, and Ctrl-C ends the program while it waits.
TEST_F(ProgramStart, CtrlCEndsItWhileTheSessionBusDoesNotAnswer) {
  const int fd = silent_bus();
  ASSERT_GE(fd, 0);
  std::string said;
  std::thread script([&] {
    said = run(R"sh(
export DBUS_SESSION_BUS_ADDRESS=unix:path=$base/silent-bus
start 1
n=0; while [ ! -e $base/go ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done
interrupt
echo "$ended"
)sh",
               false);
  });
  // Ctrl-C once the program is at the bus, which has not taken its connection off the queue.
  pollfd p{fd, POLLIN, 0};
  const bool reached = ::poll(&p, 1, 60000) == 1;
  test::write_file(dir / "go", "");
  script.join();
  ::close(fd);
  EXPECT_TRUE(reached) << "the program never reached the bus";
  EXPECT_EQ(said, "ended\n") << test::read_file(dir / "1/err");
}

// The keyring stopped (SIGSTOP): the program waits on it (its relay reads its sign-in at once, and
// a keyed request is waiting too), and Ctrl-C ends it.
TEST_F(ProgramStart, CtrlCEndsItWhileTheKeyringDoesNotAnswer) {
  const std::string said = run(R"sh(
store_key || { echo "the key could not be stored"; exit 0; }
set -- $(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets)
keyring=${2:-}
[ -n "$keyring" ] || { echo "no keyring on the bus"; exit 0; }
kill -STOP $keyring
start 1
n=0; until grep -q . $d/out || [ $n -ge 1200 ]; do sleep 0.05; n=$((n+1)); done
curl -s -m 60 -o /dev/null -H "Authorization: Bearer $key" http://127.0.0.1:39271/status &
request=$!
interrupt
kill -CONT $keyring
kill $request 2>/dev/null; wait $request
echo "$ended"
)sh",
                               true);
  EXPECT_EQ(said, "ended\n") << test::read_file(dir / "1/err");
}

// A closed terminal (SIGHUP) ends the program as Ctrl-C does, with 0; one started with SIGHUP ignored
// (nohup) keeps ignoring it, goes on answering, and ends on Ctrl-C.
TEST_F(ProgramStart, AHangupEndsItAsCtrlCDoesUnlessItWasStartedIgnoringIt) {
  const std::string said = run(R"sh(
store_key || { echo "the key could not be stored"; exit 0; }
start 1; catching 1
interrupt HUP
echo "hangup: $ended, exit $rc"
trap '' HUP; start 2; trap - HUP
catching 2
sigmask SigIgn 1 && echo "nohup: SIGHUP ignored" || echo "nohup: SIGHUP taken"
kill -HUP $pid
keyed; interrupt
echo "nohup: $answer; $ended, exit $rc"
)sh",
                               true);
  EXPECT_EQ(said, "hangup: ended, exit 0\nnohup: SIGHUP ignored\nnohup: " + kKeyedAnswer + "; ended, exit 0\n")
      << test::read_file(dir / "1/err") << test::read_file(dir / "2/err");
}

// A session bus that takes the connection and never answers holds the start up only so long: the
// program comes up without it, says it runs, and ends on Ctrl-C.
TEST_F(ProgramStart, ItStartsWithoutASessionBusThatDoesNotAnswer) {
  const int fd = silent_bus();
  ASSERT_GE(fd, 0);
  // Its wait for the bus has a limit of seconds; the one here only ends a start that has none.
  const std::string said = run(R"sh(
export DBUS_SESSION_BUS_ADDRESS=unix:path=$base/silent-bus
start 1
n=0; until grep -q "Kettleway is running" $d/out || ! alive $pid || [ $n -ge 1200 ]; do sleep 0.05; n=$((n+1)); done
grep -q "Kettleway is running" $d/out && echo "started" || echo "not started 60 s on"
catching 2; interrupt
echo "$ended, exit $rc"
)sh",
                               false);
  ::close(fd);
  EXPECT_EQ(said, "started\nended, exit 0\n") << test::read_file(dir / "1/err");
}

// Ctrl-C when the main loop, asked to end, goes on (its thread held in a call that does not return):
// the program ends all the same, with 0, a few seconds on.
TEST_F(ProgramStart, CtrlCEndsItWhenItsMainLoopDoesNotEnd) {
  const fs::path preload = bin / "tests/libkw_main_loop_never_quits.so";
  ASSERT_TRUE(fs::exists(preload)) << preload;
  const std::string said = run(R"sh(
start 1; catching 2
interrupt
echo "$ended, exit $rc"
)sh",
                               true, preload.string());
  EXPECT_EQ(said, "ended, exit 0\n") << test::read_file(dir / "1/err");
}

}  // namespace
}  // namespace kw
