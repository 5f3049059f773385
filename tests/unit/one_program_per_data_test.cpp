// One program per data folder: a second program on the same data (started with another runtime
// folder, so that the single-instance socket never meets the first) hands its launch to the first
// where it can, and otherwise says why and ends, touching nothing of what the first is doing.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lib/data_folder_lock.h"
#include "lib/pending_work.h"
#include "platform/identity.h"
#include "platform/program_run.h"
#include "support/files.h"
#include "support/in_child.h"
#include "support/sanitized.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

TEST(DataFolderLock, OneHolderAtATimeWhichNamesItsSocketToTheNext) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  {
    DataFolderClaim first = claim_data_folder(data, "/run/user/1/first.sock");
    ASSERT_TRUE(first.lock) << first.error;
    EXPECT_TRUE(holds_data_folder(data));
    EXPECT_TRUE(holds_data_folder(dir / "data/."));  // the folder, whatever the spelling
    const DataFolderClaim second = claim_data_folder(data, "/run/user/1/second.sock");
    EXPECT_FALSE(second.lock);
    EXPECT_TRUE(second.held_elsewhere);
    EXPECT_EQ(second.holder_socket, "/run/user/1/first.sock");
  }
  EXPECT_FALSE(holds_data_folder(data));
  const DataFolderClaim again = claim_data_folder(data, {});
  EXPECT_TRUE(again.lock) << again.error;
}

// Runs `body` in a forked child as `uid` (only root can become another user: a child of anyone
// else stays who it is), and answers what it returned.
std::string in_child_as(uid_t uid, const std::function<std::string()>& body) {
  return test::in_child([&] {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
      return "could not become user " + std::to_string(uid) + ": " + std::strerror(errno);
    return body();
  });
}

std::string user_name(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw ? pw->pw_name : std::to_string(uid);
}

// A `kettleway.lock` that is no file this user can lock, or that is another file's second name (the
// lock's note would replace that file's text), refuses the start, naming the lock file, what is
// wrong with it and what to do; the other file keeps its text. Run as root, the test claims the
// folder as the user nobody, which a file of root's stops as a run under sudo leaves one.
TEST(DataFolderLock, ALockFileThatCannotBeUsedIsNamedWithWhatToDo) {
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? 65534 : ::geteuid();
  const std::string name = user_name(user);
  struct Case {
    const char* what;
    std::function<bool(const fs::path& lock)> make;  // false: this case can't be made here
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"a symbolic link",
       [](const fs::path& lock) {
         fs::create_symlink(lock.parent_path() / "elsewhere", lock);
         return true;
       },
       {"is a symbolic link", "rm "}},
      {"a folder", [](const fs::path& lock) { return fs::create_directory(lock); }, {"is a folder", "Move it away"}},
      {"a socket",
       [](const fs::path& lock) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, lock.c_str(), sizeof addr.sun_path - 1);
         const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
         ::close(fd);
         return bound;
       },
       {"is a socket", "Move it away"}},
      {"a named pipe", [](const fs::path& lock) { return ::mkfifo(lock.c_str(), 0600) == 0; }, {"is a named pipe"}},
      {"a read-only file of the user's own",
       [user](const fs::path& lock) {
         test::write_file(lock, "");
         return ::chown(lock.c_str(), user, user) == 0 && ::chmod(lock.c_str(), 0400) == 0;
       },
       {"is read-only (mode 0400)", "chmod u+rw "}},
      {"a file of root's, as a run under sudo leaves it",
       [root](const fs::path& lock) {
         test::write_file(lock, "");
         return root && ::chmod(lock.c_str(), 0600) == 0;
       },
       {"belongs to root", "sudo chown " + name + ": "}},
      {"a second name of another file (a hard link), whose text the lock's note would replace",
       [user](const fs::path& lock) {
         const fs::path notes = lock.parent_path().parent_path() / "notes.txt";
         test::write_file(notes, "the user's notes");
         return ::chown(notes.c_str(), user, user) == 0 && ::link(notes.c_str(), lock.c_str()) == 0;
       },
       {"is a second name of a file (it has 2 names)", "rm "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path data = dir / "data";
    fs::create_directories(data);
    const fs::path lock = data / std::string(kDataFolderLockName);
    if (!c.make(lock)) {
      EXPECT_FALSE(root) << "the case could not be made";
      continue;
    }
    const std::string said = in_child_as(user, [&] {
      const DataFolderClaim claim = claim_data_folder(data, {});
      return claim.lock ? std::string("took the lock") : claim.error;
    });
    EXPECT_NE(said.find(lock.string()), std::string::npos) << said;
    for (const std::string& w : c.words) EXPECT_NE(said.find(w), std::string::npos) << w << " in: " << said;
    if (fs::exists(dir / "notes.txt")) EXPECT_EQ(test::read_file(dir / "notes.txt"), "the user's notes");
  }
}

