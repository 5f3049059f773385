// The backup catalogue and restore: what an archive holds, and restores that put the archive's
// world in place whole or leave the world as it was: a running server, a damaged or hostile
// archive, a disk that fills up, another archive operation under way. And the backup schedule.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "app/setup.h"
#include "backup/backup.h"
#include "backup/restore.h"
#include "backup/schedule.h"
#include "lib/command.h"
#include "lib/files.h"
#include "settings/known_servers.h"
#include "settings/running_check.h"
#include "settings/server_config.h"
#include "support/call.h"
#include "support/deep_tree.h"
#include "support/files.h"
#include "support/run_task.h"
#include "support/server_folder.h"
#include "support/temp_dir.h"
#include "support/zip_tools.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using json::Value;

struct Restore : test::ServerFolderTest {
  fs::path outside = dir.path() / "outside.txt";

  void SetUp() override {
    connect_subsystems(app);
    test::write_file(server / "world/level.dat", "v1");
    test::write_file(server / "world/region/r.0.0.mca", std::string(10000, 'r'));
    test::write_file(server / "world_nether/DIM-1/data.dat", "nether");
    test::write_file(server / "plugins/keep.jar", "jar");
    test::write_file(outside, "precious\n");
  }
  std::string backup_now() {
    auto a = call("create_backup");
    EXPECT_TRUE(a.ok) << a.payload;
    return a.ok ? Value::parse(a.payload).at("filename").get<std::string>() : "";
  }
  // Every file under the server folder but the backups, with its text.
  std::map<std::string, std::string> world_files() {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(server); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), server).string();
      if (rel.starts_with("backups")) {
        it.disable_recursion_pending();
        continue;
      }
      out[rel] = it->is_regular_file() ? test::read_file(it->path()) : "<dir>";
    }
    return out;
  }
};

TEST_F(Restore, CatalogueAndContents) {
  fs::create_directories(server / "backups");
  test::make_zip(server / "backups/hand.zip",
                 Value::array({
                     {{"name", "world/level.dat"}, {"text", std::string(100, 'l')}},
                     {{"name", "world/region/"}},
                     {{"name", "world/region/r.0.0.mca"}, {"text", std::string(4096, 'r')}},
                     {{"name", "world_nether/level.dat"}, {"text", std::string(50, 'n')}},
                     {{"name", "../evil.dat"}, {"text", "x"}},
                     {{"name", "/abs.dat"}, {"text", "x"}},
                     {{"name", "a/../b.dat"}, {"text", "xy"}},
                     {{"name", "./dot/x"}, {"text", "x"}},
                     {{"name", "Top.txt"}, {"text", "abc"}},
                 }));
  EXPECT_EQ(call("get_backup_info", {{"filename", "hand.zip"}}).payload,
            R"({"dimensions":[{"name":".","uncompressed_size_bytes":1,"file_count":1},)"
            R"({"name":"Top.txt","uncompressed_size_bytes":3,"file_count":1},)"
            R"({"name":"a","uncompressed_size_bytes":2,"file_count":1},)"
            R"({"name":"world","uncompressed_size_bytes":4196,"file_count":2},)"
            R"({"name":"world_nether","uncompressed_size_bytes":50,"file_count":1}],"total_size_bytes":4252})");
  test::write_file(server / "backups/bad.zip", "PK nothing");
  EXPECT_FALSE(call("get_backup_info", {{"filename", "bad.zip"}}).ok);
  EXPECT_FALSE(call("get_backup_info", {{"filename", "missing.zip"}}).ok);

  EXPECT_EQ(call("list_backups").payload, "[]");  // not a name the program gives its archives
  EXPECT_EQ(call("list_snapshots").payload, "[]");
  for (const char* cmd : {"delete_backup", "get_backup_info", "restore_backup", "restore_snapshot"})
    EXPECT_EQ(call(cmd, {{"filename", "../../outside.txt"}}).payload, "Refusing unsafe path: ../../outside.txt") << cmd;
  EXPECT_EQ(test::read_file(outside), "precious\n");
  EXPECT_EQ(call("delete_backup", {{"filename", "hand.zip"}}).payload, "null");
  EXPECT_FALSE(fs::exists(server / "backups/hand.zip"));
  EXPECT_FALSE(call("delete_backup", {{"filename", "hand.zip"}}).ok);
}

