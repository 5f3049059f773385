// The rules of a server's record, each held on its own: real processes (the native stand-in, started
// through a wrapper script as a java that adds its own options is), and records that differ from the
// one a start writes in one line.
#include "server_process/server_record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "lib/server_root.h"
#include "platform/process.h"
#include "support/live_program.h"
#include "support/server_launch.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// Runs until it is ended, whatever its arguments.
const fs::path kStandIn = fs::path(KW_BINARY_DIR) / "tests" / "kw_rust_stand_in";

FolderIdentity identity_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return FolderIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

double unix_now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// A process started as a start starts a server, and the record a start writes for it.
struct Started {
  std::unique_ptr<ChildProcess> child;
  ServerRecord record;
  Started(const fs::path& program, std::vector<std::string> args, const fs::path& cwd, bool token = true) {
    SpawnOptions o;
    o.program = program.string();
    o.args = std::move(args);
    o.cwd = cwd.string();
    ServerLaunch launch = token ? test::as_server_launch(o) : ServerLaunch{o.program, o.args, std::nullopt, ""};
    child = spawn_process(o).value();
    EXPECT_TRUE(test::wait_until([&] { return test::runs_program(child->pid(), kStandIn) || ran(program); }));
    record = started_record(start_mark(launch), child->pid());
    record.since.reset();
  }
  // The folder's own copy of the stand-in, run as itself.
  bool ran(const fs::path& program) const { return program != kStandIn && test::runs_program(child->pid(), program); }
  ~Started() {
    (void)child->kill();
    (void)child->wait();
  }
  uint32_t pid() const { return child->pid(); }
};

struct RecordRules : ::testing::Test {
  test::TempDir dir;
  fs::path folder = dir.path() / "srv";
  fs::path elsewhere = dir.path() / "elsewhere";
  fs::path java = dir.path() / "bin" / "java";  // a wrapper that puts its own option first
  void SetUp() override {
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    fs::create_directories(java.parent_path());
    std::ofstream(java) << "#!/bin/sh\nexec " << kStandIn.string() << " -Xwrapper \"$@\"\n";
    fs::permissions(java, fs::perms(0755));
    std::ofstream(folder / "server.jar") << "jar";
    std::ofstream(elsewhere / "server.jar") << "jar";
  }
  ServerRoot root() const { return ServerRoot::open(folder.string()).value(); }
};

// The record a start writes names its process; each line changed alone, or the process checked
// against another folder, names no process.
TEST_F(RecordRules, EachLineOfTheRecordHoldsOnItsOwn) {
  Started server(java, {"-jar", "server.jar", "nogui"}, folder);
  const ServerRecord& r = server.record;
  ASSERT_TRUE(r.started);
  ProcessInfo p;
  ASSERT_TRUE(read_process(server.pid(), p));
  struct Case {
    const char* what;
    ServerRecord record;
    bool names_it;
  };
  auto with = [&](auto change) {
    ServerRecord c = r;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"as written", r, true},
      {"the last arguments only", with([](ServerRecord& c) {
         c.launch = launch_digest({"server.jar", "nogui"});
         c.launch_args = 2;
       }),
       true},
      {"other arguments", with([](ServerRecord& c) {
         c.launch = launch_digest({"-jar", "other.jar", "nogui"});
       }),
       false},
      {"more arguments than it has", with([](ServerRecord& c) {
         c.launch = launch_digest({"x", "x", "x", "-Xwrapper", "-jar", "server.jar", "nogui"});
         c.launch_args = 7;
       }),
       false},
      {"the file it runs", with([&](ServerRecord& c) { c.exe = identity_of(kStandIn); }), true},
      {"another file", with([&](ServerRecord& c) { c.exe = identity_of(folder / "server.jar"); }), false},
      {"started a tick earlier", with([](ServerRecord& c) { *c.started -= 1; }), false},
      {"marked when it started", with([&](ServerRecord& c) {
         c.started.reset();
         c.since = p.start_ticks;
       }),
       true},
      {"marked after it started", with([&](ServerRecord& c) {
         c.started.reset();
         c.since = p.start_ticks + 1;
       }),
       false},
      {"another boot", with([](ServerRecord& c) { c.boot = "another-boot"; }), false},
      {"a token it does not carry", with([](ServerRecord& c) { c.token = std::string(32, '0'); }), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_recorded_process(server.pid(), c.record, root(), std::nullopt), c.names_it) << c.what;
  EXPECT_FALSE(is_recorded_process(server.pid(), r, ServerRoot::open(elsewhere.string()).value(), std::nullopt))
      << "a process working in another folder";
  // Read back from its text, it names the process still.
  const std::optional<ServerRecord> back = parse_server_record(server_record_text(r));
  ASSERT_TRUE(back);
  EXPECT_TRUE(is_recorded_process(server.pid(), *back, root(), std::nullopt));
}

