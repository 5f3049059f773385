// Changes of several steps survive a kill. A worker (this test binary run again in a child mode)
// repeats one operation on a server folder until it is killed (SIGKILL) at a random moment; then a
// fresh App on the same data stands for the program started again, and the state is checked: the
// server still listed after a rename, the configuration history's index and snapshots agreeing, no
// partial archive left once the program has started, and a restore rolled back told to the user.
// Other children kill themselves at one chosen step, where what a step makes is on disk and its
// identity not yet recorded.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "app/setup.h"
#include "backup/backup.h"
#include "backup/restore.h"
#include "config_history/config_history.h"
#include "lib/app.h"
#include "lib/files.h"
#include "platform/process.h"
#include "server_files/files.h"
#include "server_files/properties.h"
#include "settings/known_servers.h"
#include "settings/settings_store.h"
#include "support/files.h"
#include "support/killed_child.h"
#include "support/run_task.h"
#include "support/sanitized.h"
#include "support/share.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

// The worker's argument: "--kw-kill-midway=MODE,DIR".
constexpr std::string_view kWorkerArg = "--kw-kill-midway=";

// ---- the worlds and the folders of each operation

fs::path server_of(const fs::path& dir, const char* name = "alpha") { return dir / name; }
fs::path data_of(const fs::path& dir) { return dir / "data"; }

// A world of incompressible files large enough that writing an archive of it takes a while.
void write_world(const fs::path& server, const std::string& tag, size_t files, size_t bytes) {
  std::mt19937_64 rng(std::hash<std::string>{}(tag));
  for (size_t i = 0; i < files; ++i) {
    std::string data(bytes, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    test::write_file(server / "world" / ("region-" + std::to_string(i)), data);
  }
  test::write_file(server / "world" / "level.dat", tag);
}

// ---- the worker

// Repeats the operation MODE in DIR until killed, saying "done" after each.
TEST(KillMidwayChild, Worker) {
  const auto arg = test::child_argument(kWorkerArg);
  if (!arg) GTEST_SKIP() << "run by the KillMidway tests";
  const std::string mode = arg->substr(0, arg->find(','));
  const fs::path dir = arg->substr(arg->find(',') + 1);
  App app{AppOptions{data_of(dir), true, 2}};
  connect_subsystems(app);
  test::child_says("ready");
  for (uint64_t n = 0;; ++n) {
    if (mode == "rename") {
      const bool at_alpha = fs::exists(server_of(dir, "alpha"));
      auto renamed =
          rename_server_folder(app, server_of(dir, at_alpha ? "alpha" : "beta").string(), at_alpha ? "beta" : "alpha");
      if (!renamed) test::child_says("error " + renamed.error());
    } else if (mode == "history") {
      const fs::path server = server_of(dir);
      test::write_file(server / "server.properties", "motd=" + std::to_string(n) + "\n" + std::string(4096, 'x'));
      if (Status s = record_config_revision(server.string(), "server.properties"); !s)
        test::child_says("error " + s.error());
    } else if (mode == "backup") {
      auto made = test::run_task(
          app, create_backup_archive(app, server_of(dir).string(), backups_folder(server_of(dir).string()), "backup"));
      if (!made) test::child_says("error " + made.error());
      // Only the newest archive is kept: the folder holds one whole world's worth at most.
      prune_backups(app, server_of(dir).string(), 1);
    } else if (mode == "restore") {
      // As the page asks for it: by the archive's name in the server's list.
      const std::string archive = n % 2 ? "backup-1.zip" : "backup-2.zip";
      if (Status s = restore_backup(app, server_of(dir).string(), archive); !s) test::child_says("error " + s.error());
    }
    test::child_says("done");
  }
}

// ---- the rounds

struct Run {
  std::string out;
  size_t done = 0;
};

// Runs the worker for `mode` in `dir` and kills it `delay` after it is ready; or, with `calibrate`,
// once it has done three operations.
Run run_worker(const std::string& mode, const fs::path& dir, std::chrono::microseconds delay, bool calibrate = false) {
  Run run;
  auto spawned = test::spawn_child("KillMidwayChild.Worker", std::string(kWorkerArg) + mode + "," + dir.string());
  if (!spawned) {
    run.out = spawned.error();
    return run;
  }
  std::unique_ptr<ChildProcess> child = std::move(*spawned);
  Fd out = child->take_stdout();
  auto read_until = [&](auto done, std::chrono::milliseconds limit) {
    const auto end = steady_clock::now() + limit;
    char buf[4096];
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now()).count();
      if (left <= 0) return;
      pollfd p{out.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return;
      const ssize_t n = ::read(out.get(), buf, sizeof buf);
      if (n <= 0) return;
      run.out.append(buf, static_cast<size_t>(n));
    }
  };
  auto count = [&] {
    size_t n = 0;
    for (size_t at = run.out.find("done\n"); at != std::string::npos; at = run.out.find("done\n", at + 1)) ++n;
    return n;
  };
  read_until([&] { return run.out.find("ready\n") != std::string::npos; }, 60s);
  if (calibrate) read_until([&] { return count() >= 3; }, 120s);
  else std::this_thread::sleep_for(delay);
  (void)child->kill();
  (void)child->wait();
  read_until([] { return false; }, 2s);
  run.done = count();
  return run;
}

