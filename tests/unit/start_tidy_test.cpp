// What the start-up tidy takes and what it leaves: the program's own leftovers (the configuration
// history's snapshots a readable index does not name) go; files named as temporary files of writes
// once were, work of this very run, a folder no longer the one recorded (by the folder that holds
// it, or by a folder put at its name while it was emptied) and a file at a partial archive's name
// that is not the one recorded stay. A record made before its file or folder names it only: what
// that name holds goes only as the step left it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/setup.h"
#include "backup/backup.h"
#include "backup/restore.h"
#include "config_history/config_history.h"
#include "lib/data_folder_lock.h"
#include "lib/files.h"
#include "lib/pending_work.h"
#include "settings/known_servers.h"
#include "support/files.h"
#include "support/server_folder.h"
#include "support/wait.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

struct StartTidy : test::ServerFolderTest {
  fs::path data = dir.path() / "data";
  fs::path journal = pending_work_folder(data);
  fs::path parent = dir.path() / "parent";

  void SetUp() override {
    ServerFolderTest::SetUp();
    fs::create_directories(parent);
  }
  // Hidden work with a file in it, left for the next start as a stop leaves it; with `other_run`,
  // its record rewritten as one of an earlier run of the program.
  std::string left_work(bool other_run) {
    auto made = PendingFolder::make(journal, parent, "copy");
    EXPECT_TRUE(made) << made.error();
    if (!made) return "";
    const std::string name = made->name();
    test::write_file(parent / name / "level.dat", "half");
    made->keep_for_next_start();
    if (other_run)
      for (const std::string& file : test::names_in(journal)) {
        auto record = nlohmann::json::parse(test::read_file(journal / file));
        record["run"] = "0123456789abcdef";
        test::write_file(journal / file, record.dump());
      }
    return name;
  }
};

// Left by a stop: in a known server's history, a snapshot its readable index does not name. It goes
// at the start, as set-up runs it; the history's named snapshot, a user's file, a restore's record
// and files named as the temporary files of records and of the history's writes once were stay,
// whatever pid their names carry (this very one, as in a container; one gone; one come round to a
// live process): a name proves nothing.
TEST_F(StartTidy, TakesWhatAStopLeftInTheProgramsOwnFolders) {
  test::write_file(server / "server.properties", "motd=one\n");
  ASSERT_TRUE(set_saved_server_folder(app, folder).ok());
  ASSERT_TRUE(record_config_revision(folder, "server.properties").ok());
  const fs::path history = server / ".kettleway-history";
  const std::string named = load_config_history(folder).at(0).snapshot_file;
  const std::string own_pid = std::to_string(::getpid()), gone_pid = "2147483000";
  const std::vector<fs::path> left = {history / "server.properties.1-1.snapshot"};
  const std::vector<fs::path> kept = {
      history / named,
      history / "notes.txt",
      data / "restores" / "restore-0123456789abcdef.json",
      journal / (".0123456789abcdef.json.tmp-" + own_pid + "-0"),
      data / "partial-archives" / (".partial-0123456789abcdef.json.tmp-" + own_pid + "-0"),
      data / "restores" / (".restore-0123456789abcdef.json.tmp-" + gone_pid + "-1"),
      history / (".index.json.tmp-" + gone_pid + "-3"),
      history / (".server.properties.2-2.snapshot.tmp-" + own_pid + "-4"),
      history / ".index.json.tmp-1-0",
  };
  for (const fs::path& p : left) test::write_file(p, "left");
  for (const fs::path& p : kept)
    if (!fs::exists(p)) test::write_file(p, "kept");
  // A record this run keeps, and a temporary file named for it.
  auto working = PendingFolder::make(journal, parent, "new");
  ASSERT_TRUE(working) << working.error();
  std::string in_use;
  for (const std::string& file : test::names_in(journal))
    if (!file.starts_with(".")) in_use = file;
  const fs::path in_use_temp = journal / ("." + in_use + ".tmp-" + own_pid + "-9");
  test::write_file(in_use_temp, "being written");

  remove_interrupted_archives(app);
  tidy_work_left_by_a_stop(app);
  EXPECT_TRUE(test::wait_until([&] {
    for (const fs::path& p : left)
      if (fs::exists(fs::symlink_status(p))) return false;
    return true;
  })) << "left after the start";
  for (const fs::path& p : left) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_EQ(test::read_file(in_use_temp), "being written");
  EXPECT_TRUE(fs::is_directory(working->path()));
  EXPECT_EQ(list_config_revisions(folder, "server.properties").size(), 1u);
}

