#pragma once
// The lock of one server folder. Every load-change-save of a file the program owns in that folder
// holds it. It is the folder's, however the folder is named: keyed by its device and inode, so a
// link to it, a bind mount of it and its path written another way share one lock. It holds across
// processes too: a second program on the same server folder (with a data folder of its own) waits
// for it, through a lock the system holds on the folder itself (flock), which goes with the process
// however it ends.
//
// The lock is recursive within a process: code that holds it may call functions that take it again.
// The system's lock is waited for kFolderLockWait at most; a folder it can't be taken on (a file
// system that refuses it, a program that holds it longer) is then locked within this process only,
// and a line in the log says so.
//
//   FolderLock lock = lock_server_folder(folder);
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kw {

// A folder's identity: one under every name the folder has.
struct FolderIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  friend auto operator<=>(const FolderIdentity&, const FolderIdentity&) = default;
};

// The identity of what `folder` names, links followed; none when it can't be looked at (missing).
std::optional<FolderIdentity> folder_identity(std::string_view folder);

// The key of a table of what must happen once per folder whatever its name (a start, a lock):
// "device {} inode {}" of its identity, or "path {}" of its canonical path when it has none.
std::string folder_key(std::string_view folder);

inline constexpr std::chrono::seconds kFolderLockWait{30};

class FolderLock {
 public:
  struct Slot;

  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() { unlock(); }

  bool owns_lock() const { return slot_ != nullptr; }
  // Lets the lock go before the end of its scope.
  void unlock();

 private:
  explicit FolderLock(Slot* slot) : slot_(slot) {}
  friend FolderLock lock_server_folder(std::string_view folder);
  Slot* slot_ = nullptr;
};

// Waits for the lock of the server folder `folder`. A folder that does not exist (yet) is locked by
// its canonical path, within this process only.
FolderLock lock_server_folder(std::string_view folder);

}  // namespace kw