uint32_t kill_seed() {
  if (const char* s = std::getenv("KW_CRASH_SEED")) return static_cast<uint32_t>(std::stoul(s));
  return std::random_device{}();
}

// Kills the worker of `mode` `rounds` times at random moments of a window of about two of its
// operations (measured first), calling `check` after each kill with the round's number.
void kill_rounds(const std::string& mode, const fs::path& dir, int rounds, const std::function<void(int)>& check) {
  const uint32_t seed = kill_seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (KW_CRASH_SEED repeats the kill moments)");
  std::mt19937 rng(seed);
  const auto start = steady_clock::now();
  const Run first = run_worker(mode, dir, {}, true);
  ASSERT_GE(first.done, 3u) << first.out;
  ASSERT_EQ(first.out.find("error"), std::string::npos) << first.out;
  const double op_us = std::chrono::duration<double, std::micro>(steady_clock::now() - start).count() / first.done;
  check(-1);
  std::uniform_real_distribution<double> fraction(0, 1);
  for (int round = 0; round < rounds && !::testing::Test::HasFatalFailure(); ++round) {
    const Run run = run_worker(mode, dir, std::chrono::microseconds(int64_t(fraction(rng) * 2 * op_us)));
    EXPECT_EQ(run.out.find("error"), std::string::npos) << "round " << round << ":\n" << run.out;
    check(round);
  }
}

constexpr int kRounds = test::kSanitizedBuild ? 8 : 20;

// The known servers as a program started again reads them: the settings file read afresh (a
// process keeps its first reading), only folders that exist.
// Runs the start's tidy as set-up runs it, then answers what it left in SERVER's history folder: a
// snapshot no revision names, or a hidden file.
std::vector<std::string> history_left_after_the_start(const fs::path& dir, const fs::path& server) {
  const std::string folder = server.string();
  App app{AppOptions{data_of(dir), true, 1}};
  tidy_work_left_by_a_stop(app);
  auto left = [&] {
    std::set<std::string> named;
    for (const ConfigRevision& r : load_config_history(folder)) named.insert(r.snapshot_file);
    std::vector<std::string> out;
    for (const std::string& name : test::names_in(server / ".kettleway-history"))
      if ((name.ends_with(".snapshot") && !named.count(name)) || name.starts_with(".")) out.push_back(name);
    return out;
  };
  test::wait_until([&] { return left().empty(); }, 5s);
  return left();
}

std::vector<std::string> listed_now(const fs::path& dir) {
  SettingsStore fresh(data_of(dir) / kSettingsFileName);
  std::vector<std::string> out;
  for (std::string& f : known_servers_from_value(fresh.get("known_servers")))
    if (fs::is_directory(f)) out.push_back(std::move(f));
  return out;
}

