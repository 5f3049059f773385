// The configuration history: revisions recorded before a change, pruned to 20 per file, listed,
// diffed against the current text and reverted; an index that cannot be read or that points
// outside the server folder.
#include "config_history/config_history.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "app/command_registry.h"
#include "lib/command.h"
#include "player_history/player_history.h"
#include "server_files/files.h"
#include "server_files/properties.h"
#include "settings/server_config.h"
#include "support/call.h"
#include "support/files.h"
#include "support/killed_child.h"
#include "support/outcomes.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

struct History : ::testing::Test {
  test::TempDir dir;
  std::string folder = dir.path().string();
  fs::path history = dir.path() / ".kettleway-history";

  void save(const std::string& rel, const std::string& text) {
    ASSERT_TRUE(record_config_revision(folder, rel).ok());
    test::write_file(dir.path() / rel, text);
  }
  std::vector<std::string> texts_of(const std::string& rel) {
    std::vector<std::string> out;
    for (const auto& r : list_config_revisions(folder, rel)) out.push_back(test::read_file(history / r.snapshot_file));
    return out;
  }
};

TEST_F(History, RecordsPrunesAndLists) {
  // Nothing to record yet: no revision, no history folder.
  ASSERT_TRUE(record_config_revision(folder, "server.properties").ok());
  EXPECT_FALSE(fs::exists(history));

  test::write_file(dir.path() / "server.properties", "v0\r\n");
  test::write_file(dir.path() / "plugins/Essentials/config.yml", "a: 1\n");
  save("plugins/Essentials/config.yml", "a: 2\n");
  for (int i = 1; i <= 21; ++i) save("server.properties", "v" + std::to_string(i) + "\r\n");

  const auto revs = list_config_revisions(folder, "server.properties");
  ASSERT_EQ(revs.size(), 20u);
  // Newest first; within one second the index order holds, so the texts come oldest first there.
  // Either way the 20 kept are v1..v20 and v0 (the first) is gone with its snapshot file.
  std::vector<std::string> texts = texts_of("server.properties");
  std::sort(texts.begin(), texts.end(),
            [](auto& a, auto& b) { return std::stoi(a.substr(1)) < std::stoi(b.substr(1)); });
  EXPECT_EQ(texts.front(), "v1\r\n");
  EXPECT_EQ(texts.back(), "v20\r\n");
  for (size_t i = 1; i < revs.size(); ++i) EXPECT_GE(revs[i - 1].saved_unix, revs[i].saved_unix);
  size_t snapshots = 0;
  for (auto& e : fs::directory_iterator(history)) snapshots += e.path().extension() == ".snapshot";
  EXPECT_EQ(snapshots, 21u);  // 20 of server.properties and one of config.yml

  const auto yml = list_config_revisions(folder, "plugins/Essentials/config.yml");
  ASSERT_EQ(yml.size(), 1u);
  EXPECT_EQ(yml[0].snapshot_file, "plugins_Essentials_config.yml." + yml[0].id + ".snapshot");
  EXPECT_EQ(yml[0].saved_unix, std::stoull(yml[0].id.substr(0, yml[0].id.find('-'))) / 1000);
  EXPECT_TRUE(list_config_revisions(folder, "plugins/essentials/config.yml").empty());

  // The index: an indented array, one field per line, no line ending after it.
  const std::string index = test::read_file(history / "index.json");
  EXPECT_EQ(index.substr(0, 6), "[\n  {\n");
  EXPECT_NE(index.find("\n    \"file_path\": \"server.properties\",\n"), std::string::npos);
  EXPECT_EQ(index.back(), ']');
}

TEST(HistoryDiff, Lines) {
  struct Case {
    std::string current, snapshot, diff;
  };
  for (const auto& c : std::vector<Case>{
           {"a\nb\n", "a\nb\n", "  a\n  b"},
           {"", "a\nb", "+ a\n+ b"},
           {"", "", ""},
           {"a\nb\nc\n", "a\nc\n", "  a\n- b\n  c"},
           {"x", "y", "- x\n+ y"},
           {"a\r\nb\r\n", "a\nb", "  a\n  b"},
           {"x\na\n", "a\ny\na\n", "- x\n  a\n+ y\n+ a"},
       })
    EXPECT_EQ(diff_texts(c.current, c.snapshot), c.diff) << c.current << "|" << c.snapshot;
}

