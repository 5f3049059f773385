// The pid file and the running check without a game server: real processes named like Java, pid
// files written before and after them, and the stop through the pid file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/command_registry.h"
#include "lib/app.h"
#include "lib/command.h"
#include "lib/server_root.h"
#include "platform/process.h"
#include "rcon_test_support.h"
#include "server_process/server_record.h"
#include "server_process/server_state.h"
#include "server_process/status.h"
#include "support/bind_mount.h"
#include "support/call.h"
#include "support/live_program.h"
#include "support/server_launch.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PidFile, ReadingIsLenientAboutWhiteSpaceAndStrictAboutTheNumber) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  struct Case {
    std::string text;
    std::optional<uint32_t> pid;
  } cases[] = {
      {"1234", 1234},
      {"1234\n", 1234},
      {"  1234  ", 1234},
      {"+77", 77},
      {"4294967295", 4294967295u},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {"12a", std::nullopt},
      {"4294967296", std::nullopt},
      {"1 2", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    std::ofstream(dir.path() / "kettleway-server.pid", std::ios::binary) << c.text;
    EXPECT_EQ(read_pid_file(folder), c.pid) << ::testing::PrintToString(c.text);
  }
  fs::remove(dir.path() / "kettleway-server.pid");
  EXPECT_EQ(read_pid_file(folder), std::nullopt);
  write_pid_file(folder, 42);
  std::ifstream in(dir.path() / "kettleway-server.pid");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "42");
}

// A pid file planted as a link to a sibling folder's file is not read through; writing one puts the
// program's own file in its place, and removing it removes the link alone.
TEST(PidFile, ALinkedPidFileIsNotReadThrough) {
  test::TempDir dir;
  const fs::path server = dir.path() / "server";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(server);
  fs::create_directories(outside);
  std::ofstream(outside / "pid") << "1234";
  fs::create_symlink(outside / "pid", server / "kettleway-server.pid");
  EXPECT_EQ(read_pid_file(server.string()), std::nullopt);
  remove_pid_file(server.string());
  EXPECT_FALSE(fs::exists(fs::symlink_status(server / "kettleway-server.pid")));
  fs::create_symlink(outside / "pid", server / "kettleway-server.pid");
  write_pid_file(server.string(), 42);
  EXPECT_FALSE(fs::is_symlink(server / "kettleway-server.pid"));
  EXPECT_EQ(read_pid_file(server.string()), 42u);
  std::ifstream in(outside / "pid");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "1234");
}

TEST(PidFile, JavaProcessNames) {
  for (auto name : {"java", "javaw.exe", "JAVA", "openjdk-java17", "myjava"})
    EXPECT_TRUE(is_java_process(name)) << name;
  for (auto name : {"", "jav", "sleep", "RustDedicated", "j ava"}) EXPECT_FALSE(is_java_process(name)) << name;
}

// A record reads back as written; its first line is the id (a mark reads as none), and one with a
// malformed known line is unreadable, as is one that does not say what was launched.
TEST(PidFile, RecordsReadBackAndTheirFirstLineIsTheId) {
  ServerRecord r = start_mark(ServerLaunch{"java", {"-jar", "server.jar", "nogui"}, FolderIdentity{3, 4}});
  const std::optional<ServerRecord> mark = parse_server_record(server_record_text(r));
  ASSERT_TRUE(mark);
  EXPECT_FALSE(mark->pid);
  EXPECT_EQ(mark->run, r.run);
  EXPECT_EQ(mark->since, r.since);
  EXPECT_EQ(mark->exe, r.exe);
  EXPECT_EQ(mark->launch_args, 3u);
  r.pid = 77;
  r.started = 12;
  const std::string text = server_record_text(r);
  EXPECT_TRUE(text.starts_with("77\n"));
  const std::optional<ServerRecord> back = parse_server_record(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pid, 77u);
  EXPECT_EQ(back->started, 12u);
  EXPECT_EQ(back->launch, r.launch);
  for (const std::string bad :
       {"77\nstarted x\nlaunch " + r.launch + " 3\n", std::string("77\nboot a\n"), "x\nlaunch " + r.launch + " 3"})
    EXPECT_FALSE(parse_server_record(bad)) << bad;
}