TEST_F(Restore, PutsTheArchivedWorldBack) {
  test::write_file(server / "world_the_end/DIM1/end.dat", "end");
  const std::string name = backup_now();
  const auto before = world_files();

  test::write_file(server / "world/level.dat", "v2");
  test::write_file(server / "world/new.txt", "later");
  fs::remove_all(server / "world_the_end");
  test::write_file(server / "plugins/added.jar", "later too");
  ASSERT_EQ(call("restore_backup", {{"filename", name}}).payload, "null");

  auto after = world_files();
  EXPECT_EQ(after.erase("plugins/added.jar"), 1u);  // outside the world folders: left alone
  EXPECT_EQ(after, before);
  for (auto& e : fs::directory_iterator(server))
    EXPECT_FALSE(e.path().filename().string().starts_with(".kettleway-backup")) << e.path();

  // A dimension made after the backup goes, as the archive did not hold it.
  fs::remove_all(server / "world_the_end");
  const std::string two = backup_now();
  test::write_file(server / "world_the_end/DIM1/new.dat", "new");
  ASSERT_EQ(call("restore_backup", {{"filename", two}}).payload, "null");
  EXPECT_FALSE(fs::exists(server / "world_the_end"));

  // Snapshots restore the same way.
  auto snap = call("create_snapshot");
  ASSERT_TRUE(snap.ok);
  test::write_file(server / "world/level.dat", "v3");
  ASSERT_EQ(call("restore_snapshot", {{"filename", Value::parse(snap.payload).at("filename")}}).payload, "null");
  EXPECT_EQ(test::read_file(server / "world/level.dat"), "v1");
}

// A world folder that is a link out of the server (here the End) neither stops a restore nor
// leads it out: the name is replaced, and the folder it led to keeps what it held.
TEST_F(Restore, AWorldFolderLinkedOutOfTheServerIsReplacedNeverFollowed) {
  const fs::path elsewhere = dir.path() / "elsewhere";
  test::write_file(elsewhere / "DIM1/sentinel.dat", "sentinel");
  fs::create_symlink(elsewhere, server / "world_the_end");
  const std::string name = backup_now();
  test::write_file(server / "world/level.dat", "v2");
  ASSERT_EQ(call("restore_backup", {{"filename", name}}).payload, "null");
  EXPECT_EQ(test::read_file(server / "world/level.dat"), "v1");
  EXPECT_EQ(test::read_file(server / "world_nether/DIM-1/data.dat"), "nether");
  EXPECT_EQ(test::read_file(elsewhere / "DIM1/sentinel.dat"), "sentinel");
  EXPECT_FALSE(fs::exists(fs::symlink_status(server / "world_the_end")));  // the archive held no End
}

TEST_F(Restore, LeavesTheWorldAsItWasWhenItCannot) {
  const std::string name = backup_now();
  test::write_file(server / "world/level.dat", "current");
  const auto current = world_files();
  auto unchanged = [&](const std::string& why) {
    EXPECT_EQ(world_files(), current) << why;
    for (auto& e : fs::directory_iterator(server))
      EXPECT_FALSE(e.path().filename().string().starts_with(".kettleway-backup")) << why << ": " << e.path();
  };

  set_server_running_check(app, [](const std::string&) -> Result<bool> { return true; });
  EXPECT_EQ(call("restore_backup", {{"filename", name}}).payload, "Stop the server before restoring a backup.");
  unchanged("running");
  set_server_running_check(app, {});  // composed without the check: it fails closed
  EXPECT_EQ(call("restore_backup", {{"filename", name}}).payload, std::string(kNoRunningCheck));
  unchanged("no running check");
  set_server_running_check(app, [](const std::string&) -> Result<bool> { return false; });

  {
    auto guard = try_lock_archives(folder);
    ASSERT_TRUE(guard);
    EXPECT_EQ(call("restore_backup", {{"filename", name}}).payload, std::string(kArchiveBusyMessage));
  }
  unchanged("busy");

  // Not a ZIP file, cut short, a damaged entry, a claim larger than the disk.
  const fs::path good = server / "backups" / name;
  const std::string bytes = test::read_file(good);
  test::write_file(server / "backups/text.zip", "just text");
  test::write_file(server / "backups/cut.zip", bytes.substr(0, bytes.size() / 2));
  std::string flipped = bytes;
  const size_t data = flipped.find("world/region/r.0.0.mca") + 30;  // inside its compressed bytes
  flipped[data] = char(flipped[data] ^ 0x55);
  test::write_file(server / "backups/flipped.zip", flipped);
  Value bomb = Value::array();
  for (int i = 0; i < 250; ++i)
    bomb.push_back({{"name", "world/big" + std::to_string(i)}, {"text", "x"}, {"declared", 4000000000u}});
  test::make_zip(server / "backups/bomb.zip", bomb);
  test::make_zip(server / "backups/noworld.zip", Value::array({{{"name", "plugins/evil.jar"}, {"text", "x"}}}));
  // Headers that record 1,000 bytes for an entry that inflates to 3 MB.
  test::make_zip(server / "backups/lie.zip",
                 Value::array({{{"name", "world/level.dat"}, {"text", "lie"}},
                               {{"name", "world/zeros"}, {"text", std::string(3'000'000, '0')}, {"declared", 1000}}}));
  for (const char* bad : {"text.zip", "cut.zip", "flipped.zip", "bomb.zip", "noworld.zip", "missing.zip", "lie.zip"}) {
    auto a = call("restore_backup", {{"filename", bad}});
    EXPECT_FALSE(a.ok) << bad;
    unchanged(bad);
  }
  EXPECT_EQ(call("restore_backup", {{"filename", "noworld.zip"}}).payload,
            "This archive holds no world folders of this server.");
  EXPECT_EQ(call("restore_backup", {{"filename", "lie.zip"}}).payload,
            "Archive entry world/zeros holds more than the 1000 bytes its header records.");

  // The disk fills up while the archive is unpacked (the file size limit stands in for it).
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto full = call("restore_backup", {{"filename", name}});
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(full.ok);
  unchanged("disk full");
}