void list_only(const fs::path& dir, const std::string& folder) {
  SettingsStore fresh(data_of(dir) / kSettingsFileName);
  ASSERT_TRUE(fresh.update([&](json::Value& s) { s["known_servers"] = json::Value::array({folder}); }).ok());
}

// The known servers as the program started again lists them: before anything is listed, the start
// finishes a rename a stop cut short or takes it back, and its tidy takes away what the rename's
// steps left (as on a share, the placeholder that claimed the new name).
std::vector<std::string> listed_after_the_start(const fs::path& dir) {
  App app{AppOptions{data_of(dir), true, 1}};
  EXPECT_TRUE(finish_interrupted_rename(app).ok());
  tidy_work_left_by_a_stop(app);
  test::wait_until([&] { return !fs::exists(server_of(dir, "alpha")) || !fs::exists(server_of(dir, "beta")); }, 5s);
  return listed_now(dir);
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : ", ") + s;
  return out.empty() ? "nothing" : out;
}

// A rename killed midway leaves the server listed, under its old name or its new one, once the
// program has started again; and nothing at the other name.
TEST(KillMidway, ARenameKeepsTheServerListed) {
  test::TempDir dir;
  test::write_file(server_of(dir.path()) / "server.properties", "motd=test\n");
  list_only(dir.path(), server_of(dir.path()).string());
  int lost = 0;
  kill_rounds("rename", dir.path(), kRounds, [&](int round) {
    const std::vector<std::string> listed = listed_after_the_start(dir.path());
    const bool at_alpha = fs::exists(server_of(dir.path(), "alpha"));
    const std::string there = server_of(dir.path(), at_alpha ? "alpha" : "beta").string();
    const bool other = fs::exists(server_of(dir.path(), at_alpha ? "beta" : "alpha"));
    if (listed == std::vector<std::string>{there} && !other) return;
    ADD_FAILURE() << "round " << round << ": " << there << " is on disk" << (other ? " beside the other name" : "")
                  << ", the list holds " << joined(listed);
    ++lost;
    list_only(dir.path(), there);  // found again, for the next round
  });
  EXPECT_EQ(lost, 0);
  std::printf("%d kills: the server lost from the list %d times\n", kRounds + 1, lost);
}

// The history's index and its snapshots agree after every kill: every revision listed can be
// shown and reverted, and once the program has started again (its tidy done) no snapshot is left
// that the index does not name, nor a temporary file of a write the kill cut short.
TEST(KillMidway, TheConfigurationHistoryKeepsItsIndexAndSnapshotsAgreeing) {
  test::TempDir dir;
  const fs::path server = server_of(dir.path());
  test::write_file(server / "server.properties", "motd=first\n");
  const std::string folder = server.string();
  list_only(dir.path(), folder);
  int unreadable = 0, unnamed = 0, temporary = 0;
  kill_rounds("history", dir.path(), kRounds, [&](int round) {
    for (const ConfigRevision& r : list_config_revisions(folder, "server.properties"))
      if (!diff_config_revision(folder, r.id)) {
        ADD_FAILURE() << "round " << round << ": revision " << r.id << " is listed but can't be shown";
        ++unreadable;
      }
    for (const std::string& name : history_left_after_the_start(dir.path(), server)) {
      ADD_FAILURE() << "round " << round << ": " << name << " is left after the start";
      ++(name.ends_with(".snapshot") ? unnamed : temporary);
    }
    // The next change, as the program started again makes it.
    test::write_file(server / "server.properties", "motd=after " + std::to_string(round) + "\n");
    ASSERT_TRUE(record_config_revision(folder, "server.properties").ok());
    std::set<std::string> named;
    for (const ConfigRevision& r : load_config_history(folder)) named.insert(r.snapshot_file);
    for (const std::string& name : test::names_in(server / ".kettleway-history"))
      if (name.ends_with(".snapshot") && !named.count(name)) {
        ADD_FAILURE() << "round " << round << ": " << name << " is named by no revision";
        ++unnamed;
      }
    EXPECT_LE(named.size(), kRevisionsPerFile);
  });
  EXPECT_EQ(unreadable + unnamed + temporary, 0);
  std::printf(
      "%d kills: %d revisions listed without their snapshot; after the start, %d snapshots named by none and %d "
      "temporary files\n",
      kRounds + 1, unreadable, unnamed, temporary);
}

