// Crash consistency and lost updates of the files the settings code owns.
//
// A writer process (this test binary run again in a child mode) saves a server configuration and
// the settings file in a loop and is killed (SIGKILL) at a random moment, round after round: each
// file must then be one whole document the writer wrote (the last save it reported, or the one it
// was in the middle of), read back by the real loaders without anything set aside.
//
// Many setters, page commands and background loops change one server at once, through several
// spellings of its folder (trailing and doubled separators, symlinks): no change is lost.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "app/command_registry.h"
#include "lib/app.h"
#include "lib/command.h"
#include "lib/files.h"
#include "platform/process.h"
#include "player_lists/temp_bans.h"
#include "rust_config/rust_config.h"
#include "server_files/properties.h"
#include "server_process/restart.h"
#include "server_process/server_state.h"
#include "server_process/start.h"
#include "settings/known_servers.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"
#include "settings/server_settings.h"
#include "settings/settings_store.h"
#include "support/call.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/killed_child.h"
#include "support/run_task.h"
#include "support/sanitized.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

// ---- crash consistency

// The child mode's argument: "--kw-crash-writer=MODE,START,FOLDER".
constexpr std::string_view kWriterArg = "--kw-crash-writer=";

// Large enough that a document spans many pages; the letters follow the counter, so a file that
// mixed two documents could pass for neither.
std::string padding(uint64_t n) {
  std::string s = std::to_string(n) + ":";
  s.append(32 * 1024, static_cast<char>('a' + n % 26));
  return s;
}

ServerConfig config_document(uint64_t n) {
  ServerConfig c;
  c.last_backup_unix = n;
  c.custom_domain = padding(n);
  c.seen_players = {"writer-" + std::to_string(n)};
  return c;
}

void set_settings_document(json::Value& s, uint64_t n) {
  s = json::Value::object();
  s["counter"] = n;
  s["padding"] = padding(n);
}

[[noreturn]] void writer_exit(int code, const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  std::_Exit(code);
}

// The writer: saves documents START, START+1, … (odd ones with save_server_config, even ones with
// update_server_config, which first checks that the file it loads is a whole earlier document),
// each followed by the settings file, and reports "saved N" once both are written. Mode "stale"
// first leaves temporary files under the names this process's first saves would take, as a killed
// earlier process that had the same pid would have.
TEST(CrashConsistencyChild, Writer) {
  const auto arg = test::child_argument(kWriterArg);
  if (!arg) GTEST_SKIP() << "run by the CrashConsistency tests";
  const size_t c1 = arg->find(','), c2 = arg->find(',', c1 + 1);
  const std::string mode = arg->substr(0, c1);
  const uint64_t start = std::stoull(arg->substr(c1 + 1, c2 - c1 - 1));
  const std::string folder = arg->substr(c2 + 1);

  if (mode == "stale") {
    for (std::string_view name : {kServerConfigFileName, kSettingsFileName})
      for (int k = 0; k < 2; ++k)
        test::write_file(fs::path(folder) /
                             ("." + std::string(name) + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(k)),
                         "left by a killed process");
  }
  SettingsStore store(fs::path(folder) / kSettingsFileName);
  if (!fs::exists(fs::path(folder) / kSettingsFileName)) writer_exit(3, "bad-settings-load");
  std::printf("ready\n");
  std::fflush(stdout);
  for (uint64_t n = start; n < start + 1'000'000; ++n) {
    bool whole = true;
    Status s =
        n % 2 ? save_server_config(folder, config_document(n)) : update_server_config(folder, [&](ServerConfig& c) {
          whole = c.last_backup_unix && c == config_document(*c.last_backup_unix);
          c = config_document(n);
        });
    if (!s) writer_exit(2, "error " + s.error());
    if (!whole) writer_exit(3, "bad-config-load");
    Status t = store.update([n](json::Value& v) { set_settings_document(v, n); });
    if (!t) writer_exit(2, "error " + t.error());
    std::printf("saved %llu\n", static_cast<unsigned long long>(n));
    std::fflush(stdout);
  }
  writer_exit(0, "done");
}

