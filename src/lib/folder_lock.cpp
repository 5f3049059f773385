#include "lib/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "lib/failure_words.h"
#include "lib/files.h"
#include "lib/log.h"
#include "lib/runtime_folder.h"

namespace kw {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One lock of the table. `mu` keeps this process's threads apart; `depth` and `owner` change only
// under it. The system's lock is shared by every thread of this process that holds `mu` or waits for
// it: taken when the first of them comes, let go when the last one leaves; its fields change only
// under `sys_mu`.
struct FolderLock::Slot {
  std::string key;
  std::optional<FolderIdentity> identity;  // none: keyed by path, within this process only
  std::recursive_mutex mu;
  std::atomic<std::thread::id> owner{};
  int depth = 0;

  std::mutex sys_mu;
  std::condition_variable sys_cv;
  bool held = false;    // this process holds the system's lock (or goes without one: fd -1)
  int users = 0;        // threads that hold `mu` or wait for it, counting on `held`
  bool trying = false;  // a thread of this process is taking the system's lock
  // ... and found another program holding it, since then: only from here on is a wait for it one
  // on another program.
  bool held_elsewhere = false;
  Clock::time_point held_elsewhere_since;
  int fd = -1;
  std::optional<Clock::time_point> refused_at;  // when the last wait for another program was given up
  bool told = false;  // the log has said once that this folder is locked within this process only
};

namespace {

// The folder the lock files are in: a folder of this user's own that no one else may enter, in the
// user's runtime folder (lib/runtime_folder.h). It is the user's, not a data folder's: two
// programs of the user on one server folder, each with a data folder of its own, reach the same
// lock file. It is not the server folder: another user who can read that folder could lock a file
// there (or the folder itself) and hold every change up. Nor is it in a folder another user may
// write in or made first: they could move the lock folder away under a held lock, and a second
// program would lock a new file of the same name. The lock files are never removed: one removed
// while another program has it open would let a third lock a new file of the same name beside it.
// Answers a descriptor of the folder, or why there is none.
struct LockFolder {
  int fd = -1;
  fs::path path;
  std::string problem;
};

// The lock folder in the runtime folder `base`, or why there is none.
LockFolder lock_folder_in(const Result<RuntimeFolder>& base) {
  LockFolder f;
  if (!base) {
    f.problem = base.error();
    return f;
  }
  f.path = base->path / "kettleway-folder-locks";
  Result<int> locks = open_private_folder_at(base->fd, f.path, true);
  if (!locks) f.problem = locks.error();
  else f.fd = *locks;
  return f;
}

const LockFolder& lock_folder() {
  static const LockFolder folder = lock_folder_in(this_process_runtime_folder());
  return folder;
}

// The lock file's name for the folder of the table key `key` ("device {} inode {}"): the same key
// within this process and between programs.
std::string lock_file_name(std::string key) {
  for (char& c : key)
    if (c == ' ') c = '-';
  return "folder-" + key + ".lock";
}

// The lock file of the folder of the table key `key`, open on a descriptor of its own (never
// inherited by a child program); or why it can't be.
Result<int> open_lock_file(const std::string& key) {
  const LockFolder& folder = lock_folder();
  if (folder.fd < 0) return err(folder.problem);
  const std::string name = lock_file_name(key);
  // No link is followed, and a named pipe at the name opens at once, to be refused below.
  const int fd = ::openat(folder.fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return err((folder.path / name).string() + ": " + os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    return err((folder.path / name).string() + " is not a private file of this user");
  }
  return fd;
}

std::string first_line_of(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The process that holds the system's lock of the file open at `fd`, as /proc/locks tells it; 0 when
// it tells none.
long lock_holder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  std::ifstream in("/proc/locks");
  for (std::string line; std::getline(in, line);) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
    std::istringstream words(line);
    std::string number, kind, advisory, mode, pid, file;
    if (!(words >> number >> kind) || kind != "FLOCK") continue;
    if (!(words >> advisory >> mode >> pid >> file)) continue;
    unsigned major_no = 0, minor_no = 0;
    unsigned long long ino = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &major_no, &minor_no, &ino) != 3) continue;
    if (major_no == major(st.st_dev) && minor_no == minor(st.st_dev) && ino == st.st_ino) return std::atol(pid.c_str());
  }
  return 0;
}