// The holder's note is read only once whole, ended by its newline: a note cut short before it (a
// holder stopped or out of room while writing it) names no socket, whatever it looks like.
TEST(DataFolderLock, OnlyAWholeNoteNamesTheHoldersSocket) {
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "a whole note" : "a note without its newline");
    test::TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directories(data);
    // Another holder: the lock taken on a description of the file of its own.
    UniqueFd holder(::open((data / std::string(kDataFolderLockName)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(holder);
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    const std::string note = std::string(R"({"pid":1,"socket":"/run/user/1/first.sock"})") + (whole ? "\n" : "");
    ASSERT_EQ(::pwrite(holder.get(), note.data(), note.size(), 0), ssize_t(note.size()));
    const DataFolderClaim second = claim_data_folder(data, {});
    EXPECT_FALSE(second.lock);
    EXPECT_TRUE(second.held_elsewhere);
    EXPECT_EQ(second.holder_socket, whole ? fs::path("/run/user/1/first.sock") : fs::path());
  }
}

// The built programs, each with the same home and data and a runtime folder of its own; the first
// runs in the background while the second is started, once the first has said its first line and
// `settled` (a shell condition, with $b the base folder) holds: what the first still writes after
// that line is then done, and the data folder is looked at. Answers what the script printed.
std::string two_programs(const fs::path& base, const std::string& first, const std::string& second,
                         const std::string& settled = "true") {
  for (const char* sub : {"home", "data", "cache", "config", "run1", "run2"}) fs::create_directories(base / sub);
  fs::permissions(base / "run1", fs::perms::owner_all);
  fs::permissions(base / "run2", fs::perms::owner_all);
  const std::string script = R"(
b=$1; first=$2; second=$3; settled=$4
export HOME=$b/home XDG_DATA_HOME=$b/data XDG_CACHE_HOME=$b/cache XDG_CONFIG_HOME=$b/config
export https_proxy=http://127.0.0.1:9 http_proxy=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost
unset DISPLAY WAYLAND_DISPLAY KETTLEWAY_HEADLESS
XDG_RUNTIME_DIR=$b/run1 $first >$b/first.out 2>$b/first.err &
pid=$!
echo $pid >$b/first.pid
n=0
until { grep -q . $b/first.out && eval "$settled"; } || [ $n -ge 600 ]; do sleep 0.1; n=$((n+1)); done
(cd $b/data && find . | sort) >$b/before
XDG_RUNTIME_DIR=$b/run2 $second >$b/second.out 2>$b/second.err
echo "second ended with $?"
(cd $b/data && find . | sort) >$b/after
cmp -s $b/before $b/after && echo "the data folder as it was" || echo "the data folder changed"
kill $pid; wait $pid
)";
  auto ran = run_program_limited("sh", {"-c", script, "sh", base.string(), first, second, settled},
                                 std::chrono::minutes(2), true);
  if (!ran) return ran.error();
  return ran->out;
}

struct TwoPrograms : ::testing::Test {
  test::TempDir dir;
  const fs::path bin = KW_BINARY_DIR;
  const std::string program = (bin / "kettleway").string();
  // The test host on the data folder the program uses under `base`.
  std::string host_in(const fs::path& base) const {
    return (bin / "kettleway-test-host").string() + " --memory-secrets --data-dir " +
           (base / "data" / std::string(kAppIdentifier)).string();
  }
  void SetUp() override {
    if (test::kSanitizedBuild) GTEST_SKIP() << "the sanitizer builds leave the programs out";
  }
};

