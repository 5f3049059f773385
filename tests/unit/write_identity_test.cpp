// A write's temporary file is the program's own by its identity, never by its name: files of the
// user's named as the program once named its temporary files stay through every write into their
// folder (a server folder, its world, an export's folder, a second backups folder), and the
// configuration history's start-up tidy takes only snapshots of the form the program gives them,
// and only when a readable index leaves them out; a write killed at any step leaves the old file
// whole, and the next start takes only what the write itself made, known by its identity.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/setup.h"
#include "config_history/config_history.h"
#include "lib/app.h"
#include "lib/files.h"
#include "lib/server_root.h"
#include "server_files/files.h"
#include "settings/server_config.h"
#include "support/files.h"
#include "support/killed_child.h"
#include "support/server_folder.h"
#include "support/share.h"
#include "support/wait.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Files of the user's, with names of the form ".{name}.tmp-{digits}-{digits}", each made old.
// Answers them with their text.
std::map<fs::path, std::string> plant_user_files(const std::vector<fs::path>& paths) {
  std::map<fs::path, std::string> out;
  for (const fs::path& p : paths) {
    const std::string text = "the user's own " + p.filename().string();
    test::write_file(p, text);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(3));
    out[p] = text;
  }
  return out;
}

struct UserFiles : test::ServerFolderTest {};

// Writes into a server folder (a configuration save, a file of the server's), into its world, into
// an export's folder and into a second backups folder leave every such file of the user's whole,
// whatever pid its name carries (none, one gone, one that cannot be, this very process), and leave
// no file of their own behind.
TEST_F(UserFiles, NamedLikeTemporaryFilesSurviveEveryWrite) {
  const fs::path documents = dir.path() / "Documents", second = dir.path() / "second";
  test::write_file(server / "server.properties", "level-name=world\n");
  test::write_file(server / "world/level.dat", "world");
  const std::string own = std::to_string(::getpid());
  const auto planted = plant_user_files({
      server / ".server.properties.tmp-1-2",
      server / ".server.properties.tmp-0-0",
      server / (".kettleway.json.tmp-" + own + "-0"),
      server / "world/.level.dat.tmp-999999999-1",
      server / "world/.notes.txt.tmp-2147483000-7",
      documents / ".export.txt.tmp-999999999-3",
      documents / ".export.txt.tmp-0-1",
      second / ".backup-1.zip.tmp-999999999-2",
  });
  ASSERT_EQ(call("set_secondary_backup_dir", {{"dir", second.string()}}).payload, "null");
  ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) { c.max_backups = 5; }).ok());
  auto root = ServerRoot::open(folder);
  ASSERT_TRUE(root) << root.error();
  ASSERT_TRUE(root->write("world/notes.txt", "a note").ok());
  ASSERT_TRUE(root->write("server.properties", "level-name=world\nmotd=x\n").ok());
  ASSERT_TRUE(write_text_file((documents / "export.txt").string(), "exported").ok());
  ASSERT_TRUE(write_text_file((documents / "export.txt").string(), "exported again").ok());
  const auto made = call("create_backup");
  ASSERT_TRUE(made.ok) << made.payload;

  for (const auto& [path, text] : planted) EXPECT_EQ(test::read_file(path), text) << path << " went";
  // What each folder holds: the user's files and what was written, nothing more.
  std::vector<std::string> hidden;
  for (const fs::path& f : {server, server / "world", documents, second})
    for (const std::string& name : test::names_in(f))
      if (name.starts_with(".") && name != ".kettleway-history" && !planted.count(f / name))
        hidden.push_back((f / name).string());
  EXPECT_EQ(hidden, std::vector<std::string>{});
  EXPECT_EQ(test::read_file(documents / "export.txt"), "exported again");
  EXPECT_EQ(test::names_in(second).size(), 2u) << "the user's file and the second copy of the backup";
}

