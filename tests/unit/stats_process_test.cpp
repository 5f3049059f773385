// Statistics of real child processes (and their java descendants) from /proc, and the system specs
// read from fixture files and from this machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "lib/app.h"
#include "server_process/process_stats.h"
#include "server_process/server_state.h"
#include "server_process/status.h"
#include "support/files.h"
#include "support/run_task.h"
#include "support/server_launch.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

std::string comm_of(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

float one_cpu_share() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return 100.0f / static_cast<float>(n > 0 ? n : 1);
}

// A process started for the test and, with everything it started, killed at the end (each child
// leads a process group of its own).
struct Started {
  std::unique_ptr<ChildProcess> child;
  uint32_t pid = 0;
  explicit Started(SpawnOptions o) {
    auto r = spawn_process(o);
    if (!r.ok()) std::abort();
    child = std::move(*r);
    pid = child->pid();
  }
  ~Started() {
    if (child) {
      ::kill(-static_cast<pid_t>(pid), SIGKILL);
      (void)child->wait();
    }
  }
};

const char* kBusy = "while :; do :; done";

// A process other than `except` that runs `program` now (its exec done), if there is one.
std::optional<uint32_t> running(const fs::path& program, uint32_t except = 0) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<uint32_t>(std::stoul(name));
    if (pid != except && test::runs_program(pid, program)) return pid;
  }
  return std::nullopt;
}

struct StatsFixture {
  TempDir dir;
  App app{AppOptions{dir.path() / "data", true, 2}};
  std::string folder = (dir.path() / "server").string();
  fs::path java = dir.path() / "bin" / "java";  // a shell under the name of a java process

  StatsFixture() {
    fs::create_directories(folder);
    fs::create_directories(java.parent_path());
    fs::copy_file("/bin/sh", java);
  }
  Result<ServerStats> stats() {
    return test::run_task(app, get_server_stats(app.state(), folder), std::chrono::seconds(30));
  }
  void record(std::unique_ptr<ChildProcess> child) {
    const uint32_t pid = child->pid();
    app.state().running.lock()->emplace(folder, RunningServer{std::move(child), Fd(), std::nullopt});
    app.state().system.lock()->refresh(pid);  // as the start does
  }
  std::optional<uint32_t> measured() {
    auto pids = app.state().stats_pids.lock();
    auto it = pids->find(folder);
    return it == pids->end() ? std::nullopt : std::optional(it->second);
  }
};

TEST(ServerStatsOf, NothingRunning) {
  StatsFixture f;
  Result<ServerStats> r = f.stats();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Server is not running");
  f.app.state().running.poison();
  Result<ServerStats> poisoned = f.stats();
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
}

// The CPU time a process has used, in clock ticks (utime + stime).
uint64_t cpu_ticks_of(uint32_t pid) {
  ProcessInfo p;
  return read_process(pid, p) ? p.cpu_ticks : 0;
}

