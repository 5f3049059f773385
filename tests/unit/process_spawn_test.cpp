// The posix_spawn layer with real children: pipes, sessions, descriptors, signals, reaping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "platform/program_run.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/killed_child.h"
#include "support/outcomes.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kw {
namespace {

using namespace std::chrono_literals;

std::string read_all(Fd& fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Field `k` (counted from 1) of /proc/<pid>/stat.
long stat_field(uint32_t pid, int k) {
  std::string s = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  s = s.substr(s.rfind(')') + 2);
  std::istringstream fields(s);
  std::string f;
  for (int i = 3; i <= k; ++i) fields >> f;
  return std::stol(f);
}

std::unique_ptr<ChildProcess> sh(const std::string& script, const std::string& cwd = {}) {
  SpawnOptions o;
  o.program = "sh";
  o.args = {"-c", script};
  o.cwd = cwd;
  auto r = spawn_process(o);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(*r) : nullptr;
}

TEST(ProcessSpawn, ThreePipesWorkingDirectoryAndExitCode) {
  test::TempDir dir;
  auto child = sh("read line; echo \"out:$line:$(pwd)\"; echo \"err:$line\" >&2; exit 3", dir.path().string());
  ASSERT_TRUE(child);
  Fd in = child->take_stdin(), out = child->take_stdout(), errs = child->take_stderr();
  ASSERT_TRUE(write_all(in.get(), "hello\n").ok());
  in.reset();
  EXPECT_EQ(read_all(out), "out:hello:" + dir.path().string() + "\n");
  EXPECT_EQ(read_all(errs), "err:hello\n");
  auto code = child->wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 3);
}

TEST(ProcessSpawn, EachChildLeadsASessionOfItsOwn) {
  auto child = sh("sleep 5");
  ASSERT_TRUE(child);
  const long sid = stat_field(child->pid(), 6);
  EXPECT_EQ(sid, static_cast<long>(child->pid()));
  EXPECT_NE(sid, static_cast<long>(::getsid(0)));
  ASSERT_TRUE(child->kill().ok());
  EXPECT_EQ(*child->wait(), 128 + SIGKILL);
}

TEST(ProcessSpawn, NoDescriptorOfOursLeaksIntoTheChild) {
  // Opened without close-on-exec, as a careless library might.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  auto child = sh("if [ -e /proc/$$/fd/" + std::to_string(leaky) + " ]; then echo leaked; else echo closed; fi");
  ::close(leaky);
  ASSERT_TRUE(child);
  Fd out = child->take_stdout();
  EXPECT_EQ(read_all(out), "closed\n");
  (void)child->wait();
}

// A program given as an opened file runs as that file even when its path names another by the
// spawn (a link put there, or another file in its place).
TEST(ProcessSpawn, AnOpenedProgramRunsAsOpened) {
  test::TempDir dir;
  const auto script = [&](const std::string& name, const std::string& says) {
    test::write_file(dir / name, "#!/bin/sh\necho " + says + " \"$@\"\n");
    std::filesystem::permissions(dir / name, std::filesystem::perms(0755));
  };
  script("program", "checked");
  script("other", "swapped");
  const int opened = ::open((dir / "program").c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  Fd keep(opened);
  for (const bool as_link : {false, true}) {
    std::filesystem::remove(dir / "program");
    if (as_link) std::filesystem::create_symlink(dir / "other", dir / "program");
    else std::filesystem::copy_file(dir / "other", dir / "program");
    SpawnOptions o;
    o.program = (dir / "program").string();
    o.args = {"a b", "c"};
    o.program_fd = keep.get();
    auto child = spawn_process(o);
    ASSERT_TRUE(child.ok()) << child.error();
    Fd out = (*child)->take_stdout();
    EXPECT_EQ(read_all(out), "checked a b c\n") << as_link;
    (void)(*child)->wait();
  }
}

// The SigIgn mask of a /proc/<pid>/status text.
unsigned long long ignored_signals(const std::string& status) {
  auto at = status.find("SigIgn:");
  return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + 7), nullptr, 16);
}

