// What a kill leaves of work that makes or removes a whole folder: a creation, a clone, the Files
// view's unzip and a delete, each run by a child process of the core (this binary in a child mode)
// and killed at a random moment (a few times each; KW_KILL_ROUNDS=20 for more), then the start-up tidy run on the same
// data, as a restart does. Nothing half made or half removed may stay under a final name, nothing under a hidden name
// after the tidy, a retry must work, and what was not the program's own (a folder a user put at a hidden-looking name)
// stays whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/command_registry.h"
#include "app/setup.h"
#include "lib/app.h"
#include "lib/file_system.h"
#include "lib/pending_work.h"
#include "lib/write_records.h"
#include "settings/known_servers.h"
#include "unit/support/call.h"
#include "unit/support/fake_server.h"
#include "unit/support/files.h"
#include "unit/support/killed_child.h"
#include "unit/support/sanitized.h"
#include "unit/support/temp_dir.h"
#include "unit/support/version_services.h"
#include "unit/support/wait.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kChildArg = "--kw-staged-work=";
constexpr int kWorldFiles = 1200;
constexpr int kDoomedFiles = 3000;  // a delete goes faster than a copy: more files for the kills to land in
const std::string kJar(512 * 1024, 'j');

// A user's own folder whose name looks like the program's hidden names: no record names it.
constexpr std::string_view kLookalike = ".kettleway-new-0123456789abcdef";

// The paths a run works with, below one temporary folder.
struct Layout {
  fs::path base;
  fs::path data() const { return base / "data"; }
  fs::path servers() const { return base / "servers"; }
  fs::path alpha() const { return servers() / "alpha"; }    // a server: cloned, and the archive's home
  fs::path doomed() const { return servers() / "doomed"; }  // a server deleted, made again each round
};

// A server folder with a jar, its properties and a world of many small files.
void make_server_folder(const fs::path& folder, int world_files = kWorldFiles) {
  test::write_file(folder / "server.jar", "jar");
  test::write_file(folder / "server.properties", "server-port=25565\n");
  for (int i = 0; i < world_files; ++i)
    test::write_file(folder / "world" / ("r" + std::to_string(i % 24)) / ("c" + std::to_string(i) + ".mca"),
                     std::string(512, char('a' + i % 26)));
}

size_t files_in(const fs::path& folder) { return test::files_below(folder).size(); }

std::string zip_entries_text() {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < kWorldFiles; ++i)
    entries.emplace_back("d" + std::to_string(i % 24) + "/f" + std::to_string(i) + ".txt", std::string(512, 'z'));
  return test::zip_of(entries);
}

// The child: one operation through the command table, as the page asks for it. Argument:
// "OP,BASE".
TEST(StagedWorkChild, Run) {
  const auto arg = test::child_argument(kChildArg);
  if (!arg) GTEST_SKIP() << "run by the StagedWork tests";
  const std::string op = arg->substr(0, arg->find(','));
  const Layout at{arg->substr(arg->find(',') + 1)};
  if (op == "hold") {
    // A folder made under a hidden name, and held there until the kill.
    auto made = PendingFolder::make(pending_work_folder(at.data()), at.servers(), "new");
    test::child_says(made ? made->name() : "failed " + made.error());
    test::child_says("ready");
    std::this_thread::sleep_for(120s);
    std::_Exit(1);
  }
  auto app = test::make_supervision_app(at.data());
  test::VersionServices svc;
  svc.point(*app);
  svc.vanilla("1.20.1", kJar);
  // Paced, so that a kill can come while the jar arrives.
  svc.http.route("GET", "/jars/server-1.20.1.jar",
                 test::StandInReply{.body = kJar, .chunk_size = 32 * 1024, .chunk_interval = 4ms});
  nlohmann::json args;
  std::string command;
  if (op == "create") {
    command = "create_server";
    args = {
        {"platform", "vanilla"}, {"mcVersion", "1.20.1"}, {"parentFolder", at.servers().string()}, {"name", "fresh"}};
  } else if (op == "clone") {
    command = "clone_server";
    args = {{"sourceFolder", at.alpha().string()},
            {"parentFolder", at.servers().string()},
            {"name", "copy"},
            {"cloneWorld", true}};
  } else if (op == "unzip") {
    command = "extract_server_zip";
    args = {{"folder", at.alpha().string()}, {"subdir", ""}, {"filename", "big.zip"}};
  } else {
    command = "delete_server";
    args = {{"folder", at.doomed().string()}};
  }
  test::child_says("ready");
  const test::Answer a = test::call(*app, command_registry(), command, args);
  test::child_says(a.ok ? "done" : "failed " + a.payload);
  std::_Exit(0);
}