TEST_F(Restore, HostileArchivesWriteOnlyTheWorldFolders) {
  fs::create_directories(server / "backups");
  const fs::path absolute = dir.path() / "abs.txt";  // beside the server folder, never in it
  test::make_zip(server / "backups/hostile.zip",
                 Value::array({
                     {{"name", "world/ok.txt"}, {"text", "ok"}},
                     {{"name", "world/../../escape.txt"}, {"text", "bad"}},
                     {{"name", "../escape2.txt"}, {"text", "bad"}},
                     {{"name", "world\\..\\..\\escape3.txt"}, {"text", "bad"}},
                     {{"name", absolute.string()}, {"text", "bad"}},
                     {{"name", "C:\\escape4.txt"}, {"text", "bad"}},
                     {{"name", "plugins/evil.jar"}, {"text", "bad"}},
                     {{"name", "kettleway-server-config.json"}, {"text", "bad"}},
                     {{"name", "world/link"}, {"text", "../../outside.txt"}, {"symlink", true}},
                     {{"name", "world/link/x.txt"}, {"text", "inside"}},
                     {{"name", "world\\win\\w.txt"}, {"text", "w"}},
                 }));
  ASSERT_EQ(call("restore_backup", {{"filename", "hostile.zip"}}).payload, "null");
  EXPECT_EQ(test::read_file(server / "world/ok.txt"), "ok");
  EXPECT_EQ(test::read_file(server / "world/win/w.txt"), "w");
  EXPECT_FALSE(fs::is_symlink(server / "world/link"));
  EXPECT_EQ(test::read_file(server / "world/link/x.txt"), "inside");
  EXPECT_FALSE(fs::exists(server / "world/level.dat"));  // the world is the archive's
  EXPECT_FALSE(fs::exists(server / "plugins/evil.jar"));
  EXPECT_EQ(test::read_file(server / "plugins/keep.jar"), "jar");
  EXPECT_FALSE(fs::exists(server / "kettleway-server-config.json"));
  EXPECT_FALSE(fs::exists(server / "world_nether"));
  EXPECT_EQ(test::read_file(outside), "precious\n");
  for (const char* p : {"escape.txt", "escape2.txt", "escape3.txt", "escape4.txt"}) {
    EXPECT_FALSE(fs::exists(dir.path() / p)) << p;
    EXPECT_FALSE(fs::exists(server / p)) << p;
  }
  EXPECT_FALSE(fs::exists(absolute));
}

// A world deeper than the path limit goes into the archive's entry names as one long name; it
// comes back whole, through the staging folder and the swap like any other.
TEST_F(Restore, AWorldDeeperThanThePathLimitComesBackWhole) {
  constexpr int kLevels = 1500;
  const std::string deep = "world/" + test::deep_tree_file(kLevels, "dd", "deep.dat");
  ASSERT_GT(deep.size(), 4096u);
  fs::create_directories(server / "backups");
  test::make_zip(server / "backups/deep.zip", Value::array({{{"name", "world/level.dat"}, {"text", "archived"}},
                                                            {{"name", deep}, {"text", "deep"}}}));
  ASSERT_EQ(call("restore_backup", {{"filename", "deep.zip"}}).payload, "null");
  EXPECT_EQ(test::read_file(server / "world/level.dat"), "archived");
  EXPECT_EQ(test::read_deep_file(server, deep), "deep");
  for (auto& e : fs::directory_iterator(server))
    EXPECT_FALSE(e.path().filename().string().starts_with(".kettleway-backup")) << e.path();
}