TEST(ProcessSpawn, SigpipeIsIgnoredHereAndDefaultInTheChild) {
  auto child = sh("exec cat /proc/self/status");
  ASSERT_TRUE(child);
  Fd out = child->take_stdout();
  const unsigned long long pipe_bit = 1ull << (SIGPIPE - 1);
  EXPECT_EQ(ignored_signals(read_all(out)) & pipe_bit, 0u);
  (void)child->wait();
  std::ifstream self("/proc/self/status");
  EXPECT_NE(ignored_signals(std::string((std::istreambuf_iterator<char>(self)), {})) & pipe_bit, 0u);

  // A write to a child that has gone fails instead of ending this program.
  auto gone = sh("exit 0");
  ASSERT_TRUE(gone);
  Fd in = gone->take_stdin();
  (void)gone->wait();
  Status w = write_all(in.get(), "stop\n");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "Broken pipe (os error 32)");
}

TEST(ProcessSpawn, AMissingProgramIsTheSystemsError) {
  // Looked up on a PATH of the test's own: a folder on the machine's PATH that this user may not
  // search would answer "Permission denied" instead.
  test::TempDir dir;
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  SpawnOptions o;
  o.program = "kettleway-no-such-program";
  auto r = spawn_process(o);
  if (old_path) ::setenv("PATH", saved.c_str(), 1);
  else ::unsetenv("PATH");
  EXPECT_EQ(test::error_of(r), "No such file or directory (os error 2)");
  o.program = "sh";
  o.cwd = "/no/such/folder";
  r = spawn_process(o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(ProcessSpawn, TryWaitKillAndReapingOfDroppedChildren) {
  auto child = sh("sleep 30");
  ASSERT_TRUE(child);
  auto r = child->try_wait();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  ASSERT_TRUE(child->kill().ok());
  for (int i = 0; i < 100; ++i) {
    r = child->try_wait();
    if (r.ok() && r->has_value()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ(**r, 128 + SIGKILL);
  EXPECT_TRUE(child->kill().ok());  // reaped: nothing is signalled any more

  // A handle dropped while its child runs leaves no zombie once the child ends.
  auto shortlived = sh("sleep 0.2");
  ASSERT_TRUE(shortlived);
  const uint32_t pid = shortlived->pid();
  shortlived.reset();
  const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
  for (int i = 0; i < 300 && std::filesystem::exists(proc); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(std::filesystem::exists(proc)) << "pid " << pid << " was not reaped";
}

TEST(ProcessSpawn, RunProgramCapturesBothStreams) {
  auto r = run_program("sh", {"-c", "echo out; echo err >&2; exit 7"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 7);
}

TEST(ProcessSpawn, LimitedRunsKeepTheirOwnEndAndKillTheWholeGroupOtherwise) {
  auto quick = run_program_limited("sh", {"-c", "echo hi; exit 3"}, 10s, true);
  ASSERT_TRUE(quick.ok()) << quick.error();
  EXPECT_EQ(quick->exit_code, 3);
  EXPECT_EQ(quick->out, "hi\n");

  test::TempDir dir;
  const auto pidfile = dir / "pid";
  auto slow = run_program_limited("sh", {"-c", "sleep 60 & echo $! > " + pidfile.string() + "; wait"}, 300ms);
  ASSERT_TRUE(slow.ok()) << slow.error();
  EXPECT_FALSE(slow->exit_code);
  const std::string pid = test::read_file(pidfile);
  ASSERT_FALSE(pid.empty());
  // The grandchild went with the group: gone, or a zombie about to be reaped.
  const auto stat = "/proc/" + pid.substr(0, pid.find('\n')) + "/stat";
  bool ended = false;
  for (int i = 0; i < 300 && !ended; ++i) {
    const std::string text = std::filesystem::exists(stat) ? test::read_file(stat) : "";
    ended = text.empty() || text.find(") Z") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended) << "sleep " << pid << " outlived the limit";

  EXPECT_FALSE(run_program_limited("/nonexistent/program", {}, 1s).ok());
}

// A bounded run keeps only the end of what it is told, ends a silent child and one that outlives
// its ceiling with all it started, and sees its own end even when something it left behind holds
// its output open.
TEST(ProcessSpawn, BoundedRunsKeepTheEndAndEndWhatHangs) {
  OutputBounds bounds{4096, 400ms, 60s, 20ms};
  unsigned told = 0;
  auto flood = run_program_bounded("sh", {"-c", "head -c 5000000 /dev/zero; printf end; sleep 30"}, {}, bounds,
                                   [&](std::chrono::milliseconds, uint64_t) { ++told; });
  ASSERT_TRUE(flood.ok()) << flood.error();
  EXPECT_EQ(flood->end, RunEnd::Quiet);
  EXPECT_EQ(flood->output_bytes, 5000003u);
  EXPECT_EQ(flood->output.out.size(), 4096u);
  EXPECT_TRUE(flood->output.out.ends_with("end"));
  EXPECT_GT(told, 0u);

  bounds.quiet_limit = 60s;
  bounds.ceiling = 400ms;
  auto talker = run_program_bounded("sh", {"-c", "while :; do echo x; sleep 0.01; done"}, {}, bounds);
  ASSERT_TRUE(talker.ok());
  EXPECT_EQ(talker->end, RunEnd::Ceiling);

  test::TempDir dir;
  auto left = run_program_bounded("sh", {"-c", "(sleep 30; echo late > late.txt) & echo done; exit 3"},
                                  dir.path().string(), OutputBounds{});
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->end, RunEnd::Exited);
  EXPECT_EQ(left->output.exit_code, 3);
  EXPECT_EQ(left->output.out, "done\n");
}

// Output is a sign of life: a program that keeps talking outlives the quiet limit many times over.
// It runs until the test has seen it outlive the limit (told by the progress), however fast or slow
// the machine, and then ends by itself.
TEST(ProcessSpawn, OutputKeepsABoundedRunAlive) {
  test::TempDir dir;
  const OutputBounds bounds{4096, 1500ms, 10min, 50ms};
  auto run = run_program_bounded("sh", {"-c", "while [ ! -e outlived ]; do echo x; sleep 0.05; done; echo ended"},
                                 dir.path().string(), bounds, [&](std::chrono::milliseconds elapsed, uint64_t) {
                                   if (elapsed > 2 * bounds.quiet_limit) test::write_file(dir / "outlived", "");
                                 });
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->end, RunEnd::Exited) << "a talking program was taken for a silent one";
  EXPECT_EQ(run->output.exit_code, 0);
  EXPECT_TRUE(run->output.out.ends_with("x\nended\n"));
}

TEST(ProcessSpawn, FindProgramAndMarkExecutable) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "java");
  test::write_file(dir / "bin/tool", "#!/bin/sh\n");
  const std::string path = (dir / "none").string() + ":" + (dir / "java").string() + ":" + (dir / "bin").string();
  EXPECT_EQ(find_program("tool", path), (dir / "bin/tool").string());
  EXPECT_EQ(find_program("java", path), std::nullopt);  // a folder is no program
  EXPECT_EQ(find_program((dir / "bin/tool").string(), ""), (dir / "bin/tool").string());
  EXPECT_EQ(find_program("", path), std::nullopt);

  using P = std::filesystem::perms;
  struct Case {
    P before, after;
  };
  for (const auto& c : {Case{P(0644), P(0755)}, Case{P(0600), P(0700)}, Case{P(0750), P(0750)}}) {
    std::filesystem::permissions(dir / "bin/tool", c.before);
    ASSERT_TRUE(mark_executable((dir / "bin/tool").string()).ok());
    EXPECT_EQ(std::filesystem::status(dir / "bin/tool").permissions(), c.after);
  }
  auto missing = mark_executable((dir / "nothing").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace kw

namespace kw {
namespace {

// ---- what an ended child takes along, in a child subreaper (as the program is)

// The child mode of the test below. It starts a child that, once told, leaves a process in a session
// of its own behind and ends; and, before it is a subreaper, a process it does not keep (its parent
// ends, and it goes to another subreaper) that carries the child's mark, as any process could. It
// then becomes a subreaper, lets the child end, reaps it, and says which of the two still runs.
TEST(MarkedOrphansChild, Run) {
  const auto where = test::child_argument("--kw-marked-orphans=");
  if (!where) GTEST_SKIP() << "run by ProcessSpawn.AnEndedChildTakesAlongWhatItStartedAndNothingElse";
  const std::filesystem::path dir(*where);
  SpawnOptions o;
  o.program = "sh";
  o.args = {"-c",
            "while [ ! -e \"$0/go\" ]; do sleep 0.05; done;"
            " setsid sh -c 'echo $$ > \"$0/escaped.pid\"; exec sleep 60' \"$0\" </dev/null >/dev/null 2>&1 &"
            " while [ ! -s \"$0/escaped.pid\" ]; do sleep 0.05; done",
            dir.string()};
  o.pipe_stdin = o.pipe_stdout = o.pipe_stderr = false;
  auto child = spawn_process(o);
  ASSERT_TRUE(child.ok()) << child.error();
  // The child's environment is its own once it has run its program: until then it is this one's.
  std::string mark;
  test::wait_until([&] {
    const std::string env = test::read_file("/proc/" + std::to_string((*child)->pid()) + "/environ");
    for (size_t at = 0; at < env.size();) {
      const size_t nul = std::min(env.find('\0', at), env.size());
      if (env.compare(at, 16, "KETTLEWAY_SPAWN=") == 0) mark = env.substr(at, nul - at);
      at = nul + 1;
    }
    return !mark.empty();
  });
  ASSERT_FALSE(mark.empty());
  FILE* outsider_sh = ::popen(("env '" + mark + "' sleep 60 </dev/null >/dev/null 2>&1 & echo $!").c_str(), "r");
  ASSERT_NE(outsider_sh, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, outsider_sh), nullptr);
  ::pclose(outsider_sh);
  const uint32_t outsider = static_cast<uint32_t>(std::stoul(line));
  become_child_subreaper();
  test::child_says("ready");
  std::ofstream(dir / "go") << "";
  ASSERT_TRUE((*child)->wait().ok());
  const auto escaped = static_cast<uint32_t>(std::stoul(test::read_file(dir / "escaped.pid")));
  // Killed by the time the wait returns; on a busy machine it may take a moment more to end.
  const bool escaped_ended = test::wait_until([&] { return test::process_ended(escaped); });
  test::child_says(std::string("escaped ") + (escaped_ended ? "ended" : "runs"));
  test::child_says(std::string("outsider ") + (test::process_ended(outsider) ? "ended" : "runs"));
  ::kill(static_cast<pid_t>(outsider), SIGKILL);
  ::kill(static_cast<pid_t>(escaped), SIGKILL);
  test::child_says("done");
  std::_Exit(0);
}

// An ended child takes along what it started, wherever that went (a process in a session of its own
// comes back to the subreaper), and only that: a process this one did not start is left alone though
// it carries the child's mark, and the processes of the machine are not looked through.
TEST(ProcessSpawn, AnEndedChildTakesAlongWhatItStartedAndNothingElse) {
  test::TempDir dir;
  const test::KilledChild run =
      test::run_child("MarkedOrphansChild.Run", "--kw-marked-orphans=" + dir.path().string(), std::nullopt);
  ASSERT_TRUE(run.finished) << run.out;
  EXPECT_NE(run.out.find("escaped ended\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("outsider runs\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace kw
