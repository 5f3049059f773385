#include "lib/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lib/failure_words.h"
#include "lib/files.h"
#include "lib/log.h"

namespace kw {

// One lock of the table. While `depth` is not 0 a thread of this process holds `mu`, and `fd` (when
// open) holds the system's lock; both change only under `mu`.
struct FolderLock::Slot {
  std::recursive_mutex mu;
  std::optional<FolderIdentity> identity;  // none: keyed by path, within this process only
  int depth = 0;
  int fd = -1;
  bool told = false;  // the log has said once that this folder is locked within this process only
};

namespace {

// The system's lock of the folder `path` whose identity was `identity`, on a descriptor of its own
// (never inherited by a child program); -1 when it can't be had, and the log says why once.
int hold_system_lock(FolderLock::Slot& slot, const std::string& path) {
  auto tell = [&](const std::string& why) {
    if (slot.told) return;
    slot.told = true;
    log_line("kettleway: " + path + " is locked against this program's own threads only: " + why);
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    tell(os_error_text(errno));
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || FolderIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)} != *slot.identity) {
    // The name was given to another folder meanwhile: the lock is this process's only, this time.
    ::close(fd);
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + kFolderLockWait;
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) {
      // A file system that has no such lock for a folder (a network share may refuse it).
      tell(os_error_text(e));
      ::close(fd);
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      log_line("kettleway: another program has held " + path + " for more than " +
               std::to_string(kFolderLockWait.count()) + " s; going on without waiting for it");
      ::close(fd);
      return -1;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return fd;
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
  if (--slot->depth == 0 && slot->fd >= 0) {
    // Let go explicitly: a child program forked meanwhile shares the descriptor until its exec.
    ::flock(slot->fd, LOCK_UN);
    ::close(slot->fd);
    slot->fd = -1;
  }
  slot->mu.unlock();
}

FolderLock lock_server_folder(std::string_view folder) {
  static std::mutex table_mu;
  static std::map<std::string, std::unique_ptr<FolderLock::Slot>, std::less<>> table;
  const std::string path(folder);
  const std::optional<FolderIdentity> identity = folder_identity(path);
  const std::string key = key_of(identity, path);
  FolderLock::Slot* slot;
  {
    std::lock_guard lock(table_mu);
    auto& entry = table[key];
    if (!entry) {
      entry = std::make_unique<FolderLock::Slot>();
      entry->identity = identity;
    }
    slot = entry.get();
  }
  slot->mu.lock();
  if (slot->depth++ == 0 && slot->identity) slot->fd = hold_system_lock(*slot, path);
  return FolderLock(slot);
}

}  // namespace kw
