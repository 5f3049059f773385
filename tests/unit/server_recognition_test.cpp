// Which process is a folder's server: only the one a start launched there, known to every later run
// (the program killed, or another program on the folder), and no process of the user's, whatever it
// is called, is ever taken for it or signalled.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/command_registry.h"
#include "lib/app.h"
#include "lib/server_root.h"
#include "platform/process.h"
#include "server_process/server_record.h"
#include "server_process/start.h"
#include "server_process/status.h"
#include "settings/server_config.h"
#include "support/call.h"
#include "support/fake_server.h"
#include "support/java.h"
#include "support/killed_child.h"
#include "support/live_program.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::process_ended;
using test::processes_in;
using test::wait_until;

// The native program that stands in for RustDedicated: it runs until it is ended, whatever its
// arguments, and is started as the real one is (through the folder's file).
const fs::path kRustStandIn = fs::path(KW_BINARY_DIR) / "tests" / "kw_rust_stand_in";

struct Recognition : test::FakeServerTest {
  // A Rust server folder whose RustDedicated is the stand-in.
  std::string rust_server(const std::string& name) {
    const fs::path f = dir.path() / name;
    fs::create_directories(f);
    EXPECT_TRUE(update_server_config(f.string(), [](ServerConfig& c) { c.game_type = GameType::Rust; }).ok());
    fs::copy_file(kRustStandIn, f / "RustDedicated");
    fs::permissions(f / "RustDedicated", fs::perms(0755));
    servers.push_back(f);
    return f.string();
  }
  fs::path pid_file(const std::string& folder) { return fs::path(folder) / "kettleway-server.pid"; }
  // Dates the pid file back by `by`, as an archive or a copy keeps an old time.
  void age(const std::string& folder, std::chrono::seconds by) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= by.count();
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, pid_file(folder).c_str(), times, 0), 0);
  }
};

// A process of the user's, working in `cwd`, started as `program` (a link named as given) with `args`.
struct UsersProcess {
  std::unique_ptr<ChildProcess> child;
  UsersProcess(const fs::path& bin, const std::string& name, const fs::path& target, std::vector<std::string> args,
               const std::string& cwd) {
    fs::create_directories(bin);
    if (!fs::exists(fs::symlink_status(bin / name))) fs::create_symlink(target, bin / name);
    SpawnOptions o;
    o.program = (bin / name).string();
    o.args = std::move(args);
    o.cwd = cwd;
    const std::string last = o.args.empty() ? std::string() : o.args.back();
    child = spawn_process(o).value();
    // Started once it runs the program, or (a program such as java that is a launcher on some
    // machines) once its own command line, with the last argument, is in place.
    EXPECT_TRUE(wait_until([&] {
      if (test::runs_program(child->pid(), target)) return true;
      std::ifstream in("/proc/" + std::to_string(child->pid()) + "/cmdline");
      const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return !last.empty() && cmdline.find(last + '\0') != std::string::npos;
    }));
  }
  ~UsersProcess() {
    (void)child->kill();
    (void)child->wait();
  }
  uint32_t pid() const { return child->pid(); }
  bool alive() {
    auto r = child->try_wait();
    return r.ok() && !r->has_value();
  }
};

// The program killed while a start of the folder in ARG waits at the step named before the comma
// ("spawned": its process made, not yet recorded; "started": the start answered).
TEST(RecognitionKilledChild, Run) {
  const auto arg = test::child_argument("--kw-recognition-killed=");
  if (!arg) GTEST_SKIP() << "run by the Recognition tests";
  const std::string step = arg->substr(0, arg->find(','));
  const std::string folder = arg->substr(arg->find(',') + 1);
  auto app = test::make_supervision_app(fs::path(folder).parent_path() / ("data-killed-" + step));
  set_start_hook_for_tests([&](StartStep at, uint32_t) {
    if (at != StartStep::Spawned || step != "spawned") return;
    test::child_says("ready");
    std::this_thread::sleep_for(60s);  // the kill comes here
  });
  const auto started = test::call(*app, command_registry(), "start_server", {{"folder", folder}});
  if (step == "started") test::child_says(started.ok ? "ready" : "refused: " + started.payload);
  std::this_thread::sleep_for(60s);  // the kill comes here
  test::child_says("done");
  std::_Exit(0);
}