// Rebuilds both texts from a diff: common and "- " lines are the current text, common and "+ "
// lines the snapshot.
void expect_diff_rebuilds(const std::string& a, const std::string& b) {
  const std::string d = diff_texts(a, b);
  std::string ra, rb;
  size_t start = 0;
  while (!d.empty() && start <= d.size()) {
    size_t end = d.find('\n', start);
    if (end == std::string::npos) end = d.size();
    std::string_view line(d.data() + start, end - start);
    ASSERT_GE(line.size(), 2u);
    if (line[0] != '+') ra.append(line.substr(2)).append("\n");
    if (line[0] != '-') rb.append(line.substr(2)).append("\n");
    start = end + 1;
  }
  ASSERT_EQ(ra, a);
  ASSERT_EQ(rb, b);
}

TEST(HistoryDiff, LargeFilesStayBoundedAndCorrect) {
  std::mt19937 rng(7);
  auto lines = [&](size_t n, int alphabet) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "key" + std::to_string(rng() % alphabet) + "=v\n";
    return s;
  };
  // Small random pairs (the exact table) and the shortest-edit fallback on the same inputs.
  for (int i = 0; i < 30; ++i) expect_diff_rebuilds(lines(rng() % 40, 5), lines(rng() % 40, 5));

  // Two 50,000-line files: a few scattered edits, then wholly different texts.
  std::string a;
  for (int i = 0; i < 50000; ++i) a += "line " + std::to_string(i) + "\n";
  std::string b = a;
  for (int at : {100, 20000, 49000}) b.replace(b.find("line " + std::to_string(at) + "\n"), 4, "LINE");
  expect_diff_rebuilds(a, b);
  const std::string d = diff_texts(a, b);
  EXPECT_EQ(std::count(d.begin(), d.end(), '+'), 3);
  expect_diff_rebuilds(lines(50000, 1000000), lines(50000, 1000000));
}

TEST_F(History, RevertToNewestUsesTheRevisionUp) {
  test::write_file(dir.path() / "ops.txt", "one\n");
  save("ops.txt", "two\n");
  const auto rev = list_config_revisions(folder, "ops.txt").at(0);
  EXPECT_EQ(*diff_config_revision(folder, rev.id), "- two\n+ one");
  ASSERT_TRUE(revert_config_revision(folder, rev.id).ok());
  EXPECT_EQ(test::read_file(dir.path() / "ops.txt"), "one\n");
  EXPECT_TRUE(list_config_revisions(folder, "ops.txt").empty());
  EXPECT_FALSE(fs::exists(history / rev.snapshot_file));
  // A revision whose snapshot is gone is none: the next index saved leaves it out.
  save("ops.txt", "three\n");
  EXPECT_EQ(test::read_file(history / "index.json").find(rev.id), std::string::npos);

  for (auto* op : {"diff", "revert"}) {
    const std::string error = op[0] == 'd' ? test::error_of(diff_config_revision(folder, rev.id))
                                           : test::error_of(revert_config_revision(folder, rev.id));
    EXPECT_EQ(error, "No revision with that id.") << op;
  }
}

// A revision whose snapshot is gone (a stop between removing it and saving the index, in versions
// that removed first) can be neither shown nor reverted: it is not listed, nor found by its id,
// and the next change saves the index without it.
TEST_F(History, ARevisionWhoseSnapshotIsGoneIsNotListed) {
  test::write_file(dir.path() / "ops.txt", "one\n");
  save("ops.txt", "two\n");
  save("ops.txt", "three\n");
  const auto revs = list_config_revisions(folder, "ops.txt");
  ASSERT_EQ(revs.size(), 2u);
  fs::remove(history / revs[1].snapshot_file);
  ASSERT_EQ(list_config_revisions(folder, "ops.txt").size(), 1u);
  EXPECT_EQ(list_config_revisions(folder, "ops.txt")[0].id, revs[0].id);
  EXPECT_EQ(test::error_of(revert_config_revision(folder, revs[1].id)), "No revision with that id.");
  save("ops.txt", "four\n");
  EXPECT_EQ(test::read_file(history / "index.json").find(revs[1].id), std::string::npos);
}

