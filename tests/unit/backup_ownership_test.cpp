// Whose archives a server lists, prunes and restores. A backups folder may be a link to anywhere
// (another disk, the user's documents) and may be shared by several servers: a server lists and
// prunes only the archives it made (the program's names, marked with its id), those of earlier
// versions (unmarked) only where no other known server puts archives, and never restores an
// archive marked for another server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "app/setup.h"
#include "backup/backup.h"
#include "backup/restore.h"
#include "lib/archive_marks.h"
#include "lib/beneath.h"
#include "lib/command.h"
#include "lib/files.h"
#include "lib/zip_reader.h"
#include "settings/known_servers.h"
#include "settings/settings_store.h"
#include "support/call.h"
#include "support/files.h"
#include "support/run_task.h"
#include "support/server_folder.h"
#include "support/temp_dir.h"
#include "support/zip_tools.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using json::Value;

struct ArchiveOwnership : test::ServerFolderTest {
  void SetUp() override {
    ServerFolderTest::SetUp();
    connect_subsystems(app);
    give_world(server, "mine");
  }
  static void give_world(const fs::path& at, const std::string& text) {
    test::write_file(at / "server.properties", "level-name=world\n");
    test::write_file(at / "world/level.dat", text);
  }
  // A real ZIP archive holding a world, without a comment, dated a day back.
  static void old_archive(const fs::path& zip, const std::string& text) {
    test::make_zip(zip, Value::array({{{"name", "world/level.dat"}, {"text", text}}}));
    fs::last_write_time(zip, fs::file_time_type::clock::now() - std::chrono::hours(24));
  }
  std::string make(const std::string& command, const std::string& other = "") {
    auto a = call(command, Value::object(), other);
    EXPECT_TRUE(a.ok) << a.payload;
    return a.ok ? Value::parse(a.payload).at("filename").get<std::string>() : "";
  }
  std::set<std::string> listed(const std::string& command, const std::string& other = "") {
    std::set<std::string> out;
    for (const auto& e : Value::parse(call(command, Value::object(), other).payload))
      out.insert(e.at("filename").get<std::string>());
    return out;
  }
  // Gives the archive `comment` in place of its own, its end record rewritten.
  static void set_comment(const fs::path& zip, const std::string& comment) {
    std::string bytes = test::read_file(zip);
    const size_t at = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(at, std::string::npos);
    bytes.resize(at + 22);
    bytes[at + 20] = char(comment.size() & 0xff);
    bytes[at + 21] = char(comment.size() >> 8);
    test::write_file(zip, bytes + comment);
  }
  std::string id_of(const std::string& other = "") {
    return Value::parse(call("get_server_id", Value::object(), other).payload).get<std::string>();
  }
  void keep_at_most(int n, const std::string& other = "") {
    ASSERT_EQ(
        call("set_backup_settings", {{"enabled", false}, {"intervalHours", 24}, {"maxBackups", n}}, other).payload,
        "null");
  }
};

// The backups folder is a link to a folder on another disk that holds the user's files, and its
// snapshots folder a link to the user's documents: pruning takes this server's archives only.
TEST_F(ArchiveOwnership, LinkedArchiveFoldersLoseNothingOfTheUsers) {
  const fs::path disk = dir.path() / "disk", documents = dir.path() / "documents";
  // Real ZIP archives, and files with names near the program's own.
  old_archive(disk / "holiday-photos.zip", "photos");
  old_archive(documents / "thesis.zip", "thesis");
  for (const char* name :
       {"backup-final.zip", "Backup-1600000000.zip", "snapshot-1600000000.zip", "thesis.zip", "notes.txt"})
    test::write_file(disk / name, name);
  for (const char* name : {"a.zip", "snapshot.zip", "snapshot-1.zip.old", "snapshot-x.zip", "report.pdf", "letter.txt",
                           "snapshot-0001.zip"})
    test::write_file(documents / name, name);
  for (const auto& f : {disk, documents})
    for (const auto& e : fs::directory_iterator(f))
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(24));
  fs::create_directory_symlink(documents, disk / "snapshots");
  fs::create_directory_symlink(disk, server / "backups");
  const auto disk_before = test::files_below(disk), documents_before = test::files_below(documents);

  keep_at_most(2);
  std::set<std::string> made;
  for (int i = 0; i < 3; ++i) made.insert(make("create_backup"));
  for (int i = 0; i < 7; ++i) make("create_snapshot");

  const auto backups = listed("list_backups");
  EXPECT_EQ(backups.size(), 2u);
  for (const auto& name : backups) EXPECT_TRUE(made.count(name)) << name;
  EXPECT_EQ(listed("list_snapshots").size(), 5u);
  auto disk_after = test::files_below(disk);
  for (const auto& name : backups) EXPECT_EQ(disk_after.erase(name), 1u) << name;
  EXPECT_EQ(disk_after, disk_before);
  auto documents_after = test::files_below(documents);
  std::erase_if(documents_after,
                [](const auto& f) { return f.first.starts_with("snapshot-1") && f.first.ends_with(".zip"); });
  EXPECT_EQ(documents_after, documents_before);
}

