// Backup archives: what goes in (the world folders named by server.properties, or a Rust server's
// identity folder), the entry form checked with unzip and zipinfo, names of their own, pruning,
// the secondary copy, and a failed archive that never shows up; links (in a world, as a world
// folder, at the archives' names, swapped in while backups run) never followed out, and worlds
// deeper than the path limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "backup/backup.h"
#include "backup/zip_writer.h"
#include "lib/command.h"
#include "lib/files.h"
#include "lib/zip_reader.h"
#include "records/game_type.h"
#include "settings/server_config.h"
#include "support/call.h"
#include "support/deep_tree.h"
#include "support/files.h"
#include "support/link_swapper.h"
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
  // Every entry of the archive with its bytes.
  std::map<std::string, std::string> contents_of(const fs::path& zip) {
    std::map<std::string, std::string> out;
    auto reader = ZipReader::open(zip);
    EXPECT_TRUE(reader) << zip << ": " << reader.error();
    if (!reader) return out;
    for (uint64_t i = 0; i < reader->entry_count(); ++i) {
      auto bytes = reader->read(i, 1 << 20);
      EXPECT_TRUE(bytes) << reader->name(i);
      out[reader->name(i)] = bytes ? *bytes : "";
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
// left out too: what they point at is archived under its own name.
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
  EXPECT_EQ(names, (std::vector<std::string>{"world/data/a.dat", "world/level.dat"}));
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
  EXPECT_EQ(list_backups(app, folder).size(), 4u);

  // An archive of an earlier version (a name of the program's, no mark) counts; files with other
  // names do not, nor do the snapshots.
  test::make_zip(server / "backups/backup-1600000000.zip", Value::array({{{"name", "world/level.dat"}}}));
  fs::last_write_time(server / "backups/backup-1600000000.zip",
                      fs::file_time_type::clock::now() - std::chrono::hours(24));
  for (const char* name : {"old.zip", "OLD.ZIP", "backup-01.zip", "backup-1-1.zip", "backup-1.zip.partial"}) {
    test::write_file(server / "backups" / name, "x");
    fs::last_write_time(server / "backups" / name, fs::file_time_type::clock::now() - std::chrono::hours(48));
  }
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(call("create_snapshot").ok);
  EXPECT_EQ(list_snapshots(app, folder).size(), 5u);
  EXPECT_EQ(list_backups(app, folder).size(), 5u);

  ASSERT_TRUE(call("set_backup_settings", {{"enabled", false}, {"intervalHours", 24}, {"maxBackups", 3}}).ok);
  backup_now();
  EXPECT_EQ(list_backups(app, folder).size(), 3u);
  EXPECT_FALSE(fs::exists(server / "backups/backup-1600000000.zip"));
  for (const char* name : {"old.zip", "OLD.ZIP", "backup-01.zip", "backup-1-1.zip"})
    EXPECT_TRUE(fs::exists(server / "backups" / name)) << name;
  EXPECT_EQ(list_snapshots(app, folder).size(), 5u);

  // A limit of 0 written by hand means no limit.
  ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) { c.max_backups = 0; }).ok());
  backup_now();
  EXPECT_EQ(list_backups(app, folder).size(), 4u);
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
  auto listed = list_backups(app, folder);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].filename, good);
  size_t files = 0;
  for (auto& e : fs::directory_iterator(server / "backups")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// A world folder (any of the three) that is a link to a folder outside the server is left out, and
// the result says so; the others are backed up. One that leads to a folder inside the server is
// backed up as that folder.
TEST_F(Backups, WorldFoldersLeadingOutOfTheServerAreLeftOut) {
  const fs::path outside = dir.path() / "outside";
  test::write_file(outside / "secret.txt", "secret");
  const std::vector<std::string> dims = {"world", "world_nether", "world_the_end"};
  for (const std::string& linked : dims) {
    SCOPED_TRACE(linked);
    std::map<std::string, std::string> expected;
    for (const std::string& name : dims) {
      fs::remove_all(server / name);
      if (name == linked) {
        fs::create_directory_symlink(outside, server / name);
      } else {
        test::write_file(server / name / "level.dat", name);
        expected[name + "/level.dat"] = name;
      }
    }
    auto a = call("create_backup");
    ASSERT_TRUE(a.ok) << a.payload;
    const Value r = Value::parse(a.payload);
    EXPECT_EQ(contents_of(server / "backups" / r.at("filename").get<std::string>()), expected);
    ASSERT_TRUE(r.contains("left_out_warning")) << a.payload;
    EXPECT_EQ(r.at("left_out_warning"),
              "Left out of the backup, as links to folders outside the server folder: " + linked + ".");
  }

  // A link that stays inside the server is followed; with nothing else left, the backup is refused.
  test::write_file(server / "dims/nether/n.dat", "nether");
  fs::remove_all(server / "world_nether");
  fs::create_directory_symlink("dims/nether", server / "world_nether");
  fs::remove_all(server / "world");
  fs::create_directory_symlink(outside, server / "world");
  const Value r = Value::parse(call("create_backup").payload);
  EXPECT_EQ(contents_of(server / "backups" / r.at("filename").get<std::string>()),
            (std::map<std::string, std::string>{{"world_nether/n.dat", "nether"}}));
  EXPECT_EQ(r.value("left_out_warning", Value()),
            "Left out of the backup, as links to folders outside the server folder: world, world_the_end.");
  fs::remove(server / "world_nether");
  EXPECT_EQ(call("create_backup").payload,
            "Nothing was backed up: the world folders are links to folders outside the server folder (world, "
            "world_the_end).");
}

// Names in the archive folder are never followed: a link planted at the temporary name of the
// archive being written, again and again while backups run, is never written through nor listed;
// an archive name that is a link is neither listed nor pruned.
TEST_F(Backups, LinksAtArchiveNamesAreNeverFollowed) {
  const fs::path outside = dir.path() / "outside";
  test::write_file(outside / "target.zip", "sentinel");
  for (int i = 0; i < 200; ++i) test::write_file(server / "world/region" / ("r" + std::to_string(i)), "region");
  fs::create_directories(server / "backups");
  fs::create_symlink(outside / "target.zip", server / "backups/backup-1.zip");

  std::atomic<bool> stop{false};
  std::thread planter([&] {
    while (!stop) {
      const uint64_t now = unix_now();
      for (uint64_t t = now - 1; t <= now + 1; ++t)
        for (int n = 1; n <= 30; ++n) {
          const std::string stem = "backup-" + std::to_string(t) + (n == 1 ? "" : "-" + std::to_string(n));
          std::error_code ec;
          fs::create_symlink(outside / "target.zip", server / "backups" / (stem + ".zip.partial"), ec);
        }
      std::this_thread::yield();
    }
  });
  int made = 0;
  for (int i = 0; i < 20; ++i) made += call("create_backup").ok;
  stop = true;
  planter.join();
  EXPECT_GT(made, 0);
  EXPECT_TRUE(test::read_file(outside / "target.zip") == "sentinel") << "the outside file was written over";
  const auto listed = list_backups(app, folder);
  EXPECT_EQ(listed.size(), size_t(made));
  for (const auto& b : listed) {
    EXPECT_NE(b.filename, "backup-1.zip");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(server / "backups" / b.filename))) << b.filename;
    EXPECT_EQ(contents_of(server / "backups" / b.filename).size(), 200u) << b.filename;
  }

  ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) { c.max_backups = 1; }).ok());
  backup_now();
  EXPECT_EQ(list_backups(app, folder).size(), 1u);
  EXPECT_TRUE(fs::is_symlink(server / "backups/backup-1.zip"));
  EXPECT_TRUE(test::read_file(outside / "target.zip") == "sentinel") << "the outside file was written over";
}