struct Tally {
  int kills = 0, whole = 0, none = 0, half = 0, hidden_before = 0, hidden_left = 0;
  double span_ms = 0;
  std::string text(const std::string& op) const {
    return op + " (" + std::to_string(int(span_ms)) + " ms unkilled): " + std::to_string(kills) +
           " kills: " + std::to_string(whole) + " whole, " + std::to_string(none) + " nothing, " +
           std::to_string(half) + " half under the final name; " + std::to_string(hidden_before) +
           " left work under a hidden name, " + std::to_string(hidden_left) + " still after the tidy";
  }
};

// Names in `folder` that start with "." and are not the user's look-alike.
std::vector<std::string> hidden_names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const std::string& n : test::names_in(folder))
    if (n.starts_with(".") && n != kLookalike) out.push_back(n);
  return out;
}

struct StagedWork : ::testing::Test {
  test::TempDir dir;
  Layout at{dir.path()};
  std::unique_ptr<App> app;
  std::mt19937 rng{std::random_device{}()};

  void SetUp() override {
    fs::create_directories(at.servers());
    test::seed_java_runtimes(at.data());
    app = test::make_supervision_app(at.data());
    make_server_folder(at.alpha());
    make_server_folder(at.doomed(), kDoomedFiles);
    test::write_file(at.alpha() / "big.zip", zip_entries_text());
    ASSERT_TRUE(set_saved_server_folder(*app, at.alpha().string()).ok());
    ASSERT_TRUE(set_saved_server_folder(*app, at.doomed().string()).ok());
    for (const fs::path& where : {at.servers(), at.alpha()})
      test::write_file(where / std::string(kLookalike) / "keep.txt", "the user's");
  }

  // Where the operation's result lands, and how many files a whole one holds.
  fs::path target(const std::string& op) const {
    if (op == "create") return at.servers() / "fresh";
    if (op == "clone") return at.servers() / "copy";
    if (op == "unzip") return at.alpha() / "big";
    return at.doomed();
  }
  // The state each round starts from: no result yet (the deleted server whole again).
  void reset(const std::string& op) {
    const fs::path t = target(op);
    if (op == "delete") {
      if (fs::exists(t) && files_in(t) != kDoomedFiles + 2) fs::remove_all(t);
      if (!fs::exists(t)) make_server_folder(t, kDoomedFiles);
    } else {
      fs::remove_all(t);
    }
  }

  // Kills the operation about 20 times at random moments; after each kill, the tidy of a restart.
  Tally kill_rounds(const std::string& op) {
    const std::string arg = std::string(kChildArg) + op + "," + at.base.string();
    reset(op);
    // How long the operation takes here, unkilled: the kills are spread over that span.
    const test::KilledChild timed = test::run_child("StagedWorkChild.Run", arg, std::nullopt);
    EXPECT_TRUE(timed.finished) << op << ":\n" << timed.out;
    const double span_us = std::max<double>(double(timed.took.count()), 2000.0);
    // What a whole result holds: what that run made (for a delete, a server folder as made here).
    const size_t whole = op == "delete" ? size_t(kDoomedFiles + 2) : files_in(target(op));
    Tally t;
    t.span_ms = span_us / 1000;
    // A few kills each run; KW_KILL_ROUNDS asks for more (the figures of a measurement).
    const char* asked = std::getenv("KW_KILL_ROUNDS");
    const int rounds = asked ? std::max(1, std::atoi(asked)) : test::kSanitizedBuild ? 4 : 8;
    std::uniform_real_distribution<double> moment(0, 1.0);
    // A run that ends before its kill went faster than the timed one (a busy machine times it slow):
    // the next kill aims within half the span, and a few more rounds go until one kill has landed.
    double span = span_us;
    for (int round = 0; round < rounds || (t.kills == 0 && round < rounds + 8); ++round) {
      reset(op);
      const auto delay = std::chrono::microseconds(int64_t(moment(rng) * span));
      const test::KilledChild run = test::run_child("StagedWorkChild.Run", arg, delay);
      EXPECT_TRUE(run.started) << run.out;
      EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos) << run.out;
      if (run.code == 128 + SIGKILL) ++t.kills;
      else span /= 2;
      if (!hidden_names(target(op).parent_path()).empty()) ++t.hidden_before;
      // The restart's tidy, in the start's order: a kill in the middle of writing a record of the
      // work leaves that write's own leftover in the records' folder, which the tidy of writes takes.
      (void)tidy_interrupted_writes(write_records_folder(at.data()));
      (void)tidy_pending_work(pending_work_folder(at.data()));
      const fs::path result = target(op);
      if (!fs::exists(result)) ++t.none;
      else if (files_in(result) == whole) ++t.whole;
      else ++t.half;
      if (!hidden_names(result.parent_path()).empty()) ++t.hidden_left;
    }
    return t;
  }
};