// Two servers whose backups folders are one folder (reached through different links): each lists
// and prunes its own archives only, leaves alone the unmarked archive neither can claim, and a
// restore of the other's archive is refused.
TEST_F(ArchiveOwnership, TwoServersSharingABackupsFolder) {
  const fs::path other = dir.path() / "other", shared = dir.path() / "shared";
  give_world(other, "theirs");
  ASSERT_TRUE(set_saved_server_folder(app, folder).ok());
  ASSERT_TRUE(set_saved_server_folder(app, other.string()).ok());
  fs::create_directories(shared);
  fs::create_directory_symlink(shared, server / "backups");
  fs::create_directory_symlink(server / "backups", other / "backups");
  old_archive(shared / "backup-1600000000.zip", "whose");

  const std::string mine = make("create_backup");
  const std::string my_snapshot = make("create_snapshot");
  keep_at_most(1, other.string());
  const std::string first = make("create_backup", other.string());
  const std::string theirs = make("create_backup", other.string());
  for (int i = 0; i < 6; ++i) make("create_snapshot", other.string());

  EXPECT_TRUE(fs::exists(shared / mine));
  EXPECT_FALSE(fs::exists(shared / first));  // the other server's own, pruned by it
  EXPECT_TRUE(fs::exists(shared / "backup-1600000000.zip"));
  EXPECT_EQ(listed("list_backups"), std::set<std::string>{mine});
  EXPECT_EQ(listed("list_backups", other.string()), std::set<std::string>{theirs});
  EXPECT_TRUE(fs::exists(shared / "snapshots" / my_snapshot));
  EXPECT_EQ(listed("list_snapshots"), std::set<std::string>{my_snapshot});
  EXPECT_EQ(listed("list_snapshots", other.string()).size(), 5u);

  // The mark is the archive's comment; the archive stays readable as a ZIP archive.
  const std::string id = Value::parse(call("get_server_id").payload).get<std::string>();
  auto py = test::run_command(
      "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
      "print(z.comment.decode(), z.testzip())\" " +
      test::quoted(shared / mine));
  EXPECT_EQ(py.output, "kettleway-server-id:" + id + " None\n");
  std::string out;
  EXPECT_TRUE(test::unzip_test_passes(shared / theirs, &out)) << out;

  auto refused = call("restore_backup", {{"filename", theirs}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.payload.find("made by another server"), std::string::npos) << refused.payload;
  // What the list does not show is not restored by its name either: the unmarked archive neither
  // server can claim, and a link to this server's own archive.
  fs::create_symlink(mine, shared / "backup-1700000000.zip");
  EXPECT_EQ(listed("list_backups"), std::set<std::string>{mine});
  for (const char* hidden : {"backup-1600000000.zip", "backup-1700000000.zip"})
    EXPECT_FALSE(call("restore_backup", {{"filename", hidden}}).ok) << hidden;
  // Nor deleted: a delete takes only what the list shows too.
  for (const std::string& hidden :
       {theirs, std::string("backup-1600000000.zip"), std::string("backup-1700000000.zip")}) {
    auto kept = call("delete_backup", {{"filename", hidden}});
    EXPECT_FALSE(kept.ok) << hidden;
    EXPECT_NE(kept.payload.find("so it is not deleted"), std::string::npos) << kept.payload;
  }
  // Nor read: a link's target is not an archive of the list.
  auto unread = call("get_backup_info", {{"filename", "backup-1700000000.zip"}});
  EXPECT_EQ(unread.payload, "This is a link, not an archive of this server, so it is not read: backup-1700000000.zip");
  EXPECT_TRUE(fs::exists(shared / theirs));
  EXPECT_TRUE(fs::exists(shared / "backup-1600000000.zip"));
  EXPECT_TRUE(fs::is_symlink(shared / "backup-1700000000.zip"));
  EXPECT_EQ(test::read_file(server / "world/level.dat"), "mine");
  test::write_file(server / "world/level.dat", "changed");
  ASSERT_EQ(call("restore_backup", {{"filename", mine}}).payload, "null");
  EXPECT_EQ(test::read_file(server / "world/level.dat"), "mine");
}

// Two servers back up into one folder at the same moment, round after round: both backups of a
// round are made (whatever second they share), and a backup never removes another's archive in
// progress; each server lists and prunes only its own archives.
TEST_F(ArchiveOwnership, TwoServersBackingUpIntoOneFolderAtOnce) {
  const fs::path other = dir.path() / "other", shared = dir.path() / "shared";
  // Worlds of 2 MB that do not compress, so that the two writes overlap.
  std::mt19937_64 rng(7);
  for (const fs::path& at : {server, other}) {
    give_world(at, at == server ? "mine" : "theirs");
    std::string bytes(2 << 20, '\0');
    for (auto& c : bytes) c = char(rng());
    test::write_file(at / "world/region.mca", bytes);
  }
  ASSERT_TRUE(set_saved_server_folder(app, folder).ok());
  ASSERT_TRUE(set_saved_server_folder(app, other.string()).ok());
  fs::create_directories(shared);
  fs::create_directory_symlink(shared, server / "backups");
  fs::create_directory_symlink(shared, other / "backups");
  keep_at_most(3);
  keep_at_most(3, other.string());
  // Another server's archive in progress, as this version and earlier ones name it.
  const std::string now = std::to_string(unix_now());
  const std::vector<std::string> in_progress = {"backup-" + now + ".zip.partial",
                                                "backup-" + now + "-0123456789abcdef.zip.partial"};
  for (const std::string& name : in_progress) test::write_file(shared / name, "another server's archive");

  const std::string folders[2] = {folder, other.string()};
  std::vector<std::string> failures;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ready{0};
    std::string made[2], why[2];
    auto backup = [&](int i) {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      auto r = test::run_task(app, perform_backup(app, folders[i]));
      if (r) made[i] = r->filename;
      else why[i] = r.error();
    };
    std::thread a(backup, 0), b(backup, 1);
    a.join();
    b.join();
    for (int i : {0, 1})
      if (made[i].empty())
        failures.push_back("round " + std::to_string(round) + ", server " + std::to_string(i) + ": " + why[i]);
    EXPECT_TRUE(made[0].empty() || made[0] != made[1]) << "round " << round << ": both made " << made[0];
  }
  EXPECT_EQ(failures, std::vector<std::string>{}) << failures.size() << " of 40 backups failed";
  for (const std::string& name : in_progress)
    EXPECT_EQ(test::read_file(shared / name), "another server's archive") << name;
  for (const std::string& name : test::names_in(shared))
    EXPECT_TRUE(!name.ends_with(".partial") ||
                std::find(in_progress.begin(), in_progress.end(), name) != in_progress.end())
        << name;
  // Each kept its newest three of its own (the archives hold its world), and pruned none of the
  // other's.
  const std::set<std::string> lists[2] = {listed("list_backups"), listed("list_backups", other.string())};
  for (int i : {0, 1}) {
    EXPECT_EQ(lists[i].size(), 3u) << i;
    for (const std::string& name : lists[i]) {
      EXPECT_FALSE(lists[1 - i].count(name)) << name;
      auto reader = ZipReader::open(shared / name);
      ASSERT_TRUE(reader) << name;
      std::optional<std::string> level;
      for (uint64_t e = 0; e < reader->entry_count(); ++e)
        if (reader->name(e) == "world/level.dat") level = *reader->read(e, 64);
      EXPECT_EQ(level, std::optional<std::string>(i == 0 ? "mine" : "theirs")) << name;
    }
  }
  size_t archives = 0;
  for (const std::string& name : test::names_in(shared)) archives += name.ends_with(".zip");
  EXPECT_EQ(archives, 6u);
}