// A thread swaps every finished archive for a link to an outside file as soon as it appears: the
// second copy is still made of the archive that was written, never of what the name leads to now.
TEST_F(Backups, TheSecondCopyIsOfTheArchiveWrittenWhateverItsNameBecomes) {
  const fs::path outside = dir.path() / "outside", second = dir.path() / "second";
  test::write_file(outside / "target.zip", "sentinel");
  test::write_file(server / "world/level.dat", "mine");
  ASSERT_EQ(call("set_secondary_backup_dir", {{"dir", second.string()}}).payload, "null");
  fs::create_directories(server / "backups");
  std::atomic<bool> stop{false};
  std::atomic<int> swapped{0};
  std::thread swapper([&] {
    while (!stop) {
      std::error_code ec;
      for (fs::directory_iterator it(server / "backups", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        if (p.extension() != ".zip" || fs::is_symlink(fs::symlink_status(p, ec))) continue;
        fs::path aside = p;
        aside += ".aside";
        std::error_code e2;
        fs::rename(p, aside, e2);
        if (!e2) fs::create_symlink(outside / "target.zip", p, e2);
        if (!e2) ++swapped;
      }
    }
  });
  int made = 0;
  for (int i = 0; i < 20; ++i) made += call("create_backup").ok;
  stop = true;
  swapper.join();
  EXPECT_GT(made, 0);
  EXPECT_GT(swapped.load(), 0);
  size_t copies = 0;
  for (auto& e : fs::directory_iterator(second)) {
    ++copies;
    EXPECT_NE(test::read_file(e.path()), "sentinel") << e.path().filename() << " is a copy of the outside file";
    EXPECT_EQ(contents_of(e.path()).size(), 1u) << e.path().filename();
  }
  EXPECT_EQ(copies, size_t(made));
}

// A thread swaps world folders (and a file) for links to an outside folder and back while backups
// run: no archive ever holds a byte of the outside folder.
TEST_F(Backups, FoldersSwappedForLinksDuringBackupsNeverLeak) {
  const fs::path outside = dir.path() / "outside";
  for (int i = 0; i < 300; ++i) {
    const std::string name = "r" + std::to_string(i);
    test::write_file(server / "world/region" / name, "inside");
    test::write_file(server / "world/DIM-1/region" / name, "inside");
    test::write_file(outside / name, "outside");
  }
  test::write_file(server / "world/level.dat", "inside");
  test::write_file(outside / "level.dat", "outside");
  size_t archived = 0, leaked = 0;
  {
    test::LinkSwapper swapper([&] {
      test::swap_for_link_and_back(server / "world/region", outside);
      test::swap_for_link_and_back(server / "world/DIM-1/region", outside);
      test::swap_for_link_and_back(server / "world/level.dat", outside / "level.dat");
    });
    for (int i = 0; i < 30; ++i) {
      auto a = call("create_backup");
      if (!a.ok) continue;
      for (const auto& [name, bytes] :
           contents_of(server / "backups" / Value::parse(a.payload).at("filename").get<std::string>())) {
        ++archived;
        if (bytes != "inside") ++leaked;
      }
    }
  }
  EXPECT_GT(archived, 0u);
  EXPECT_EQ(leaked, 0u);
}

// A world file swapped for a link to an outside file between the walk's look at it and the
// backup's open of it is left out: the archive holds nothing of the outside file.
TEST_F(Backups, AFileSwappedForALinkAfterTheLookIsLeftOut) {
  const fs::path outside = dir.path() / "outside";
  test::write_file(outside / "level.dat", "outside");
  test::write_file(server / "world/level.dat", "inside");
  test::write_file(server / "world/region/r.0.0.mca", "inside");
  test::SwapWhenLookedAt swap("level.dat", outside / "level.dat");
  const auto archived = contents_of(server / "backups" / backup_now());
  EXPECT_EQ(swap.swaps(), 1);
  EXPECT_EQ(archived.count("world/region/r.0.0.mca"), 1u);
  EXPECT_EQ(archived.count("world/level.dat"), 0u);
  for (const auto& [entry, bytes] : archived) EXPECT_EQ(bytes, "inside") << entry;
}

// A world deeper than the system's path limit is backed up whole.
TEST_F(Backups, AWorldDeeperThanThePathLimitIsBackedUp) {
  constexpr int kLevels = 3000;
  test::write_file(server / "world/level.dat", "lvl");
  ASSERT_TRUE(test::make_deep_tree(server / "world", kLevels, "dd", "deep.dat", "deep"));
  const std::string deep = "world/" + test::deep_tree_file(kLevels, "dd", "deep.dat");
  ASSERT_GT(deep.size(), 4096u);
  const std::string name = backup_now();
  EXPECT_EQ(contents_of(server / "backups" / name),
            (std::map<std::string, std::string>{{"world/level.dat", "lvl"}, {deep, "deep"}}));
}

// Files for the writer on its own, opened by path, each stored up to the size given (else its own).
struct ZipIn {
  std::string name;
  fs::path path;
  std::optional<uint64_t> size;
};

Status write_zip(const fs::path& out, const std::vector<ZipIn>& files, const ZipWriteOptions& options = {}) {
  UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) return err("can't create " + out.string());
  return write_zip_archive(
      fd.get(),
      [&](const ZipAdd& add) -> Status {
        for (const auto& f : files) {
          UniqueFd file(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC));
          if (!file) return err("can't open " + f.path.string());
          const uint64_t size = f.size ? *f.size : uint64_t(fs::file_size(f.path));
          if (Status s = add(ZipFile{std::move(file), f.name, size}); !s) return s;
        }
        return ok();
      },
      options);
}