// Reads `fd` into `out` until `done(out)`, its end, or `limit`.
template <class Done>
void read_until(int fd, std::string& out, Done done, std::chrono::milliseconds limit) {
  const auto end = steady_clock::now() + limit;
  char buf[8192];
  while (!done(out)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now()).count();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    out.append(buf, static_cast<size_t>(n));
  }
}

struct WriterRun {
  ExitCode code = -1;
  std::string out;  // standard output and error
  std::optional<uint64_t> last_saved;
};

// Runs one writer in `folder` from document `start` and kills it `delay` after it is ready, or once
// it has reported saving `until` when that is given.
WriterRun run_writer(const fs::path& folder, const std::string& mode, uint64_t start, std::chrono::microseconds delay,
                     std::optional<uint64_t> until = std::nullopt) {
  WriterRun run;
  auto spawned = test::spawn_child("CrashConsistencyChild.Writer", std::string(kWriterArg) + mode + "," +
                                                                       std::to_string(start) + "," + folder.string());
  if (!spawned) {
    run.out = spawned.error();
    return run;
  }
  std::unique_ptr<ChildProcess> child = std::move(*spawned);
  Fd out = child->take_stdout(), errs = child->take_stderr();
  read_until(
      out.get(), run.out, [](const std::string& s) { return s.find("ready\n") != std::string::npos; }, 30s);
  if (until) {
    const std::string line = "saved " + std::to_string(*until) + "\n";
    read_until(
        out.get(), run.out, [&](const std::string& s) { return s.find(line) != std::string::npos; }, 30s);
  } else {
    std::this_thread::sleep_for(delay);
  }
  (void)child->kill();
  auto code = child->wait();
  run.code = code ? *code : -1;
  read_until(
      out.get(), run.out, [](const std::string&) { return false; }, 10s);
  read_until(
      errs.get(), run.out, [](const std::string&) { return false; }, 10s);
  for (size_t at = run.out.find("saved "); at != std::string::npos; at = run.out.find("saved ", at + 1))
    if (at == 0 || run.out[at - 1] == '\n') run.last_saved = std::stoull(run.out.substr(at + 6));
  return run;
}

// The counter of the server configuration in `folder` when its file is one whole document written
// here, read both by the strict reader and by the loader (which must not set it aside).
std::optional<uint64_t> config_counter(const fs::path& folder) {
  auto parsed = json::from_text<ServerConfig>(test::read_file(folder / kServerConfigFileName));
  if (!parsed.ok() || !parsed->last_backup_unix || *parsed != config_document(*parsed->last_backup_unix))
    return std::nullopt;
  if (load_server_config(folder.string()) != *parsed) return std::nullopt;
  return parsed->last_backup_unix;
}

// The same for the settings file, read by a settings store made afresh, as a new process does.
std::optional<uint64_t> settings_counter(const fs::path& folder) {
  auto parsed = json::parse(test::read_file(folder / kSettingsFileName));
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const auto counter = parsed->find("counter");
  if (counter == parsed->end() || !counter->is_number_unsigned()) return std::nullopt;
  const uint64_t n = counter->get<uint64_t>();
  json::Value expected;
  set_settings_document(expected, n);
  if (*parsed != expected) return std::nullopt;
  SettingsStore fresh(folder / kSettingsFileName);
  if (fresh.get("counter") != expected["counter"] || fresh.get("padding") != expected["padding"]) return std::nullopt;
  return n;
}

// The folder's entries other than the two documents and temporary files of their saves.
std::vector<std::string> unexpected_entries(const fs::path& folder, size_t& temp_files) {
  std::vector<std::string> out;
  temp_files = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name == kServerConfigFileName || name == kSettingsFileName) continue;
    if (name.starts_with(".kettleway-write-")) {
      ++temp_files;
      continue;
    }
    out.push_back(name);
  }
  return out;
}

