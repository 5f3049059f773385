// The /proc process table: what it reads of a real child, CPU usage, dropping ended processes, and
// the descendant walk (loops included).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kw {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<ChildProcess> spawn(const std::string& program, std::vector<std::string> args) {
  SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  auto r = spawn_process(o);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(*r) : nullptr;
}

TEST(ProcessTable, ReadsAChildAndDropsItOnceItHasEnded) {
  test::TempDir dir;
  // A program named as the server programs are, so that names longer than the kernel's 15 bytes
  // are seen whole too.
  const auto longname = dir.path() / "java-server-launcher-x";
  std::filesystem::create_symlink("/bin/sleep", longname);
  auto child = spawn(longname.string(), {"30"});
  ASSERT_TRUE(child);
  // Loaded and asleep: its memory is mapped by then.
  ASSERT_TRUE(test::wait_until([&] {
    return test::runs_program(child->pid(), longname) && test::is_asleep(child->pid());
  })) << "the child never ran "
      << longname;
  ProcessTable table;
  ASSERT_TRUE(table.refresh(child->pid()));
  const ProcessInfo* p = table.find(child->pid());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name, "java-server-launcher-x");
  ASSERT_TRUE(p->parent.has_value());
  EXPECT_EQ(*p->parent, static_cast<uint32_t>(::getpid()));
  EXPECT_GT(p->memory_bytes, 0u);
  EXPECT_NEAR(process_start_unix(*p), static_cast<double>(std::time(nullptr)), 3.0);

  table.refresh_all();
  EXPECT_NE(table.find(child->pid()), nullptr);
  EXPECT_NE(table.find(static_cast<uint32_t>(::getpid())), nullptr);

  ASSERT_TRUE(table.kill(child->pid()));
  EXPECT_EQ(*child->wait(), 128 + 9);
  EXPECT_FALSE(table.kill(child->pid()));  // gone: nothing to signal
  EXPECT_FALSE(table.refresh(child->pid()));
  EXPECT_EQ(table.find(child->pid()), nullptr);
}

TEST(ProcessTable, CpuUsageIsMeasuredBetweenRefreshes) {
  auto busy = spawn("sh", {"-c", "while :; do :; done"});
  ASSERT_TRUE(busy);
  ProcessTable table;
  ASSERT_TRUE(table.refresh(busy->pid()));
  EXPECT_EQ(table.find(busy->pid())->cpu_usage, 0.0f);  // the first reading has no interval
  // However busy the machine, the loop has used some processor time by the next reading, and a
  // single loop never more than one processor's worth.
  const auto ticks = [&] {
    ProcessInfo p;
    return read_process(busy->pid(), p) ? p.cpu_ticks : 0;
  };
  const uint64_t until = ticks() + 20;
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (ticks() < until && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(table.refresh(busy->pid()));
  EXPECT_GT(table.find(busy->pid())->cpu_usage, 0.0f);
  EXPECT_LT(table.find(busy->pid())->cpu_usage, 110.0f);
  (void)busy->kill();
  (void)busy->wait();
}

ProcessInfo proc(uint32_t pid, std::optional<uint32_t> parent, std::string name) {
  ProcessInfo p;
  p.pid = pid;
  p.parent = parent;
  p.name = std::move(name);
  return p;
}

TEST(ProcessTable, DescendantWalkFollowsFirstMatchingChildAndStopsOnALoop) {
  auto is_java = [](const ProcessInfo& p) { return p.name.find("java") != std::string::npos; };
  std::map<uint32_t, ProcessInfo> t;
  for (auto p : {proc(10, 1, "launcher"), proc(11, 10, "bash"), proc(12, 10, "java"), proc(13, 12, "java"),
                 proc(14, 12, "java"), proc(20, std::nullopt, "java")})
    t.emplace(p.pid, p);
  EXPECT_EQ(follow_descendants(t, 10, is_java), 13u);  // 12, then its first java child 13
  EXPECT_EQ(follow_descendants(t, 13, is_java), 13u);  // no java child: itself
  EXPECT_EQ(follow_descendants(t, 99, is_java), 99u);  // unknown: itself

  // Parent links that form a loop (ids reused): the walk ends instead of going round for ever.
  std::map<uint32_t, ProcessInfo> loop;
  for (auto p : {proc(30, 32, "java"), proc(31, 30, "java"), proc(32, 31, "java")}) loop.emplace(p.pid, p);
  EXPECT_EQ(follow_descendants(loop, 30, is_java), 32u);
  std::map<uint32_t, ProcessInfo> self;
  self.emplace(40, proc(40, 40, "java"));
  EXPECT_EQ(follow_descendants(self, 40, is_java), 40u);
}

}  // namespace
}  // namespace kw
