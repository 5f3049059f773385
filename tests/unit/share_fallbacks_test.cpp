// A backups folder, a server folder or an export on a network share or a FUSE mount, which refuse
// renameat2's RENAME_NOREPLACE (EINVAL) and files without a name: backups, their second copy,
// restores and renames work there as on a local disk, and the one rename that never replaces takes
// only a free name by each of its ways (the flag, a hard link, a look under the folder's lock).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/setup.h"
#include "lib/app.h"
#include "lib/copy.h"
#include "lib/files.h"
#include "records/json.h"
#include "support/files.h"
#include "support/killed_child.h"
#include "support/server_folder.h"
#include "support/share.h"
#include "support/wait.h"
#include "support/zip_tools.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using json::Value;

struct ShareFallbacks : test::ServerFolderTest {
  void SetUp() override {
    ServerFolderTest::SetUp();
    connect_subsystems(app);
  }
  // Names in `folder` that a step of the program left: hidden ones and archives in progress.
  static std::vector<std::string> left_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const std::string& name : test::names_in(folder))
      if (name.starts_with(".") || name.ends_with(".partial")) out.push_back(name);
    return out;
  }
};

// As the page does them, with both calls refused: a backup and its second copy, a restore, a file
// renamed in the Files view and a server folder renamed, each to a free name and to a taken one.
TEST_F(ShareFallbacks, BackupsRestoresAndRenamesWorkWithoutTheCallsAShareRefuses) {
  const test::RefusingCalls share({.no_replace = true, .unnamed = true});
  test::write_file(server / "server.properties", "level-name=world\n");
  test::write_file(server / "world/level.dat", "v1");
  test::write_file(server / "notes/a.txt", "a");
  test::write_file(server / "notes/b.txt", "b");
  const fs::path second = dir.path() / "second";
  ASSERT_EQ(call("set_saved_server_folder").payload, "null");
  ASSERT_EQ(call("set_secondary_backup_dir", {{"dir", second.string()}}).payload, "null");

  const auto made = call("create_backup");
  EXPECT_TRUE(made.ok) << made.payload;
  if (made.ok) {
    const Value r = Value::parse(made.payload);
    EXPECT_TRUE(r.at("secondary_copy_warning").is_null()) << made.payload;
    const std::string archive = r.at("filename").get<std::string>();
    ASSERT_EQ(test::names_in(second).size(), 1u);
    EXPECT_EQ(test::read_file(second / test::names_in(second)[0]), test::read_file(server / "backups" / archive));
  }
  EXPECT_EQ(left_in(server / "backups"), std::vector<std::string>{});

  test::make_zip(server / "backups/backup-1600000000.zip",
                 Value::array({{{"name", "world/"}}, {{"name", "world/level.dat"}, {"text", "v0"}}}));
  test::write_file(server / "world/later.dat", "later");
  EXPECT_EQ(call("restore_backup", {{"filename", "backup-1600000000.zip"}}).payload, "null");
  EXPECT_EQ(test::read_file(server / "world/level.dat"), "v0");
  EXPECT_FALSE(fs::exists(server / "world/later.dat"));
  EXPECT_EQ(left_in(server), std::vector<std::string>{});

  EXPECT_EQ(call("rename_server_file", {{"subdir", "notes"}, {"filename", "a.txt"}, {"newName", "c.txt"}}).payload,
            "null");
  EXPECT_EQ(test::read_file(server / "notes/c.txt"), "a");
  EXPECT_EQ(call("rename_server_file", {{"subdir", "notes"}, {"filename", "c.txt"}, {"newName", "b.txt"}}).payload,
            "\"b.txt\" already exists.");
  EXPECT_EQ(test::read_file(server / "notes/b.txt"), "b");
  EXPECT_EQ(test::names_in(server / "notes"), (std::vector<std::string>{"b.txt", "c.txt"}));

  fs::create_directories(dir.path() / "taken");
  EXPECT_EQ(call("rename_server_folder", {{"newName", "taken"}}).payload,
            "A folder named \"taken\" already exists there.");
  const auto renamed = call("rename_server_folder", {{"newName", "moved"}});
  EXPECT_EQ(renamed.payload, Value((dir.path() / "moved").string()).dump());
  EXPECT_TRUE(fs::exists(dir.path() / "moved/world/level.dat"));
  EXPECT_FALSE(fs::exists(server));
}