// Archives of earlier versions carry no mark: in a folder no other known server puts archives in,
// they are still this server's, listed, restored and pruned; a file with an archive's name that
// is no ZIP archive is not.
TEST_F(ArchiveOwnership, UnmarkedArchivesOfEarlierVersionsStillList) {
  const fs::path other = dir.path() / "other";
  give_world(other, "theirs");
  ASSERT_TRUE(set_saved_server_folder(app, folder).ok());
  ASSERT_TRUE(set_saved_server_folder(app, other.string()).ok());
  old_archive(server / "backups/backup-1600000000.zip", "old");
  old_archive(server / "backups/backup-1600000000-2.zip", "old two");
  old_archive(server / "backups/snapshots/snapshot-1600000000.zip", "old snapshot");
  test::write_file(server / "backups/backup-1600000001.zip", "PK nothing");

  EXPECT_EQ(listed("list_backups"), (std::set<std::string>{"backup-1600000000.zip", "backup-1600000000-2.zip"}));
  EXPECT_EQ(listed("list_snapshots"), std::set<std::string>{"snapshot-1600000000.zip"});
  EXPECT_TRUE(listed("list_backups", other.string()).empty());
  ASSERT_EQ(call("restore_backup", {{"filename", "backup-1600000000-2.zip"}}).payload, "null");
  EXPECT_EQ(test::read_file(server / "world/level.dat"), "old two");

  keep_at_most(1);
  const std::string made = make("create_backup");
  EXPECT_EQ(listed("list_backups"), std::set<std::string>{made});
  EXPECT_EQ(test::read_file(server / "backups/backup-1600000001.zip"), "PK nothing");
}

