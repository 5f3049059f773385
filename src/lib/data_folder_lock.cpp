#include "lib/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "lib/files.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// The folders (device, inode) whose lock this process holds.
std::mutex held_mu;
std::set<std::pair<dev_t, ino_t>> held;

// The holder's note in its lock file: one line of JSON, written in one write at the start of the
// file emptied just before. A note not yet ended by its newline is one being written.
constexpr char kNoteEnd = '\n';

// The holder's single-instance socket as its lock file names it; empty when it names none, or when
// the file is not this user's own (nothing of another user's is handed a launch). None while the
// note is not whole: the holder has only just taken the lock and not yet written it out.
std::optional<fs::path> read_holder_socket(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) return fs::path();
  std::string text(4096, '\0');
  ssize_t n;
  while ((n = ::pread(fd, text.data(), text.size(), 0)) < 0 && errno == EINTR) {
  }
  if (n < 0) return fs::path();
  text.resize(static_cast<size_t>(n));
  if (text.empty() || text.back() != kNoteEnd) return std::nullopt;
  const auto note = nlohmann::json::parse(text, nullptr, false);
  if (!note.is_object() || !note.contains("socket") || !note["socket"].is_string()) return fs::path();
  fs::path socket = note["socket"].get<std::string>();
  return socket.is_absolute() ? socket : fs::path();
}

// Gives the holder a moment to finish its note; a holder that could not write one (a full disk)
// costs only the hand-over.
fs::path holder_socket(int fd) {
  for (int tries = 0; tries < 100; ++tries) {
    if (auto socket = read_holder_socket(fd)) return *socket;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace

DataFolderLock::DataFolderLock(fs::path folder, UniqueFd fd, dev_t dev, ino_t ino)
    : folder_(std::move(folder)), fd_(std::move(fd)), dev_(dev), ino_(ino) {
  std::lock_guard lock(held_mu);
  held.insert({dev_, ino_});
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : folder_(std::move(other.folder_)), fd_(std::move(other.fd_)), dev_(other.dev_), ino_(other.ino_) {}

DataFolderLock::~DataFolderLock() {
  if (!fd_) return;
  {
    std::lock_guard lock(held_mu);
    held.erase({dev_, ino_});
  }
  fd_.reset();  // closing the only descriptor of the lock file releases the lock
}

DataFolderClaim claim_data_folder(const fs::path& data_dir, const fs::path& own_socket) {
  DataFolderClaim c;
  auto failed = [&](const std::string& what, int e) {
    c.error = what + " " + data_dir.string() + ": " + os_error_text(e);
    return std::move(c);
  };
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return failed("Couldn't make the data folder", ec.value());
  UniqueFd dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat dst {};
  if (!dir || ::fstat(dir.get(), &dst) != 0) return failed("Couldn't open the data folder", errno);
  // Never inherited by a server the program starts, nor by the program it restarts as: the lock
  // lasts exactly as long as this process.
  const std::string name(kDataFolderLockName);
  UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return failed("Couldn't open the lock file of the data folder", errno);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return failed("Couldn't lock the data folder", errno);
    c.held_elsewhere = true;
    c.holder_socket = holder_socket(fd.get());
    return c;
  }
  // The note for the next program: where to hand its launch. A note that can't be written (a full
  // disk) only costs that hand-over.
  const std::string note = nlohmann::json{{"pid", ::getpid()}, {"socket", own_socket.string()}}.dump() + kNoteEnd;
  if (::ftruncate(fd.get(), 0) == 0) (void)!::pwrite(fd.get(), note.data(), note.size(), 0);
  c.lock.emplace(data_dir, std::move(fd), dst.st_dev, dst.st_ino);
  return c;
}

bool holds_data_folder(const fs::path& data_dir) {
  struct stat st {};
  if (::stat(data_dir.c_str(), &st) != 0) return false;
  std::lock_guard lock(held_mu);
  return held.count({st.st_dev, st.st_ino}) > 0;
}

std::string data_folder_in_use_message(const fs::path& data_dir) {
  return "Another Kettleway is using this data folder (" + data_dir.string() +
         "), and this launch could not be handed to it. This one ends without touching anything; use the "
         "Kettleway that runs, or close it and start again.";
}

}  // namespace kw
