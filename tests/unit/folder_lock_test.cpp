// What must happen once per server folder is keyed by the folder, whatever its name: changes made
// at once through the folder's path, a link to it and a bind mount of it are all kept, code holding
// the folder's lock under one name takes it again under another, and one archive operation runs at
// a time. The lock held by another program: a change is refused with words that name it, and
// nothing else waits for it; another user can't take it.
#include "lib/folder_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/command_registry.h"
#include "backup/backup.h"
#include "server_files/properties.h"
#include "settings/server_config.h"
#include "support/bind_mount.h"
#include "support/call.h"
#include "support/files.h"
#include "support/killed_child.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

constexpr int kChangesEach = 40;

// Each name changes the server's settings kChangesEach times, all names at once; answers how many
// changes the settings show, and whether a change made while the lock is held under the first
// name, under every other, went through.
std::string change_through(const std::vector<std::string>& names) {
  if (!update_server_config(names[0], [](ServerConfig& c) { c.ram_mb = 0; })) return "setup failed";
  std::vector<std::thread> threads;
  for (const std::string& name : names)
    threads.emplace_back([&name] {
      for (int i = 0; i < kChangesEach; ++i) (void)update_server_config(name, [](ServerConfig& c) { c.ram_mb += 1; });
    });
  for (std::thread& t : threads) t.join();
  std::string said = std::to_string(load_server_config(names[0]).ram_mb) + " changes kept";
  auto held = lock_server_folder(names[0]);
  if (!held) return "lock refused: " + held.error();
  for (size_t i = 1; i < names.size(); ++i)
    said += update_server_config(names[i], [](ServerConfig& c) { c.ram_mb += 1; }) ? "; nested" : "; nested failed";
  return said;
}

TEST(FolderLock, ChangesThroughALinkAndTheFolderAreAllKept) {
  test::TempDir dir;
  const fs::path server = dir / "srv";
  fs::create_directories(server);
  fs::create_directory_symlink(server, dir / "link");
  EXPECT_EQ(change_through({server.string(), (dir / "link").string(), server.string() + "/"}),
            std::to_string(3 * kChangesEach) + " changes kept; nested; nested");
}

// Each of these is run in a process of its own with the server folder bind-mounted beside it (see
// support/bind_mount.h), and says what the parent test checks.
TEST(FolderLock, ChangesThroughABindMountAndTheFolderAreAllKept) {
  test::TempDir dir;
  const fs::path server = dir / "srv";
  fs::create_directories(server);
  const std::string said = test::in_bind_mount("FolderLockBindMountChild.Changes", server, dir / "mount");
  if (said.starts_with(test::kNoBindMount)) GTEST_SKIP() << said;
  EXPECT_EQ(said, std::to_string(2 * kChangesEach) + " changes kept; nested");
}

TEST(FolderLockBindMountChild, Changes) {
  const auto mount = test::bind_mount_child();
  if (!mount) GTEST_SKIP() << "run by FolderLock.ChangesThroughABindMountAndTheFolderAreAllKept";
  test::report_to_parent(change_through({mount->from.string(), mount->at.string()}));
}

// One backup or restore of a server at a time, whatever name of its folder each is asked with.
TEST(FolderLock, OneArchiveOperationPerFolderWhateverItsName) {
  test::TempDir dir;
  const fs::path server = dir / "srv";
  fs::create_directories(server);
  fs::create_directory_symlink(server, dir / "link");
  const std::string said = test::in_bind_mount("FolderLockBindMountChild.Archives", server, dir / "mount");
  if (said.starts_with(test::kNoBindMount)) GTEST_SKIP() << said;
  EXPECT_EQ(said, "busy; busy; busy; free");
}