TEST_F(History, RevertToNewestKeepsTheRevisionWhenTheWriteFails) {
  test::write_file(dir.path() / "cfg/a.yml", "old\n");
  save("cfg/a.yml", "new\n");
  const auto rev = list_config_revisions(folder, "cfg/a.yml").at(0);
  // The file's place is taken by a folder: the write fails, and the revision is not lost.
  fs::remove(dir.path() / "cfg/a.yml");
  fs::create_directories(dir.path() / "cfg/a.yml/inner");
  EXPECT_FALSE(revert_config_revision(folder, rev.id).ok());
  ASSERT_EQ(list_config_revisions(folder, "cfg/a.yml").size(), 1u);
  EXPECT_EQ(test::read_file(history / rev.snapshot_file), "old\n");
}

TEST_F(History, RevertToAnOlderRevisionRecordsTheCurrentText) {
  test::write_file(dir.path() / "a.yml", "r0\n");
  for (int i = 1; i <= 20; ++i) save("a.yml", "r" + std::to_string(i) + "\n");
  auto revs = list_config_revisions(folder, "a.yml");
  ASSERT_EQ(revs.size(), 20u);
  // The oldest: reverting records r20 as the 21st, which prunes the one reverted to; its text is
  // still written.
  auto oldest = std::find_if(revs.begin(), revs.end(),
                             [&](auto& r) { return test::read_file(history / r.snapshot_file) == "r0\n"; });
  ASSERT_NE(oldest, revs.end());
  ASSERT_TRUE(revert_config_revision(folder, oldest->id).ok());
  EXPECT_EQ(test::read_file(dir.path() / "a.yml"), "r0\n");
  auto texts = texts_of("a.yml");
  EXPECT_EQ(texts.size(), 20u);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "r0\n"), 0);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "r20\n"), 1);

  // An older one that survives the pruning: it stays listed after the revert.
  const auto index = load_config_history(folder);
  const auto keep = index.at(index.size() - 2);  // neither the newest nor the oldest
  const std::string kept_text = test::read_file(history / keep.snapshot_file);
  ASSERT_TRUE(revert_config_revision(folder, keep.id).ok());
  EXPECT_EQ(test::read_file(dir.path() / "a.yml"), kept_text);
  EXPECT_TRUE(find_config_revision(folder, keep.id).ok());
}

TEST_F(History, UnreadableIndexIsMovedAsideNotOverwritten) {
  test::write_file(history / "index.json", "{ not an index");
  test::write_file(dir.path() / "a.txt", "x");
  EXPECT_TRUE(list_config_revisions(folder, "a.txt").empty());
  ASSERT_TRUE(record_config_revision(folder, "a.txt").ok());
  EXPECT_EQ(list_config_revisions(folder, "a.txt").size(), 1u);
  size_t aside = 0;
  for (auto& e : fs::directory_iterator(history))
    if (e.path().filename().string().starts_with("index.json.unreadable-")) {
      ++aside;
      EXPECT_EQ(test::read_file(e.path()), "{ not an index");
    }
  EXPECT_EQ(aside, 1u);
}

// Each program counts its revisions from 0, so in one millisecond another program's id can be the
// one this program would give next. A snapshot already at that name (here one left by an index set
// aside as unreadable, whose snapshots stay) is passed over, never written over.
TEST_F(History, ASnapshotAtTheNameOfTheNextRevisionIsPassedOver) {
  constexpr uint64_t kMillis = 1'700'000'000'123;
  set_history_clock_for_tests([] { return kMillis; });
  struct Reset {
    ~Reset() { set_history_clock_for_tests(nullptr); }
  } reset;
  test::write_file(dir.path() / "server.properties", "motd=one\n");
  ASSERT_TRUE(record_config_revision(folder, "server.properties").ok());
  const auto first = list_config_revisions(folder, "server.properties");
  ASSERT_EQ(first.size(), 1u);
  const std::string prefix = std::to_string(kMillis) + "-";
  ASSERT_EQ(first[0].id.rfind(prefix, 0), 0u) << first[0].id;
  const uint64_t next = std::stoull(first[0].id.substr(prefix.size())) + 1;
  const std::string theirs = "server.properties." + prefix + std::to_string(next) + ".snapshot";
  test::write_file(history / theirs, "motd=theirs\n");
  test::write_file(history / "index.json", "{ not an index");

  test::write_file(dir.path() / "server.properties", "motd=two\n");
  ASSERT_TRUE(record_config_revision(folder, "server.properties").ok());
  EXPECT_EQ(test::read_file(history / theirs), "motd=theirs\n");
  const auto now = list_config_revisions(folder, "server.properties");
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0].snapshot_file, theirs);
  EXPECT_EQ(test::read_file(history / now[0].snapshot_file), "motd=two\n");
}