// What a restore killed half-way leaves: the swap is rolled back (the world set aside goes back,
// the archive's copy placed in its stead goes), and the staging folder and the worlds a finished
// swap replaced are removed. A world that can't be put back stays where it is.
TEST_F(Restore, AnInterruptedRestoreIsTidiedWhenTheServerIsNextTouched) {
  const auto original = world_files();
  auto leftovers = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(server))
      if (e.path().filename().string().starts_with(".kettleway-backup")) out.push_back(e.path().filename());
    return out;
  };
  // Killed between the two renames of the first world folder: no world in place.
  fs::rename(server / "world", server / "aside");
  test::write_file(server / ".kettleway-backup-restore-100/world/level.dat", "archive");
  fs::create_directories(server / ".kettleway-backup-previous-100");
  fs::rename(server / "aside", server / ".kettleway-backup-previous-100/0");
  recover_interrupted_restore(folder);
  EXPECT_EQ(world_files(), original);
  EXPECT_TRUE(leftovers().empty());

  // Killed after the archive's world was placed, before the nether was set aside; and a folder in
  // the set-aside one that is not the restore's (kept, with its folder).
  fs::create_directories(server / ".kettleway-backup-previous-200");
  fs::rename(server / "world", server / ".kettleway-backup-previous-200/0");
  test::write_file(server / "world/level.dat", "archive");
  test::write_file(server / ".kettleway-backup-previous-200/stray/x", "x");
  // A finished swap whose removal was cut short.
  test::write_file(server / ".kettleway-backup-replaced-300/0/level.dat", "replaced");
  // Through the next restore (which then fails on its archive).
  fs::create_directories(server / "backups");
  test::make_zip(server / "backups/noworld.zip", Value::array({{{"name", "plugins/evil.jar"}, {"text", "x"}}}));
  EXPECT_EQ(call("restore_backup", {{"filename", "noworld.zip"}}).payload,
            "This archive holds no world folders of this server.");
  auto now = world_files();
  std::erase_if(now, [](const auto& e) { return e.first.starts_with(".kettleway-backup-previous-200"); });
  EXPECT_EQ(now, original);
  EXPECT_EQ(leftovers(), std::vector<std::string>{".kettleway-backup-previous-200"});
  EXPECT_EQ(test::read_file(server / ".kettleway-backup-previous-200/stray/x"), "x");
}

TEST(BackupSchedule, Due) {
  const uint64_t now = 1'700'000'000;
  struct Case {
    std::optional<uint64_t> last;
    uint64_t hours;
    bool due;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, 24, true},
                                         {now - 86399, 24, false},
                                         {now - 86400, 24, true},
                                         {now, 0, true},
                                         {now + 100, 1, false}})
    EXPECT_EQ(scheduled_backup_due(c.last, c.hours, now), c.due) << c.hours;
}

TEST_F(Restore, SettingsAndTheLoop) {
  EXPECT_EQ(call("get_backup_settings").payload,
            R"({"enabled":false,"interval_hours":24,"last_backup_unix":null,"max_backups":null})");
  ASSERT_EQ(call("set_backup_settings", {{"enabled", true}, {"intervalHours", 0}, {"maxBackups", 0}}).payload, "null");
  EXPECT_EQ(call("get_backup_settings").payload,
            R"({"enabled":true,"interval_hours":1,"last_backup_unix":null,"max_backups":null})");
  EXPECT_FALSE(call("set_backup_settings", {{"enabled", true}, {"intervalHours", 1}, {"maxBackups", 2.5}}).ok);
  ASSERT_EQ(call("set_backup_settings", {{"enabled", true}, {"intervalHours", 24}, {"maxBackups", 7}}).payload, "null");
  EXPECT_EQ(load_server_config(folder).max_backups, 7u);

  // Two known servers: this one, due, and one that has no world and stays due.
  const std::string empty = (dir.path() / "empty").string();
  fs::create_directories(empty);
  ASSERT_TRUE(set_backup_settings(empty, true, 24, std::nullopt).ok());
  ASSERT_TRUE(set_saved_server_folder(app, empty).ok());
  ASSERT_TRUE(set_saved_server_folder(app, folder).ok());
  test::run_task(app, backup_loop(app));
  EXPECT_EQ(list_backups(app, folder).size(), 1u);
  const auto last = load_server_config(folder).last_backup_unix;
  ASSERT_TRUE(last);
  EXPECT_LE(*last, unix_now());
  EXPECT_FALSE(load_server_config(empty).last_backup_unix);
  test::run_task(app, backup_loop(app));  // not due again yet
  EXPECT_EQ(list_backups(app, folder).size(), 1u);
}

}  // namespace
}  // namespace kw