// The tidy takes only what a stop left: work of this very run (perhaps under way) stays with its
// record, and a hidden folder whose holding folder is no longer the one recorded stays, even when
// it is the very folder made (moved into another folder put at that path).
TEST_F(StartTidy, LeavesThisRunsWorkAndAFolderNowHeldElsewhere) {
  const std::string ours = left_work(false);
  ASSERT_FALSE(ours.empty());
  tidy_pending_work(journal);
  EXPECT_EQ(test::read_file(parent / ours / "level.dat"), "half");
  EXPECT_EQ(test::names_in(journal).size(), 1u);
  fs::remove_all(parent / ours);
  for (const std::string& f : test::names_in(journal)) fs::remove(journal / f);

  const std::string moved = left_work(true);
  ASSERT_FALSE(moved.empty());
  fs::rename(parent, dir.path() / "parent-old");
  fs::create_directories(parent);
  fs::rename(dir.path() / "parent-old" / moved, parent / moved);
  tidy_pending_work(journal);
  EXPECT_EQ(test::read_file(parent / moved / "level.dat"), "half");
  EXPECT_TRUE(test::names_in(journal).empty());
}

// A folder put at the hidden name while the tidy emptied the one recorded is not the program's:
// the emptied folder's name is looked at again before it goes, and the folder found there stays.
void put_another_folder_at(int parent, const char* name) {
  (void)::renameat(parent, name, parent, "moved");
  (void)::mkdirat(parent, name, 0700);
}

TEST_F(StartTidy, AFolderPutAtTheNameWhileEmptyingStays) {
  const std::string name = left_work(true);
  ASSERT_FALSE(name.empty());
  set_emptied_hook_for_tests(&put_another_folder_at);
  const PendingTidy tidied = tidy_pending_work(journal);
  set_emptied_hook_for_tests(nullptr);
  EXPECT_TRUE(fs::is_directory(parent / "moved"));  // the swap happened
  EXPECT_TRUE(fs::is_directory(parent / name)) << "the folder put at the name was removed";
  EXPECT_TRUE(tidied.removed.empty());
}

// A partial archive goes at the start only while its name holds the very file recorded: a file
// there on the same device with another inode stays, and the record goes.
TEST_F(StartTidy, APartialArchiveGoesOnlyByItsDeviceAndInode) {
  const fs::path backups = server / "backups";
  test::write_file(backups / "backup-1.zip.partial", "the user's file");
  struct stat st {};
  ASSERT_EQ(::stat((backups / "backup-1.zip.partial").c_str(), &st), 0);
  nlohmann::json record = {{"folder", backups.string()},
                           {"name", "backup-1.zip.partial"},
                           {"dev", uint64_t(st.st_dev)},
                           {"ino", uint64_t(st.st_ino) + 1}};
  test::write_file(data / "partial-archives" / "partial-0123456789abcdef.json", record.dump());
  remove_interrupted_archives(app);
  EXPECT_EQ(test::read_file(backups / "backup-1.zip.partial"), "the user's file");
  EXPECT_TRUE(test::names_in(data / "partial-archives").empty());
}

// The tidy runs only for the one program that holds the data folder: set-up in a process that
// does not hold it is refused before anything starts, and what a stop left stays for the holder.
TEST_F(StartTidy, RunsOnlyForTheHolderOfTheDataFolder) {
  const std::string name = left_work(true);
  ASSERT_FALSE(name.empty());
  for (const Status& refused : {tidy_at_start(app), start_services(app, nullptr)}) {
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "this program does not hold the lock of its data folder " + data.string());
  }
  const DataFolderClaim held = claim_data_folder(data, {});
  ASSERT_TRUE(held.lock) << held.error;
  EXPECT_TRUE(fs::is_directory(parent / name));
  ASSERT_TRUE(tidy_at_start(app).ok());
  EXPECT_TRUE(test::wait_until([&] { return !fs::exists(parent / name); })) << "left after the start";
}