// A server whose configuration is deleted, left unreadable or stripped of its id (with or without
// the program's own record of the id, which settings of earlier versions lack) keeps its id and its
// archives in a folder it shares with another server: listed, restored and pruned as before, while
// the other server's stay its own. An unreadable configuration is moved aside, never overwritten.
TEST_F(ArchiveOwnership, ALostConfigurationKeepsItsIdAndItsArchives) {
  struct Loss {
    std::string what;
    std::function<void(const fs::path&)> lose;
  };
  const std::vector<Loss> losses = {
      {"deleted", [](const fs::path& c) { fs::remove(c); }},
      {"unreadable", [](const fs::path& c) { test::write_file(c, "{ not json"); }},
      {"without its id",
       [](const fs::path& c) {
         Value v = Value::parse(test::read_file(c));
         v.erase("server_id");
         test::write_file(c, v.dump());
       }},
  };
  int n = 0;
  for (const Loss& loss : losses) {
    for (const bool record_lost : {false, true}) {
      SCOPED_TRACE(loss.what + (record_lost ? ", the program's record lost too" : ""));
      const fs::path me = dir.path() / ("me" + std::to_string(n)), other = dir.path() / ("other" + std::to_string(n));
      const fs::path shared = dir.path() / ("shared" + std::to_string(n++));
      const std::string my_folder = me.string(), other_folder = other.string();
      give_world(me, "mine");
      give_world(other, "theirs");
      fs::create_directories(shared);
      fs::create_directory_symlink(shared, me / "backups");
      fs::create_directory_symlink(shared, other / "backups");
      ASSERT_TRUE(set_saved_server_folder(app, my_folder).ok());
      ASSERT_TRUE(set_saved_server_folder(app, other_folder).ok());
      const std::string id = id_of(my_folder);
      const std::string first = make("create_backup", my_folder);
      const std::string theirs = make("create_backup", other_folder);
      const std::string second = make("create_backup", my_folder);
      fs::last_write_time(shared / first, fs::file_time_type::clock::now() - std::chrono::hours(2));
      ASSERT_NE(test::read_file(me / "kettleway-server-config.json").find(id), std::string::npos);

      loss.lose(me / "kettleway-server-config.json");
      if (record_lost) {
        SettingsStore& store = settings_store(app);
        store.remove("server_ids");
        ASSERT_TRUE(store.save().ok());
      }
      EXPECT_EQ(listed("list_backups", my_folder), (std::set<std::string>{first, second}));
      EXPECT_EQ(listed("list_backups", other_folder), std::set<std::string>{theirs});
      EXPECT_FALSE(call("restore_backup", {{"filename", theirs}}, my_folder).ok);
      test::write_file(me / "world/level.dat", "changed");
      EXPECT_EQ(call("restore_backup", {{"filename", first}}, my_folder).payload, "null");
      EXPECT_EQ(test::read_file(me / "world/level.dat"), "mine");
      EXPECT_EQ(id_of(my_folder), id);
      if (loss.what == "unreadable") {
        int aside = 0;
        for (const auto& e : fs::directory_iterator(me))
          if (e.path().filename().string().starts_with("kettleway-server-config.json.unreadable-")) {
            EXPECT_EQ(test::read_file(e.path()), "{ not json");
            ++aside;
          }
        EXPECT_EQ(aside, 1);
      }
      keep_at_most(1, my_folder);
      const std::string third = make("create_backup", my_folder);
      EXPECT_EQ(listed("list_backups", my_folder), std::set<std::string>{third});
      EXPECT_TRUE(fs::exists(shared / theirs));
    }
  }
}