// The writer on its own: large files cut into pieces, many entries (ZIP64 end records), names that
// are not ASCII; every archive read back whole by Python's zipfile and unzip. What it can't hold (a
// file over 4 GiB, a name over 64 KiB) fails the archive, as a failure of the feed does.
TEST(ZipWriter, PiecesAndManyEntriesReadBack) {
  test::TempDir dir;
  std::mt19937 rng(3);
  std::string mixed;
  for (int i = 0; i < 300000; ++i) mixed += (i % 7 == 0) ? char(rng()) : char('a' + i % 13);
  test::write_file(dir / "mixed.bin", mixed);
  test::write_file(dir / "empty.bin", "");
  ASSERT_TRUE(write_zip(dir / "a.zip",
                        {{"w/mixed.bin", dir / "mixed.bin", {}},
                         {"w/empty.bin", dir / "empty.bin", {}},
                         {"w/caf\xc3\xa9.txt", dir / "mixed.bin", 1000}},
                        {3, 4096, ""})
                  .ok());
  std::string out;
  EXPECT_TRUE(test::unzip_test_passes(dir / "a.zip", &out)) << out;
  auto py = test::run_command(
      "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); print(z.namelist()); "
      "print(z.read('w/mixed.bin')==open(sys.argv[2],'rb').read(), len(z.read('w/café.txt')), z.testzip())\" " +
      test::quoted(dir / "a.zip") + " " + test::quoted(dir / "mixed.bin"));
  EXPECT_EQ(py.output, "['w/mixed.bin', 'w/empty.bin', 'w/café.txt']\nTrue 1000 None\n");

  // The archive's comment follows the ZIP64 end records too, and is read back from the file's tail.
  std::vector<ZipIn> many;
  for (int i = 0; i < 70000; ++i) many.push_back({"e/" + std::to_string(i), dir / "empty.bin", {}});
  ZipWriteOptions commented;
  commented.comment = "kettleway-server-id:1-a";
  ASSERT_TRUE(write_zip(dir / "many.zip", many, commented).ok());
  auto count = test::run_command(
      "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
      "print(len(z.namelist()), z.testzip(), z.comment)\" " +
      test::quoted(dir / "many.zip"));
  EXPECT_EQ(count.output, "70000 None b'kettleway-server-id:1-a'\n");
  UniqueFd many_fd(::open((dir / "many.zip").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(read_zip_comment(many_fd.get()), commented.comment);
  UniqueFd mixed_fd(::open((dir / "mixed.bin").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(read_zip_comment(mixed_fd.get()), std::nullopt);
  commented.comment.assign(0x10000, 'c');
  EXPECT_EQ(write_zip(dir / "long-comment.zip", {}, commented).error(),
            "The archive's comment is longer than a ZIP archive can hold");

  EXPECT_EQ(write_zip(dir / "big.zip", {{"big", dir / "empty.bin", 0x100000000ull}}).error(),
            "Large file option has not been set");
  EXPECT_EQ(
      write_zip(dir / "long.zip", {{"a", dir / "mixed.bin", {}}, {std::string(70000, 'n'), dir / "empty.bin", {}}})
          .error(),
      "A file's path is longer than a ZIP archive can hold");
  EXPECT_EQ(write_zip(dir / "feed.zip", {{"a", dir / "mixed.bin", {}}, {"gone", dir / "gone.bin", {}}}).error(),
            "can't open " + (dir / "gone.bin").string());
}

}  // namespace
}  // namespace kw