// The history's start-up tidy, with no index, with a readable one and with one that cannot be read:
// names the program never gives a snapshot stay whatever the index; a snapshot of the program's
// form that a readable index leaves out goes, and only then; a listed one always stays.
TEST_F(UserFiles, TheHistoryTidyTakesOnlyItsOwnUnlistedSnapshots) {
  const fs::path history = server / ".kettleway-history";
  const std::vector<std::string> users = {"my-notes.snapshot",
                                          "notes.txt",
                                          ".snapshot",
                                          "server.properties.snapshot",
                                          "a.1-2.snapshot.bak",
                                          "server.properties.12x-3.snapshot",
                                          "server.properties.-3.snapshot",
                                          ".index.json.tmp-1-0"};
  const std::string orphan = "server.properties.1700000000000-5.snapshot";
  enum class Index { Missing, Readable, Unreadable };
  for (Index index : {Index::Missing, Index::Readable, Index::Unreadable}) {
    SCOPED_TRACE(int(index));
    fs::remove_all(history);
    test::write_file(server / "server.properties", "motd=one\n");
    ASSERT_TRUE(record_config_revision(folder, "server.properties").ok());
    const std::string listed = load_config_history(folder).at(0).snapshot_file;
    if (index == Index::Missing) fs::remove(history / "index.json");
    if (index == Index::Unreadable) test::write_file(history / "index.json", "[{not json");
    for (const std::string& name : users) test::write_file(history / name, "the user's");
    test::write_file(history / orphan, "left by a stop");

    tidy_config_history(folder);
    for (const std::string& name : users) EXPECT_EQ(test::read_file(history / name), "the user's") << name;
    EXPECT_EQ(fs::exists(history / orphan), index != Index::Readable);
    EXPECT_EQ(test::read_file(history / listed), "motd=one\n");
  }
}

// A change of a file whose history has lost its index keeps every file the history folder holds:
// nothing tells which are the history's.
TEST_F(UserFiles, AChangeWithoutAnIndexKeepsTheHistorysFiles) {
  const fs::path history = server / ".kettleway-history";
  test::write_file(history / "my-notes.snapshot", "the user's");
  test::write_file(history / "server.properties.1700000000000-5.snapshot", "older");
  test::write_file(server / "server.properties", "motd=one\n");
  ASSERT_TRUE(record_config_revision(folder, "server.properties").ok());
  EXPECT_EQ(test::read_file(history / "my-notes.snapshot"), "the user's");
  EXPECT_EQ(test::read_file(history / "server.properties.1700000000000-5.snapshot"), "older");
  EXPECT_EQ(load_config_history(folder).size(), 1u);
}

// ---- a kill midway

constexpr std::string_view kWriterArg = "--kw-own-write=";

std::string stop_at;

// Where the child stops: it says so, and waits for the kill.
void stop_here(const char* step) {
  if (stop_at != step) return;
  test::child_says("ready");
  for (;;) ::pause();
}

// The child: "{unnamed|named},{step},{server folder},{data folder}": writes "new" over the server
// folder's server.properties as write_file_atomically does, its hidden names recorded in the data
// folder, and stops at the step for the kill ("made", "written" once the bytes are written,
// "hidden"; none: the write runs to its end).
TEST(OwnWriteChild, Writer) {
  const auto arg = test::child_argument(kWriterArg);
  if (!arg) GTEST_SKIP() << "run by the OwnWrites tests";
  const size_t c1 = arg->find(','), c2 = arg->find(',', c1 + 1), c3 = arg->find(',', c2 + 1);
  set_unnamed_files_for_tests(arg->substr(0, c1) == "unnamed");
  stop_at = arg->substr(c1 + 1, c2 - c1 - 1);
  (void)set_write_records_folder(write_records_folder(arg->substr(c3 + 1)));
  set_new_file_step_hook_for_tests(&stop_here);
  if (stop_at.empty()) test::child_says("ready");
  auto file = NewFile::create_beside(fs::path(arg->substr(c2 + 1, c3 - c2 - 1)) / "server.properties");
  Status s = file ? file->write("new\n") : Status(err(file.error()));
  stop_here("written");
  if (s) s = file->commit(file->kept_bits());
  test::child_says(s ? "done" : "error " + s.error());
  std::_Exit(0);
}

