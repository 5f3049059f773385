// The backup catalogue and restore: what an archive holds, and restores that put the archive's
// world in place whole or leave the world as it was: a running server, a damaged or hostile
// archive, a disk that fills up, another archive operation under way. And the backup schedule.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app/setup.h"
#include "backup/backup.h"
#include "backup/restore.h"
#include "backup/schedule.h"
#include "lib/command.h"
#include "lib/files.h"
#include "settings/known_servers.h"
#include "settings/running_check.h"
#include "settings/server_config.h"
#include "support/bind_mount.h"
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
  // Every file under the server folder but the backups, with its text (or its size when long).
  std::map<std::string, std::string> world_files() {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(server); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), server).string();
      if (rel.starts_with("backups")) {
        it.disable_recursion_pending();
        continue;
      }
      const std::string text = it->is_regular_file() ? test::read_file(it->path()) : "<dir>";
      out[rel] = text.size() > 100 ? std::to_string(text.size()) + " bytes" : text;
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

  // A dimension the archive does not hold stays as it is: one made after the backup, and the
  // overworld when the archive holds only the nether.
  fs::remove_all(server / "world_the_end");
  const std::string two = backup_now();
  test::write_file(server / "world_the_end/DIM1/new.dat", "new");
  ASSERT_EQ(call("restore_backup", {{"filename", two}}).payload, "null");
  EXPECT_EQ(test::read_file(server / "world_the_end/DIM1/new.dat"), "new");
  test::make_zip(
      server / "backups/backup-1600000000.zip",
      Value::array({{{"name", "world_nether/"}}, {{"name", "world_nether/DIM-1/data.dat"}, {"text", "old"}}}));
  test::write_file(server / "world_nether/DIM-1/later.dat", "later");
  ASSERT_EQ(call("restore_backup", {{"filename", "backup-1600000000.zip"}}).payload, "null");
  EXPECT_EQ(test::read_file(server / "world/level.dat"), "v1");
  EXPECT_EQ(test::read_file(server / "world/region/r.0.0.mca"), std::string(10000, 'r'));
  EXPECT_EQ(test::read_file(server / "world_nether/DIM-1/data.dat"), "old");
  EXPECT_FALSE(fs::exists(server / "world_nether/DIM-1/later.dat"));
  EXPECT_EQ(test::read_file(server / "world_the_end/DIM1/new.dat"), "new");

  // Snapshots restore the same way.
  auto snap = call("create_snapshot");
  ASSERT_TRUE(snap.ok);
  test::write_file(server / "world/level.dat", "v3");
  ASSERT_EQ(call("restore_snapshot", {{"filename", Value::parse(snap.payload).at("filename")}}).payload, "null");
  EXPECT_EQ(test::read_file(server / "world/level.dat"), "v1");
}

// A world folder that is a link out of the server (here the End) neither stops a restore nor
// leads it out: the name is replaced by the archive's End, and the folder it led to keeps what it
// held.
TEST_F(Restore, AWorldFolderLinkedOutOfTheServerIsReplacedNeverFollowed) {
  const fs::path elsewhere = dir.path() / "elsewhere";
  test::write_file(elsewhere / "DIM1/sentinel.dat", "sentinel");
  test::write_file(server / "world_the_end/DIM1/end.dat", "end");
  const std::string name = backup_now();
  fs::remove_all(server / "world_the_end");
  fs::create_symlink(elsewhere, server / "world_the_end");
  test::write_file(server / "world/level.dat", "v2");
  ASSERT_EQ(call("restore_backup", {{"filename", name}}).payload, "null");
  EXPECT_EQ(test::read_file(server / "world/level.dat"), "v1");
  EXPECT_EQ(test::read_file(server / "world_nether/DIM-1/data.dat"), "nether");
  EXPECT_EQ(test::read_file(elsewhere / "DIM1/sentinel.dat"), "sentinel");
  EXPECT_FALSE(fs::is_symlink(server / "world_the_end"));
  EXPECT_EQ(test::read_file(server / "world_the_end/DIM1/end.dat"), "end");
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

// Records that point several names at one stored file would restore it once for each: the
// archive's contents say what the restore refuses, and the restore leaves the world as it was.
TEST_F(Restore, AnArchiveWhoseEntriesShareTheirBytesIsRefusedAndItsContentsSaySo) {
  fs::create_directories(server / "backups");
  test::write_file(dir / "make.py", R"PY(
import struct, sys, zlib
name, data = b"world/level.dat", b"shared" * 1000
crc = zlib.crc32(data)
local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 0, 0, 0x21, crc, len(data), len(data), len(name), 0) + name
records = b""
for i in range(3):
    field = b"\x01" + struct.pack("<I", zlib.crc32(name)) + ("world/copy%d.dat" % i).encode()
    extra = struct.pack("<HH", 0x7075, len(field)) + field
    records += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, 0, 0, 0x21, crc, len(data), len(data),
                           len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
body = local + data
end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 3, 3, len(records), len(body), 0)
open(sys.argv[1], "wb").write(body + records + end)
)PY");
  const auto made =
      test::run_command("python3 " + test::quoted(dir / "make.py") + " " + test::quoted(server / "backups/shared.zip"));
  ASSERT_EQ(made.status, 0) << made.output;
  const auto before = world_files();
  const std::string refused = "Archive entries 1 and 2 share their stored bytes; an archive like this is not unpacked.";
  EXPECT_EQ(call("get_backup_info", {{"filename", "shared.zip"}}).payload, refused);
  EXPECT_EQ(call("restore_backup", {{"filename", "shared.zip"}}).payload, refused);
  EXPECT_EQ(world_files(), before);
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
  EXPECT_EQ(test::read_file(server / "world_nether/DIM-1/data.dat"), "nether");  // not in the archive: as it was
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