// A long-running process whose name is "java" (a link to sleep), as a server's JVM looks.
struct FakeJava {
  test::TempDir bin;
  std::unique_ptr<ChildProcess> child;
  ServerLaunch launch;  // what it was started with, as a start records it
  // Working in `cwd`, as a server works in its folder.
  explicit FakeJava(const std::string& cwd, const std::string& name = "java") {
    fs::create_symlink("/bin/sleep", bin.path() / name);
    SpawnOptions o;
    o.program = (bin.path() / name).string();
    o.args = {"60"};
    o.cwd = cwd;
    launch = test::as_server_launch(o);
    auto r = spawn_process(o);
    EXPECT_TRUE(r.ok());
    child = std::move(*r);
    const fs::path program = bin.path() / name;
    EXPECT_TRUE(test::wait_until([&] { return test::runs_program(child->pid(), program); }))
        << "never exec'd under its new name";
  }
  ~FakeJava() {
    (void)child->kill();
    (void)child->wait();
  }
  uint32_t pid() const { return child->pid(); }
  bool alive() {
    auto r = child->try_wait();
    return r.ok() && !r->has_value();
  }
};

struct PidFileStatus : ::testing::Test {
  test::TempDir dir;
  std::string folder = (dir.path() / "srv").string();
  fs::path pid_file = dir.path() / "srv" / "kettleway-server.pid";
  App app{AppOptions{dir.path() / "data", true, 2}};
  void SetUp() override { fs::create_directories(folder); }
  // Dates the pid file back, as if it had been written before the process named in it started.
  void age_pid_file(std::chrono::seconds by) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= by.count();
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, pid_file.c_str(), times, 0), 0);
  }
  test::Answer call(const std::string& name) { return test::call(app, command_registry(), name, {{"folder", folder}}); }
};

TEST_F(PidFileStatus, TheRecordedJavaProcessRunsAndIsStoppedByForce) {
  FakeJava java(folder);
  write_pid_file(folder, java.pid(), java.launch);
  EXPECT_EQ(call("is_server_running").payload, "true");
  EXPECT_TRUE(fs::exists(pid_file));
  // No RCON set up, no child of ours, no container: the stop ends the recorded process by force.
  auto stop = call("stop_server");
  EXPECT_TRUE(stop.ok) << stop.payload;
  EXPECT_EQ(*java.child->wait(), 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(pid_file));
  EXPECT_EQ(call("is_server_running").payload, "false");
  EXPECT_EQ(call("stop_server").payload, "Server is not running");
}

TEST_F(PidFileStatus, AServerThatClosesRconOnTheStopWordIsNotEndedByForce) {
  // A server that quits at once: it takes the stop word and closes the connection unanswered.
  std::atomic<int> stops{0};
  test::Peer rcon([&](test::PeerConn& c) {
    auto login = c.read();
    if (!login) return;
    c.send(login->id, 2, "");
    auto word = c.read();
    if (word && word->body == "stop") ++stops;
  });
  // RCON listens on the game port + 10.
  std::ofstream(fs::path(folder) / "server.properties")
      << "enable-rcon=true\nserver-port=" << rcon.port() - 10 << "\nrcon.password=pw\n";
  FakeJava java(folder);
  write_pid_file(folder, java.pid(), java.launch);
  auto stop = call("stop_server");
  EXPECT_TRUE(stop.ok) << stop.payload;
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(rcon.connections(), 1);
  EXPECT_TRUE(java.alive()) << "a server that had the stop word was killed";
  // Still running (saving its world): its record stays, until it has ended.
  EXPECT_TRUE(fs::exists(pid_file));
  EXPECT_EQ(call("is_server_running").payload, "true");
}

