// A start's answer beside the machine's other processes: start_server of a server folder (a Rust
// server whose RustDedicated is a script that sleeps) through the command table, as the page calls
// it, with none of the bench's own processes beside it and with N sleeping processes (3,000 by
// default; KW_CROWD overrides) started by the bench, in rounds that alternate the two. Each start's
// server is ended and seen ended (is_server_running, also timed) before the next start. The crowd
// is a process group of the bench's own, ended by it. The status check is timed while the server
// runs, as the page's polling asks it, and so is the status check that finds it ended (which reaps
// it, and ends what it left behind). The bench is a child subreaper, as the program is.
//   build/bench/start-crowd [ROUNDS]   (5 by default; 10 starts per round and condition)
// Last line: others=N start_ms_alone=X start_ms_crowded=Y start_ratio=Z status_ms_alone=A
// status_ms_crowded=B status_ratio=C end_ms_alone=D end_ms_crowded=E end_ratio=F. Exit status: 0
// every ratio at most 1.1, 1 a ratio above it, 2 a figure could not be measured.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "lib/app.h"
#include "lib/command.h"
#include "platform/process.h"
#include "server_process/server_state.h"
#include "settings/server_config.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kRatioGoal = 1.1;
constexpr int kStartsPerRound = 10;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "start-crowd bench: %s\n", why.c_str());
  std::exit(2);
}

// The crowd is started and ended by a keeper process outside the bench's own tree (made before the
// bench becomes a subreaper, its parent gone at once): the machine's other processes are not the
// program's descendants, and neither is the crowd. Commands go down `to_keeper`, answers come back.
struct Keeper {
  int to_keeper = -1;
  int from_keeper = -1;
};

// `n` processes that sleep until they are ended (a shell and its sleeps), in a process group of
// their own: the group's id. Run by the keeper.
pid_t spawn_crowd(int n) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  const std::string script =
      "i=1; while [ $i -lt " + std::to_string(n) + " ]; do sleep 100000 & i=$((i+1)); done; wait";
  std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                             nullptr};
  pid_t leader = 0;
  const int rc = ::posix_spawn(&leader, "/bin/sh", nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? leader : 0;
}

Keeper start_keeper(int n) {
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) fail("cannot make the keeper's pipes");
  const pid_t first = ::fork();
  if (first < 0) fail("cannot start the keeper");
  if (first == 0) {
    if (::fork() != 0) ::_exit(0);  // the keeper goes to another parent
    ::close(down[1]);
    ::close(up[0]);
    char c;
    pid_t group = 0;
    while (::read(down[0], &c, 1) == 1) {
      if (c == 's') {
        group = spawn_crowd(n);
      } else if (group > 0) {
        ::kill(-group, SIGKILL);
        int st;
        ::waitpid(group, &st, 0);
        while (::waitpid(-1, &st, WNOHANG) > 0) {
        }
        group = 0;
      }
      if (::write(up[1], &group, sizeof group) != sizeof group) break;
    }
    if (group > 0) ::kill(-group, SIGKILL);
    ::_exit(0);
  }
  int st;
  ::waitpid(first, &st, 0);
  ::close(down[0]);
  ::close(up[1]);
  return Keeper{down[1], up[0]};
}

pid_t ask_keeper(const Keeper& k, char what) {
  pid_t group = 0;
  if (::write(k.to_keeper, &what, 1) != 1 || ::read(k.from_keeper, &group, sizeof group) != sizeof group)
    fail("the keeper did not answer");
  return group;
}

pid_t start_crowd(const Keeper& k, int n) {
  const pid_t leader = ask_keeper(k, 's');
  if (leader <= 0) fail("cannot start the crowd");
  // Ready once the group holds all of them.
  for (int tries = 0; tries < 12000; ++tries) {
    int count = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.empty() || name[0] < '1' || name[0] > '9') continue;
      if (::getpgid(static_cast<pid_t>(std::atoi(name.c_str()))) == leader) ++count;
    }
    if (count >= n) return leader;
    ::usleep(10000);
  }
  ask_keeper(k, 'e');
  fail("the crowd never came up");
}

void end_crowd(const Keeper& k) { (void)ask_keeper(k, 'e'); }

struct Answer {
  bool ok = false;
  std::string payload;
};