// The restore's working folders in the server folder, by name.
std::vector<std::string> leftovers(const fs::path& server) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(server))
    if (e.path().filename().string().starts_with(".kettleway-backup")) out.push_back(e.path().filename());
  return out;
}

// The first name in `folder` that starts with `prefix`.
fs::path named(const fs::path& folder, const std::string& prefix) {
  for (auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(prefix)) return e.path();
  return {};
}

// Folders named like a restore's working folders that this program did not make are the user's:
// neither a restore nor the tidying of the background tasks takes them for a restore's remains.
TEST_F(Restore, FoldersNamedLikeARestoresAreTheUsers) {
  test::write_file(server / "server.properties", "level-name=world\n");
  test::write_file(server / ".kettleway-backup-previous-1/0/attacker.txt", "x");
  test::write_file(server / ".kettleway-backup-restore-1/world/level.dat", "planted");
  test::write_file(server / ".kettleway-backup-replaced-1/0/level.dat", "planted");
  const auto original = world_files();
  EXPECT_FALSE(call("restore_backup", {{"filename", "missing.zip"}}).ok);
  EXPECT_EQ(world_files(), original);
  const Status saved = set_saved_server_folder(app, folder);
  ASSERT_TRUE(saved.ok()) << saved.error();
  test::run_task(app, backup_loop(app));  // the start-up tidy
  EXPECT_EQ(world_files(), original);
}

// A restore killed at any step is undone (or, once its swap finished, completed) by the next
// tidy, from the record it keeps in the program's data folder. Without a readable record nothing
// is touched.
TEST_F(Restore, AnInterruptedRestoreIsTidiedFromItsRecord) {
  const fs::path records = dir.path() / "data/restores";
  const std::string name = backup_now();
  const auto archived = world_files();
  auto change = [&] {
    test::write_file(server / "world/level.dat", "v2");
    test::write_file(server / "world/new.txt", "later");
  };
  change();
  const auto current = world_files();
  auto killed_at = [&](const std::string& at) {
    set_restore_step_hook([at](const std::string& step) {
      if (step == at) throw std::runtime_error("killed");
    });
    EXPECT_FALSE(call("restore_backup", {{"filename", name}}).ok) << at;
    set_restore_step_hook({});
    EXPECT_FALSE(leftovers(server).empty()) << at;
  };
  for (const std::string at : {"unpacked", "set aside 0", "placed 0", "set aside 1", "placed 1", "swapped"}) {
    killed_at(at);
    recover_interrupted_restore(app, folder);
    EXPECT_EQ(world_files(), at == "swapped" ? archived : current) << at;
    EXPECT_TRUE(leftovers(server).empty()) << at;
    EXPECT_TRUE(fs::is_empty(records)) << at;
    if (at == "swapped") change();
  }

  // Killed with no world in place; the record then unreadable: nothing is done, until it reads again.
  killed_at("set aside 0");
  const fs::path record = named(records, "restore-");
  const std::string text = test::read_file(record);
  test::write_file(record, "not a record");
  recover_interrupted_restore(app, folder);
  EXPECT_FALSE(fs::exists(server / "world"));
  EXPECT_EQ(test::read_file(named(server, ".kettleway-backup-previous-") / "0/level.dat"), "v2");
  test::write_file(record, text);
  recover_interrupted_restore(app, folder);
  EXPECT_EQ(world_files(), current);
  EXPECT_TRUE(fs::is_empty(records));
}