TEST_F(History, IndexPathsStayInsideTheServerFolder) {
  const fs::path outside = dir.path() / "outside.txt";
  const std::string server = (dir.path() / "srv").string();
  fs::create_directories(dir.path() / "srv/.kettleway-history");
  test::write_file(outside, "precious\n");
  test::write_file(dir.path() / "srv/.kettleway-history/ok.snapshot", "evil\n");
  test::write_file(dir.path() / "secret.snapshot", "secret\n");
  test::write_file(dir.path() / "srv/.kettleway-history/index.json", R"([
    {"id": "1-0", "file_path": "../outside.txt", "saved_unix": 1, "snapshot_file": "ok.snapshot"},
    {"id": "2-0", "file_path": "a.txt", "saved_unix": 2, "snapshot_file": "../../secret.snapshot"}])");
  auto r1 = revert_config_revision(server, "1-0");
  EXPECT_EQ(r1.error(), "Refusing unsafe path: ../outside.txt");
  EXPECT_EQ(test::read_file(outside), "precious\n");
  EXPECT_FALSE(diff_config_revision(server, "2-0").ok());
  EXPECT_FALSE(revert_config_revision(server, "2-0").ok());
  EXPECT_FALSE(fs::exists(dir.path() / "srv/a.txt"));
}

TEST_F(History, CommandsAnswerThroughTheDispatcher) {
  App app{AppOptions{dir.path() / "data", true, 1}};
  test::write_file(dir.path() / "a.txt", "a\n");
  save("a.txt", "b\n");
  auto listed =
      test::call(app, command_registry(), "list_config_revisions", {{"folder", folder}, {"filePath", "a.txt"}});
  ASSERT_TRUE(listed.ok);
  auto id = nlohmann::json::parse(listed.payload).at(0).at("id").get<std::string>();
  auto diff = test::call(app, command_registry(), "diff_config_revision", {{"folder", folder}, {"revisionId", id}});
  EXPECT_EQ(diff.payload, "\"- b\\n+ a\"");
  EXPECT_EQ(
      test::call(app, command_registry(), "revert_config_revision", {{"folder", folder}, {"revisionId", id}}).payload,
      "null");
  EXPECT_EQ(test::read_file(dir.path() / "a.txt"), "a\n");
}

// The history folder's name taken by a link to a folder of someone else's that has an index of its
// own, or by a file: a save goes on, its history is skipped, and nothing is read, written or moved
// aside there.
TEST(HistoryFolder, ALinkOrAFileAtItsNameIsLeftAlone) {
  test::TempDir dir;
  const fs::path server = dir / "srv", outside = dir / "outside";
  const std::string folder = server.string();
  test::write_file(server / "server.properties", "motd=old\n");
  test::write_file(outside / "index.json", R"([{"id": "1-0", "file_path": "server.properties", "saved_unix": 1,
    "snapshot_file": "server.properties.1-0.snapshot"}])");
  test::write_file(outside / "server.properties.1-0.snapshot", "motd=theirs\n");
  const auto before = test::files_below(outside);
  fs::create_directory_symlink(outside, server / ".kettleway-history");

  ASSERT_TRUE(write_server_file_text(folder, "", "server.properties", "motd=new\n").ok());
  EXPECT_EQ(test::read_file(server / "server.properties"), "motd=new\n");
  EXPECT_EQ(test::files_below(outside), before);
  // Nor is the index there read, listed, diffed or reverted to.
  EXPECT_TRUE(list_config_revisions(folder, "server.properties").empty());
  EXPECT_FALSE(diff_config_revision(folder, "1-0").ok());
  EXPECT_FALSE(revert_config_revision(folder, "1-0").ok());
  ASSERT_TRUE(set_server_properties(folder, {{"motd", "set"}}).ok());
  EXPECT_EQ(test::read_file(server / "server.properties"), "motd=set\n");
  EXPECT_EQ(test::files_below(outside), before);
  EXPECT_TRUE(fs::is_symlink(server / ".kettleway-history"));

  // A file at the name: kept as it is, and the save goes on.
  fs::remove(server / ".kettleway-history");
  test::write_file(server / ".kettleway-history", "a file of the user's");
  ASSERT_TRUE(write_server_file_text(folder, "", "server.properties", "motd=again\n").ok());
  EXPECT_EQ(test::read_file(server / "server.properties"), "motd=again\n");
  EXPECT_EQ(test::read_file(server / ".kettleway-history"), "a file of the user's");
}