// What a change of `folder` answers when another program holds the lock file open at `fd`.
std::string held_elsewhere_words(std::string_view folder, int fd) {
  std::string who;
  if (const long pid = fd < 0 ? 0 : lock_holder(fd); pid > 0) {
    const std::string p = std::to_string(pid);
    const std::string name = first_line_of("/proc/" + p + "/comm");
    who = " (" + (name.empty() ? std::string() : name + ", ") + "pid " + p;
    // "pid (comm) S …": the state is the first word after the name, which may hold spaces.
    const std::string stat = first_line_of("/proc/" + p + "/stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'T' || stat[close + 2] == 't'))
      who += ", stopped: `fg` in its terminal or `kill -CONT " + p + "` lets it go on";
    who += ")";
  }
  return "Another program is changing " + server_display_name(folder) + "'s files" + who +
         ". Nothing was changed; try again once it is done.";
}

enum class Wait { UpToTheLimit, Not };

// Two changes of two programs overlap a moment; a hold longer than this is waited for by one thread
// of this process only.
constexpr auto kBriefHold = std::chrono::milliseconds(250);

// Threads of this process that may wait at once for other programs' holds, whatever the folders:
// the threads that run commands (the blocking pool, the test host's request threads: four at least)
// are never all taken by saves queued on held locks, so reads and other changes go on beside them.
// A change that would be one more is refused at once, as one that comes late to a wait.
constexpr int kMaxLockWaiters = 2;
std::mutex waiters_mu;
int waiters = 0;

bool start_waiting() {
  std::lock_guard l(waiters_mu);
  if (waiters >= kMaxLockWaiters) return false;
  ++waiters;
  return true;
}
void stop_waiting() {
  std::lock_guard l(waiters_mu);
  --waiters;
}

}  // namespace

int threads_waiting_for_other_programs() {
  std::lock_guard l(waiters_mu);
  return waiters;
}

namespace {

// What a change of `folder` answers when the lock files can't be had: it is refused rather than
// made under a lock that keeps out only this program's own threads.
std::string no_lock_words(std::string_view folder, const std::string& problem) {
  return server_display_name(folder) + "'s files can't be locked against other programs: " + problem +
         ". Nothing was changed.";
}

// Counts this thread among the users of the system's lock of `slot`, taking it first when this
// process does not hold it yet: waiting for another program kFolderLockWait at most (`wait`), or not
// at all. One thread at a time waits; the others wait for what it gets.
Status hold_system_lock(FolderLock::Slot& slot, std::string_view folder, Wait wait) {
  std::unique_lock l(slot.sys_mu);
  if (slot.trying) {
    if (wait == Wait::Not) return err("busy");
    // Another thread of this process is taking it: its outcome is waited for, and the wait is one
    // on another program only once that thread found another program holding it. Only then is it
    // counted among such waits, and refused when that hold lasts beyond a moment's overlap of two
    // changes, or when enough threads wait on other programs already.
    bool counted = false;
    for (;;) {
      if (!slot.trying) break;
      if (slot.held_elsewhere && !counted) {
        if (Clock::now() - slot.held_elsewhere_since >= kBriefHold || !start_waiting()) {
          // One thread waits for it; no more of the threads other commands need wait beside it.
          l.unlock();
          Result<int> opened = open_lock_file(slot.key);
          if (!opened) return err(held_elsewhere_words(folder, -1));
          std::string words = held_elsewhere_words(folder, *opened);
          ::close(*opened);
          return err(std::move(words));
        }
        counted = true;
      }
      slot.sys_cv.wait(l);
    }
    // Refused, that wait leaves this one a single look: another program held it all along.
    if (counted) stop_waiting();
  }
  if (slot.held || !slot.identity) {
    slot.held = true;
    ++slot.users;
    return ok();
  }
  const bool refused_lately = slot.refused_at && Clock::now() - *slot.refused_at < kFolderLockWait;
  slot.trying = true;
  slot.held_elsewhere = false;
  l.unlock();

  auto got = [&](int fd) {
    l.lock();
    slot.trying = false;
    slot.held_elsewhere = false;
    slot.held = true;
    slot.fd = fd;
    slot.refused_at.reset();
    ++slot.users;
    slot.sys_cv.notify_all();
    return ok();
  };
  auto refused = [&](std::string words) {
    l.lock();
    slot.trying = false;
    slot.held_elsewhere = false;
    slot.sys_cv.notify_all();
    return err(std::move(words));
  };
  Result<int> opened = open_lock_file(slot.key);
  if (!opened) return refused(no_lock_words(folder, opened.error()));
  const int fd = *opened;
  const auto deadline = Clock::now() + kFolderLockWait;
  auto pause = std::chrono::milliseconds(1);
  bool waiting = false;  // counted among the threads that wait
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (waiting) stop_waiting();
      return got(fd);
    }
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) {
      if (waiting) stop_waiting();
      l.lock();
      const bool tell = !std::exchange(slot.told, true);
      l.unlock();
      if (tell)
        log_line("kettleway: " + std::string(folder) +
                 " is locked against this program's own threads only: " + os_error_text(e));
      ::close(fd);
      return got(-1);
    }
    if (wait == Wait::Not || refused_lately || Clock::now() >= deadline) break;
    if (!waiting) {
      if (!(waiting = start_waiting())) break;
      // From here on the threads that come wait on another program too.
      l.lock();
      slot.held_elsewhere = true;
      slot.held_elsewhere_since = Clock::now();
      slot.sys_cv.notify_all();
      l.unlock();
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  if (waiting) stop_waiting();
  std::string words = held_elsewhere_words(folder, fd);
  ::close(fd);
  l.lock();
  slot.trying = false;
  slot.held_elsewhere = false;
  // Only a wait that ran its course refuses the changes right after it.
  if (waiting && !refused_lately) slot.refused_at = Clock::now();
  slot.sys_cv.notify_all();
  return err(std::move(words));
}