TEST_F(PidFileStatus, AnIdTakenOverByAnotherProcessIsNeverTakenForTheServer) {
  // Another program: not Java.
  {
    SpawnOptions o;
    o.program = "sleep";
    o.args = {"60"};
    auto other = spawn_process(o).value();
    write_pid_file(folder, other->pid());
    EXPECT_EQ(call("is_server_running").payload, "false");
    EXPECT_FALSE(fs::exists(pid_file));
    write_pid_file(folder, other->pid());
    EXPECT_EQ(call("stop_server").payload, "Server is not running");
    EXPECT_FALSE(fs::exists(pid_file));
    auto r = other->try_wait();
    EXPECT_TRUE(r.ok() && !r->has_value()) << "a process that is not the server was killed";
    (void)other->kill();
    (void)other->wait();
  }
  // Another server's Java process, its id copied into this folder's pid file: it works in its own
  // folder, and is neither reported for this server nor stopped with it.
  {
    const fs::path other_folder = dir.path() / "other";
    fs::create_directories(other_folder);
    FakeJava other(other_folder.string());
    write_pid_file(folder, other.pid(), other.launch);
    EXPECT_EQ(call("is_server_running").payload, "false");
    write_pid_file(folder, other.pid(), other.launch);
    EXPECT_EQ(call("stop_server").payload, "Server is not running");
    EXPECT_TRUE(other.alive()) << "another server's process was killed";
  }
  // A Java process that started after the pid file was written: the server's id, reused. A record
  // names its process's start time; an earlier version's bare number is older than its process.
  FakeJava java(folder);
  const ServerRoot root = ServerRoot::open(folder).value();
  ServerRecord reused = started_record(start_mark(java.launch), java.pid());
  ASSERT_TRUE(reused.started);
  *reused.started -= 1;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(root.write("kettleway-server.pid", server_record_text(reused)).ok());
    EXPECT_EQ(call(round ? "is_server_running" : "stop_server").payload, round ? "false" : "Server is not running");
    EXPECT_FALSE(fs::exists(pid_file));
    write_pid_file(folder, java.pid());
    age_pid_file(std::chrono::hours(1));
    EXPECT_EQ(call(round ? "is_server_running" : "stop_server").payload, round ? "false" : "Server is not running");
    EXPECT_FALSE(fs::exists(pid_file));
  }
  EXPECT_TRUE(java.alive()) << "a reused process id was killed";
}

// A process is checked again just before the forced stop's signal: one that is no longer the
// process found (its id reused in between) is never signalled.
TEST_F(PidFileStatus, TheProcessIsCheckedAgainBeforeTheSignal) {
  FakeJava java(folder);
  write_pid_file(folder, java.pid(), java.launch);
  const std::optional<ServerProcess> found = recorded_server_process(folder);
  ASSERT_TRUE(found);
  EXPECT_FALSE(kill_recorded_server(folder, ServerProcess{found->pid, found->start_ticks + 1}));
  EXPECT_TRUE(java.alive());
  EXPECT_TRUE(kill_recorded_server(folder, *found));
  EXPECT_EQ(*java.child->wait(), 128 + SIGKILL);
}

// A server whose process works in its folder reached through a bind mount (its working folder
// reads as the mount's path) is that folder's server under either name, and its pid file stays.
// The mount is made in a mount namespace private to a process of its own, and goes with it.
TEST_F(PidFileStatus, AServerWorkingThroughABindMountIsTheFoldersUnderEitherName) {
  fs::create_symlink("/bin/sleep", dir.path() / "java");
  const std::string said = test::in_bind_mount("PidFileStatusBindMountChild.Run", folder, dir.path() / "mount");
  if (said.starts_with(test::kNoBindMount)) GTEST_SKIP() << said;
  EXPECT_EQ(said, "true true kept");
}