// rename_no_replace by each of its ways, for a file, a link and a folder: to a free name the entry
// moves as itself (its device and inode), the old name gone; to a name that holds anything (a
// file, a link, a folder, another name of the same file) EEXIST, and both names keep what they held.
TEST(ShareFallbacksRename, TakesOnlyAFreeNameByEachOfItsWays) {
  test::TempDir dir;
  const fs::path a = dir.path() / "a";
  fs::create_directories(a);
  const int at = ::open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  struct Way {
    const char* name;
    RefusedCalls refused;
  };
  const Way ways[] = {{"the flag", {}},
                      {"a hard link", {.no_replace = true}},
                      {"the look under the lock", {.no_replace = true, .links = true}}};
  auto identity = [&](const char* name) {
    struct stat st {};
    return ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? std::pair(st.st_dev, st.st_ino)
                                                              : std::pair<dev_t, ino_t>(0, 0);
  };
  for (const Way& way : ways) {
    const test::RefusingCalls refusing(way.refused);
    for (const char* kind : {"file", "link", "folder"}) {
      SCOPED_TRACE(std::string(way.name) + ", " + kind);
      for (const std::string& name : test::names_in(a)) fs::remove_all(a / name);
      const std::string k = kind;
      if (k == "file") test::write_file(a / "from", "moved");
      if (k == "link") fs::create_symlink("nowhere", a / "from");
      if (k == "folder") fs::create_directories(a / "from/inside");
      test::write_file(a / "file", "kept");
      fs::create_symlink("file", a / "link");
      fs::create_directories(a / "folder");
      const auto moved = identity("from");
      if (k == "file") fs::create_hard_link(a / "from", a / "same");

      for (const char* taken : {"file", "link", "folder", "same"}) {
        if (std::string(taken) == "same" && k != "file") continue;
        SCOPED_TRACE(taken);
        const auto there = identity(taken);
        errno = 0;
        EXPECT_EQ(rename_no_replace(at, "from", at, taken), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(identity("from"), moved);
        EXPECT_EQ(identity(taken), there);
      }
      if (k == "file") fs::remove(a / "same");
      EXPECT_EQ(rename_no_replace(at, "from", at, "to"), 0) << strerror(errno);
      EXPECT_EQ(identity("to"), moved);
      EXPECT_FALSE(fs::exists(fs::symlink_status(a / "from")));
      EXPECT_EQ(test::read_file(a / "file"), "kept");
      errno = 0;
      EXPECT_EQ(rename_no_replace(at, "from", at, "again"), -1);
      EXPECT_EQ(errno, ENOENT);
    }
  }
  ::close(at);
}

// With links refused too, two renames of different files to one free name at once: one takes it,
// the other is told EEXIST and keeps its file; the look and the rename are one step for this
// process.
TEST(ShareFallbacksRename, TwoRenamesToOneNameAtOnceNeverReplaceEachOther) {
  test::TempDir dir;
  const int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  const test::RefusingCalls refusing({.no_replace = true, .links = true});
  int replaced = 0;
  for (int trial = 0; trial < 50; ++trial) {
    fs::remove(dir.path() / "to");
    test::write_file(dir.path() / "one", "one");
    test::write_file(dir.path() / "two", "two");
    std::atomic<int> ready{0};
    int got[2] = {0, 0};
    auto rename = [&](int i, const char* from) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      got[i] = rename_no_replace(at, from, at, "to") == 0 ? 0 : errno;
    };
    std::thread first(rename, 0, "one"), second(rename, 1, "two");
    first.join();
    second.join();
    // Exactly one took the name; the other's file is still at its own.
    const bool one_won = got[0] == 0;
    EXPECT_NE(got[0] == 0, got[1] == 0) << got[0] << " " << got[1];
    EXPECT_EQ(got[one_won ? 1 : 0], EEXIST);
    const char* loser = one_won ? "two" : "one";
    if (!fs::exists(dir.path() / loser)) ++replaced;
    fs::remove(dir.path() / loser);
  }
  EXPECT_EQ(replaced, 0) << "of 50 trials";
  ::close(at);
}