// ---- a save of server.properties killed at each step of its files in turn

// The worker's argument: "--kw-kill-at-step=N,SAVE,DIR".
constexpr std::string_view kStepArg = "--kw-kill-at-step=";
int g_stop_at_step = 0;
int g_steps_seen = 0;

// The two saves of server.properties the page makes: its settings (set_server_properties) and the
// Files view's editor (write_server_file_text); and a revert to its newest revision.
Status save_properties(const std::string& save, const std::string& folder) {
  if (save == "files") return write_server_file_text(folder, "", "server.properties", "motd=saved\n");
  if (save == "revert") return revert_config_revision(folder, load_config_history(folder).back().id);
  return set_server_properties(folder, {{"motd", "saved"}});
}

// Saves server.properties of DIR's server once, as SAVE; at the Nth step of the files it writes (a
// new file made, or given its hidden name: lib/files.h) or of the history (the save made, its
// pending record still there), it says "step" and waits there to be killed; with "made" for N, only
// at the history's step "made". Says "done" when the save ended before that step.
TEST(KillMidwayChild, SaveUntilStep) {
  const auto arg = test::child_argument(kStepArg);
  if (!arg) GTEST_SKIP() << "run by KillMidway.NoRevisionStandsForASaveTheKillStopped";
  const size_t first = arg->find(','), second = arg->find(',', first + 1);
  const std::string step = arg->substr(0, first);
  g_stop_at_step = step == "made" ? -1 : std::stoi(step);
  const std::string save = arg->substr(first + 1, second - first - 1);
  const fs::path dir = arg->substr(second + 1);
  App app{AppOptions{data_of(dir), true, 1}};
  auto at_step = [](const char*) {
    if (g_stop_at_step == -1 || ++g_steps_seen != g_stop_at_step) return;
    test::child_says("step");
    for (;;) ::pause();
  };
  auto at_history_step = [](const char* name) {
    if (g_stop_at_step == -1 ? std::string_view(name) != "made" : ++g_steps_seen != g_stop_at_step) return;
    test::child_says("step");
    for (;;) ::pause();
  };
  set_new_file_step_hook_for_tests(at_step);
  set_history_step_hook_for_tests(at_history_step);
  Status saved = save_properties(save, server_of(dir).string());
  set_new_file_step_hook_for_tests(nullptr);
  set_history_step_hook_for_tests(nullptr);
  test::child_says(saved ? "done" : "error " + saved.error());
  std::_Exit(0);
}

// The texts of the revisions of server.properties, oldest first.
std::vector<std::string> revision_texts(const std::string& folder) {
  std::vector<std::string> out;
  for (const ConfigRevision& r : load_config_history(folder)) {
    auto text = read_revision_snapshot(folder, r.snapshot_file);
    out.push_back(text ? *text : "<" + text.error() + ">");
  }
  return out;
}

// A history that is full (r0 to r19, oldest first), so that a save prunes too, and server.properties
// holding `before`; the server listed alone.
std::vector<std::string> full_history(const fs::path& dir, const std::string& before) {
  const fs::path server = server_of(dir);
  std::vector<std::string> full;
  for (int i = 0; i < int(kRevisionsPerFile); ++i) {
    full.push_back("motd=r" + std::to_string(i) + "\n");
    test::write_file(server / "server.properties", full.back());
    EXPECT_TRUE(record_config_revision(server.string(), "server.properties").ok());
  }
  test::write_file(server / "server.properties", before);
  list_only(dir, server.string());
  return full;
}