// An earlier version's file (the bare number, or a record without a token) names a process that works
// in the folder, started before the file was written, running the folder's server: Java with a jar
// of the folder or its argument file, or the folder's own RustDedicated.
TEST_F(RecordRules, AnEarlierVersionsFileNamesTheFoldersServerStartedBeforeIt) {
  fs::copy_file(kStandIn, folder / "RustDedicated");
  fs::permissions(folder / "RustDedicated", fs::perms(0755));
  fs::copy_file(kStandIn, elsewhere / "RustDedicated");
  fs::permissions(elsewhere / "RustDedicated", fs::perms(0755));
  struct Case {
    const char* what;
    fs::path program;
    std::vector<std::string> args;
    bool server;
  } cases[] = {
      {"a jar of the folder", java, {"-jar", "server.jar", "nogui"}, true},
      {"a jar of the folder by its full name", java, {"-jar", (folder / "server.jar").string()}, true},
      {"the folder's argument file", java, {"@user_jvm_args.txt", "nogui"}, true},
      {"a jar of another folder", java, {"-jar", (elsewhere / "server.jar").string()}, false},
      {"a jar that is not there", java, {"-jar", "missing.jar"}, false},
      {"no jar", java, {"Sleep"}, false},
      {"the folder's RustDedicated", folder / "RustDedicated", {"-batchmode"}, true},
      {"another folder's RustDedicated", elsewhere / "RustDedicated", {"-batchmode"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Started process(c.program, c.args, folder, false);
    ServerRecord bare;
    bare.pid = process.pid();
    ServerRecord tokenless = process.record;
    ASSERT_TRUE(tokenless.token.empty());
    for (const ServerRecord& r : {bare, tokenless}) {
      EXPECT_EQ(is_recorded_process(process.pid(), r, root(), unix_now()), c.server) << r.bare();
      EXPECT_FALSE(is_recorded_process(process.pid(), r, root(), unix_now() - 3600)) << "written before it started";
      EXPECT_FALSE(is_recorded_process(process.pid(), r, root(), std::nullopt)) << "with no time";
    }
  }
}

// A mark holds while the program that wrote it runs as itself, a program of this executable: not
// one whose id another process now has (another start time), nor one that has ended and waits to be
// reaped, nor a live program of another executable, nor one of another boot.
TEST_F(RecordRules, AMarkHoldsWhileItsProgramOfThisExecutableRuns) {
  auto mark_of = [](std::pair<uint32_t, uint64_t> run, std::string boot = boot_id()) {
    ServerRecord m = start_mark(ServerLaunch{"java", {"-jar", "server.jar"}, std::nullopt, new_server_token()});
    m.run = run;
    m.boot = std::move(boot);
    return m;
  };
  ProcessInfo self;
  ASSERT_TRUE(read_process(static_cast<uint32_t>(::getpid()), self));
  const std::pair<uint32_t, uint64_t> this_run{self.pid, self.start_ticks};
  EXPECT_TRUE(mark_run_alive(mark_of(this_run)));
  EXPECT_TRUE(mark_is_this_run(mark_of(this_run)));
  EXPECT_FALSE(mark_run_alive(mark_of({self.pid, self.start_ticks + 1}))) << "an id taken over";
  EXPECT_FALSE(mark_is_this_run(mark_of({self.pid, self.start_ticks + 1})));
  EXPECT_FALSE(mark_run_alive(mark_of(this_run, "another-boot")));

  test::LiveProgram other;
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(mark_run_alive(mark_of(other.run())));
  EXPECT_FALSE(mark_is_this_run(mark_of(other.run())));
  Started not_ours(java, {"-jar", "server.jar"}, folder);
  ProcessInfo p;
  ASSERT_TRUE(read_process(not_ours.pid(), p));
  EXPECT_FALSE(mark_run_alive(mark_of({p.pid, p.start_ticks}))) << "a live program of another executable";
  // Ended, not yet reaped by its parent.
  ASSERT_EQ(::kill(static_cast<pid_t>(other.info.pid), SIGKILL), 0);
  ASSERT_TRUE(test::wait_until([&] {
    std::ifstream in("/proc/" + std::to_string(other.info.pid) + "/status");
    return std::string((std::istreambuf_iterator<char>(in)), {}).find("\nState:\tZ") != std::string::npos;
  }));
  EXPECT_FALSE(mark_run_alive(mark_of(other.run())));
}

// What a record must say: an id, or the word of a mark; what was launched (at least one argument);
// a token of 32 lower-case hexadecimal digits when it says one. A known line that is malformed makes
// it unreadable.
TEST(RecordText, AMalformedOrEmptyLaunchIsUnreadable) {
  const std::string launch = "launch " + launch_digest({"nogui"}) + " 1\n";
  const std::string token = "token " + std::string(32, 'a') + "\n";
  EXPECT_TRUE(parse_server_record("77\nboot b\n" + launch + token));
  EXPECT_TRUE(parse_server_record("starting\nboot b\nrun 1 2\n" + launch + token));
  for (const std::string bad : {
           "77\nboot b\nlaunch " + launch_digest({}) + " 0\n" + token,
           "77\nboot b\n" + token,
           "77\nboot b\nlaunch " + launch_digest({"nogui"}).substr(1) + " 1\n",
           "77\nboot b\n" + launch + "token " + std::string(31, 'a') + "\n",
           "77\nboot b\n" + launch + "token " + std::string(32, 'A') + "\n",
           "77\nboot b\n" + launch + "token " + std::string(32, 'g') + "\n",
           "77\nboot b\n" + launch + "token " + std::string(32, 'a') + " more\n",
           "77\nboot b\n" + launch + "run 4294967296 1\n",
           "77\nboot b\n" + launch + "exe 1\n",
           "77\nboot b c\n" + launch,
       })
    EXPECT_FALSE(parse_server_record(bad)) << bad;
  // Unknown lines are skipped, and a record keeps its token through its text.
  const std::optional<ServerRecord> r = parse_server_record("77\nboot b\nnews 1 2 3\n" + launch + token);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->token, std::string(32, 'a'));
  EXPECT_EQ(parse_server_record(server_record_text(*r))->token, r->token);
}

}  // namespace
}  // namespace kw