// Where links are refused too (as on an SMB share) and a rename takes a few milliseconds, a rename
// while another process makes a file at the new name (O_EXCL, at a moment that varies from trial to
// trial around the rename) never replaces that file: either the other process is told the name is
// taken, or the rename is.
TEST(ShareFallbacksRename, NeverReplacesAFileAnotherProcessMakesAtTheNewName) {
  test::TempDir dir;
  const int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  const test::RefusingCalls refusing({.no_replace = true, .links = true, .slow_rename = true});
  const fs::path to = dir.path() / "to";
  int lost = 0, theirs = 0, ours = 0;
  constexpr int kTrials = 60;
  for (int trial = 0; trial < kTrials; ++trial) {
    fs::remove(to);
    test::write_file(dir.path() / "from", "ours");
    int go[2], made[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(made), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only calls a forked child of a threaded process may make.
      char c;
      (void)!::read(go[0], &c, 1);
      const timespec wait{0, long(trial % 30) * 100'000};  // 0 to 2.9 ms
      ::nanosleep(&wait, nullptr);
      const int fd = ::open(to.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      struct stat st {};
      ino_t ino = 0;
      if (fd >= 0 && ::fstat(fd, &st) == 0) ino = st.st_ino;
      (void)!::write(made[1], &ino, sizeof ino);
      ::_exit(0);
    }
    ::close(go[0]);
    ::close(made[1]);
    (void)!::write(go[1], "g", 1);
    const int renamed = rename_no_replace(at, "from", at, "to") == 0 ? 0 : errno;
    ino_t created = 0;
    EXPECT_EQ(::read(made[0], &created, sizeof created), ssize_t(sizeof created));
    ::close(go[1]);
    ::close(made[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    struct stat now {};
    ASSERT_EQ(::lstat(to.c_str(), &now), 0);
    if (created != 0) {
      ++theirs;
      // Replaced by the rename, or told the name is taken.
      if (now.st_ino != created) ++lost;
      else EXPECT_EQ(renamed, EEXIST);
      if (now.st_ino == created) EXPECT_EQ(test::read_file(dir.path() / "from"), "ours");
    } else {
      ++ours;
      EXPECT_EQ(renamed, 0) << strerror(renamed);
      EXPECT_EQ(test::read_file(to), "ours");
    }
    fs::remove(dir.path() / "from");
  }
  EXPECT_EQ(lost, 0) << "of " << theirs << " files made by the other process (" << ours << " renames took the name)";
  ::close(at);
}

// rename_no_replace's fallback by a link: a file put at the old name after the link (here by a
// hook at that very step) is not the file renamed, and stays.
const char* linked_folder = nullptr;
void put_another_file_at_the_old_name(const char* step) {
  if (std::string(step) != "linked") return;
  const fs::path folder(linked_folder);
  test::write_file(folder / "other", "someone else's");
  fs::rename(folder / "other", folder / "from");
}

TEST(ShareFallbacksRename, TheOldNameGoesOnlyWhileItHoldsTheFileRenamed) {
  test::TempDir dir;
  const int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  // Links allowed, whatever the run refuses.
  set_refused_calls_for_tests({.no_replace = true});
  test::write_file(dir.path() / "from", "renamed");
  const std::string folder = dir.path().string();
  linked_folder = folder.c_str();
  set_new_file_step_hook_for_tests(&put_another_file_at_the_old_name);
  const int renamed = rename_no_replace(at, "from", at, "to");
  set_new_file_step_hook_for_tests(nullptr);
  set_refused_calls_for_tests(test::run_refused_calls());
  EXPECT_EQ(renamed, 0) << strerror(errno);
  EXPECT_EQ(test::read_file(dir.path() / "to"), "renamed");
  EXPECT_EQ(test::read_file(dir.path() / "from"), "someone else's");
  ::close(at);
}

// Where links are refused too, another process renames its own entry over the placeholder the
// moment it is made: the rename answers EEXIST, what the other process put there stays, and the
// entry renamed keeps its old name. For a file and for a folder (which may replace only an empty
// folder).
const char* claimed_folder = nullptr;
const char* rename_over_at = "claimed";
void rename_another_over_the_placeholder(const char* step) {
  if (std::string(step) != rename_over_at) return;
  const fs::path folder(claimed_folder);
  if (fs::is_directory(folder / "to")) fs::create_directories(folder / "theirs");
  else test::write_file(folder / "theirs", "someone else's");
  fs::rename(folder / "theirs", folder / "to");
}

TEST(ShareFallbacksRename, AnEntryRenamedOverThePlaceholderIsNeverReplaced) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  claimed_folder = folder.c_str();
  const int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  const test::RefusingCalls refusing({.no_replace = true, .links = true});
  for (const bool is_folder : {false, true}) {
    SCOPED_TRACE(is_folder ? "folder" : "file");
    for (const std::string& name : test::names_in(dir.path())) fs::remove_all(dir.path() / name);
    if (is_folder) test::write_file(dir.path() / "from/inside", "ours");
    else test::write_file(dir.path() / "from", "ours");
    set_new_file_step_hook_for_tests(&rename_another_over_the_placeholder);
    errno = 0;
    const int renamed = rename_no_replace(at, "from", at, "to");
    const int e = errno;
    set_new_file_step_hook_for_tests(nullptr);
    EXPECT_EQ(renamed, -1);
    EXPECT_EQ(e, EEXIST) << strerror(e);
    EXPECT_EQ(test::read_file(dir.path() / (is_folder ? "from/inside" : "from")), "ours");
    if (is_folder) EXPECT_TRUE(fs::is_directory(dir.path() / "to") && fs::is_empty(dir.path() / "to"));
    else EXPECT_EQ(test::read_file(dir.path() / "to"), "someone else's");
  }
  ::close(at);
}

// The same the instant after the rename: the file renamed was replaced by another process's, and
// the rename is not answered as made.
TEST(ShareFallbacksRename, AFileRenamedOverTheNameJustTakenIsTold) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  claimed_folder = folder.c_str();
  rename_over_at = "renamed";
  const int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  const test::RefusingCalls refusing({.no_replace = true, .links = true});
  test::write_file(dir.path() / "from", "ours");
  set_new_file_step_hook_for_tests(&rename_another_over_the_placeholder);
  errno = 0;
  const int renamed = rename_no_replace(at, "from", at, "to");
  const int e = errno;
  set_new_file_step_hook_for_tests(nullptr);
  rename_over_at = "claimed";
  EXPECT_EQ(renamed, -1);
  EXPECT_EQ(e, EEXIST) << strerror(e);
  EXPECT_EQ(test::read_file(dir.path() / "to"), "someone else's");
  ::close(at);
}

// Where copy_file_range answers EIO (some FUSE and NFS mounts) and fsync EINVAL (some FUSE mounts),
// a copy is made by reads and writes and a write goes on unflushed: both take their name whole.
TEST(ShareFallbacksRename, ACopyAndAWriteGoOnWhereTheKernelsCopyAndTheFlushAreRefused) {
  test::TempDir dir;
  const test::RefusingCalls refusing({.copy_range = true, .flush = true});
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = char('a' + i / 4096 % 26);
  test::write_file(dir.path() / "source", big);
  const Status copied = copy_file_whole(dir.path() / "source", dir.path() / "copy", CopyMode::KeepExisting);
  EXPECT_TRUE(copied.ok()) << copied.error();
  EXPECT_TRUE(test::read_file(dir.path() / "copy") == big);
  const Status written = write_file_atomically(dir.path() / "written", "whole");
  EXPECT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(test::read_file(dir.path() / "written"), "whole");
  EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"copy", "source", "written"}));
}