// Whether files without a name can be made in `folder`'s file system (and the run does not refuse
// them).
bool unnamed_files_in(const fs::path& folder) {
  if (test::run_refused_calls().unnamed) return false;
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Waits until a change made now gets a later change time than the file `path` has: a change the
// test makes is then told from the write's own, however coarse the file system's clock.
void wait_for_a_later_change_time(const fs::path& path) {
  struct stat file {};
  ASSERT_EQ(::lstat(path.c_str(), &file), 0);
  const fs::path probe = path.parent_path().parent_path() / "clock-probe";
  EXPECT_TRUE(test::wait_until([&] {
    test::write_file(probe, "tick");
    struct stat now {};
    return ::stat(probe.c_str(), &now) == 0 &&
           std::pair(now.st_ctim.tv_sec, now.st_ctim.tv_nsec) > std::pair(file.st_ctim.tv_sec, file.st_ctim.tv_nsec);
  }));
  fs::remove(probe);
}

// A write killed once its file is made without a name, once that file is linked under its hidden
// name, or once it is made and once it is written under its hidden name (a file system without
// unnamed files) leaves the old file whole; what it left under a hidden name goes at the next start,
// as set-up runs it, by the identity recorded and only while it is as the write left it, and a
// user's file named like an old temporary file stays. A file put at the hidden name in place of the
// one made stays (empty, as the one made was), and so does the one made when it was changed after
// the kill: edited in place
// (longer, or the same length), or removed and made again on the same inode, after the write was
// settled or while its bytes were being written. A write that runs to its end leaves no file and no
// record of its own.
TEST(OwnWrites, AKillMidwayLeavesTheOldFileWholeAndTheStartTakesOnlyWhatItMade) {
  test::TempDir dir;
  const bool unnamed = unnamed_files_in(dir.path());
  // What happens to the file left under the hidden name before the next start.
  enum class After { Nothing, Swapped, Longer, SameLength, MadeAgain };
  struct Case {
    std::string mode, step;
    bool left;  // a file is left under a hidden name until the start
    After after = After::Nothing;
  };
  std::vector<Case> cases = {{"named", "made", true},
                             {"named", "made", true, After::Swapped},
                             {"named", "made", true, After::Longer},
                             {"named", "written", true},
                             {"named", "written", true, After::Longer},
                             {"named", "written", true, After::MadeAgain},
                             {"named", "", false}};
  if (unnamed) {
    cases.push_back({"unnamed", "made", false});
    cases.push_back({"unnamed", "hidden", true});
    cases.push_back({"unnamed", "hidden", true, After::Longer});
    cases.push_back({"unnamed", "hidden", true, After::SameLength});
    cases.push_back({"unnamed", "hidden", true, After::MadeAgain});
    cases.push_back({"unnamed", "", false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + (c.step.empty() ? "whole" : c.step) + " " + std::to_string(int(c.after)));
    const fs::path server = dir.path() / "srv", data = dir.path() / "data";
    fs::remove_all(server);
    fs::remove_all(data);
    test::write_file(server / "server.properties", "old\n");
    const auto planted = plant_user_files({server / ".server.properties.tmp-1-2", server / ".kettleway-write-x"});
    const std::vector<std::string> before = test::names_in(server);

    const auto delay = c.step.empty() ? std::nullopt : std::optional<std::chrono::microseconds>(0);
    const auto run = test::run_child(
        "OwnWriteChild.Writer",
        std::string(kWriterArg) + c.mode + "," + c.step + "," + server.string() + "," + data.string(), delay);
    ASSERT_TRUE(run.started) << run.out;
    ASSERT_EQ(run.finished, c.step.empty()) << run.out;
    EXPECT_EQ(test::read_file(server / "server.properties"), c.step.empty() ? "new\n" : "old\n");
    std::vector<std::string> hidden;
    for (const std::string& name : test::names_in(server))
      if (std::find(before.begin(), before.end(), name) == before.end()) hidden.push_back(name);
    ASSERT_EQ(hidden.size(), c.left ? 1u : 0u) << run.out;
    std::string kept;  // what the user's change leaves at the hidden name
    if (c.after != After::Nothing) {
      const fs::path at = server / hidden[0];
      wait_for_a_later_change_time(at);
      const std::string was = test::read_file(at);
      struct stat made {};
      ::lstat(at.c_str(), &made);
      if (c.after == After::Swapped) {
        fs::rename(at, dir.path() / "aside");
        kept = "";  // empty, as the file made was: told apart by its identity alone
      } else if (c.after == After::Longer) {
        kept = was + "edited";
      } else if (c.after == After::SameLength) {
        kept = std::string(was.size(), 'x');
      } else {
        fs::remove(at);
        kept = was;
      }
      test::write_file(at, kept);  // in place: the same file when it is there still
      struct stat now {};
      ::lstat(at.c_str(), &now);
      if (c.after == After::Longer || c.after == After::SameLength) ASSERT_EQ(now.st_ino, made.st_ino);
      if (c.after == After::MadeAgain && now.st_ino != made.st_ino) {
        // The file made again on the inode the write's file had, as the file system often gives it:
        // the record names it as it named that one.
        for (const std::string& name : test::names_in(write_records_folder(data))) {
          const fs::path record = write_records_folder(data) / name;
          std::string text = test::read_file(record);
          const std::string was_ino = "\"ino\":" + std::to_string(made.st_ino);
          const size_t found = text.find(was_ino);
          if (found == std::string::npos) continue;
          text.replace(found, was_ino.size(), "\"ino\":" + std::to_string(now.st_ino));
          test::write_file(record, text);
        }
      }
    }
    {
      App app{AppOptions{data, true, 1}};
      tidy_work_left_by_a_stop(app);
      test::wait_until([&] { return test::names_in(write_records_folder(data)).empty(); }, 10s);
    }
    for (const auto& [path, text] : planted) EXPECT_EQ(test::read_file(path), text) << path;
    if (c.after != After::Nothing) {
      EXPECT_TRUE(fs::exists(server / hidden[0]));
      EXPECT_EQ(test::read_file(server / hidden[0]), kept);
      fs::remove(server / hidden[0]);
    }
    EXPECT_EQ(test::names_in(server), before);
    EXPECT_TRUE(test::names_in(write_records_folder(data)).empty());
  }
}

// The start-up tidy leaves the writes of this very run alone, whatever their records say: a record
// this process keeps for a write under way (here rewritten as if of an earlier run), and a record
// of this run that it does not keep (a copy), both naming the file being written. The write ends
// as it would have.
TEST(OwnWrites, TheStartTidyLeavesTheWritesOfThisRunAlone) {
  test::TempDir dir;
  const fs::path records = dir.path() / "records", folder = dir.path() / "folder";
  fs::create_directories(folder);
  const fs::path was = set_write_records_folder(records);
  {
    const test::RefusingCalls named({.unnamed = true});
    auto file = NewFile::create_beside(folder / "a.txt");
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write("written").ok());
    const std::vector<std::string> hidden = test::names_in(folder);
    const std::vector<std::string> kept = test::names_in(records);
    ASSERT_EQ(hidden.size(), 1u);
    ASSERT_EQ(kept.size(), 1u);
    std::string text = test::read_file(records / kept[0]);
    test::write_file(records / ("0123456789abcdef" + kept[0].substr(16)), text);  // of this run, not kept
    const size_t run = text.find("\"run\":\"") + 7;
    text.replace(run, 16, "0123456789abcdef");
    test::write_file(records / kept[0], text);  // kept, as if of an earlier run

    const WriteTidy tidy = tidy_interrupted_writes(records);
    EXPECT_EQ(tidy.removed, std::vector<std::string>{});
    EXPECT_EQ(test::names_in(folder), hidden);
    EXPECT_EQ(test::names_in(records).size(), 2u);
    EXPECT_TRUE(file->commit(0644).ok());
    EXPECT_EQ(test::read_file(folder / "a.txt"), "written");
  }
  (void)set_write_records_folder(was);
}

// A write whose file cannot take its name fails and says why: here its folder is gone before the
// commit (the link of a file made without a name fails as the rename of one made under a hidden
// name does), whether the name is to be replaced or not.
TEST(OwnWrites, AFileThatCannotTakeItsNameIsAFailure) {
  test::TempDir dir;
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace);
    const fs::path folder = dir.path() / "folder";
    fs::create_directories(folder);
    auto file = NewFile::create_beside(folder / "a.txt");
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write("written").ok());
    fs::remove_all(folder);
    const Status s = file->commit(0644, replace);
    EXPECT_FALSE(s.ok());
    if (!s) EXPECT_EQ(s.error(), os_error_text(ENOENT));
    EXPECT_FALSE(fs::exists(folder));
  }
}

}  // namespace
}  // namespace kw