void release_system_lock(FolderLock::Slot& slot) {
  std::lock_guard l(slot.sys_mu);
  if (--slot.users > 0) return;
  slot.held = false;
  if (slot.fd >= 0) {
    // Let go explicitly: a child program forked meanwhile shares the descriptor until its exec.
    ::flock(slot.fd, LOCK_UN);
    ::close(slot.fd);
    slot.fd = -1;
  }
}

}  // namespace

std::optional<FolderIdentity> folder_identity(std::string_view folder) {
  struct stat st {};
  if (::stat(std::string(folder).c_str(), &st) != 0) return std::nullopt;
  return FolderIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

namespace {

std::string key_of(const std::optional<FolderIdentity>& id, std::string_view folder) {
  if (id) return "device " + std::to_string(id->dev) + " inode " + std::to_string(id->ino);
  return "path " + server_folder_key(folder);
}

}  // namespace

std::string folder_key(std::string_view folder) { return key_of(folder_identity(folder), folder); }

Result<fs::path> folder_lock_dir(const RuntimePlaces& places) {
  const Result<RuntimeFolder> base = open_runtime_folder(places);
  LockFolder f = lock_folder_in(base);
  if (base) ::close(base->fd);
  if (f.fd < 0) return err(std::move(f.problem));
  ::close(f.fd);
  return f.path;
}

std::optional<fs::path> folder_lock_file(std::string_view folder) {
  const auto id = folder_identity(folder);
  const LockFolder& f = lock_folder();
  if (!id || f.fd < 0) return std::nullopt;
  return f.path / lock_file_name(key_of(id, folder));
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    unlock();
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

void FolderLock::unlock() {
  Slot* slot = std::exchange(slot_, nullptr);
  if (!slot) return;
  const bool last = --slot->depth == 0;
  if (last) slot->owner = std::thread::id();
  slot->mu.unlock();
  if (last) release_system_lock(*slot);
}

Result<FolderLock> take_folder_lock(std::string_view folder, bool wait) {
  static std::mutex table_mu;
  static std::map<std::string, std::unique_ptr<FolderLock::Slot>, std::less<>> table;
  const std::optional<FolderIdentity> identity = folder_identity(folder);
  const std::string key = key_of(identity, folder);
  FolderLock::Slot* slot;
  {
    std::lock_guard lock(table_mu);
    auto& entry = table[key];
    if (!entry) {
      entry = std::make_unique<FolderLock::Slot>();
      entry->key = key;
      entry->identity = identity;
    }
    slot = entry.get();
  }
  if (slot->owner.load() == std::this_thread::get_id()) {
    // Held by this thread already, and with it the system's lock.
    slot->mu.lock();
    ++slot->depth;
    return FolderLock(slot);
  }
  if (Status s = hold_system_lock(*slot, folder, wait ? Wait::UpToTheLimit : Wait::Not); !s)
    return std::move(s).take_error();
  if (wait) {
    slot->mu.lock();
  } else if (!slot->mu.try_lock()) {
    release_system_lock(*slot);
    return err("busy");
  }
  slot->owner = std::this_thread::get_id();
  slot->depth = 1;
  return FolderLock(slot);
}

Result<FolderLock> lock_server_folder(std::string_view folder) { return take_folder_lock(folder, true); }

std::optional<FolderLock> try_lock_server_folder(std::string_view folder) {
  auto lock = take_folder_lock(folder, false);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

}  // namespace kw