// ---- a kill between the fallback's steps

constexpr const char* kRenamerArg = "--kw-share-renamer=";
std::string renamer_stop;

void renamer_stops_here(const char* step) {
  if (renamer_stop != step) return;
  test::child_says("ready");
  for (;;) ::pause();
}

// The child: "{what},{step},{folder},{data folder}": renames in the folder as on a share (links
// refused for "claim-file" and "claim-folder"), its records in the data folder, and stops at the
// step for the kill. "file": the file "a" to "b"; "write", "claim-write": a NewFile's hidden name to
// "b" without replacing; "claim-file", "claim-folder": the file or folder "a" to "b".
TEST(ShareFallbacksChild, Renamer) {
  const auto arg = test::child_argument(kRenamerArg);
  if (!arg) GTEST_SKIP() << "run by the ShareFallbacksRename tests";
  const size_t c1 = arg->find(','), c2 = arg->find(',', c1 + 1), c3 = arg->find(',', c2 + 1);
  const std::string what = arg->substr(0, c1);
  const fs::path folder = arg->substr(c2 + 1, c3 - c2 - 1);
  renamer_stop = arg->substr(c1 + 1, c2 - c1 - 1);
  set_refused_calls_for_tests({.no_replace = true, .unnamed = true, .links = what.starts_with("claim")});
  (void)set_write_records_folder(write_records_folder(arg->substr(c3 + 1)));
  set_new_file_step_hook_for_tests(&renamer_stops_here);
  const int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Status s;
  if (what.ends_with("write")) {
    auto file = NewFile::create_at(at, "b");
    s = file ? file->write("written") : Status(err(file.error()));
    if (s) s = file->commit(0644, false);
  } else if (rename_no_replace(at, "a", at, "b") != 0) {
    s = err(os_error_text(errno));
  }
  test::child_says(s ? "done" : "error " + s.error());
  std::_Exit(0);
}