// A Rust server left running by a program that was killed is that folder's server for the next
// run: reported running, never started twice, and stopped.
TEST_F(Recognition, ARustServerLeftByAKilledProgramIsKnownToTheNextRun) {
  const std::string f = rust_server("rust-left");
  const test::KilledChild run =
      test::run_child("RecognitionKilledChild.Run", "--kw-recognition-killed=started," + f, 0us);
  ASSERT_TRUE(run.started) << run.out;
  const std::vector<uint32_t> made = processes_in(f);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(on("is_server_running", f).payload, "true");
  EXPECT_EQ(on("start_server", f).payload, "Server is already running");
  EXPECT_EQ(processes_in(f), made) << "a second server runs in the folder";
  const auto stop = on("stop_server", f);
  EXPECT_TRUE(stop.ok) << stop.payload;
  EXPECT_TRUE(wait_until([&] { return process_ended(made[0]); })) << "the first server runs on, known to no run";
  EXPECT_EQ(on("is_server_running", f).payload, "false");
}

// Killed right after the spawn, before the process was recorded: in every round the next run knows
// the server (Rust and Java alike), refuses a second one and stops it.
TEST_F(Recognition, AKillRightAfterTheSpawnNeverLeavesAServerCalledStopped) {
  constexpr int kRounds = 5;
  int unknown = 0;
  for (const bool java : {false, true}) {
    const std::string f = java ? make_server("java-spawned") : rust_server("rust-spawned");
    for (int round = 0; round < (java ? 2 : kRounds); ++round) {
      const test::KilledChild run =
          test::run_child("RecognitionKilledChild.Run", "--kw-recognition-killed=spawned," + f, 0us);
      ASSERT_TRUE(run.started) << run.out;
      const std::vector<uint32_t> made = processes_in(f);
      ASSERT_EQ(made.size(), 1u) << "the killed start made no server";
      const std::string running = on("is_server_running", f).payload;
      if (running != "true") ++unknown;
      EXPECT_EQ(running, "true") << (java ? "java" : "rust") << " round " << round;
      EXPECT_EQ(pid_of(f), made[0]);
      EXPECT_EQ(on("start_server", f).payload, "Server is already running");
      const auto stop = on("stop_server", f);
      EXPECT_TRUE(stop.ok) << stop.payload;
      ASSERT_TRUE(wait_until([&] { return process_ended(made[0]); }));
      EXPECT_EQ(on("is_server_running", f).payload, "false");
    }
  }
  std::printf("%d of %d kills right after the spawn left a server the next run called stopped\n", unknown, kRounds + 2);
}

// The text of a record naming the process `pid` as a start records it, launched with `args`, with
// `token` as what the start put in its environment (empty: none).
std::string record_of(uint32_t pid, const std::vector<std::string>& args, const std::string& token) {
  ProcessInfo p;
  EXPECT_TRUE(read_process(pid, p));
  std::string text = std::to_string(pid) + "\nboot " + boot_id() + "\nstarted " + std::to_string(p.start_ticks) +
                     "\nlaunch " + launch_digest(args) + " " + std::to_string(args.size()) + "\n";
  if (!token.empty()) text += "token " + token + "\n";
  return text;
}

// A process of the user's working in the folder is never taken for the server nor signalled,
// whatever it is called and whatever the pid file holds: a "starting" mark with an old time (an
// archive or a copy keeps it), a number naming it, a record naming no arguments (which every command
// line ends with), or a record of its very start that whoever can write the folder could have
// written, with a token of a start it does not carry or none.
TEST_F(Recognition, AProcessTheProgramDidNotStartIsNeverSignalled) {
  const std::string f = make_server("users");
  const fs::path bin = dir.path() / "bin";
  enum class File { OldMark, Number, NoArguments, NotItsToken, NoToken };
  struct Case {
    const char* name;  // what the user's program is called
    File file;
  } cases[] = {{"java", File::OldMark},     {"notjava", File::OldMark},     {"java", File::Number},
               {"java", File::NoArguments}, {"notjava", File::NoArguments}, {"java", File::NotItsToken},
               {"java", File::NoToken}};
  int killed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with file kind " + std::to_string(static_cast<int>(c.file)));
    UsersProcess users(bin, c.name, "/bin/sleep", {"600"}, f);
    auto plant = [&] {
      switch (c.file) {
        case File::OldMark:
          std::ofstream(pid_file(f)) << "starting";
          age(f, 1h);
          break;
        case File::Number: std::ofstream(pid_file(f)) << users.pid(); break;
        case File::NoArguments: std::ofstream(pid_file(f)) << record_of(users.pid(), {}, ""); break;
        case File::NotItsToken:
          std::ofstream(pid_file(f)) << record_of(users.pid(), {"600"}, std::string(32, 'a'));
          break;
        case File::NoToken: std::ofstream(pid_file(f)) << record_of(users.pid(), {"600"}, ""); break;
      }
    };
    plant();
    EXPECT_EQ(on("is_server_running", f).payload, "false");
    plant();
    EXPECT_EQ(on("stop_server", f).payload, "Server is not running");
    if (!users.alive()) ++killed;
    EXPECT_TRUE(users.alive()) << "the user's process was killed";
  }
  std::printf("%d of %zu processes of the user's killed\n", killed, std::size(cases));
}