// A record kept before its file or folder was made names it by its name alone, with a random part
// no one else chooses: the tidy removes only what the name holds as the step left it (an empty file
// of one name, an empty folder) and was made no earlier than the record. Bytes, a second name, a
// link, something put in the folder, a name without the random part or a thing older than the
// record stay; the records go.
TEST_F(StartTidy, ARecordOfANameAloneTakesOnlyWhatTheStepLeft) {
  const fs::path backups = server / "backups", outside = dir.path() / "outside";
  test::write_file(outside / "sentinel", "the user's");
  fs::create_directories(backups);
  struct stat folder_st {};
  ASSERT_EQ(::stat(backups.c_str(), &folder_st), 0);
  const std::string tag = "0123456789abcde";  // and one more digit for each case
  int n = 0;
  // A record of the name `name` alone, written now; `older_than_it`: what the name holds was made
  // before the record (its time set a minute ahead).
  auto record_partial = [&](const std::string& name, bool older_than_it = false) {
    const fs::path file = data / "partial-archives" / ("partial-" + tag + std::to_string(n++) + ".json");
    test::write_file(file, nlohmann::json{{"folder", backups.string()},
                                          {"name", name},
                                          {"folder_dev", uint64_t(folder_st.st_dev)},
                                          {"folder_ino", uint64_t(folder_st.st_ino)}}
                               .dump());
    if (older_than_it) {
      const struct timespec ahead[2] = {{::time(nullptr) + 60, 0}, {::time(nullptr) + 60, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), ahead, 0), 0);
    }
  };
  auto name = [&](int i) { return "backup-" + std::to_string(i) + "-" + tag + std::to_string(i) + ".zip.partial"; };
  // The empty archive a kill left just after it took its name: made after its record.
  record_partial(name(0));
  test::write_file(backups / name(0), "");
  // What the name holds otherwise: bytes, a second name, a link out, no random part, made before.
  record_partial(name(1));
  test::write_file(backups / name(1), "bytes");
  record_partial(name(2));
  test::write_file(backups / name(2), "");
  fs::create_hard_link(backups / name(2), backups / "second-name");
  record_partial(name(3));
  fs::create_symlink(outside / "sentinel", backups / name(3));
  record_partial("backup-4.zip.partial");
  test::write_file(backups / "backup-4.zip.partial", "");
  test::write_file(backups / name(5), "");
  record_partial(name(5), true);

  // A restore's two working folders, recorded by their names before they were made.
  auto record_restore = [&](const std::string& t, bool older_than_it = false) {
    struct stat root {};
    ASSERT_EQ(::stat(folder.c_str(), &root), 0);
    const fs::path file = data / "restores" / ("restore-" + t + ".json");
    test::write_file(file, nlohmann::json{{"folder", server_folder_key(folder)},
                                          {"root", {{"dev", uint64_t(root.st_dev)}, {"ino", uint64_t(root.st_ino)}}},
                                          {"staging", ".kettleway-backup-restore-" + t},
                                          {"previous", ".kettleway-backup-previous-" + t},
                                          {"worlds", nlohmann::json::array({{{"name", "world"}}})},
                                          {"archive", "backup-1.zip"}}
                               .dump());
    if (older_than_it) {
      const struct timespec ahead[2] = {{::time(nullptr) + 60, 0}, {::time(nullptr) + 60, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), ahead, 0), 0);
    }
  };
  auto work = [&](const char* kind, const std::string& t) {
    return server / (".kettleway-backup-" + std::string(kind) + "-" + t);
  };
  const std::string made = tag + "a", holds = tag + "b", before = tag + "c", linked = tag + "d";
  record_restore(made);
  fs::create_directories(work("restore", made));
  fs::create_directories(work("previous", made));
  record_restore(holds);
  test::write_file(work("restore", holds) / "level.dat", "someone's");
  fs::create_directories(work("restore", before));
  record_restore(before, true);
  record_restore(linked);
  fs::create_directory_symlink(outside, work("restore", linked));

  remove_interrupted_archives(app);
  recover_interrupted_restore(app, folder);
  std::vector<std::string> expected = {name(1), name(2), name(3), "backup-4.zip.partial", name(5), "second-name"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::names_in(backups), expected);
  EXPECT_EQ(test::read_file(backups / name(1)), "bytes");
  EXPECT_TRUE(test::names_in(data / "partial-archives").empty());
  EXPECT_FALSE(fs::exists(work("restore", made)));
  EXPECT_FALSE(fs::exists(work("previous", made)));
  EXPECT_EQ(test::read_file(work("restore", holds) / "level.dat"), "someone's");
  EXPECT_TRUE(fs::is_directory(work("restore", before)));
  EXPECT_TRUE(fs::is_symlink(work("restore", linked)));
  EXPECT_EQ(test::read_file(outside / "sentinel"), "the user's");
  EXPECT_TRUE(test::names_in(data / "restores").empty());
}

}  // namespace
}  // namespace kw