// A rename killed between its steps: after the link (one file under both names, the old name or a
// write's hidden name) the next start takes the old name away while it holds that very file; after
// a placeholder claimed the new name (links refused), the start takes the placeholder away while it
// is the one made, as it was made, also when the kill came the instant it was made, before its
// identity was written down; the renamed entry stays at its old name. What someone changed after
// the kill stays as it is.
TEST(ShareFallbacksRename, AKillBetweenItsStepsIsFinishedAtTheNextStart) {
  test::TempDir dir;
  enum class After { Nothing, OldNameReplaced, PlaceholderReplaced, PlaceholderFilled };
  struct Case {
    std::string what, step;
    After after = After::Nothing;
  };
  const Case cases[] = {{"file", "linked"},
                        {"file", "linked", After::OldNameReplaced},
                        {"write", "linked"},
                        {"claim-file", "claimed"},
                        {"claim-folder", "claimed"},
                        {"claim-file", "claimed", After::PlaceholderReplaced},
                        {"claim-file", "claim made"},
                        {"claim-folder", "claim made"},
                        {"claim-write", "claim made"},
                        {"claim-file", "claim made", After::PlaceholderFilled},
                        {"claim-folder", "claim made", After::PlaceholderFilled}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + " " + c.step + " " + std::to_string(int(c.after)));
    const fs::path folder = dir.path() / "folder", data = dir.path() / "data";
    fs::remove_all(folder);
    fs::remove_all(data);
    fs::create_directories(folder);
    if (c.what == "claim-folder") test::write_file(folder / "a/inside", "a's");
    else if (!c.what.ends_with("write")) test::write_file(folder / "a", "a's");
    const auto run =
        test::run_child("ShareFallbacksChild.Renamer",
                        std::string(kRenamerArg) + c.what + "," + c.step + "," + folder.string() + "," + data.string(),
                        std::chrono::microseconds(0));
    ASSERT_TRUE(run.started) << run.out;
    ASSERT_FALSE(run.finished) << run.out;
    std::vector<std::string> left = test::names_in(folder);
    ASSERT_EQ(left.size(), 2u) << run.out;  // two names, or the entry and a placeholder
    if (c.after == After::OldNameReplaced) {
      test::write_file(folder / "other", "someone else's");
      fs::rename(folder / "other", folder / "a");
    }
    if (c.after == After::PlaceholderReplaced) {
      fs::remove(folder / "b");
      test::write_file(folder / "b", "");  // empty, as the placeholder was
    }
    if (c.after == After::PlaceholderFilled) {
      if (fs::is_directory(folder / "b")) test::write_file(folder / "b/theirs", "someone else's");
      else test::write_file(folder / "b", "someone else's");
    }
    {
      App app{AppOptions{data, true, 1}};
      tidy_work_left_by_a_stop(app);
      test::wait_until([&] { return test::names_in(write_records_folder(data)).empty(); }, std::chrono::seconds(10));
    }
    EXPECT_TRUE(test::names_in(write_records_folder(data)).empty());
    if (c.what == "claim-write") {
      // Killed before its file took the name: the name is free again, the hidden file gone.
      EXPECT_EQ(test::names_in(folder), std::vector<std::string>{});
    } else if (c.what == "file" || c.what == "write") {
      EXPECT_EQ(test::read_file(folder / "b"), c.what == "file" ? "a's" : "written");
      EXPECT_EQ(test::names_in(folder), c.after == After::OldNameReplaced ? (std::vector<std::string>{"a", "b"})
                                                                          : std::vector<std::string>{"b"});
      if (c.after == After::OldNameReplaced) EXPECT_EQ(test::read_file(folder / "a"), "someone else's");
    } else {
      EXPECT_EQ(test::read_file(folder / (c.what == "claim-folder" ? "a/inside" : "a")), "a's");
      const bool theirs = c.after == After::PlaceholderReplaced || c.after == After::PlaceholderFilled;
      EXPECT_EQ(test::names_in(folder), theirs ? (std::vector<std::string>{"a", "b"}) : std::vector<std::string>{"a"});
      if (c.after == After::PlaceholderFilled)
        EXPECT_EQ(test::read_file(folder / (c.what == "claim-folder" ? "b/theirs" : "b")), "someone else's");
    }
  }
}

// ---- two programs backing up into one second folder

constexpr const char* kBackerArg = "--kw-share-backer=";