// The mark of a start counts only while the program that wrote it is a program of this executable:
// one naming another live process (the system's first one) holds nothing back, and start, status
// and stop agree the server is not running; it is resolved once (the file goes at the first look).
// A start under way in another program of ours refuses a start, naming the file; once that program
// has gone, its mark goes too.
TEST_F(Recognition, AMarkOfALiveProgramThatIsNoStartHoldsNothing) {
  const std::string f = make_server("marked");
  ProcessInfo first;
  ASSERT_TRUE(read_process(1, first));
  auto plant = [&](uint32_t run, uint64_t ticks) {
    std::ofstream(pid_file(f)) << "starting\nboot " << boot_id() << "\nsince " << boot_ticks_now() << "\nrun " << run
                               << " " << ticks << "\nlaunch " << launch_digest({"-jar", "server.jar", "nogui"})
                               << " 3\ntoken " << std::string(32, 'b') << "\n";
  };
  plant(1, first.start_ticks);
  EXPECT_EQ(on("is_server_running", f).payload, "false");
  EXPECT_FALSE(fs::exists(pid_file(f))) << "the mark was not resolved";
  plant(1, first.start_ticks);
  EXPECT_EQ(on("stop_server", f).payload, "Server is not running");
  plant(1, first.start_ticks);
  const auto started = on("start_server", f);
  EXPECT_TRUE(started.ok) << started.payload;
  if (started.ok) {
    EXPECT_EQ(on("is_server_running", f).payload, "true");
    EXPECT_TRUE(on("stop_server", f).ok);
    EXPECT_TRUE(wait_until([&] { return processes_in(f).empty(); }, 2min));
  }

  auto program = std::make_unique<test::LiveProgram>();
  ASSERT_TRUE(program->ok());
  plant(program->info.pid, program->info.start_ticks);
  EXPECT_EQ(on("is_server_running", f).payload, "false");
  EXPECT_EQ(on("stop_server", f).payload, "Server is not running");
  const std::string refused = on("start_server", f).payload;
  EXPECT_TRUE(refused.starts_with("Server is already running")) << refused;
  EXPECT_NE(refused.find(pid_file(f).string()), std::string::npos) << refused;
  EXPECT_NE(refused.find(std::to_string(program->info.pid)), std::string::npos) << refused;
  EXPECT_TRUE(fs::exists(pid_file(f)));
  program.reset();
  EXPECT_EQ(on("is_server_running", f).payload, "false");
  EXPECT_FALSE(fs::exists(pid_file(f)));
}

// A server started by hand in the folder holds the port: the start is refused naming that process,
// while the status says not running and a stop has nothing to stop, as the three agree it is not
// a server the program started.
TEST_F(Recognition, AProcessInTheFolderThatHoldsUpAStartIsNamed) {
  const fs::path java = test::system_java();
  ASSERT_FALSE(java.empty()) << "no java on PATH";
  const std::string f = make_server("by-hand");
  std::string port_line;
  std::ifstream(fs::path(f) / "server.properties") >> port_line;
  const uint16_t port = static_cast<uint16_t>(std::stoi(port_line.substr(port_line.find('=') + 1)));
  UsersProcess by_hand(dir.path() / "bin", "java", java, {"-Xmx64M", "-jar", "fake-server.jar", "nogui"}, f);
  ASSERT_TRUE(wait_until([&] { return !tcp_port_is_free(port); }, 2min)) << "the server never listened";
  EXPECT_EQ(on("is_server_running", f).payload, "false");
  EXPECT_EQ(on("stop_server", f).payload, "Server is not running");
  const std::string refused = on("start_server", f).payload;
  EXPECT_TRUE(refused.starts_with("Port " + std::to_string(port) + " is already in use by another process")) << refused;
  EXPECT_NE(refused.find("It is held by process " + std::to_string(by_hand.pid()) + " ("), std::string::npos)
      << refused;
  EXPECT_NE(refused.find("-jar fake-server.jar nogui), which works in this server's folder"), std::string::npos)
      << refused;
  EXPECT_TRUE(by_hand.alive());
  EXPECT_EQ(processes_in(f), std::vector<uint32_t>{by_hand.pid()});
}

}  // namespace
}  // namespace kw