TEST_F(TwoPrograms, ASecondProgramHandsItsLaunchToTheFirstAndEnds) {
  // The first's start writes once more just after its first line, in a new data folder: the relay's
  // migration marks itself done in the settings.
  const std::string settled = "grep -q farlink_default_off_migration_done $b/data/" + std::string(kAppIdentifier) +
                              "/kettleway-settings.json 2>/dev/null";
  const std::string said = two_programs(dir.path(), program, program + " kettleway://connect?state=s", settled);
  EXPECT_EQ(said, "second ended with 0\nthe data folder as it was\n");
  // It never ran, and says where its launch went: one line, naming the first by its pid.
  const std::string second = test::read_file(dir / "second.out");
  std::string pid = test::read_file(dir / "first.pid");
  pid.pop_back();
  EXPECT_NE(second.find("handed to the running Kettleway (pid " + pid + ")"), std::string::npos) << second;
  EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1) << second;
  EXPECT_NE(test::read_file(dir / "first.out").find("Kettleway is running"), std::string::npos);
}

TEST_F(TwoPrograms, OneThatCannotHandItOverSaysSoAndTouchesNothing) {
  // The first names no socket (the test host has none); the second is the program, then the host.
  for (const bool second_is_host : {false, true}) {
    SCOPED_TRACE(second_is_host ? "a second test host" : "the program");
    test::TempDir run;
    const std::string said =
        two_programs(run.path(), host_in(run.path()), second_is_host ? host_in(run.path()) : program);
    EXPECT_EQ(said, "second ended with 1\nthe data folder as it was\n");
    EXPECT_NE(test::read_file(run / "second.err").find("Another Kettleway is using this data folder"),
              std::string::npos)
        << test::read_file(run / "second.err");
  }
}

// The test host starts as the program does: under its data folder's lock it tidies what a stop
// left, here the hidden folder of a copy a kill cut short.
TEST_F(TwoPrograms, TheTestHostTidiesWhatAStopLeftAtItsStart) {
  const fs::path data = dir / "data", parent = dir / "servers";
  fs::create_directories(parent);
  auto left = PendingFolder::make(pending_work_folder(data), parent, "copy");
  ASSERT_TRUE(left) << left.error();
  const fs::path hidden = parent / left->name();
  test::write_file(hidden / "level.dat", "half");
  left->keep_for_next_start();
  const std::string script = R"(
host=$1; hidden=$2; out=$3
$host >$out 2>&1 &
pid=$!
n=0
while [ -e "$hidden" ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done
[ -e "$hidden" ] && echo "left" || echo "tidied"
kill $pid; wait $pid
)";
  const std::string host = (bin / "kettleway-test-host").string() + " --memory-secrets --data-dir " + data.string();
  auto ran = run_program_limited("sh", {"-c", script, "sh", host, hidden.string(), (dir / "host.out").string()},
                                 std::chrono::minutes(2), true);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "tidied\n") << test::read_file(dir / "host.out");
}

// The test host ends at once when its local API's port is taken, while the start's tidy (here over a
// hundred servers' histories) still runs on its own thread: each end waits for that work, and none
// tears down what it uses under it.
TEST_F(TwoPrograms, TheTestHostEndsCleanlyWhileTheStartTidyRuns) {
  const fs::path data = dir / "data";
  std::string known;
  for (int i = 0; i < 100; ++i) {
    const fs::path server = dir / "servers" / std::to_string(i);
    fs::create_directories(server);
    known += std::string(known.empty() ? "" : ",") + "\"" + server.string() + "\"";
  }
  test::write_file(data / "kettleway-settings.json", "{\"known_servers\":[" + known + "]}");
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  std::vector<std::string> ends;
  for (int i = 0; i < 20; ++i) {
    auto ran = run_program_limited((bin / "kettleway-test-host").string(),
                                   {"--memory-secrets", "--data-dir", data.string(), "--local-api-port", port},
                                   std::chrono::minutes(1));
    ASSERT_TRUE(ran) << ran.error();
    ends.push_back(ran->exit_code ? std::to_string(*ran->exit_code) : "still running");
  }
  ::close(taken);
  // 2: the host's usage error, "cannot start the local API"; 139 would be a crash (SIGSEGV).
  EXPECT_EQ(ends, std::vector<std::string>(20, "2"));
}

}  // namespace
}  // namespace kw