// Runs SaveUntilStep for `step` and `save` in `dir` and kills it there: answers whether it reached
// the step (false: the save ended before it, "done").
Result<bool> save_killed_at(const std::string& step, const std::string& save, const fs::path& dir) {
  auto spawned = test::spawn_child("KillMidwayChild.SaveUntilStep",
                                   std::string(kStepArg) + step + "," + save + "," + dir.string());
  if (!spawned) return err(spawned.error());
  Fd out = (*spawned)->take_stdout();
  std::string said;
  auto said_line = [&](const std::string& word) {
    return said.starts_with(word + "\n") || said.find("\n" + word + "\n") != std::string::npos;
  };
  const auto end = steady_clock::now() + 1min;
  while (!said_line("step") && !said_line("done") && said.find("error ") == std::string::npos &&
         steady_clock::now() < end) {
    pollfd p{out.get(), POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  const bool at_step = said_line("step");
  (void)(*spawned)->kill();
  (void)(*spawned)->wait();
  if (!at_step && !said_line("done")) return err("step " + step + ":\n" + said);
  return at_step;
}

// A revision is the text a save replaced: it stands exactly when the save is made. Killed at every
// step of its files in turn, a save either is made (the file holds its text) and keeps the text of
// before as a revision, or is not made and leaves no revision of it; the revisions it would prune
// stay while it is not made. A revert to the newest revision either is made and has used that
// revision up, or is not made and keeps it. Once the program has started again, the history is
// exactly that, and no snapshot is left that the index does not name.
TEST(KillMidway, NoRevisionStandsForASaveTheKillStopped) {
  for (const std::string save : {"settings", "files", "revert"}) {
    SCOPED_TRACE(save);
    int kills = 0, false_revisions = 0, lost = 0, unnamed = 0;
    for (int step = 1; step <= 60; ++step) {
      test::TempDir dir;
      const fs::path server = server_of(dir.path());
      const std::string folder = server.string();
      const std::string before = "motd=before\n";
      const std::vector<std::string> full = full_history(dir.path(), before);
      auto at_step = save_killed_at(std::to_string(step), save, dir.path());
      ASSERT_TRUE(at_step) << at_step.error();
      if (!*at_step) break;  // every step of the save has had its kill
      ++kills;
      const bool made = test::read_file(server / "server.properties") != before;
      // What a made save leaves in the history, and what a revert made uses up.
      const std::string left = save == "revert" ? full.back() : before;
      std::vector<std::string> expected = full;
      if (made && save == "revert") {
        expected.pop_back();
      } else if (made) {
        expected.erase(expected.begin());
        expected.push_back(before);
      }
      // Until the start, what is listed already follows what the kill left.
      for (const std::string& text : revision_texts(folder))
        if (made == (save == "revert") && text == left && std::count(expected.begin(), expected.end(), text) == 0) {
          ADD_FAILURE() << "killed at step " << step << ": the " << save << (made ? " made" : " not made")
                        << ", yet a revision keeps " << text;
          ++false_revisions;
        }
      for (const std::string& name : history_left_after_the_start(dir.path(), server)) {
        ADD_FAILURE() << "killed at step " << step << ": " << name << " is left after the start";
        ++unnamed;
      }
      const std::vector<std::string> kept = revision_texts(folder);
      if (kept != expected) {
        const bool has_left = std::find(kept.begin(), kept.end(), left) != kept.end();
        ADD_FAILURE() << "killed at step " << step << " (the " << save << " " << (made ? "made" : "not made")
                      << "): " << kept.size() << " revisions after the start, " << (has_left ? "with" : "without")
                      << " " << left;
        ++(kept.size() < expected.size() ? lost : false_revisions);
      }
    }
    EXPECT_GE(kills, save == "revert" ? 1 : 3) << "the save wrote fewer files than it should";
    std::printf("%s, %d kills, one at each step: %d revisions lost, %d false, %d files left\n", save.c_str(), kills,
                lost, false_revisions, unnamed);
  }
}

// A file deleted once its save is made, before the save's pending revision is settled, differs from
// that revision: the revision stays, in what is listed and after the start.
TEST(KillMidway, AFileDeletedAfterItsSaveKeepsTheRevision) {
  for (const std::string save : {"settings", "files"}) {
    SCOPED_TRACE(save);
    test::TempDir dir;
    const fs::path server = server_of(dir.path());
    const std::vector<std::string> full = full_history(dir.path(), "motd=before\n");
    auto at_step = save_killed_at("made", save, dir.path());
    ASSERT_TRUE(at_step) << at_step.error();
    ASSERT_TRUE(*at_step);
    fs::remove(server / "server.properties");
    std::vector<std::string> expected(full.begin() + 1, full.end());
    expected.push_back("motd=before\n");
    EXPECT_EQ(revision_texts(server.string()), expected) << "listed before the start";
    EXPECT_EQ(history_left_after_the_start(dir.path(), server), std::vector<std::string>{});
    EXPECT_EQ(revision_texts(server.string()), expected) << "after the start";
  }
}

std::vector<std::string> partial_archives(const fs::path& server) {
  std::vector<std::string> out;
  for (const std::string& name : test::names_in(server / "backups"))
    if (name.ends_with(".partial")) out.push_back(name);
  return out;
}

// A backup killed while writing its archive leaves no partial archive once the program has
// started again; a file named like one that no record of the program's names stays.
TEST(KillMidway, APartialArchiveGoesAtTheNextStart) {
  test::TempDir dir;
  const fs::path server = server_of(dir.path());
  test::write_file(server / "server.properties", "level-name=world\n");
  write_world(server, "world", 8, 1 << 20);
  size_t found = 0, left = 0;
  int rounds = 0;
  kill_rounds("backup", dir.path(), kRounds, [&](int) {
    found += partial_archives(server).size();
    test::write_file(server / "backups" / "backup-9.zip.partial", "the user's own file");
    App app{AppOptions{data_of(dir.path()), true, 1}};
    // As the start does: a record's own write cut short goes too (a hidden file where there are no
    // unnamed files).
    (void)tidy_interrupted_writes(write_records_folder(data_of(dir.path())));
    remove_interrupted_archives(app);
    std::vector<std::string> partials = partial_archives(server);
    EXPECT_EQ(partials, std::vector<std::string>{"backup-9.zip.partial"});
    left += partials.size() - 1;
    fs::remove(server / "backups" / "backup-9.zip.partial");
    ++rounds;
  });
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(test::names_in(data_of(dir.path()) / "partial-archives"), std::vector<std::string>{});
  std::printf("%d kills: %zu partial archives left by them, %zu after the start\n", rounds, found, left);
}

// The program's start removes them: start_background_tasks runs the removal.
TEST(KillMidway, TheStartRemovesARecordedPartialArchive) {
  test::TempDir dir;
  const fs::path backups = server_of(dir.path()) / "backups";
  test::write_file(backups / "backup-1.zip.partial", "half an archive");
  struct stat st {};
  ASSERT_EQ(::stat((backups / "backup-1.zip.partial").c_str(), &st), 0);
  json::Value record = json::Value::object();
  record["folder"] = backups.string();
  record["name"] = "backup-1.zip.partial";
  record["dev"] = uint64_t(st.st_dev);
  record["ino"] = uint64_t(st.st_ino);
  test::write_file(data_of(dir.path()) / "partial-archives" / "partial-0123456789abcdef.json", record.dump());
  App app{AppOptions{data_of(dir.path()), true, 2}};
  connect_subsystems(app);
  start_background_tasks(app);
  EXPECT_TRUE(test::wait_until([&] { return !fs::exists(backups / "backup-1.zip.partial"); }));
  EXPECT_TRUE(test::wait_until([&] { return test::names_in(data_of(dir.path()) / "partial-archives").empty(); }));
}

// A restore killed midway is rolled back at the next start, and the user is told which server and
// which archive: every rollback is answered once by take_rolled_back_restores.
TEST(KillMidway, ARestoreRolledBackAtStartIsTold) {
  test::TempDir dir;
  const fs::path server = server_of(dir.path());
  const std::string folder = server.string();
  test::write_file(server / "server.properties", "level-name=world\n");
  // Two archives, each of a world of its own.
  {
    App app{AppOptions{data_of(dir.path()), true, 1}};
    for (const char* tag : {"one", "two"}) {
      fs::remove_all(server / "world");
      write_world(server, tag, 8, 1 << 20);
      auto made = test::run_task(app, create_backup_archive(app, folder, backups_folder(folder), "backup"));
      ASSERT_TRUE(made.ok()) << made.error();
      fs::rename(backups_folder(folder) / made->filename,
                 backups_folder(folder) / (std::string(tag) == "one" ? "backup-1.zip" : "backup-2.zip"));
    }
  }
  int untold = 0, rolled_back = 0;
  kill_rounds("restore", dir.path(), kRounds, [&](int round) {
    // What a stop left to roll back: a record of a restore whose swap was not done.
    size_t unswapped = 0;
    for (const std::string& name : test::names_in(data_of(dir.path()) / "restores"))
      if (name.starts_with("restore-") && name.ends_with(".json") &&
          test::read_file(data_of(dir.path()) / "restores" / name).find("\"swapped\": true") == std::string::npos)
        ++unswapped;
    App app{AppOptions{data_of(dir.path()), true, 1}};
    recover_interrupted_restore(app, folder);
    const std::vector<RolledBackRestore> told = take_rolled_back_restores(app);
    rolled_back += int(unswapped);
    EXPECT_EQ(told.size(), unswapped) << "round " << round;
    if (told.size() < unswapped) untold += int(unswapped - told.size());
    for (const RolledBackRestore& r : told) {
      EXPECT_EQ(r.folder, folder);
      EXPECT_TRUE(r.archive == "backup-1.zip" || r.archive == "backup-2.zip") << r.archive;
    }
    EXPECT_TRUE(take_rolled_back_restores(app).empty());  // told once
    const std::string level = test::read_file(server / "world" / "level.dat");
    EXPECT_TRUE(level == "one" || level == "two") << "round " << round << ": the world is " << level;
  });
  EXPECT_EQ(untold, 0) << "of " << rolled_back << " restores rolled back";
  std::printf("%d kills: %d restores rolled back, %d of them untold\n", kRounds + 1, rolled_back, untold);
}

// ---- kills at a chosen step

// The child's argument: "--kw-kill-at-named-step=STEP,DIR".
constexpr std::string_view kNamedStepArg = "--kw-kill-at-named-step=";

std::string& kill_step() {
  static std::string step;
  return step;
}

void kill_if_at(const std::string& step) {
  if (step == kill_step()) ::kill(::getpid(), SIGKILL);
}

// One backup (with no unnamed files, as on a share: the archive in progress takes its name as it is
// made) or one restore of DIR's server, killed by itself at STEP.
TEST(KillAtStepChild, Run) {
  const auto arg = test::child_argument(kNamedStepArg);
  if (!arg) GTEST_SKIP() << "run by KillMidway.WhatAStepMakesBeforeItsIdentityIsRecordedGoesAtTheNextStart";
  kill_step() = arg->substr(0, arg->find(','));
  const fs::path dir = arg->substr(arg->find(',') + 1);
  const std::string folder = server_of(dir).string();
  App app{AppOptions{data_of(dir), true, 2}};
  connect_subsystems(app);
  test::RefusingCalls as_on_a_share({.unnamed = true});
  set_backup_step_hook_for_tests([](const char* step) { kill_if_at(step); });
  set_restore_step_hook(&kill_if_at);
  test::child_says("ready");
  if (kill_step() == "partial made" || kill_step() == "archive named") {
    auto made = test::run_task(app, create_backup_archive(app, folder, backups_folder(folder), "backup"));
    if (!made) test::child_says("error " + made.error());
  } else if (Status s = restore_backup(app, folder, "backup-1.zip"); !s) {
    test::child_says("error " + s.error());
  }
  test::child_says("done");
  std::_Exit(0);
}

// Killed just after a backup's archive in progress or a restore's working folders are made, before
// their device and inode are recorded: each was recorded by its name (with a random part) before it
// was made, and the next start removes it; the world stays as it was.
TEST(KillMidway, WhatAStepMakesBeforeItsIdentityIsRecordedGoesAtTheNextStart) {
  int left = 0, kills = 0;
  for (const std::string step : {"partial made", "staging made", "working folders made"}) {
    SCOPED_TRACE(step);
    test::TempDir dir;
    const fs::path server = server_of(dir.path());
    const std::string folder = server.string();
    test::write_file(server / "server.properties", "level-name=world\n");
    write_world(server, "one", 2, 4096);
    if (step != "partial made") {
      App app{AppOptions{data_of(dir.path()), true, 1}};
      auto made = test::run_task(app, create_backup_archive(app, folder, backups_folder(folder), "backup"));
      ASSERT_TRUE(made.ok()) << made.error();
      fs::rename(backups_folder(folder) / made->filename, backups_folder(folder) / "backup-1.zip");
      test::write_file(server / "world" / "level.dat", "two");
    }
    const auto world = test::files_below(server / "world");
    const test::KilledChild run = test::run_child(
        "KillAtStepChild.Run", std::string(kNamedStepArg) + step + "," + dir.path().string(), std::nullopt);
    ASSERT_TRUE(run.started) << run.out;
    ASSERT_FALSE(run.finished) << "not killed at the step:\n" << run.out;
    ++kills;
    auto leftovers = [&] {
      std::vector<std::string> out;
      for (const std::string& name : test::names_in(server / "backups"))
        if (name.ends_with(".partial")) out.push_back(name);
      for (const std::string& name : test::names_in(server))
        if (name.starts_with(".kettleway-backup-")) out.push_back(name);
      return out;
    };
    EXPECT_FALSE(leftovers().empty()) << "the kill left nothing";
    {
      App app{AppOptions{data_of(dir.path()), true, 1}};
      remove_interrupted_archives(app);
      recover_interrupted_restore(app, folder);
    }
    for (const std::string& name : leftovers()) {
      ADD_FAILURE() << name << " is left after the start";
      ++left;
    }
    EXPECT_TRUE(test::names_in(data_of(dir.path()) / "partial-archives").empty());
    EXPECT_TRUE(test::names_in(data_of(dir.path()) / "restores").empty());
    EXPECT_EQ(test::files_below(server / "world"), world);
  }
  std::printf("%d kills just after a step made its file or folder: %d left after the start\n", kills, left);
}

// A backup killed once its archive has its name, before its copy in the second backups folder was
// made: the next start makes the copy, once, and a second start makes no other.
TEST(KillMidway, ASecondCopyAKillCutShortIsMadeAtTheNextStart) {
  test::TempDir dir;
  const fs::path server = server_of(dir.path()), second = dir.path() / "second";
  const std::string folder = server.string();
  test::write_file(server / "server.properties", "level-name=world\n");
  write_world(server, "one", 2, 4096);
  ASSERT_TRUE(set_secondary_backup_dir(folder, second.string()).ok());
  const test::KilledChild run = test::run_child(
      "KillAtStepChild.Run", std::string(kNamedStepArg) + "archive named," + dir.path().string(), std::nullopt);
  ASSERT_TRUE(run.started) << run.out;
  ASSERT_FALSE(run.finished) << "not killed at the step:\n" << run.out;
  const std::vector<std::string> archives = test::names_in(server / "backups");
  ASSERT_EQ(archives.size(), 1u);
  const std::string archive = test::read_file(server / "backups" / archives[0]);
  EXPECT_TRUE(test::names_in(second).empty());
  for (int start = 0; start < 2; ++start) {
    App app{AppOptions{data_of(dir.path()), true, 1}};
    test::run_task(app, remove_interrupted_archives_task(app));
  }
  const std::vector<std::string> copies = test::names_in(second);
  ASSERT_EQ(copies.size(), 1u) << "copies in the second folder after two starts";
  EXPECT_EQ(copies[0], archives[0]);
  EXPECT_TRUE(test::read_file(second / copies[0]) == archive) << "the copy is not the archive's bytes";
  EXPECT_TRUE(test::names_in(data_of(dir.path()) / "second-copies").empty());
}

}  // namespace
}  // namespace kw
