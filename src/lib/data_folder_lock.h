#pragma once
// One program per data folder. The start-up tidy, the clean-up of partial archives and the recovery
// of interrupted restores each take what they find in the data folder and in the server folders to
// be left by an earlier run; a second program on the same folder (started with another runtime
// folder, so that the single-instance socket never met it) would take the first one's work in
// progress for that. So the program holds a lock file in the data folder itself for its whole life,
// taken before anything else touches the folder; the lock goes with the process however it ends.
//
// The lock file also tells a later program how to reach the holder: its single-instance socket, so
// that the later launch can be handed to it.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "lib/beneath.h"
#include "lib/result.h"

namespace kw {

inline constexpr std::string_view kDataFolderLockName = "kettleway.lock";

class DataFolderLock {
 public:
  // Held by the file open at `fd`, the lock file of the folder (`dev`, `ino`).
  DataFolderLock(std::filesystem::path folder, UniqueFd fd, dev_t dev, ino_t ino);
  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&&) = delete;
  DataFolderLock(const DataFolderLock&) = delete;
  ~DataFolderLock();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  UniqueFd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

struct DataFolderClaim {
  std::optional<DataFolderLock> lock;   // set when this process now holds the folder
  bool held_elsewhere = false;          // another process holds it
  std::filesystem::path holder_socket;  // that process's single-instance socket, when it named one
  std::string error;                    // neither: the lock file could not be made or locked
};

// Takes the lock of `data_dir` (made when missing), never waiting: a folder another process holds
// answers held_elsewhere, with the socket it named. Holding it, this process names `own_socket`
// (may be empty) for the next one.
DataFolderClaim claim_data_folder(const std::filesystem::path& data_dir, const std::filesystem::path& own_socket);

// Whether this process holds the lock of the folder `data_dir` (compared as a folder, whatever the
// spelling).
bool holds_data_folder(const std::filesystem::path& data_dir);

// What a program says when another one holds its data folder and the launch could not be handed
// to it.
std::string data_folder_in_use_message(const std::filesystem::path& data_dir);

}  // namespace kw