TEST(PidFileStatusBindMountChild, Run) {
  const auto mount = test::bind_mount_child();
  if (!mount) GTEST_SKIP() << "run by PidFileStatus.AServerWorkingThroughABindMountIsTheFoldersUnderEitherName";
  const fs::path dir = mount->from.parent_path();
  const std::string folder = mount->from.string();
  App own{AppOptions{dir / "data-mounted", true, 2}};
  SpawnOptions o;
  o.program = (dir / "java").string();
  o.args = {"60"};
  o.cwd = mount->at.string();
  const ServerLaunch launch = test::as_server_launch(o);
  auto java = spawn_process(o);
  if (!java) test::report_to_parent("no stand-in: " + java.error());
  const uint32_t pid = (*java)->pid();
  std::string out;
  if (test::wait_until([&] { return test::runs_program(pid, dir / "java"); })) {
    write_pid_file(folder, pid, launch);
    for (const fs::path& name : {mount->from, mount->at})
      out += test::call(own, command_registry(), "is_server_running", {{"folder", name.string()}}).payload + " ";
    out += fs::exists(mount->from / "kettleway-server.pid") ? "kept" : "removed";
  }
  (void)(*java)->kill();
  (void)(*java)->wait();
  test::report_to_parent(out);
}

// A start ended between making its process and recording it leaves its mark: once the program that
// wrote it has gone, the process launched as the mark says, in the folder, after the mark, is the
// server and is recorded in the mark's place; a process elsewhere, an older one or none lets the mark
// go. While the program that wrote it lives, its start is under way: the mark stays, and a start of
// another program is refused.
TEST_F(PidFileStatus, AStartsMarkIsTakenByTheProcessItLaunched) {
  const ServerRoot root = ServerRoot::open(folder).value();
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  SpawnOptions o;
  o.program = "true";
  auto ended = spawn_process(o).value();
  ProcessInfo gone_run;
  ASSERT_TRUE(read_process(ended->pid(), gone_run));
  (void)ended->wait();
  // The mark of a program that has gone (or of one still running), launching `java`'s command line.
  auto mark = [&](const FakeJava& java, bool before_it, std::optional<std::pair<uint32_t, uint64_t>> run = {}) {
    ServerRecord m = start_mark(java.launch);
    m.run = run ? *run : std::pair(gone_run.pid, gone_run.start_ticks);
    ProcessInfo p;
    EXPECT_TRUE(read_process(java.pid(), p));
    m.since = before_it ? p.start_ticks : p.start_ticks + 1;
    ASSERT_TRUE(root.write("kettleway-server.pid", server_record_text(m)).ok());
  };
  {
    FakeJava other(elsewhere.string());
    mark(other, true);
    EXPECT_EQ(call("is_server_running").payload, "false");
    EXPECT_FALSE(fs::exists(pid_file));
  }
  FakeJava java(folder);
  mark(java, false);  // marked after the process started
  EXPECT_EQ(call("is_server_running").payload, "false");
  EXPECT_FALSE(fs::exists(pid_file));
  // An earlier version's mark names no run: it has expired, whatever its time.
  std::ofstream(pid_file) << "starting";
  age_pid_file(std::chrono::hours(1));
  EXPECT_EQ(call("is_server_running").payload, "false");
  EXPECT_FALSE(fs::exists(pid_file));
  // A start under way in a program of this executable that still runs: refused, the mark left to
  // its program, its process not looked for until that program has gone. A live program of
  // another executable makes no start: its mark is resolved at once.
  {
    test::LiveProgram starter;
    ASSERT_TRUE(starter.ok());
    mark(java, true, starter.run());
    EXPECT_EQ(call("is_server_running").payload, "false");
    EXPECT_TRUE(call("start_server").payload.starts_with("Server is already running: another Kettleway program"));
    EXPECT_TRUE(fs::exists(pid_file)) << "the mark of a live program was taken";
  }
  {
    FakeJava other_program(elsewhere.string());
    ProcessInfo live;
    ASSERT_TRUE(read_process(other_program.pid(), live));
    mark(java, true, std::pair(live.pid, live.start_ticks));
    EXPECT_EQ(call("is_server_running").payload, "true");
    EXPECT_EQ(read_pid_file(folder), java.pid());
  }

  mark(java, true);
  EXPECT_EQ(call("is_server_running").payload, "true");
  EXPECT_EQ(read_pid_file(folder), java.pid());
  auto stop = call("stop_server");
  EXPECT_TRUE(stop.ok) << stop.payload;
  EXPECT_EQ(*java.child->wait(), 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(pid_file));
}

