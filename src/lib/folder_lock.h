#pragma once
// The lock of one server folder. Every load-change-save of a file the program owns in that folder
// holds it. It is the folder's, however the folder is named: keyed by its device and inode, so a
// link to it, a bind mount of it and its path written another way share one lock. It holds across
// processes too: a second program on the same server folder (with a data folder of its own) is kept
// out by a lock the system holds, which goes with the process however it ends. That one is taken on
// a file of the user's own, in a folder only the user can enter (folder_lock_file), never on the
// server folder itself: any user who can read a folder can lock it.
//
// The lock is recursive within a process: code that holds it may call functions that take it again.
// Another program's hold is waited for kFolderLockWait at most; the change is then refused, before
// anything is done, with words that name what holds it. Code that only reads takes no lock: every
// file the program owns is replaced whole (renamed into place), never seen half written.
//
//   auto lock = lock_server_folder(folder);
//   if (!lock) return std::move(lock).take_error();
#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/result.h"
#include "lib/runtime_folder.h"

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

// How long a change waits for another program's hold of the folder's lock before it is refused.
inline constexpr std::chrono::seconds kFolderLockWait{5};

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
  friend Result<FolderLock> take_folder_lock(std::string_view folder, bool wait);
  Slot* slot_ = nullptr;
};

// The lock of the server folder `folder`, for a change. Another program's hold is waited for
// kFolderLockWait at most, and only by one thread of this process at a time: the others that come in
// its first moment (two changes overlapping) wait for its outcome, later ones are refused at once;
// so is a change right after such a wait was given up, while the other program still holds it, and
// one that would make more than two threads of this process wait at once for other programs,
// whatever the folders (the threads that run commands stay free for reads). A thread that waits
// only for another thread of this process, whatever name of the folder each uses, is never refused. Refused: "Another
// program is changing {name}'s files …", naming that program where the system tells it. A folder that does not exist
// (yet) is locked by its canonical path, within this process only. When the lock files can't be had (no private folder
// for them: see folder_lock_dir) a change is refused: "{name}'s files can't be locked against other programs: {why}.
// Nothing was changed."
[[nodiscard]] Result<FolderLock> lock_server_folder(std::string_view folder);

// The same, never waiting: none when a thread of this process or another program holds it (a
// thread that holds it already has it again). For what a read may tidy on the way, which waits for
// nothing.
[[nodiscard]] std::optional<FolderLock> try_lock_server_folder(std::string_view folder);

// Threads of this process waiting now for other programs' holds of folder locks (at most two).
int threads_waiting_for_other_programs();

// The folder the lock files are in, made when missing: "kettleway-folder-locks" in the runtime folder
// of `places` (see open_runtime_folder), used only when it too is a folder of this user's own that
// no one else may enter. Why none can be used, when so. The program's is of
// RuntimePlaces::of_this_process().
Result<std::filesystem::path> folder_lock_dir(const RuntimePlaces& places);

// The file whose system lock is the cross-process part of the lock of `folder`; none when the
// folder does not exist or the lock files can't be made.
std::optional<std::filesystem::path> folder_lock_file(std::string_view folder);

}  // namespace kw