// A restore's working folders go only as the folders it made, judged on the folder opened: a folder
// put at a working folder's name as it goes is never emptied.
TEST_F(Restore, AFolderPutAtAWorkingFoldersNameAsItGoesIsNotEmptied) {
  const std::string name = backup_now();
  const fs::path moved = dir.path() / "moved-away";
  set_restore_step_hook([&](const std::string& step) {
    const std::string prefix = "removing .kettleway-backup-previous-";
    if (!step.starts_with(prefix)) return;
    const fs::path work = server / step.substr(std::string("removing ").size());
    fs::rename(work, moved);
    test::write_file(work / "0" / "sentinel", "someone's");
  });
  const auto a = call("restore_backup", {{"filename", name}});
  set_restore_step_hook({});
  EXPECT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(test::read_file(named(server, ".kettleway-backup-previous-") / "0" / "sentinel"), "someone's");
  EXPECT_EQ(test::read_file(server / "world/level.dat"), "v1");
}

// A restore asked through one name of the server folder (a bind mount of it) and stopped midway is
// rolled back by a tidy given another name (the known server's): the record is the folder's, by its
// device and inode, not its path's.
TEST(RestoreBindMount, ARestoreStoppedUnderOneNameIsRolledBackUnderAnother) {
  test::TempDir dir;
  const fs::path server = dir.path() / "srv";
  test::write_file(server / "server.properties", "level-name=world\n");
  test::write_file(server / "world/level.dat", "v1");
  const std::string said = test::in_bind_mount("RestoreBindMountChild.Run", server, dir.path() / "mount");
  if (said.starts_with(test::kNoBindMount)) GTEST_SKIP() << said;
  EXPECT_EQ(said, "world v2; 0 working folders, 0 records; told 1");
}

TEST(RestoreBindMountChild, Run) {
  const auto mount = test::bind_mount_child();
  if (!mount) GTEST_SKIP() << "run by RestoreBindMount.ARestoreStoppedUnderOneNameIsRolledBackUnderAnother";
  const fs::path data = mount->from.parent_path() / "data";
  App app{AppOptions{data, true, 1}};
  connect_subsystems(app);
  const std::string known = mount->from.string(), other = mount->at.string();
  auto made = test::run_task(app, create_backup_archive(app, known, backups_folder(known), "backup"));
  if (!made) test::report_to_parent("backup failed: " + made.error());
  test::write_file(mount->from / "world/level.dat", "v2");
  set_restore_step_hook([](const std::string& step) {
    if (step == "set aside 0") throw std::runtime_error("killed");
  });
  try {
    (void)restore_backup(app, other, made->filename);
  } catch (const std::runtime_error&) {
  }
  set_restore_step_hook({});
  recover_interrupted_restore(app, known);
  const size_t told = take_rolled_back_restores(app).size();
  test::report_to_parent("world " + test::read_file(mount->from / "world/level.dat") + "; " +
                         std::to_string(leftovers(mount->from).size()) + " working folders, " +
                         std::to_string(test::names_in(data / "restores").size()) + " records; told " +
                         std::to_string(told));
}