// A stop removes the pid file only while it names the process it stopped: one that another
// program's start recorded there since stays, and so does its process.
TEST_F(PidFileStatus, AStopLeavesThePidFileOfAProcessItDidNotStop) {
  SpawnOptions o;
  o.program = "sleep";
  o.args = {"60"};
  o.cwd = folder;
  auto mine = spawn_process(o).value();
  const uint32_t mine_pid = mine->pid();
  Fd in = mine->take_stdin();
  app.state().running.lock()->emplace(folder, RunningServer{std::move(mine), std::move(in), std::nullopt});
  FakeJava theirs(folder);
  write_pid_file(folder, theirs.pid());
  auto stop = call("stop_server");  // the word goes to the child's standard input
  EXPECT_TRUE(stop.ok) << stop.payload;
  EXPECT_EQ(read_pid_file(folder), theirs.pid());
  EXPECT_TRUE(theirs.alive());
  ::kill(static_cast<pid_t>(mine_pid), SIGKILL);
}

TEST_F(PidFileStatus, StaleOrUnreadablePidFiles) {
  // A process that has ended: the file goes.
  SpawnOptions o;
  o.program = "true";
  auto gone = spawn_process(o).value();
  const uint32_t pid = gone->pid();
  (void)gone->wait();
  write_pid_file(folder, pid);
  EXPECT_EQ(call("is_server_running").payload, "false");
  EXPECT_FALSE(fs::exists(pid_file));
  // Not a number: not running, and the file stays.
  std::ofstream(pid_file) << "garbage";
  EXPECT_EQ(call("is_server_running").payload, "false");
  EXPECT_TRUE(fs::exists(pid_file));
  EXPECT_EQ(call("stop_server").payload, "Server is not running");
}

TEST_F(PidFileStatus, PoisonedLocksAreReported) {
  app.state().system.poison();
  FakeJava java(folder);
  write_pid_file(folder, java.pid());
  EXPECT_EQ(call("is_server_running").payload, "poisoned lock: another task failed inside");
  app.state().running.poison();
  EXPECT_EQ(call("is_server_running").payload, "poisoned lock: another task failed inside");
  EXPECT_EQ(call("stop_server").payload, "poisoned lock: another task failed inside");
  EXPECT_EQ(call("start_server").payload, "poisoned lock: another task failed inside");
  EXPECT_TRUE(java.alive());
}

TEST(LiveProgram, Run) {
  if (!test::child_argument(test::kLiveProgramArgument)) GTEST_SKIP() << "run by tests of a live program's mark";
  test::child_says("ready");
  std::this_thread::sleep_for(300s);
  std::_Exit(0);
}

TEST(JavaDescendant, TheDeepestJavaDescendantOfALauncher) {
  test::TempDir bin;
  fs::create_symlink("/bin/sleep", bin.path() / "java");
  SpawnOptions o;
  o.program = "sh";
  o.args = {"-c", (bin.path() / "java").string() + " 60 & echo $!; wait"};
  auto launcher = spawn_process(o).value();
  Fd out = launcher->take_stdout();
  char buf[32] = {};
  ASSERT_GT(::read(out.get(), buf, sizeof buf - 1), 0);
  const uint32_t java_pid = static_cast<uint32_t>(std::atoi(buf));
  ASSERT_TRUE(test::wait_until([&] { return test::runs_program(java_pid, bin.path() / "java"); }));
  ProcessTable table;
  table.refresh_all();
  EXPECT_EQ(find_java_descendant_pid(table, launcher->pid()), java_pid);
  EXPECT_EQ(find_java_descendant_pid(table, java_pid), java_pid);
  ::kill(static_cast<pid_t>(java_pid), SIGKILL);
  (void)launcher->wait();
}

}  // namespace
}  // namespace kw