// Waits (up to a minute) until the process has used `ticks` more clock ticks of CPU time.
void wait_for_cpu_ticks(uint32_t pid, uint64_t ticks) {
  const uint64_t until = cpu_ticks_of(pid) + ticks;
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (cpu_ticks_of(pid) < until && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
}

// A child this program started was sampled at its start: its first reading comes from that sample
// and never waits for an interval of its own (here an hour, past the task's limit).
TEST(ServerStatsOf, StartedChildMeasuredAtOnce) {
  StatsFixture f;
  f.app.state().timings.stats_prime_pause = std::chrono::hours(1);
  auto spawned = spawn_process(SpawnOptions{"sh", {"-c", kBusy}, f.folder});
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  const uint32_t pid = (*spawned)->pid();
  struct Cleanup {
    uint32_t pid;
    ~Cleanup() { ::kill(static_cast<pid_t>(pid), SIGKILL); }
  } cleanup{pid};
  f.record(std::move(*spawned));
  wait_for_cpu_ticks(pid, 5);

  Result<ServerStats> first = f.stats();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_GT(first->cpu_percent, 0.0f) << "no sample from the start";
  EXPECT_EQ(f.measured(), pid);  // no java below it: the child itself
  EXPECT_FALSE(f.app.state().primed_pids.lock()->contains(pid));

  // A busy loop uses one processor: the share of the machine that is one processor, at most.
  wait_for_cpu_ticks(pid, 30);
  Result<ServerStats> second = f.stats();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_GT(second->cpu_percent, 0.0f);
  EXPECT_LT(second->cpu_percent, one_cpu_share() * 1.3f);
  EXPECT_LT(second->memory_mb, 64u);
}

TEST(ServerStatsOf, DeepestJavaDescendantFollowedWhenReplaced) {
  StatsFixture f;
  // A launcher that keeps one java child running, starting a new one when it ends.
  auto spawned = spawn_process(SpawnOptions{
      "sh", {"-c", "while :; do \"$0\" -c '" + std::string(kBusy) + "'; done", f.java.string()}, f.folder});
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  const uint32_t root = (*spawned)->pid();
  struct Cleanup {
    uint32_t pid;
    ~Cleanup() { ::kill(-static_cast<pid_t>(pid), SIGKILL); }
  } cleanup{root};
  f.record(std::move(*spawned));
  ASSERT_TRUE(test::wait_until([&] { return running(f.java).has_value(); })) << "the launcher started no java";

  Result<ServerStats> first = f.stats();
  ASSERT_TRUE(first.ok()) << first.error();
  const std::optional<uint32_t> java1 = f.measured();
  ASSERT_TRUE(java1);
  EXPECT_NE(*java1, root);
  EXPECT_EQ(comm_of(*java1), "java");

  ::kill(static_cast<pid_t>(*java1), SIGKILL);
  ASSERT_TRUE(test::wait_until([&] { return running(f.java, *java1).has_value(); })) << "no java came after it";
  Result<ServerStats> second = f.stats();
  ASSERT_TRUE(second.ok()) << second.error();
  const std::optional<uint32_t> java2 = f.measured();
  ASSERT_TRUE(java2);
  EXPECT_NE(*java2, *java1);
  EXPECT_NE(*java2, root);
  EXPECT_EQ(comm_of(*java2), "java");
}

// A process known only from the pid file has no sample yet: its first reading waits the pause to
// measure over, later readings do not (the pause is then made an hour, past the task's limit).
TEST(ServerStatsOf, PidFileProcessPrimedOnce) {
  StatsFixture f;
  SpawnOptions java_options{f.java.string(), {"-c", kBusy}, f.folder};
  const ServerLaunch launch = test::as_server_launch(java_options);
  Started java(java_options);
  wait_for_cpu_ticks(java.pid, 1);
  write_pid_file(f.folder, java.pid, launch);

  const auto t0 = std::chrono::steady_clock::now();
  Result<ServerStats> first = f.stats();
  const auto first_took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_GE(first_took, f.app.state().timings.stats_prime_pause);
  EXPECT_GT(first->cpu_percent, 0.0f);
  EXPECT_EQ(f.measured(), java.pid);
  EXPECT_TRUE(f.app.state().primed_pids.lock()->contains(java.pid));

  f.app.state().timings.stats_prime_pause = std::chrono::hours(1);
  Result<ServerStats> second = f.stats();
  ASSERT_TRUE(second.ok()) << second.error();
}

// Unix milliseconds now, by the system's clock.
uint64_t unix_ms_now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The start of the server's own process, whoever asks and however often: the child this program
// started, else the java process of the pid file; none for a server that does not run. The boot
// time the start is counted from is known to the second, so each answer is allowed a second.
TEST(ServerStartedAt, TheServersOwnProcessStart) {
  StatsFixture f;
  Result<std::optional<uint64_t>> none = get_server_started_at(f.app.state(), f.folder);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(*none, std::nullopt);

  const uint64_t before_child = unix_ms_now();
  auto spawned = spawn_process(SpawnOptions{"sleep", {"600"}, f.folder});
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  const uint64_t after_child = unix_ms_now();
  struct Cleanup {
    uint32_t pid;
    ~Cleanup() { ::kill(-static_cast<pid_t>(pid), SIGKILL); }
  } cleanup{(*spawned)->pid()};
  SpawnOptions java_options{f.java.string(), {"-c", "sleep 600"}, f.folder};
  const ServerLaunch launch = test::as_server_launch(java_options);
  Started java(java_options);
  const uint64_t after_java = unix_ms_now();
  write_pid_file(f.folder, java.pid, launch);
  Result<std::optional<uint64_t>> from_pid_file = get_server_started_at(f.app.state(), f.folder);
  ASSERT_TRUE(from_pid_file.ok()) << from_pid_file.error();
  ASSERT_TRUE(from_pid_file->has_value());
  EXPECT_GE(**from_pid_file + 1000, before_child);
  EXPECT_LE(**from_pid_file, after_java + 1000);

  f.record(std::move(*spawned));
  std::this_thread::sleep_for(1500ms);  // the answer stays the start, not the moment of asking
  for (int ask = 0; ask < 2; ++ask) {
    Result<std::optional<uint64_t>> started = get_server_started_at(f.app.state(), f.folder);
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(started->has_value());
    EXPECT_GE(**started + 1000, before_child);
    EXPECT_LE(**started, after_child + 1000);
  }

  f.app.state().running.poison();
  Result<std::optional<uint64_t>> poisoned = get_server_started_at(f.app.state(), f.folder);
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
}

TEST(SystemSpecsFrom, FixtureFiles) {
  TempDir dir;
  auto src = [&](std::string cpu, std::string mem) {
    SystemInfoSources s{dir / "cpuinfo", dir / "meminfo", dir / "dmi", dir / "udev"};
    fs::remove_all(dir / "dmi");
    fs::remove(dir / "udev");
    test::write_file(s.cpuinfo, cpu);
    test::write_file(s.meminfo, mem);
    return s;
  };
  const std::string two_cpus =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t:  Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz \n\n"
      "processor\t: 1\nmodel name\t: Other\n";
  // 15.9 GiB visible: 15.
  SystemInfoSources s = src(two_cpus, "MemTotal:       16672000 kB\nMemFree:  1 kB\n");
  SystemSpecs specs = read_system_specs(s);
  EXPECT_EQ(specs.cpu_name, "Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz");
  EXPECT_EQ(specs.ram_gb, 15u);
  EXPECT_EQ(specs.ram_type, std::nullopt);

  EXPECT_EQ(read_system_specs(src("processor\t: 0\nmodel name\t:   \t\n", "MemTotal: 16777216 kB\n")).cpu_name,
            "Unknown CPU");
  EXPECT_EQ(read_system_specs(src("processor\t: 0\nmodel name\t:   \t\n", "MemTotal: 16777216 kB\n")).ram_gb, 16u);
  EXPECT_EQ(read_system_specs(src("processor\t: 0\nFeatures\t: fp\n", "")).cpu_name, "Unknown CPU");

  // The raw SMBIOS memory devices: the first installed module decides.
  auto device = [&](int n, unsigned size, unsigned char type) {
    std::string raw(0x28, '\0');
    raw[0] = 17;
    raw[1] = 0x28;
    raw[0x0C] = static_cast<char>(size & 0xFF);
    raw[0x0D] = static_cast<char>(size >> 8);
    raw[0x12] = static_cast<char>(type);
    test::write_file(dir / "dmi" / ("17-" + std::to_string(n)) / "raw", raw);
  };
  const std::vector<std::pair<unsigned char, std::optional<std::string>>> codes = {
      {24, "DDR3"},      {26, "DDR4"},       {34, "DDR5"},      {35, "DDR5"},
      {0, std::nullopt}, {20, std::nullopt}, {30, std::nullopt}};
  for (const auto& [code, expected] : codes) {
    s = src(two_cpus, "");
    device(0, 0, 26);       // an empty slot
    device(1, 8192, code);  // the first installed module
    device(10, 8192, 24);   // sorts after 17-1 by number
    EXPECT_EQ(read_system_specs(s).ram_type, expected) << int(code);
  }

  // udev's record of the same table, where the raw table is not readable.
  const std::vector<std::pair<std::string, std::optional<std::string>>> udev = {
      {"E:MEMORY_DEVICE_0_PRESENT=0\nE:MEMORY_DEVICE_1_TYPE=DDR4\nE:MEMORY_DEVICE_2_TYPE=DDR5\n", "DDR4"},
      {"E:MEMORY_DEVICE_0_TYPE=LPDDR5\n", "DDR5"},
      {"E:MEMORY_DEVICE_0_TYPE=DDR3\n", "DDR3"},
      {"E:MEMORY_DEVICE_0_TYPE=DDR2\nE:MEMORY_DEVICE_1_TYPE=DDR4\n", std::nullopt},
      {"E:MEMORY_ARRAY_LOCATION=System Board\n", std::nullopt},
  };
  for (const auto& [text, expected] : udev) {
    s = src(two_cpus, "");
    test::write_file(s.udev_dmi, text);
    EXPECT_EQ(read_system_specs(s).ram_type, expected) << text;
  }
}

TEST(SystemSpecsFrom, ThisMachine) {
  const SystemSpecs specs = get_system_specs();
  EXPECT_FALSE(specs.cpu_name.empty());
  EXPECT_EQ(specs.cpu_name, std::string(specs.cpu_name.c_str()));
  EXPECT_EQ(specs.ram_gb, get_total_system_memory_mb() >> 10);
  EXPECT_EQ(json::to_compact(SystemSpecs{"CPU", 15, std::nullopt}),
            R"({"cpu_name":"CPU","ram_gb":15,"ram_type":null})");
  EXPECT_EQ(json::to_compact(SystemSpecs{"CPU", 31, "DDR5"}), R"({"cpu_name":"CPU","ram_gb":31,"ram_type":"DDR5"})");
}

}  // namespace
}  // namespace kw