// The child: "{server folder},{data folder},{second folder},{go file}": a program of its own (its own
// data folder) on an SMB-like share, which backs the server up, with the second folder as its second
// copy's, once the go file is there, and prints the answer.
TEST(ShareFallbacksChild, Backer) {
  const auto arg = test::child_argument(kBackerArg);
  if (!arg) GTEST_SKIP() << "run by the ShareFallbacks tests";
  const size_t c1 = arg->find(','), c2 = arg->find(',', c1 + 1), c3 = arg->find(',', c2 + 1);
  const std::string folder = arg->substr(0, c1), second = arg->substr(c2 + 1, c3 - c2 - 1);
  set_refused_calls_for_tests({.no_replace = true, .unnamed = true, .links = true, .slow_rename = true});
  App app{AppOptions{arg->substr(c1 + 1, c2 - c1 - 1), true, 2}};
  connect_subsystems(app);
  auto call = [&](const std::string& name, nlohmann::json args) {
    args["folder"] = folder;
    return test::call(app, command_registry(), name, std::move(args));
  };
  std::string said = call("set_saved_server_folder", nlohmann::json::object()).payload + "\n" +
                     call("set_secondary_backup_dir", {{"dir", second}}).payload;
  test::child_says("ready");
  const fs::path go = arg->substr(c3 + 1);
  while (!fs::exists(go)) std::this_thread::sleep_for(std::chrono::microseconds(100));
  const auto made = call("create_backup", nlohmann::json::object());
  test::child_says(said + "\n" + (made.ok ? "" : "failed ") + made.payload);
  test::child_says("done");
  std::_Exit(0);
}

// Two programs (each with a data folder of its own) back up two servers into one second folder at
// the same moment, on a share that refuses links and RENAME_NOREPLACE: their archives have the name
// of the same second, and the second folder keeps both copies, each its own server's archive, or the
// backup that could not copy says so.
TEST(ShareFallbacksRename, TwoProgramsBackingUpIntoOneSecondFolderKeepBothCopies) {
  test::TempDir dir;
  const fs::path second = dir.path() / "second";
  const fs::path servers[2] = {dir.path() / "one", dir.path() / "two"};
  for (const fs::path& server : servers) {
    test::write_file(server / "server.properties", "level-name=world\n");
    test::write_file(server / "world/level.dat", server.filename().string());
  }
  int lost = 0;
  size_t copies = 0;
  constexpr int kTrials = 8;
  for (int trial = 0; trial < kTrials; ++trial) {
    const fs::path go = dir.path() / ("go" + std::to_string(trial));
    std::unique_ptr<ChildProcess> children[2];
    Fd outs[2];
    for (int i = 0; i < 2; ++i) {
      auto spawned =
          test::spawn_child("ShareFallbacksChild.Backer", std::string(kBackerArg) + servers[i].string() + "," +
                                                              (dir.path() / ("data" + std::to_string(i))).string() +
                                                              "," + second.string() + "," + go.string());
      ASSERT_TRUE(spawned) << spawned.error();
      children[i] = std::move(*spawned);
      outs[i] = children[i]->take_stdout();
    }
    std::string said[2];
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(
          test::killed_child_detail::read_until_line(outs[i].get(), said[i], "ready\n", std::chrono::seconds(60)))
          << said[i];
    test::write_file(go, "");
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(
          test::killed_child_detail::read_until_line(outs[i].get(), said[i], "done\n", std::chrono::seconds(120)))
          << said[i];
      (void)children[i]->wait();
    }
    int copies_told = 0;
    for (int i = 0; i < 2; ++i) {
      const size_t answer = said[i].find("{\"");
      ASSERT_NE(answer, std::string::npos) << said[i];
      const Value r = Value::parse(said[i].substr(answer, said[i].find('\n', answer) - answer));
      if (!r.at("secondary_copy_warning").is_null()) continue;
      ++copies_told;
      // The copy of this backup is in the second folder: one of its files is this archive's bytes.
      const std::string archive = test::read_file(servers[i] / "backups" / r.at("filename").get<std::string>());
      bool found = false;
      for (const std::string& name : test::names_in(second)) found = found || test::read_file(second / name) == archive;
      if (!found) ++lost;
    }
    copies += size_t(copies_told);
    EXPECT_EQ(test::names_in(second).size(), copies) << said[0] << said[1];
  }
  EXPECT_EQ(lost, 0) << "of " << 2 * kTrials << " second copies";
}

}  // namespace
}  // namespace kw