// The start-up tidy of interrupted writes, run while a restore is under way, leaves the restore's
// record, and a file named as a temporary file of that record once was stays through the restore
// and the tidy: it is nobody's leftover by its name.
TEST_F(Restore, TheStartTidyLeavesTheRecordOfARestoreUnderWay) {
  const fs::path records = dir.path() / "data/restores";
  const std::string name = backup_now();
  fs::path record, look_alike;
  bool record_stayed = false;
  set_restore_step_hook([&](const std::string& step) {
    if (step != "unpacked") return;
    for (const std::string& file : test::names_in(records))
      if (file.starts_with("restore-")) record = records / file;
    look_alike = records / ("." + record.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-999999");
    test::write_file(look_alike, "not the program's");
    (void)tidy_interrupted_writes(write_records_folder(dir.path() / "data"));
    record_stayed = fs::exists(record);
  });
  ASSERT_EQ(call("restore_backup", {{"filename", name}}).payload, "null");
  set_restore_step_hook({});
  ASSERT_FALSE(record.empty()) << "no record while the restore was under way";
  EXPECT_TRUE(record_stayed);
  (void)tidy_interrupted_writes(write_records_folder(dir.path() / "data"));
  EXPECT_EQ(test::read_file(look_alike), "not the program's");
}

// The world's folders are reached once, below the server folder, with no link on the way; the
// swap, its rollback and the tidying of a killed restore act on what was reached then. A link put
// on the way afterwards leads none of them out of the server folder.
TEST_F(Restore, TheSwapItsRollbackAndTheTidyNeverFollowALinkPutOnTheWay) {
  test::write_file(server / "server.properties", "level-name=sub/world\n");
  test::write_file(server / "sub/world/level.dat", "v1");
  test::write_file(server / "sub/world_nether/DIM-1/data.dat", "nether");
  const fs::path outside = dir.path() / "outside";
  test::write_file(outside / "world/sentinel.dat", "sentinel");
  test::write_file(outside / "world_nether/sentinel.dat", "sentinel");
  const auto outside_files = test::files_below(outside);
  const std::string name = backup_now();
  test::write_file(server / "sub/world/level.dat", "v2");
  const auto current = world_files();
  auto link_sub_out = [&] {
    fs::rename(server / "sub", server / "sub-real");
    fs::create_directory_symlink(outside, server / "sub");
  };
  auto put_sub_back = [&] {
    fs::remove(server / "sub");
    fs::rename(server / "sub-real", server / "sub");
  };

  // The swap fails after the archive's world was placed and `sub` became a link out: the rollback
  // puts the world back where it was taken from.
  set_restore_step_hook([&](const std::string& step) {
    if (step != "placed 0") return;
    link_sub_out();
    test::write_file(named(server, ".kettleway-backup-previous-") / "1/in-the-way", "x");
  });
  EXPECT_FALSE(call("restore_backup", {{"filename", name}}).ok);
  set_restore_step_hook({});
  EXPECT_EQ(test::files_below(outside), outside_files);
  put_sub_back();
  fs::remove_all(named(server, ".kettleway-backup-previous-"));  // the test's own file kept it
  EXPECT_EQ(world_files(), current);

  // Killed with the world set aside; `sub` a link out when the tidy comes, then back.
  set_restore_step_hook([](const std::string& step) {
    if (step == "set aside 0") throw std::runtime_error("killed");
  });
  EXPECT_FALSE(call("restore_backup", {{"filename", name}}).ok);
  set_restore_step_hook({});
  link_sub_out();
  EXPECT_FALSE(call("restore_backup", {{"filename", "missing.zip"}}).ok);  // tidies first
  EXPECT_EQ(test::files_below(outside), outside_files);
  put_sub_back();
  EXPECT_FALSE(call("restore_backup", {{"filename", "missing.zip"}}).ok);
  EXPECT_EQ(world_files(), current);
  EXPECT_TRUE(leftovers(server).empty());

  // A link already on the way: the level name names no world there, in the path rule's words, and
  // nothing is restored into it.
  fs::rename(server / "sub", server / "real");
  fs::create_directory_symlink("real", server / "sub");
  const auto linked = world_files();
  EXPECT_EQ(call("restore_backup", {{"filename", name}}).payload, "Refusing unsafe path: sub");
  EXPECT_EQ(world_files(), linked);
  EXPECT_TRUE(leftovers(server).empty());
}

// A level name that is the backups folder, lies in it or holds it, or names one of the program's
// own files, names no world: backups and restores refuse it, and the archives stay as they are.
TEST_F(Restore, ALevelNameThatIsNoWorldIsRefused) {
  for (int i = 0; i < 6; ++i) backup_now();
  // An archive that holds the backups folder, as one made with level-name=backups would.
  test::make_zip(server / "backups/hand.zip", Value::array({{{"name", "backups/backup-1.zip"}, {"text", "old"}},
                                                            {{"name", "world/level.dat"}, {"text", "v0"}}}));
  const auto archives = test::files_below(server / "backups");
  ASSERT_EQ(archives.size(), 7u);
  auto world_files_but_properties = [&] {
    auto out = world_files();
    out.erase("server.properties");
    return out;
  };
  const auto world = world_files_but_properties();
  struct Case {
    std::string level, why;
  };
  for (const auto& c : std::vector<Case>{
           {"backups", "that is the backups folder."},
           {"backups/old", "that is inside the backups folder."},
           {"./backups", "that is the backups folder."},
           {".", "that is the server folder itself, which holds the backups folder."},
           {"kettleway-server-config.json", "that name is kept for Kettleway's own files."},
           {".kettleway-history/w", "that name is kept for Kettleway's own files."},
           {"user_jvm_args.txt", "that name is kept for Kettleway's own files."},
       }) {
    test::write_file(server / "server.properties", "level-name=" + c.level + "\n");
    const std::string refusal =
        "The world name (level-name in server.properties) can't be \"" + c.level + "\": " + c.why;
    EXPECT_EQ(call("create_backup").payload, refusal);
    EXPECT_EQ(call("create_snapshot").payload, refusal);
    EXPECT_EQ(call("restore_backup", {{"filename", "hand.zip"}}).payload, refusal);
    EXPECT_EQ(test::files_below(server / "backups"), archives) << c.level;
    EXPECT_EQ(world_files_but_properties(), world) << c.level;
  }
  // A world folder that is a link into the backups folder is no world either.
  test::write_file(server / "server.properties", "level-name=linked\n");
  fs::create_directory_symlink("backups/snapshots", server / "linked");
  fs::create_directories(server / "backups/snapshots");
  EXPECT_EQ(call("create_backup").payload,
            "The world folder linked (level-name in server.properties) leads into the backups folder; a backup never "
            "holds the backups.");
  EXPECT_EQ(test::files_below(server / "backups"), archives);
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