TEST(FolderLockBindMountChild, Archives) {
  const auto mount = test::bind_mount_child();
  if (!mount) GTEST_SKIP() << "run by FolderLock.OneArchiveOperationPerFolderWhateverItsName";
  const fs::path dir = mount->from.parent_path();
  std::string out;
  {
    ArchiveGuard held = lock_archives(mount->from.string());
    for (const fs::path& name : {dir / "link", mount->at, mount->from / ""})
      out += try_lock_archives(name.string()) ? "taken again; " : "busy; ";
  }
  out += try_lock_archives(mount->at.string()) ? "free" : "still busy";
  test::report_to_parent(out);
}

// ---- the lock held by another process

constexpr std::string_view kHolderArg = "--kw-folder-lock-holder=";

// Another program: holds the lock of the folder named until the file "let-go" appears beside it.
TEST(FolderLockHolderChild, Holds) {
  const auto arg = test::child_argument(kHolderArg);
  if (!arg) GTEST_SKIP() << "run by FolderLockHeldElsewhere.ChangesAreRefusedWithWhoHoldsItAndNothingElseWaits";
  const fs::path folder = *arg;
  auto held = lock_server_folder(folder.string());
  test::child_says("held by " + std::to_string(::getpid()) + " .");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!fs::exists(folder.parent_path() / "let-go")) {
    if (std::chrono::steady_clock::now() > deadline) std::_Exit(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::_Exit(0);
}

struct Pending {
  test::PendingCall call;
  void send(App& app, const std::string& name, nlohmann::json args) {
    CommandRequest req;
    req.name = name;
    req.args = std::move(args);
    req.answer = call.channel();
    dispatch(app, command_registry(), std::move(req));
  }
  test::Answer answer() {
    auto a = call.wait(std::chrono::seconds(60));
    return a ? *a : test::Answer{false, "<no answer>"};
  }
};

nlohmann::json motd(const std::string& folder, const std::string& text) {
  return {{"folder", folder}, {"entries", {{{"key", "motd"}, {"value", text}}}}};
}

// While another process holds the lock of "srv" (until the test lets it go): every change of srv,
// more at once than the blocking pool has workers, is refused with words that name the holder and
// changes nothing, also once the holder is stopped (as with Ctrl+Z) and through the folder's new
// name after a rename; meanwhile reads of srv and a change of another server answer, as they must
// for the test to end before the holder lets go.
TEST(FolderLockHeldElsewhere, ChangesAreRefusedWithWhoHoldsItAndNothingElseWaits) {
  test::TempDir dir;
  const fs::path server = dir / "srv", other = dir / "other";
  for (const fs::path& f : {server, other}) test::write_file(f / "server.properties", "motd=first\n");
  ASSERT_TRUE(update_server_config(server.string(), [](ServerConfig& c) {
                c.ram_mb = 3000;
                c.server_id = "held-server-id";
                c.temp_bans = {TempBan{"Steve", 4000000000}};
              }).ok());
  const std::string config_before = test::read_file(server / kServerConfigFileName);
  App app{AppOptions{dir / "data", true, 2}};

  auto spawned = test::spawn_child("FolderLockHolderChild.Holds", std::string(kHolderArg) + server.string());
  ASSERT_TRUE(spawned) << spawned.error();
  std::unique_ptr<ChildProcess> holder = std::move(*spawned);
  Fd out = holder->take_stdout();
  std::string said;
  ASSERT_TRUE(test::killed_child_detail::read_until_line(out.get(), said, " .\n", std::chrono::minutes(1))) << said;
  // The process that holds it (the test program runs its tests in a child of its own).
  const size_t at = said.find("held by ") + 8;
  const std::string pid = said.substr(at, said.find(" .\n") - at);
  const pid_t holder_pid = static_cast<pid_t>(std::stol(pid));
  struct LetGo {
    fs::path file;
    ChildProcess* child;
    pid_t pid;
    ~LetGo() {
      ::kill(pid, SIGCONT);
      test::write_file(file, "");
      (void)child->wait();
    }
  } let_go{dir / "let-go", holder.get(), holder_pid};

  const std::string folder = server.string();
  std::vector<std::unique_ptr<Pending>> saves;
  for (int i = 0; i < 12; ++i) {
    saves.push_back(std::make_unique<Pending>());
    if (i % 2) saves.back()->send(app, "set_server_properties", motd(folder, "changed" + std::to_string(i)));
    else saves.back()->send(app, "set_server_ram_mb", {{"folder", folder}, {"ramMb", 4000 + i}});
  }
  // Answered while the saves are refused, with the holder still holding.
  EXPECT_EQ(test::call(app, command_registry(), "get_server_ram_mb", {{"folder", folder}}).payload, "3000");
  EXPECT_EQ(test::call(app, command_registry(), "get_server_id", {{"folder", folder}}).payload, "\"held-server-id\"");
  const auto bans = test::call(app, command_registry(), "get_temp_bans", {{"folder", folder}});
  EXPECT_NE(bans.payload.find("Steve"), std::string::npos) << bans.payload;
  const auto info = test::call(app, command_registry(), "get_server_info", {{"folder", folder}});
  EXPECT_TRUE(info.ok) << info.payload;
  // A start sets its RCON settings again: when they are as it set them before, that is a read.
  fs::permissions(server / "server.properties", fs::perms(0600));
  EXPECT_TRUE(write_server_properties_everywhere(folder, {{"motd", "first"}}).ok());
  // So does a save of what is there already, by each of the page's saves: it writes nothing.
  {
    const auto files = test::files_below(server);
    auto inodes = [&] {
      std::vector<ino_t> out;
      for (const char* name : {"server.properties", kServerConfigFileName.data()}) {
        struct stat st {};
        out.push_back(::stat((server / name).c_str(), &st) == 0 ? st.st_ino : 0);
      }
      return out;
    };
    const std::vector<ino_t> before = inodes();
    const auto same_settings =
        test::call(app, command_registry(), "set_server_ram_mb", {{"folder", folder}, {"ramMb", 3000}});
    EXPECT_TRUE(same_settings.ok) << same_settings.payload;
    const auto same_property = test::call(app, command_registry(), "set_server_properties", motd(folder, "first"));
    EXPECT_TRUE(same_property.ok) << same_property.payload;
    const auto same_text = test::call(
        app, command_registry(), "write_server_file_text",
        {{"folder", folder}, {"subdir", ""}, {"filename", "server.properties"}, {"contents", "motd=first\n"}});
    EXPECT_TRUE(same_text.ok) << same_text.payload;
    EXPECT_EQ(inodes(), before);
    EXPECT_EQ(test::files_below(server), files);
  }
  const auto elsewhere = test::call(app, command_registry(), "set_server_properties", motd(other.string(), "other"));
  EXPECT_TRUE(elsewhere.ok) << elsewhere.payload;
  EXPECT_EQ(test::read_file(other / "server.properties"), "motd=other\n");

  const std::string words = "Another program is changing srv's files (";
  for (auto& s : saves) {
    const test::Answer a = s->answer();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload.find(words), 0u) << a.payload;
    EXPECT_NE(a.payload.find("pid " + pid + ")"), std::string::npos) << a.payload;
    EXPECT_NE(a.payload.find("Nothing was changed"), std::string::npos) << a.payload;
  }

  // Stopped, as with Ctrl+Z in its terminal: the words say how to let it go on.
  ASSERT_EQ(::kill(holder_pid, SIGSTOP), 0);
  const auto stopped_state = [&] {
    const std::string stat = test::read_file("/proc/" + pid + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
  };
  for (int i = 0; i < 2000 && !stopped_state(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto stopped = test::call(app, command_registry(), "set_server_ram_mb", {{"folder", folder}, {"ramMb", 5000}});
  EXPECT_NE(stopped.payload.find("stopped: `fg` in its terminal or `kill -CONT " + pid + "`"), std::string::npos)
      << stopped.payload;
  ASSERT_EQ(::kill(holder_pid, SIGCONT), 0);

  // The folder under a new name is the same folder, with the same lock.
  fs::rename(server, dir / "moved");
  const auto moved =
      test::call(app, command_registry(), "set_server_properties", motd((dir / "moved").string(), "moved"));
  EXPECT_EQ(moved.payload.find("Another program is changing moved's files ("), 0u) << moved.payload;

  EXPECT_EQ(test::read_file(dir / "moved" / "server.properties"), "motd=first\n");
  EXPECT_EQ(test::read_file(dir / "moved" / kServerConfigFileName), config_before);
  EXPECT_FALSE(fs::exists(dir / "moved" / ".kettleway-history"));

  // Let go: the next change goes through.
  test::write_file(dir / "let-go", "");
  ASSERT_TRUE(holder->wait());
  const auto after =
      test::call(app, command_registry(), "set_server_properties", motd((dir / "moved").string(), "after"));
  EXPECT_TRUE(after.ok) << after.payload;
  EXPECT_EQ(test::read_file(dir / "moved" / "server.properties"), "motd=after\n");
}

// More saves than the threads that run commands, all waiting on a lock another program holds, keep
// none of those threads from the reads: reads of that server, of another and whether it runs are
// answered (through the blocking pool, as the window sends them) while some saves still wait, and
// those go through once the other program lets go.
TEST(FolderLockHeldElsewhere, ReadsNeverQueueBehindSavesWaitingForIt) {
  test::TempDir dir;
  const fs::path server = dir / "srv", other = dir / "other";
  for (const fs::path& f : {server, other}) {
    fs::create_directories(f);
    ASSERT_TRUE(update_server_config(f.string(), [](ServerConfig& c) { c.ram_mb = 3000; }).ok());
  }
  App app{AppOptions{dir / "data", true, 2}};
  auto spawned = test::spawn_child("FolderLockHolderChild.Holds", std::string(kHolderArg) + server.string());
  ASSERT_TRUE(spawned) << spawned.error();
  std::unique_ptr<ChildProcess> holder = std::move(*spawned);
  Fd out = holder->take_stdout();
  std::string said;
  ASSERT_TRUE(test::killed_child_detail::read_until_line(out.get(), said, " .\n", std::chrono::minutes(1))) << said;
  struct LetGo {
    fs::path file;
    ChildProcess* child;
    ~LetGo() {
      test::write_file(file, "");
      (void)child->wait();
    }
  } let_go{dir / "let-go", holder.get()};

  const std::string folder = server.string();
  std::vector<std::unique_ptr<Pending>> saves;
  for (int i = 0; i < 24; ++i) {
    saves.push_back(std::make_unique<Pending>());
    saves.back()->send(app, "set_server_ram_mb", {{"folder", folder}, {"ramMb", 4000 + i}});
  }
  Pending same, elsewhere, running;
  same.send(app, "get_server_ram_mb", {{"folder", folder}});
  elsewhere.send(app, "get_server_ram_mb", {{"folder", other.string()}});
  running.send(app, "is_server_running", {{"folder", folder}});
  EXPECT_EQ(same.answer().payload, "3000");
  EXPECT_EQ(elsewhere.answer().payload, "3000");
  EXPECT_EQ(running.answer().payload, "false");

  test::write_file(dir / "let-go", "");
  ASSERT_TRUE(holder->wait());
  int through = 0;
  for (auto& s : saves) {
    const test::Answer a = s->answer();
    if (a.ok) ++through;
    else EXPECT_EQ(a.payload.find("Another program is changing srv's files ("), 0u) << a.payload;
  }
  EXPECT_GE(through, 1) << "no save was still waiting when the reads were answered";
}

// Another program holding the lock of `folder` (until "let-go" appears beside it); none, with the
// test failed, when it does not say so.
std::unique_ptr<ChildProcess> held_by_another_program(const fs::path& folder) {
  auto spawned = test::spawn_child("FolderLockHolderChild.Holds", std::string(kHolderArg) + folder.string());
  if (!spawned) {
    ADD_FAILURE() << spawned.error();
    return nullptr;
  }
  std::unique_ptr<ChildProcess> holder = std::move(*spawned);
  Fd out = holder->take_stdout();
  std::string said;
  if (!test::killed_child_detail::read_until_line(out.get(), said, " .\n", std::chrono::minutes(1))) {
    ADD_FAILURE() << said;
    return nullptr;
  }
  return holder;
}

// Two threads at most wait for other programs' holds: with two waiting, a change of a third folder
// another program holds is refused at once rather than made to wait beside them. A wait for a
// thread of this process is none of those: changes of a free folder, many at the same moment
// through two of its names, all go through meanwhile, none refused as if another program held it.
TEST(FolderLockHeldElsewhere, TwoThreadsAtMostWaitForOtherProgramsAndNoneForItsOwn) {
  test::TempDir dir;
  const std::vector<fs::path> held = {dir / "a", dir / "b", dir / "c"};
  const fs::path free_folder = dir / "free";
  for (const fs::path& f : held) fs::create_directories(f);
  fs::create_directories(free_folder);
  ASSERT_TRUE(update_server_config(free_folder.string(), [](ServerConfig& c) { c.ram_mb = 0; }).ok());
  std::vector<std::unique_ptr<ChildProcess>> holders;
  struct LetGo {
    fs::path file;
    std::vector<std::unique_ptr<ChildProcess>>& children;
    ~LetGo() {
      test::write_file(file, "");
      for (auto& c : children) (void)c->wait();
    }
  } let_go{dir / "let-go", holders};
  for (const fs::path& f : held) {
    holders.push_back(held_by_another_program(f));
    if (!holders.back()) {
      holders.pop_back();
      return;
    }
  }
  std::atomic<int> most{0};
  auto look = [&most] {
    const int now = threads_waiting_for_other_programs();
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
  };
  auto change = [](const fs::path& f) {
    const Status s = update_server_config(f.string(), [](ServerConfig& c) { c.ram_mb = 1; });
    return s ? std::string("changed") : s.error();
  };

  // Each asks again when refused (at once, while its folder's lock was given up on lately: its
  // folder's device and inode may be those of an earlier run's) until the test is done.
  std::atomic<bool> done{false};
  std::vector<std::thread> waiting;
  for (int i = 0; i < 2; ++i)
    waiting.emplace_back([&, i] {
      while (!done && change(held[size_t(i)]) != "changed") {
      }
    });
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (threads_waiting_for_other_programs() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool both_waited = threads_waiting_for_other_programs() == 2;

  std::atomic<bool> third_done{false};
  std::string third;
  std::thread third_thread([&] {
    third = change(held[2]);
    third_done = true;
  });
  while (!third_done) {
    look();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  third_thread.join();

  // Rounds of changes that start together, so that they come while one of them takes the lock.
  constexpr int kThreads = 8, kRounds = 20;
  std::atomic<int> refused{0};
  std::string refusal;
  std::mutex refusal_mu;
  std::barrier round(kThreads);
  std::vector<std::thread> changing;
  for (int t = 0; t < kThreads; ++t)
    changing.emplace_back([&, t] {
      const std::string name = t % 2 ? free_folder.string() + "/" : free_folder.string();
      for (int i = 0; i < kRounds; ++i) {
        round.arrive_and_wait();
        const Status s = update_server_config(name, [](ServerConfig& c) { c.ram_mb += 1; });
        if (!s) {
          ++refused;
          std::lock_guard l(refusal_mu);
          refusal = s.error();
        }
      }
    });
  for (std::thread& t : changing) t.join();
  look();
  done = true;
  test::write_file(dir / "let-go", "");
  for (std::thread& t : waiting) t.join();

  EXPECT_TRUE(both_waited) << "the first two changes did not wait together";
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(third.find("Another program is changing c's files ("), 0u) << third;
  EXPECT_EQ(refused.load(), 0) << refusal;
  EXPECT_EQ(load_server_config(free_folder.string()).ram_mb, uint64_t(kThreads * kRounds));
}

// ---- another user

constexpr std::string_view kOtherUserArg = "--kw-folder-lock-other-user=";

// As the user nobody: tries the lock file of the server folder named, and locks the server folder
// itself (which any user who can read it may); says what it got, and holds on until "let-go".
TEST(FolderLockOtherUserChild, Tries) {
  const auto arg = test::child_argument(kOtherUserArg);
  if (!arg) GTEST_SKIP() << "run by FolderLockHeldElsewhere.AnotherUserCannotTakeIt";
  const fs::path lock_file = arg->substr(0, arg->find(','));
  const fs::path folder = arg->substr(arg->find(',') + 1);
  const passwd* pw = ::getpwnam("nobody");
  if (!pw || ::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) {
    test::child_says("no nobody");
    std::_Exit(2);
  }
  std::string out;
  const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  out += fd < 0 ? std::string("lock file: ") + std::strerror(errno) : "lock file opened";
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) out += " and locked";
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  out += dfd >= 0 && ::flock(dfd, LOCK_EX | LOCK_NB) == 0 ? "; folder locked" : "; folder not locked";
  test::child_says(out);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!fs::exists(folder.parent_path() / "let-go")) {
    if (std::chrono::steady_clock::now() > deadline) std::_Exit(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::_Exit(0);
}

// Another user can neither open the lock file nor hold a change up by locking the folder itself.
TEST(FolderLockHeldElsewhere, AnotherUserCannotTakeIt) {
  if (::geteuid() != 0 || !::getpwnam("nobody")) GTEST_SKIP() << "needs root to run a process as nobody";
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path server = dir / "srv";
  fs::create_directories(server);
  fs::permissions(server, fs::perms(0755));
  ASSERT_TRUE(update_server_config(server.string(), [](ServerConfig& c) { c.ram_mb = 1000; }).ok());
  const auto lock_file = folder_lock_file(server.string());
  ASSERT_TRUE(lock_file);
  auto spawned = test::spawn_child("FolderLockOtherUserChild.Tries",
                                   std::string(kOtherUserArg) + lock_file->string() + "," + server.string());
  ASSERT_TRUE(spawned) << spawned.error();
  std::unique_ptr<ChildProcess> child = std::move(*spawned);
  Fd out = child->take_stdout();
  std::string said;
  ASSERT_TRUE(test::killed_child_detail::read_until_line(out.get(), said, "locked\n", std::chrono::minutes(1))) << said;
  EXPECT_NE(said.find("lock file: Permission denied; folder locked"), std::string::npos) << said;
  // A change goes through while nobody holds the folder.
  EXPECT_TRUE(update_server_config(server.string(), [](ServerConfig& c) { c.ram_mb = 2000; }).ok());
  EXPECT_EQ(load_server_config(server.string()).ram_mb, 2000u);
  test::write_file(dir / "let-go", "");
  (void)child->wait();
}

// ---- the folder of the lock files

// The runtime folder is used only when it is this user's own and no one else's to enter, and no
// link or folder another user owns or may change is on the way to it, whatever the form of its path
// (a trailing "/" follows a last link); else its stand-in beside it, only when that is so too; else
// a private folder in the user's home, which another user can't make first. Any other folder
// another user could empty or move away under a held lock, and a second program would then lock a
// new file of the same name; one they made first would refuse every change.
TEST(FolderLockDir, OnlyAPrivateFolderOfThisUserHoldsTheLocks) {
  const bool root = ::geteuid() == 0;
  const passwd* nobody = ::getpwnam("nobody");
  const std::string stand_in = "kettleway-runtime-" + std::to_string(::geteuid());
  enum class Use { Runtime, StandIn, Home, Refused };
  struct Case {
    std::string what;
    std::function<void(const fs::path& run, const fs::path& parent, const fs::path& home)> make;
    std::string runtime;  // below the test's folder; none when empty
    Use use;
  };
  auto mode = [](const fs::path& p, int m) { ASSERT_EQ(::chmod(p.c_str(), mode_t(m)), 0); };
  auto give_away = [&](const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0); };
  auto stand_in_taken = [&](auto&, auto& parent, auto&) {
    fs::create_directory(parent / stand_in);
    mode(parent / stand_in, 0777);
  };
  std::vector<Case> cases = {
      {"private runtime folder", [&](auto& run, auto&, auto&) { mode(run, 0700); }, "run", Use::Runtime},
      {"private runtime folder, named with a trailing slash", [&](auto& run, auto&, auto&) { mode(run, 0700); }, "run/",
       Use::Runtime},
      {"private runtime folder through a link of this user",
       [&](auto& run, auto& parent, auto&) {
         mode(run, 0700);
         fs::create_directory_symlink(run, parent / "link-run");
       },
       "parent/link-run/", Use::Runtime},
      {"runtime folder every user may write in", [&](auto& run, auto&, auto&) { mode(run, 0777); }, "run",
       Use::StandIn},
      {"runtime folder others may enter", [&](auto& run, auto&, auto&) { mode(run, 0755); }, "run", Use::StandIn},
      {"private runtime folder in a folder every user may change",
       [&](auto& run, auto&, auto&) {
         fs::create_directories(run.parent_path() / "open" / "run");
         mode(run.parent_path() / "open", 0777);
         mode(run.parent_path() / "open" / "run", 0700);
       },
       "open/run", Use::StandIn},
      {"no runtime folder", [](auto&, auto&, auto&) {}, "", Use::StandIn},
      {"stand-in made by the user, open to all", stand_in_taken, "", Use::Home},
      {"stand-in is a link to a private folder",
       [&](auto&, auto& parent, auto&) {
         fs::create_directory(parent / "elsewhere");
         mode(parent / "elsewhere", 0700);
         fs::create_directory_symlink(parent / "elsewhere", parent / stand_in);
       },
       "", Use::Home},
      {"stand-in taken and a home every user may change",
       [&](auto& run, auto& parent, auto& home) {
         stand_in_taken(run, parent, home);
         mode(home, 0777);
       },
       "", Use::Refused},
      {"lock folder open to all in a private runtime folder",
       [&](auto& run, auto&, auto&) {
         mode(run, 0700);
         fs::create_directory(run / "kettleway-folder-locks");
         mode(run / "kettleway-folder-locks", 0777);
       },
       "run", Use::Refused},
  };
  if (root && nobody) {
    cases.push_back({"runtime folder of another user",
                     [&](auto& run, auto&, auto&) {
                       mode(run, 0700);
                       give_away(run);
                     },
                     "run", Use::StandIn});
    for (const char* name : {"parent/link-run/", "parent/link-run", "parent/link-run/."})
      cases.push_back({std::string("private runtime folder through a link of another user: ") + name,
                       [&](auto& run, auto& parent, auto&) {
                         mode(run, 0700);
                         fs::create_directory_symlink(run, parent / "link-run");
                         give_away(parent / "link-run");
                       },
                       name, Use::StandIn});
    for (int m : {0700, 0777})
      cases.push_back({"stand-in made first by another user, mode " + std::to_string(m),
                       [&, m](auto&, auto& parent, auto&) {
                         fs::create_directory(parent / stand_in);
                         mode(parent / stand_in, m);
                         give_away(parent / stand_in);
                       },
                       "", Use::Home});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path run = dir / "run", parent = dir / "parent", home = dir / "home";
    for (const fs::path& f : {run, parent, home}) fs::create_directories(f);
    mode(parent, 01777);
    c.make(run, parent, home);
    const auto got = folder_lock_dir(RuntimePlaces{c.runtime.empty() ? "" : (dir / c.runtime).string(), parent, home});
    auto path_or_error = [&] { return got.ok() ? *got : fs::path(got.error()); };
    switch (c.use) {
      case Use::Runtime: EXPECT_EQ(path_or_error(), run / "kettleway-folder-locks"); break;
      case Use::StandIn: EXPECT_EQ(path_or_error(), parent / stand_in / "kettleway-folder-locks"); break;
      case Use::Home:
        EXPECT_EQ(path_or_error(), home / ".cache" / "kettleway-runtime" / "kettleway-folder-locks");
        break;
      case Use::Refused:
        ASSERT_FALSE(got.ok()) << *got;
        EXPECT_NE(got.error().find("is not a private folder of this user"), std::string::npos) << got.error();
        break;
    }
    if (c.use == Use::StandIn || c.use == Use::Home) EXPECT_FALSE(fs::exists(run / "kettleway-folder-locks"));
    // Whatever it used is this user's alone.
    if (got.ok()) {
      struct stat st {};
      ASSERT_EQ(::lstat(got->c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(st.st_mode & 077, 0u);
      ASSERT_EQ(::lstat(got->parent_path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(st.st_mode & 077, 0u);
    }
  }
}

constexpr std::string_view kNoPrivateLockFolderArg = "--kw-folder-lock-runtime=";

// A program whose runtime folder holds a lock folder it can't trust: its change is refused, with
// words, rather than made under a lock that keeps out only its own threads.
TEST(FolderLockDirChild, ChangeWithoutAPrivateLockFolder) {
  const auto arg = test::child_argument(kNoPrivateLockFolderArg);
  if (!arg) GTEST_SKIP() << "run by FolderLockDir.AChangeWithoutAPrivateLockFolderIsRefused";
  ::setenv("XDG_RUNTIME_DIR", arg->c_str(), 1);
  const fs::path server = fs::path(*arg).parent_path() / "srv";
  const Status s = update_server_config(server.string(), [](ServerConfig& c) { c.ram_mb = 2000; });
  test::child_says(s ? std::string("outcome: changed .") : "outcome: refused: " + s.error() + " .");
  std::_Exit(0);
}

TEST(FolderLockDir, AChangeWithoutAPrivateLockFolderIsRefused) {
  test::TempDir dir;
  const fs::path run = dir / "run", server = dir / "srv";
  fs::create_directories(run / "kettleway-folder-locks");
  fs::permissions(run, fs::perms::owner_all);
  fs::permissions(run / "kettleway-folder-locks", fs::perms::all);
  fs::create_directories(server);
  ASSERT_TRUE(update_server_config(server.string(), [](ServerConfig& c) { c.ram_mb = 1000; }).ok());
  const std::string before = test::read_file(server / kServerConfigFileName);
  auto spawned = test::spawn_child("FolderLockDirChild.ChangeWithoutAPrivateLockFolder",
                                   std::string(kNoPrivateLockFolderArg) + run.string());
  ASSERT_TRUE(spawned) << spawned.error();
  std::unique_ptr<ChildProcess> child = std::move(*spawned);
  Fd out = child->take_stdout();
  std::string said;
  ASSERT_TRUE(test::killed_child_detail::read_until_line(out.get(), said, " .\n", std::chrono::minutes(1))) << said;
  (void)child->wait();
  said = said.substr(said.find("outcome: ") + 9);
  EXPECT_EQ(said.find("refused: srv's files can't be locked against other programs: " +
                      (run / "kettleway-folder-locks").string() + " is not a private folder of this user"),
            0u)
      << said;
  EXPECT_NE(said.find("Nothing was changed."), std::string::npos) << said;
  EXPECT_EQ(test::read_file(server / kServerConfigFileName), before);
}

}  // namespace
}  // namespace kw
