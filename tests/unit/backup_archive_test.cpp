// Backup archives: what goes in (the world folders named by server.properties, or a Rust server's
// identity folder), the entry form checked with unzip and zipinfo, names of their own, pruning,
// the secondary copy, and a failed archive that never shows up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <random>
#include <set>

#include "backup/backup.h"
#include "backup/zip_writer.h"
#include "lib/command.h"
#include "lib/files.h"
#include "records/game_type.h"
#include "settings/server_config.h"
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

struct Backups : test::ServerFolderTest {
  // The archive's entry names, in order, as unzip lists them.
  std::vector<std::string> names_in(const fs::path& zip) {
    auto r = test::run_command("zipinfo -1 " + test::quoted(zip));
    std::vector<std::string> out;
    size_t start = 0;
    while (start < r.output.size()) {
      size_t end = r.output.find('\n', start);
      out.push_back(r.output.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  std::string backup_now() {
    auto a = call("create_backup");
    EXPECT_TRUE(a.ok) << a.payload;
    return a.ok ? Value::parse(a.payload).at("filename").get<std::string>() : "";
  }
};

TEST_F(Backups, WorldFoldersByLevelName) {
  EXPECT_EQ(call("create_backup").payload,
            "No world folder found to back up yet - start the server at least once first.");
  EXPECT_FALSE(fs::exists(server / "backups"));

  // A world named otherwise is backed up only once server.properties names it.
  test::write_file(server / "survival/level.dat", "lvl");
  EXPECT_FALSE(call("create_backup").ok);
  test::write_file(server / "server.properties", "level-name=survival\n");
  test::write_file(server / "survival_the_end/DIM1/r.0.0.mca", std::string(5000, 'e'));
  test::write_file(server / "survival_nether/DIM-1/r.0.0.mca", "n");
  test::write_file(server / "world/level.dat", "not this one");
  fs::create_directories(server / "survival/empty");
  fs::create_directory_symlink(server / "survival", server / "survival/loop");
  fs::create_symlink(server / "gone", server / "survival/dangling");
  ASSERT_EQ(::mkfifo((server / "survival/pipe").c_str(), 0600), 0);

  const std::string name = backup_now();
  EXPECT_TRUE(name.starts_with("backup-") && name.ends_with(".zip")) << name;
  const fs::path zip = server / "backups" / name;
  std::string out;
  EXPECT_TRUE(test::unzip_test_passes(zip, &out)) << out;
  EXPECT_EQ(names_in(zip), (std::vector<std::string>{"survival/level.dat", "survival_nether/DIM-1/r.0.0.mca",
                                                     "survival_the_end/DIM1/r.0.0.mca"}));
  // The entry form: Deflate, the fixed 1980 date, no extra fields, Unix 0644.
  auto info = test::run_command("zipinfo -v " + test::quoted(zip));
  EXPECT_EQ(info.status, 0) << info.output;
  for (const char* line : {"compression method:                             deflated",
                           "file last modified on (DOS date/time):          1980 Jan 1 00:00:00",
                           "length of extra field:                          0 bytes",
                           "Unix file attributes (100644 octal):            -rw-r--r--",
                           "extended local header:                          no"}) {
    size_t count = 0;
    for (size_t at = info.output.find(line); at != std::string::npos; at = info.output.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 3u) << line << "\n" << info.output;
  }
}

// A link in the world that leads out of it (to a file, a folder, a folder above the server) holds
// nothing of the world: the archive never carries what it points at. Links that stay inside are
// archived as what they point at.
TEST_F(Backups, LinksOutOfTheWorldAreLeftOut) {
  const fs::path outside = dir.path() / "outside";
  test::write_file(outside / "secret.txt", "secret");
  test::write_file(outside / "folder/key.txt", "key");
  test::write_file(server / "world/level.dat", "lvl");
  test::write_file(server / "world/data/a.dat", "a");
  test::write_file(server / "server.properties", "level-name=world\n");
  fs::create_symlink(outside / "secret.txt", server / "world/secret.txt");
  fs::create_directory_symlink(outside / "folder", server / "world/folder");
  fs::create_directory_symlink(dir.path(), server / "world/home");     // stands in for the home folder
  fs::create_symlink("../server.properties", server / "world/props");  // inside the server, not the world
  fs::create_symlink("level.dat", server / "world/same.dat");

  const fs::path zip = server / "backups" / backup_now();
  auto names = names_in(zip);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"world/data/a.dat", "world/level.dat", "world/same.dat"}));
}