uint32_t crash_seed() {
  if (const char* s = std::getenv("KW_CRASH_SEED")) return static_cast<uint32_t>(std::stoul(s));
  return std::random_device{}();
}

TEST(CrashConsistency, KilledWritersLeaveWholeDocuments) {
  const uint32_t seed = crash_seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (KW_CRASH_SEED=" + std::to_string(seed) +
               " repeats the random kill moments)");
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> fraction(0, 1);

  test::TempDir dir;
  const fs::path folder = dir.path();
  ASSERT_TRUE(save_server_config(folder.string(), config_document(0)).ok());
  {
    SettingsStore store(folder / kSettingsFileName);
    ASSERT_TRUE(store.update([](json::Value& v) { set_settings_document(v, 0); }).ok());
  }

  constexpr int kRounds = test::kSanitizedBuild ? 10 : 25;  // a sanitizer build starts each writer far slower
  uint64_t config_at = 0, settings_at = 0, saves = 0;
  size_t temp_files = 0;
  // A kill comes at a random moment of a window of about three saves, as long as a save takes on
  // this machine (a slow disk makes its flushes slow); the window grows while no save completes.
  double window_us = 12000, waited_us = 0;
  for (int round = 0; round < kRounds; ++round) {
    const uint64_t start = std::max(config_at, settings_at) + 1;
    const double delay_us = fraction(rng) * window_us;
    // On a machine so busy that no round has seen a save yet, the last one is killed right after its
    // first save is reported, so that the run proves something all the same.
    const std::optional<uint64_t> until =
        round == kRounds - 1 && saves == 0 ? std::optional<uint64_t>(start) : std::nullopt;
    const WriterRun run =
        run_writer(folder, "plain", start, std::chrono::microseconds(static_cast<int64_t>(delay_us)), until);
    ASSERT_EQ(run.code, 128 + SIGKILL) << "round " << round << " (the writer must run until killed):\n" << run.out;
    EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;  // findings in the writer count too
    // A file holds its last reported document or the next one; before any report this round, the
    // one it held before or this round's first.
    const uint64_t config_done = run.last_saved.value_or(config_at);
    const uint64_t settings_done = run.last_saved.value_or(settings_at);
    const uint64_t next = run.last_saved ? *run.last_saved + 1 : start;
    const auto c = config_counter(folder);
    const auto s = settings_counter(folder);
    ASSERT_TRUE(c && (*c == config_done || *c == next))
        << "round " << round << ": configuration holds " << (c ? std::to_string(*c) : "no whole document")
        << ", expected " << config_done << " or " << next << "\n"
        << run.out;
    ASSERT_TRUE(s && (*s == settings_done || *s == next))
        << "round " << round << ": settings hold " << (s ? std::to_string(*s) : "no whole document") << ", expected "
        << settings_done << " or " << next << "\n"
        << run.out;
    // Nothing set aside as unreadable; at most one temporary file per kill, which no load minds.
    const auto stray = unexpected_entries(folder, temp_files);
    ASSERT_TRUE(stray.empty()) << "round " << round << ": " << stray.front();
    ASSERT_LE(temp_files, static_cast<size_t>(round + 1));
    saves += run.last_saved ? *run.last_saved - start + 1 : 0;
    waited_us += delay_us;
    window_us = saves ? std::clamp(3 * waited_us / static_cast<double>(saves), 2000.0, 500000.0)
                      : std::min(window_us * 1.5, 500000.0);
    config_at = *c;
    settings_at = *s;
  }
  // A run that never got to save would prove nothing.
  EXPECT_GT(saves, 0u);
}