// What the history takes for a snapshot a stop left: only a plain file named
// "{file}.{millis}-{counter}.snapshot", both numbers in digits, that its readable index does not
// name. Files of the user's named almost so stay, through the start's tidy as through a change.
TEST_F(History, OnlyFilesOfTheSnapshotsFormGoWhenTheIndexDoesNotNameThem) {
  test::write_file(dir.path() / "a.txt", "a\n");
  const std::vector<std::string> left = {"a.txt.1-2.snapshot", "server.properties.1700000000000-0.snapshot"};
  const std::vector<std::string> kept = {
      "a.txt.1-x.snapshot",     "a.txt.x-1.snapshot",  "a.txt.1-2x.snapshot", "a.txt.1x-2.snapshot",
      "a.txt.1-.snapshot",      "a.txt.-1.snapshot",   "a.txt.12.snapshot",   ".1-2.snapshot",
      "a.txt.1-2.snapshot.bak", "a.txt.1 -2.snapshot", "a.txt.1-+2.snapshot",
  };
  for (const bool at_start : {true, false}) {
    SCOPED_TRACE(at_start ? "the start's tidy" : "a change");
    ASSERT_TRUE(record_config_revision(folder, "a.txt").ok());
    for (const auto& name : left) test::write_file(history / name, "left");
    for (const auto& name : kept) test::write_file(history / name, "the user's");
    fs::create_directories(history / "b.txt.3-4.snapshot");  // a folder, not a file
    if (at_start) tidy_config_history(folder);
    else ASSERT_TRUE(record_config_revision(folder, "a.txt").ok());
    for (const auto& name : left) EXPECT_FALSE(fs::exists(history / name)) << name;
    for (const auto& name : kept) EXPECT_EQ(test::read_file(history / name), "the user's") << name;
    EXPECT_TRUE(fs::is_directory(history / "b.txt.3-4.snapshot"));
    for (const ConfigRevision& r : load_config_history(folder))
      EXPECT_EQ(test::read_file(history / r.snapshot_file), "a\n");
  }
}

// A change that fails takes its revision back and leaves the history as it was, its oldest
// revisions included: the newest 20 are kept only once a change is made.
TEST_F(History, AChangeThatFailsPrunesNothing) {
  test::write_file(dir.path() / "a.yml", "r0\n");
  for (int i = 1; i <= 20; ++i) save("a.yml", "r" + std::to_string(i) + "\n");
  auto ids = [&] {
    std::vector<std::string> out;
    for (const ConfigRevision& r : load_config_history(folder)) out.push_back(r.id + " " + r.snapshot_file);
    return out;
  };
  const std::vector<std::string> before = ids();
  ASSERT_EQ(before.size(), 20u);
  auto root = ServerRoot::open(folder);
  ASSERT_TRUE(root);
  EXPECT_EQ(change_with_revision(*root, "a.yml", [] { return Status(err("it failed")); }).error(), "it failed");
  EXPECT_EQ(ids(), before);
  const auto kept = texts_of("a.yml");
  EXPECT_EQ(std::count(kept.begin(), kept.end(), "r0\n"), 1);
  // A change made: the revision of r20 joins, and the oldest (r0) goes.
  ASSERT_TRUE(change_with_revision(*root, "a.yml", [&] {
                test::write_file(dir.path() / "a.yml", "r21\n");
                return ok();
              }).ok());
  const auto texts = texts_of("a.yml");
  EXPECT_EQ(texts.size(), 20u);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "r20\n"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "r0\n"), 0);
}

// ---- two programs, each with a data folder of its own, saving one server folder at once

constexpr std::string_view kSaverArg = "--kw-history-saver=";
constexpr int kSavesEach = 9;
constexpr int kSessionsEach = 30;