TEST_F(Backups, RustIdentityFolderAndEmptyWorlds) {
  ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) { c.game_type = GameType::Rust; }).ok());
  fs::create_directories(server / "world");
  EXPECT_FALSE(call("create_backup").ok);
  test::write_file(server / "server/kettleway/cfg/users.cfg", "u");
  const std::string name = backup_now();
  EXPECT_EQ(names_in(server / "backups" / name), (std::vector<std::string>{"server/kettleway/cfg/users.cfg"}));

  // Empty folders leave an archive without entries, which Python's reader accepts.
  ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) { c.game_type = GameType::Minecraft; }).ok());
  auto snap = call("create_snapshot");
  ASSERT_TRUE(snap.ok) << snap.payload;
  const std::string snap_name = Value::parse(snap.payload).at("filename").get<std::string>();
  EXPECT_TRUE(snap_name.starts_with("snapshot-"));
  auto py = test::run_command(
      "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); print(len(z.namelist()), z.testzip())\" " +
      test::quoted(server / "backups/snapshots" / snap_name));
  EXPECT_EQ(py.output, "0 None\n");
}

TEST_F(Backups, NamesOfTheirOwnAndPruning) {
  test::write_file(server / "world/level.dat", "x");
  // Several in the same second: distinct files, none replaced.
  std::set<std::string> names;
  for (int i = 0; i < 4; ++i) names.insert(backup_now());
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(list_backups(folder).size(), 4u);

  // A file put there by hand counts; one in capitals does not, nor do the snapshots.
  test::write_file(server / "backups/old.zip", "x");
  test::write_file(server / "backups/OLD.ZIP", "x");
  fs::last_write_time(server / "backups/old.zip", fs::file_time_type::clock::now() - std::chrono::hours(24));
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(call("create_snapshot").ok);
  EXPECT_EQ(list_snapshots(folder).size(), 5u);
  EXPECT_EQ(list_backups(folder).size(), 5u);

  ASSERT_TRUE(call("set_backup_settings", {{"enabled", false}, {"intervalHours", 24}, {"maxBackups", 3}}).ok);
  backup_now();
  EXPECT_EQ(list_backups(folder).size(), 3u);
  EXPECT_FALSE(fs::exists(server / "backups/old.zip"));
  EXPECT_TRUE(fs::exists(server / "backups/OLD.ZIP"));
  EXPECT_EQ(list_snapshots(folder).size(), 5u);

  // A limit of 0 written by hand means no limit.
  ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) { c.max_backups = 0; }).ok());
  backup_now();
  EXPECT_EQ(list_backups(folder).size(), 4u);
}