// A temporary file left under the very name a save is about to use (by a killed process that had
// this pid before: pids come round again, and in a container they repeat from start to start)
// does not make the save fail.
TEST(CrashConsistency, TemporaryFilesOfAnEarlierProcessWithTheSamePidDoNotBlockSaves) {
  test::TempDir dir;
  ASSERT_TRUE(save_server_config(dir.path().string(), config_document(0)).ok());
  {
    SettingsStore store(dir.path() / kSettingsFileName);
    ASSERT_TRUE(store.update([](json::Value& v) { set_settings_document(v, 0); }).ok());
  }
  const WriterRun run = run_writer(dir.path(), "stale", 1, {}, 3);
  EXPECT_GE(run.last_saved.value_or(0), 3u) << run.out;
  EXPECT_EQ(run.out.find("error"), std::string::npos) << run.out;
  EXPECT_GE(config_counter(dir.path()).value_or(0), 3u);
  EXPECT_GE(settings_counter(dir.path()).value_or(0), 3u);
}

// ---- lost updates

uint32_t running_child_pid(App& app, const std::string& folder) {
  auto running = app.state().running.lock();
  auto it = running->find(folder);
  return it == running->end() ? 0 : it->second.child->pid();
}

// A coroutine task of the runtime that counts in the configuration the way background work does
// (file work on the blocking pool, a timer between passes) while `more` says so; answers how many
// it added.
Task<int> count_in_task(App& app, std::string folder, const std::function<bool(int)>* more) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  int n = 0;
  while ((*more)(n)) {
    auto bump = [folder] {
      return update_server_config(
          folder, [](ServerConfig& c) { c.duckdns_last_update_unix = c.duckdns_last_update_unix.value_or(0) + 1; });
    };
    Status s = co_await app.runtime().run_blocking(std::move(bump));
    if (!s) co_return -1;
    ++n;
    pause.expires_after(1ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
  co_return n;
}

// One server changed at once by: threads counting with update_server_config; coroutine tasks
// counting the same way from the runtime; page commands adding bans and seen players and setting
// the memory and the health alert threshold; the loops that take expired bans and store digest
// results; server-id requests; and the scheduled restart loop restarting the running server (its
// start makes and reads the server id and its end records the restart time). Every worker uses
// another spelling of the folder. Afterwards every count, ban, player, setting and time is there,
// and one server id was made.
TEST(LostUpdates, SettersCommandsAndLoopsOnOneServerThroughManySpellings) {
  test::TempDir dir;
  const fs::path real = dir.path() / "srv";
  fs::create_directories(real / "cfg");
  fs::create_directory_symlink(real, dir.path() / "link");
  const std::string folder = real.string();
  const std::string link = (dir.path() / "link").string();
  const std::vector<std::string> spellings = {folder, folder + "/", folder + "//", link, link + "/", link + "//"};

  // A stand-in for Rust's dedicated server: runs until "quit" or the end of its standard input.
  test::write_file(real / "RustDedicated", "#!/bin/sh\nwhile read -r line; do [ \"$line\" = quit ] && exit 0; done\n");
  fs::permissions(real / "RustDedicated", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  test::write_file(real / "cfg" / "server.cfg", "server.port " + std::to_string(test::free_port_pair()) + "\n");
  ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) {
                c.game_type = GameType::Rust;
                c.restart_enabled = true;
                c.restart_interval_hours = 1;
              }).ok());

  App app{AppOptions{dir.path() / "data", true, 4}};
  SupervisionTimings& timings = app.state().timings;
  timings.watcher_interval = 50ms;
  timings.watcher_checks = 40;
  timings.restart_poll_interval = 50ms;
  timings.restart_pause = 100ms;
  ASSERT_TRUE(set_saved_server_folder(app, folder).ok());
  const CommandRegistry& registry = command_registry();

  // Every worker goes on until the restart loop is done (a safety limit aside), pausing for a
  // moment between its changes so that the loop's own loads and saves get their turns at the lock.
  constexpr int kMin = 5;
  const auto give_up_at = steady_clock::now() + 15s;
  std::atomic<bool> loop_done{false};
  auto more = [&](int n) { return n < kMin || (!loop_done.load() && steady_clock::now() < give_up_at); };
  auto more_after_pause = [&](int n) {
    if (n) std::this_thread::sleep_for(1ms);
    return more(n);
  };
  const std::function<bool(int)> more_fn = more;
  auto spelling = [&](int i) -> const std::string& { return spellings[static_cast<size_t>(i) % spellings.size()]; };

  // The scheduled restart loop, once the server runs.
  test::Answer started;
  uint32_t pid_before = 0, pid_after = 0;
  std::thread loop([&] {
    started = test::call(app, registry, "start_server", {{"folder", folder}});
    pid_before = running_child_pid(app, folder);
    if (started.ok) test::run_task(app, scheduled_restart_loop(app));
    pid_after = running_child_pid(app, folder);
    loop_done = true;
  });

  // Threads counting, each also asking for the server id first.
  constexpr int kThreads = 3;
  std::vector<int> thread_counts(kThreads, 0);
  std::vector<std::string> ids(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      auto id = get_server_id(app, spelling(t + 2));
      ids[t] = id ? *id : "error: " + id.error();
      for (int& n = thread_counts[t]; more_after_pause(n); ++n) {
        Status s = update_server_config(
            spelling(t + n), [](ServerConfig& c) { c.last_backup_unix = c.last_backup_unix.value_or(0) + 1; });
        if (!s) {
          ADD_FAILURE() << s.error();
          return;
        }
      }
    });
  }

  // Coroutine tasks counting another field.
  constexpr int kTasks = 3;
  std::vector<std::future<int>> tasks;
  for (int k = 0; k < kTasks; ++k)
    tasks.push_back(std::async(std::launch::async,
                               [&, k] { return test::run_task(app, count_in_task(app, spelling(k + 1), &more_fn)); }));

  // Page commands: bans that last (kept), bans already over (the ban loop takes them), players seen.
  constexpr int kCallers = 2;
  std::vector<int> calls(kCallers, 0);
  for (int t = 0; t < kCallers; ++t) {
    workers.emplace_back([&, t] {
      for (int& n = calls[t]; more_after_pause(n); ++n) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(n);
        auto ok = [&](const char* name, nlohmann::json args) {
          auto a = test::call(app, registry, name, std::move(args));
          if (!a.ok) ADD_FAILURE() << name << ": " << a.payload;
          return a.ok;
        };
        nlohmann::json live = {{"folder", spelling(n)}, {"player", "live-" + tag}, {"unbanAtUnix", 4'000'000'000u}};
        nlohmann::json over = {{"folder", spelling(n + 1)}, {"player", "over-" + tag}, {"unbanAtUnix", 1}};
        nlohmann::json seen = {{"folder", spelling(n + 2)}, {"player", "seen-" + tag}};
        if (!ok("add_temp_ban", live) || !ok("add_temp_ban", over) || !ok("record_player_seen", seen)) return;
        // One caller alone sets each of these: the last value it set stays.
        const std::string& f = spelling(n + 3);
        const bool set = t == 0 ? ok("set_server_ram_mb", {{"folder", f}, {"ramMb", 1000 + n}})
                                : ok("set_health_alert_threshold", {{"folder", f}, {"threshold", n % 100}});
        if (!set) return;
      }
    });
  }

  // The expired-ban loop and the update digest loop.
  std::vector<TempBan> taken;
  workers.emplace_back([&] {
    for (int n = 0; more_after_pause(n); ++n) {
      for (auto& b : take_expired_temp_bans(spelling(n + 3), unix_now())) taken.push_back(std::move(b));
    }
  });
  uint64_t digest_last = 0;
  workers.emplace_back([&] {
    for (int n = 0; more_after_pause(n); ++n) {
      digest_last = static_cast<uint64_t>(n) + 1;
      store_update_digest(spelling(n + 4), digest_last, {UpdateDigestEntry{"plugin-" + std::to_string(n), {}, {}}});
    }
  });

  loop.join();
  for (auto& w : workers) w.join();
  int task_total = 0;
  for (auto& f : tasks) {
    const int n = f.get();
    ASSERT_GE(n, 0) << "a task's save failed";
    task_total += n;
  }
  ASSERT_TRUE(started.ok) << started.payload;

  const ServerConfig c = load_server_config(folder);
  int thread_total = 0;
  for (int n : thread_counts) thread_total += n;
  EXPECT_EQ(c.last_backup_unix.value_or(0), static_cast<uint64_t>(thread_total));
  EXPECT_EQ(c.duckdns_last_update_unix.value_or(0), static_cast<uint64_t>(task_total));

  std::set<std::string> live, over, seen;
  for (int t = 0; t < kCallers; ++t)
    for (int n = 0; n < calls[t]; ++n) {
      const std::string tag = std::to_string(t) + "-" + std::to_string(n);
      live.insert("live-" + tag);
      over.insert("over-" + tag);
      seen.insert("seen-" + tag);
    }
  std::multiset<std::string> live_kept, over_kept_or_taken;
  for (const auto& b : c.temp_bans) (b.unban_at_unix == 1 ? over_kept_or_taken : live_kept).insert(b.player);
  for (const auto& b : taken) over_kept_or_taken.insert(b.player);
  EXPECT_EQ(live_kept, std::multiset<std::string>(live.begin(), live.end()));
  EXPECT_EQ(over_kept_or_taken, std::multiset<std::string>(over.begin(), over.end()));  // each taken once
  EXPECT_EQ(std::multiset<std::string>(c.seen_players.begin(), c.seen_players.end()),
            std::multiset<std::string>(seen.begin(), seen.end()));

  ASSERT_GT(calls[0], 0);
  ASSERT_GT(calls[1], 0);
  EXPECT_EQ(c.ram_mb, static_cast<uint64_t>(1000 + calls[0] - 1));
  EXPECT_EQ(c.health_alert_threshold, static_cast<uint32_t>((calls[1] - 1) % 100));
  EXPECT_EQ(c.last_update_digest_check_unix, digest_last);
  ASSERT_EQ(c.update_digest_cache.size(), 1u);
  EXPECT_EQ(c.update_digest_cache[0].filename, "plugin-" + std::to_string(digest_last - 1));

  ASSERT_TRUE(c.server_id && !c.server_id->empty());
  for (const auto& id : ids) EXPECT_EQ(id, *c.server_id);
  EXPECT_TRUE(c.last_restart_unix.has_value()) << "the scheduled restart was not recorded";
  EXPECT_NE(pid_before, 0u);
  EXPECT_NE(pid_after, 0u);
  EXPECT_NE(pid_after, pid_before) << "the scheduled restart did not happen";
  EXPECT_EQ(c.game_type, GameType::Rust);
  EXPECT_TRUE(c.restart_enabled);
  for (const auto& e : fs::directory_iterator(real))
    EXPECT_EQ(e.path().filename().string().find(".unreadable-"), std::string::npos) << e.path();

  auto stopped = test::call(app, registry, "stop_server", {{"folder", folder}});
  EXPECT_TRUE(stopped.ok) << stopped.payload;
  const auto end = steady_clock::now() + 10s;
  while (test::call(app, registry, "is_server_running", {{"folder", folder}}).payload != "false" &&
         steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(test::call(app, registry, "is_server_running", {{"folder", folder}}).payload, "false");
}

// The game's own settings files are changed read-change-write too: writers at once, each with
// keys of its own, must all land.
TEST(LostUpdates, SettingsFilesOfTheGameKeepEveryConcurrentChange) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  const std::string other_spelling = folder + "/";
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
        const std::string& where = (i % 2) ? folder : other_spelling;
        ASSERT_TRUE(write_server_properties(where, {PropertyEntry{key, "v"}}));
        ASSERT_TRUE(set_rust_cfg_value(where, "server." + key, "v"));
      }
    });
  for (auto& th : threads) th.join();
  const auto props = get_server_properties(folder);
  EXPECT_EQ(props.size(), size_t{kThreads * kEach});
  const std::string cfg = test::read_file(dir.path() / "cfg" / "server.cfg");
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_NE(cfg.find("server.k" + std::to_string(t) + "-" + std::to_string(i) + " \"v\""), std::string::npos);
}

}  // namespace
}  // namespace kw