// Records kSessionsEach play sessions, then saves server.properties (through the command, a
// revision each time) and the server's settings kSavesEach times each, once the file "go" appears
// beside the server folder "srv".
TEST(TwoProgramsSaverChild, Saves) {
  const auto arg = test::child_argument(kSaverArg);
  if (!arg) GTEST_SKIP() << "run by TwoProgramsOnOneServerFolder.EveryChangeOfBothIsKept";
  const std::string tag = arg->substr(0, arg->find(','));
  const fs::path base = arg->substr(arg->find(',') + 1);
  const fs::path server = base / "srv";
  App app{AppOptions{base / ("data-" + tag), true, 2}};
  test::child_says("ready");
  // Looked for often, so that both begin within a moment of each other.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!fs::exists(base / "go")) {
    if (std::chrono::steady_clock::now() > deadline) std::_Exit(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 1; i <= kSessionsEach; ++i) {
    const uint64_t now = unix_millis_now();
    (void)record_player_session(server.string(), tag + std::to_string(i), now - 1000, now);
  }
  for (int i = 1; i <= kSavesEach; ++i) {
    const nlohmann::json entries = {{{"key", "motd"}, {"value", tag + std::to_string(i)}}};
    auto saved = test::call(app, command_registry(), "set_server_properties",
                            {{"folder", server.string()}, {"entries", entries}});
    if (!saved.ok) test::child_says("error " + saved.payload);
    if (Status s = update_server_config(server.string(), [](ServerConfig& c) { c.ram_mb += 1; }); !s)
      test::child_says("error " + s.error());
  }
  test::child_says("done");
  std::_Exit(0);
}

// Every save of both is kept: one revision each, every text the file had before a save once, every
// change of the settings and every play session.
TEST(TwoProgramsOnOneServerFolder, EveryChangeOfBothIsKept) {
  test::TempDir dir;
  const fs::path server = dir / "srv";
  const std::string folder = server.string();
  test::write_file(server / "server.properties", "motd=first\n");
  ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) { c.ram_mb = 1000; }).ok());
  struct Saver {
    std::unique_ptr<ChildProcess> child;
    Fd out;
    std::string said;
  };
  std::vector<Saver> savers;
  for (const char* tag : {"a", "b"}) {
    auto spawned =
        test::spawn_child("TwoProgramsSaverChild.Saves", std::string(kSaverArg) + tag + "," + dir.path().string());
    ASSERT_TRUE(spawned) << spawned.error();
    Fd out = (*spawned)->take_stdout();
    savers.push_back({std::move(*spawned), std::move(out), {}});
  }
  for (Saver& s : savers)
    ASSERT_TRUE(test::killed_child_detail::read_until_line(s.out.get(), s.said, "ready\n", std::chrono::minutes(1)));
  test::write_file(dir / "go", "");
  for (Saver& s : savers) {
    EXPECT_TRUE(test::killed_child_detail::read_until_line(s.out.get(), s.said, "done\n", std::chrono::minutes(2)));
    auto code = s.child->wait();
    EXPECT_TRUE(code && *code == 0);
    EXPECT_EQ(s.said.find("error"), std::string::npos) << s.said;
  }

  // Before each save the file held "first" or one of the 18 texts saved, each once; the last one
  // saved is the file's.
  std::multiset<std::string> kept;
  std::set<std::string> ids;
  for (const ConfigRevision& r : load_config_history(folder)) {
    kept.insert(test::read_file(server / ".kettleway-history" / r.snapshot_file));
    ids.insert(r.id);
  }
  EXPECT_EQ(kept.size(), 2u * kSavesEach);
  EXPECT_EQ(ids.size(), kept.size());
  std::multiset<std::string> expected = {"motd=first\n"};
  for (const char* tag : {"a", "b"})
    for (int i = 1; i <= kSavesEach; ++i) expected.insert("motd=" + std::string(tag) + std::to_string(i) + "\n");
  const std::string last = test::read_file(server / "server.properties");
  ASSERT_EQ(expected.count(last), 1u) << last;
  expected.erase(last);
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(load_server_config(folder).ram_mb, 1000u + 2 * kSavesEach);
  std::set<std::string> players;
  for (const PlayerSession& p : get_player_history(folder)) players.insert(p.name);
  EXPECT_EQ(players.size(), 2u * kSessionsEach);
}

}  // namespace
}  // namespace kw