// In a folder no other known server uses, an archive marked with an id no known server has (the
// server's own under an id it lost, or brought from elsewhere) is this server's; one marked by a
// known server is that server's, wherever it lies.
TEST_F(ArchiveOwnership, AMarkNamingNoKnownServerIsTheFoldersOwn) {
  const fs::path other = dir.path() / "other";
  give_world(other, "theirs");
  ASSERT_TRUE(set_saved_server_folder(app, folder).ok());
  ASSERT_TRUE(set_saved_server_folder(app, other.string()).ok());
  const std::string theirs = make("create_backup", other.string());
  const std::string mine = make("create_backup");
  fs::copy_file(other / "backups" / theirs, server / "backups/backup-1600000001.zip");
  fs::copy_file(server / "backups" / mine, server / "backups/backup-1600000002.zip");
  set_comment(server / "backups/backup-1600000002.zip", "kettleway-server-id:1500000000000-abc");
  fs::copy_file(server / "backups" / mine, server / "backups/backup-1600000003.zip");
  set_comment(server / "backups/backup-1600000003.zip", "made by hand");

  EXPECT_EQ(listed("list_backups"), (std::set<std::string>{mine, "backup-1600000002.zip"}));
  test::write_file(server / "world/level.dat", "changed");
  for (const char* refused : {"backup-1600000001.zip", "backup-1600000003.zip"}) {
    EXPECT_FALSE(call("restore_backup", {{"filename", refused}}).ok) << refused;
    EXPECT_EQ(test::read_file(server / "world/level.dat"), "changed");
  }
  ASSERT_EQ(call("restore_backup", {{"filename", "backup-1600000002.zip"}}).payload, "null");
  EXPECT_EQ(test::read_file(server / "world/level.dat"), "mine");
}

// A restore's record in the program's data folder names its working folders by its random part; a
// record that names anything else (a folder outside the server folder, a world in it) has nothing
// done for it, whatever devices and inodes it records, and says so.
TEST_F(ArchiveOwnership, ARestoreRecordNamingAnythingElseDoesNothing) {
  const fs::path victim = dir.path() / "victim";
  test::write_file(victim / "sentinel", "keep");
  const std::string tag = "0123456789abcdef";
  for (const std::string& name :
       {std::string("../victim"), std::string("world"), ".kettleway-backup-restore-" + tag + "/../../victim"}) {
    for (const bool as_staging : {true, false}) {
      SCOPED_TRACE(name + (as_staging ? " as the staging folder" : " as the previous worlds' folder"));
      fs::create_directories(server / (".kettleway-backup-restore-" + tag));
      const fs::path target = name == "world" ? server / "world" : victim;
      struct stat root {
      }, aimed{}, work{};
      ASSERT_EQ(::stat(server.c_str(), &root), 0);
      ASSERT_EQ(::stat(target.c_str(), &aimed), 0);
      ASSERT_EQ(::stat((server / (".kettleway-backup-restore-" + tag)).c_str(), &work), 0);
      auto id = [](const struct stat& st) { return Value{{"dev", uint64_t(st.st_dev)}, {"ino", uint64_t(st.st_ino)}}; };
      const Value record = {{"folder", server_folder_key(folder)},
                            {"root", id(root)},
                            {"staging", as_staging ? name : ".kettleway-backup-restore-" + tag},
                            {"staging_id", id(as_staging ? aimed : work)},
                            {"previous", as_staging ? ".kettleway-backup-previous-" + tag : name},
                            {"previous_id", id(aimed)},
                            {"worlds", Value::array()},
                            {"swapped", true}};
      const fs::path file = dir.path() / "data/restores" / ("restore-" + tag + ".json");
      test::write_file(file, record.dump());
      testing::internal::CaptureStderr();
      recover_interrupted_restore(app, folder);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(test::read_file(victim / "sentinel"), "keep");
      EXPECT_EQ(test::read_file(server / "world/level.dat"), "mine");
      EXPECT_TRUE(fs::exists(file));
      EXPECT_NE(said.find("nothing is done for it"), std::string::npos) << said;
    }
  }
}