TEST_F(StagedWork, KilledMidwayLeavesNothingHalfAndTheTidyTakesOnlyItsOwn) {
  std::string figures;
  for (const std::string op : {"create", "clone", "unzip", "delete"}) {
    SCOPED_TRACE(op);
    const Tally t = kill_rounds(op);
    figures += t.text(op) + "\n";
    EXPECT_GT(t.kills, 0);
    EXPECT_EQ(t.half, 0);
    EXPECT_EQ(t.hidden_left, 0) << test::names_in(target(op).parent_path()).size();

    // A retry works; a whole result from the last round is the user's to keep, so it goes first.
    if (op != "delete") fs::remove_all(target(op));
    else if (!fs::exists(at.doomed())) make_server_folder(at.doomed(), kDoomedFiles);
    const test::KilledChild retry =
        test::run_child("StagedWorkChild.Run", std::string(kChildArg) + op + "," + at.base.string(), std::nullopt);
    EXPECT_TRUE(retry.finished) << retry.out;
    EXPECT_EQ(fs::exists(target(op)), op != "delete");
  }
  std::printf("%s", figures.c_str());
  // Nothing that was not the program's own was touched, and no record stays behind.
  for (const fs::path& where : {at.servers(), at.alpha()})
    EXPECT_EQ(test::read_file(where / std::string(kLookalike) / "keep.txt"), "the user's");
  EXPECT_EQ(files_in(at.alpha() / "world"), size_t(kWorldFiles));
  EXPECT_EQ(test::names_in(pending_work_folder(at.data())), std::vector<std::string>{});
}

// The start-up tidy (as set-up runs it) goes by the record and the folder's identity, never by the
// name: a hidden folder that was swapped for another one under the same name is not the program's,
// and stays.
TEST_F(StagedWork, TheTidyLeavesAFolderThatIsNoLongerTheOneItsRecordNames) {
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    const test::KilledChild run =
        test::run_child("StagedWorkChild.Run", std::string(kChildArg) + "hold," + at.base.string(), 0us);
    ASSERT_TRUE(run.started) << run.out;
    const size_t at_name = run.out.find("\n.kettleway-") + 1;
    names.push_back(run.out.substr(at_name, run.out.find('\n', at_name) - at_name));
    ASSERT_TRUE(is_pending_work_name(names.back())) << run.out;
  }
  fs::rename(at.servers() / names[1], at.servers() / "moved");
  test::write_file(at.servers() / names[1] / "keep.txt", "the user's");

  tidy_work_left_by_a_stop(*app);
  EXPECT_TRUE(test::wait_until([&] { return test::names_in(pending_work_folder(at.data())).empty(); }));
  EXPECT_FALSE(fs::exists(at.servers() / names[0]));
  EXPECT_EQ(test::read_file(at.servers() / names[1] / "keep.txt"), "the user's");
  EXPECT_TRUE(fs::is_directory(at.servers() / "moved"));
  EXPECT_EQ(test::names_in(pending_work_folder(at.data())), std::vector<std::string>{});
}

}  // namespace
}  // namespace kw