Answer call(kw::App& app, const std::string& name, const nlohmann::json& args) {
  auto done = std::make_shared<std::promise<Answer>>();
  auto future = done->get_future();
  kw::CommandRequest req{name, args, false, std::make_shared<kw::AnswerChannel>([done](bool ok, std::string text) {
                           done->set_value(Answer{ok, std::move(text)});
                         }),
                         kw::CallerThread::MayWait};
  kw::command_registry().invoke_handler(app, std::move(req));
  return future.get();
}

// The child has ended (a zombie until a status check reaps it), or is gone.
bool ended_unreaped(uint32_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("State:")) return line.find('Z') != std::string::npos;
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One start of the folder, timed, and a status check while its server runs, timed; then the server
// ended and its end seen.
void one_start(kw::App& app, const std::string& folder, std::vector<double>& starts, std::vector<double>& checks,
               std::vector<double>& ends) {
  const nlohmann::json args = {{"folder", folder}};
  auto t0 = Clock::now();
  const Answer started = call(app, "start_server", args);
  starts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  if (!started.ok) fail("start refused: " + started.payload);
  t0 = Clock::now();
  const Answer runs = call(app, "is_server_running", args);
  checks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  if (runs.payload != "true") fail("a started server is not running: " + runs.payload);
  uint32_t pid = 0;
  {
    auto running = app.state().running.lock();
    auto it = running->find(folder);
    if (it == running->end()) fail("the start recorded no process");
    pid = it->second.child->pid();
    (void)it->second.child->kill();
  }
  // The check that finds it ended is timed (it waits for nothing: the process has ended by then).
  for (int tries = 0; !ended_unreaped(pid); ++tries) {
    if (tries > 1000) fail("the server never ended");
    ::usleep(2000);
  }
  t0 = Clock::now();
  const Answer ended = call(app, "is_server_running", args);
  ends.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  if (ended.payload != "false") fail("an ended server still runs: " + ended.payload);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int others = std::getenv("KW_CROWD") ? std::max(1, std::atoi(std::getenv("KW_CROWD"))) : 3000;
  std::string tmpl = (fs::temp_directory_path() / "kw-bench-start-crowd.XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) fail("cannot create a temporary folder");
  const fs::path dir = tmpl;
  const fs::path folder = dir / "rust";
  fs::create_directories(folder);
  {
    std::ofstream script(folder / "RustDedicated");
    script << "#!/bin/sh\nexec sleep 600\n";
  }
  fs::permissions(folder / "RustDedicated", fs::perms(0755));
  if (!kw::update_server_config(folder.string(), [](kw::ServerConfig& c) { c.game_type = kw::GameType::Rust; }))
    fail("cannot write the server's configuration");

  const Keeper keeper = start_keeper(others);
  kw::become_child_subreaper();
  std::vector<double> alone, crowded, alone_checks, crowded_checks, alone_ends, crowded_ends;
  {
    kw::App app(kw::AppOptions{dir / "data", true, 2});
    std::vector<double> warm, warm_checks, warm_ends;
    one_start(app, folder.string(), warm, warm_checks, warm_ends);  // the password made, the first spawn
    for (int round = 0; round < rounds; ++round) {
      for (int i = 0; i < kStartsPerRound; ++i) one_start(app, folder.string(), alone, alone_checks, alone_ends);
      (void)start_crowd(keeper, others);
      for (int i = 0; i < kStartsPerRound; ++i) one_start(app, folder.string(), crowded, crowded_checks, crowded_ends);
      end_crowd(keeper);
      std::printf("round %d: start %.2f ms alone, %.2f ms beside %d processes\n", round + 1, median(alone),
                  median(crowded), others);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  const double start_ratio = median(crowded) / median(alone);
  const double status_ratio = median(crowded_checks) / median(alone_checks);
  const double end_ratio = median(crowded_ends) / median(alone_ends);
  std::printf(
      "others=%d start_ms_alone=%.2f start_ms_crowded=%.2f start_ratio=%.3f status_ms_alone=%.3f "
      "status_ms_crowded=%.3f status_ratio=%.3f end_ms_alone=%.3f end_ms_crowded=%.3f end_ratio=%.3f\n",
      others, median(alone), median(crowded), start_ratio, median(alone_checks), median(crowded_checks), status_ratio,
      median(alone_ends), median(crowded_ends), end_ratio);
  return start_ratio <= kRatioGoal && status_ratio <= kRatioGoal && end_ratio <= kRatioGoal ? 0 : 1;
}