// A listing keeps what it read of each archive while the archive stays as it is: a second listing
// reads none again, and an archive written again in place (the same size, its time of last
// modification set back) is read again and judged anew.
TEST_F(ArchiveOwnership, AListingReadsAnArchiveAgainOnlyWhenItChanged) {
  const std::string first = make("create_backup"), second = make("create_backup");
  // What was read of a file changed a moment ago is not kept: let the archives settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(listed("list_backups"), (std::set<std::string>{first, second}));
  const uint64_t reads = archive_comment_reads();
  EXPECT_EQ(listed("list_backups"), (std::set<std::string>{first, second}));
  EXPECT_EQ(archive_comment_reads(), reads);

  const fs::path path = server / "backups" / second;
  const auto modified = fs::last_write_time(path);
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string bytes = test::read_file(path);
  const size_t mark = bytes.rfind("kettleway-server-id:");
  ASSERT_NE(mark, std::string::npos);
  bytes.replace(mark, 20, "kettleway-server-xx:");
  test::write_file(path, bytes);
  fs::last_write_time(path, modified);
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(listed("list_backups"), std::set<std::string>{first});
  EXPECT_EQ(archive_comment_reads(), reads + 1);
}

// A server folder copied by hand (cp -a: its configuration and its link to a shared backups folder
// with it) is another server: it lists none of the original's archives and its "keep at most 1"
// prunes only its own.
TEST_F(ArchiveOwnership, ACopiedFolderListsAndPrunesOnlyItsOwnArchives) {
  const fs::path shared = dir.path() / "shared", copy = dir.path() / "copy";
  fs::create_directories(shared);
  fs::create_directory_symlink(shared, server / "backups");
  ASSERT_TRUE(set_saved_server_folder(app, folder).ok());
  const std::set<std::string> originals = {make("create_backup"), make("create_backup"), make("create_backup")};
  fs::copy(server, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  ASSERT_TRUE(set_saved_server_folder(app, copy.string()).ok());

  EXPECT_TRUE(listed("list_backups", copy.string()).empty());
  keep_at_most(1, copy.string());
  const std::string own = make("create_backup", copy.string());
  EXPECT_EQ(listed("list_backups", copy.string()), std::set<std::string>{own});
  EXPECT_EQ(listed("list_backups"), originals);
  EXPECT_NE(id_of(copy.string()), id_of());
}

// What was read of an archive is kept only once the archive has settled (its last change more than
// 100 ms back: a file changed again within the clock's granularity may keep its times) and only for
// a comment of at most 1 KB: an archive just written, or one with a longer comment, is read again by
// every look.
TEST_F(ArchiveOwnership, AnArchiveJustWrittenOrWithALongCommentIsReadEveryTime) {
  const std::string made = make("create_backup");
  const fs::path archive = server / "backups" / made;
  auto reads_of_two_looks = [](const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    EXPECT_EQ(::fstat(fd.get(), &st), 0);
    const uint64_t before = archive_comment_reads();
    archive_comment(fd.get(), st);
    archive_comment(fd.get(), st);
    return archive_comment_reads() - before;
  };
  auto settled = [](const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    for (;;) {
      struct timespec now {};
      ::clock_gettime(CLOCK_REALTIME, &now);
      if ((now.tv_sec - st.st_ctim.tv_sec) * 1000 + (now.tv_nsec - st.st_ctim.tv_nsec) / 1000000 > 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  for (const size_t length : {kLongestCachedComment, kLongestCachedComment + 1}) {
    SCOPED_TRACE(length);
    const fs::path copy = server / "backups" / ("backup-160000000" + std::to_string(length % 10) + ".zip");
    fs::copy_file(archive, copy);
    set_comment(copy, std::string(kArchiveMarkPrefix) + std::string(length - kArchiveMarkPrefix.size(), 'x'));
    settled(copy);
    EXPECT_EQ(reads_of_two_looks(copy), length > kLongestCachedComment ? 2u : 1u);
  }
  // Written a moment ago: each look reads it. Only a try whose looks all came within 100 ms of the
  // write counts (a busy machine may take longer); the first such try decides.
  const fs::path fresh = server / "backups/backup-1600000009.zip";
  for (int attempt = 0; attempt < 50; ++attempt) {
    fs::remove(fresh);
    fs::copy_file(archive, fresh);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    const uint64_t reads = reads_of_two_looks(fresh);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if ((now.tv_sec - st.st_ctim.tv_sec) * 1000 + (now.tv_nsec - st.st_ctim.tv_nsec) / 1000000 >= 90) continue;
    EXPECT_EQ(reads, 2u);
    return;
  }
  GTEST_SKIP() << "no try came within 100 ms of its write";
}

}  // namespace
}  // namespace kw
