// The tests' entry point. The tests run in a child of this process, which adopts every process
// the tests leave behind (a child subreaper): when the tests end — passed, failed, aborted or
// killed — whatever they started and is still running is killed, so that no busy loop or stray
// server outlives the test that started it.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/credential_store.h"
#include "unit/support/share.h"

namespace {

pid_t tests_pid = 0;

void pass_on(int sig) {
  if (tests_pid > 0) ::kill(tests_pid, sig);
}

// Only a process with a single thread may fork and go on running tests safely.
bool single_threaded() {
  int threads = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++threads;
    ::closedir(d);
  }
  return threads == 1;
}

// The processes whose parent is this one, killed; returns how many there were.
int kill_children() {
  const std::string me = std::to_string(::getpid());
  int found = 0;
  DIR* d = ::opendir("/proc");
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + name + "/status");
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("PPid:")) continue;
      std::string ppid = line.substr(5);
      ppid.erase(0, ppid.find_first_not_of(" \t"));
      if (ppid == me) {
        ::kill(static_cast<pid_t>(std::atol(name)), SIGKILL);
        ++found;
      }
      break;
    }
  }
  ::closedir(d);
  return found;
}

[[noreturn]] void guard(pid_t tests) {
  tests_pid = tests;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, pass_on);
  int status = 0;
  for (;;) {
    int st = 0;
    const pid_t pid = ::waitpid(-1, &st, 0);
    if (pid == tests) {
      status = st;
      break;
    }
    if (pid < 0 && errno != EINTR) std::_Exit(125);
  }
  // Everything left behind is now a child of this process (its own parent gone): kill it, and
  // whatever each leaves behind in turn, until nothing is left.
  for (;;) {
    kill_children();
    const pid_t pid = ::waitpid(-1, nullptr, 0);
    if (pid < 0 && errno == ECHILD) break;
  }
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::kill(::getpid(), WTERMSIG(status));
    std::_Exit(128 + WTERMSIG(status));
  }
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

// Secrets kept in the process's memory store belong to the test that saved them: a suite's tests
// may run one after another in one process.
class ForgetMemorySecrets : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override { kw::clear_process_memory_credentials(); }
};

}  // namespace

int main(int argc, char** argv) {
  if (single_threaded() && ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) {
    const pid_t tests = ::fork();
    if (tests > 0) guard(tests);
    // The tests themselves also end if this process is killed outright.
    if (tests == 0) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  }
  testing::InitGoogleTest(&argc, argv);
  // A run as on a network share (and so are the children the tests start of this program).
  kw::set_refused_calls_for_tests(kw::test::run_refused_calls());
  testing::UnitTest::GetInstance()->listeners().Append(new ForgetMemorySecrets);
  return RUN_ALL_TESTS();
}