TEST_F(Backups, SecondaryCopyNeverReplacesAnotherServersArchive) {
  test::write_file(server / "world/level.dat", "mine");
  const fs::path second = dir.path() / "second";
  ASSERT_EQ(call("set_secondary_backup_dir", {{"dir", "  " + second.string() + "  "}}).payload, "null");
  EXPECT_EQ(call("get_secondary_backup_dir").payload, Value(second.string()).dump());
  // Another server's archive of the same second sits there already under every name we could take now.
  const uint64_t now = unix_now();
  for (uint64_t t = now; t < now + 3; ++t)
    test::write_file(second / ("backup-" + std::to_string(t) + ".zip"), "theirs");
  const std::string name = backup_now();
  size_t mine = 0;
  for (auto& e : fs::directory_iterator(second)) {
    if (test::read_file(e.path()) == "theirs") continue;
    ++mine;
    EXPECT_EQ(test::read_file(e.path()), test::read_file(server / "backups" / name));
  }
  EXPECT_EQ(mine, 1u);
  for (uint64_t t = now; t < now + 3; ++t)
    EXPECT_EQ(test::read_file(second / ("backup-" + std::to_string(t) + ".zip")), "theirs");

  // A place that can't be a folder: the backup stands, with the warning.
  test::write_file(dir.path() / "file", "x");
  ASSERT_TRUE(call("set_secondary_backup_dir", {{"dir", (dir.path() / "file/sub").string()}}).ok);
  auto a = call("create_backup");
  ASSERT_TRUE(a.ok);
  const Value r = Value::parse(a.payload);
  EXPECT_TRUE(r.at("secondary_copy_warning")
                  .get<std::string>()
                  .starts_with("Backup saved locally, but couldn't copy to the secondary location: "));
  EXPECT_TRUE(r.at("cloud_upload_warning").is_null());
  EXPECT_TRUE(fs::exists(server / "backups" / r.at("filename").get<std::string>()));

  ASSERT_EQ(call("set_secondary_backup_dir", {{"dir", "   "}}).payload, "null");
  EXPECT_EQ(call("get_secondary_backup_dir").payload, "null");
}

// A write that fails part way (the file size limit standing in for a full disk) leaves no archive
// behind, and no good archive is pruned in its place.
TEST_F(Backups, AFailedArchiveIsNeverListed) {
  std::mt19937 rng(1);
  std::string noise(3 << 20, '\0');
  for (auto& c : noise) c = char(rng());
  test::write_file(server / "world/region/r.0.0.mca", noise);
  ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) { c.max_backups = 1; }).ok());
  const std::string good = backup_now();

  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = call("create_backup");
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.payload.find("os error"), std::string::npos) << failed.payload;
  auto listed = list_backups(folder);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].filename, good);
  size_t files = 0;
  for (auto& e : fs::directory_iterator(server / "backups")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// The writer on its own: large files cut into pieces, many entries (ZIP64 end records), names that
// are not ASCII; every archive read back whole by Python's zipfile and unzip.
TEST(ZipWriter, PiecesAndManyEntriesReadBack) {
  test::TempDir dir;
  std::mt19937 rng(3);
  std::string mixed;
  for (int i = 0; i < 300000; ++i) mixed += (i % 7 == 0) ? char(rng()) : char('a' + i % 13);
  test::write_file(dir / "mixed.bin", mixed);
  test::write_file(dir / "empty.bin", "");
  std::vector<ZipInput> in = {{"w/mixed.bin", dir / "mixed.bin", mixed.size()},
                              {"w/empty.bin", dir / "empty.bin", 0},
                              {"w/gone.bin", dir / "gone.bin", 10},
                              {"w/caf\xc3\xa9.txt", dir / "mixed.bin", 1000}};
  ASSERT_TRUE(write_zip_archive(dir / "a.zip", in, {3, 4096}).ok());
  std::string out;
  EXPECT_TRUE(test::unzip_test_passes(dir / "a.zip", &out)) << out;
  auto py = test::run_command(
      "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); print(z.namelist()); "
      "print(z.read('w/mixed.bin')==open(sys.argv[2],'rb').read(), len(z.read('w/café.txt')), z.testzip())\" " +
      test::quoted(dir / "a.zip") + " " + test::quoted(dir / "mixed.bin"));
  EXPECT_EQ(py.output, "['w/mixed.bin', 'w/empty.bin', 'w/café.txt']\nTrue 1000 None\n");

  std::vector<ZipInput> many;
  for (int i = 0; i < 70000; ++i) many.push_back({"e/" + std::to_string(i), dir / "empty.bin", 0});
  ASSERT_TRUE(write_zip_archive(dir / "many.zip", many).ok());
  auto count = test::run_command(
      "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
      "print(len(z.namelist()), z.testzip())\" " +
      test::quoted(dir / "many.zip"));
  EXPECT_EQ(count.output, "70000 None\n");

  EXPECT_EQ(write_zip_archive(dir / "big.zip", {{"big", dir / "empty.bin", 0x100000000ull}}).error(),
            "Large file option has not been set");
}

}  // namespace
}  // namespace kw
