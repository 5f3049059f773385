#include "lib/data_folder_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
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

// The name of the user `uid`, or "uid N" when it has none.
std::string user_name(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  return "uid " + std::to_string(uid);
}

// A path as a shell command takes it: as it is when it holds nothing a shell reads, else quoted.
std::string shell_word(const std::string& s) {
  const bool plain = !s.empty() && s.find_first_not_of(
                                       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789/._-+:@%,=") == std::string::npos;
  if (plain) return s;
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string mode_text(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// What a thing that is not a regular file is, in words.
std::string kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

// Why the lock file `lock` of `folder` can't be used (`e`: the error opening it, 0 when it opened
// but is no regular file), and what the user does about it. What is there now is looked at again:
// the lock file is the program's own, but anything may have been put at its name.
std::string lock_file_problem(const fs::path& folder, const fs::path& lock, int e) {
  const std::string head = "Couldn't use the lock file of the data folder " + folder.string() + ": " + lock.string();
  const std::string again = " and start Kettleway again";
  const std::string me = user_name(::geteuid());
  struct stat st {};
  if (::lstat(lock.c_str(), &st) != 0) {
    const int lstat_error = errno;
    struct stat dst {};
    if (lstat_error == ENOENT && e == EACCES && ::stat(folder.c_str(), &dst) == 0) {
      // No lock file yet, and the folder takes none: a folder another user made, or made read-only.
      const std::string give_back = "sudo chown -R " + me + ": " + shell_word(folder.string());
      if (dst.st_uid != ::geteuid())
        return head + " can't be made: the data folder belongs to " + user_name(dst.st_uid) + ", not to " + me +
               " who runs this Kettleway" + (dst.st_uid == 0 ? " (a run as root, with sudo, leaves it so)" : "") +
               ". Give it back with `" + give_back + "`" + again + ".";
      return head + " can't be made: the data folder is read-only (mode " + mode_text(dst.st_mode) +
             "). Make it writable with `chmod u+rwx " + shell_word(folder.string()) + "`" + again + ".";
    }
    return head + ": " + os_error_text(e ? e : lstat_error);
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(lock, ec);
    return head + " is a symbolic link" + (ec ? "" : " (to " + target.string() + ")") +
           ", and Kettleway follows no link to its lock file. Remove the link (`rm " + shell_word(lock.string()) +
           "`)" + again + ": it makes its lock file itself.";
  }
  if (!S_ISREG(st.st_mode))
    return head + " is " + kind_of(st.st_mode) + ", not a file. Move it away (Kettleway did not make it)" + again +
           ": it makes its lock file itself.";
  if (st.st_uid != ::geteuid() && (e == EACCES || e == EPERM)) {
    const std::string give_back = "sudo chown " + me + ": " + shell_word(lock.string());
    const std::string give_all_back = "sudo chown -R " + me + ": " + shell_word(folder.string());
    return head + " belongs to " + user_name(st.st_uid) + ", not to " + me + " who runs this Kettleway" +
           (st.st_uid == 0 ? " (a run as root, with sudo, leaves it so)" : "") + ". Give it back with `" + give_back +
           "` (and whatever else that run made in the data folder with `" + give_all_back + "`)" + again + ".";
  }
  if (e == EACCES || e == EPERM)
    return head + " is read-only (mode " + mode_text(st.st_mode) +
           "), and Kettleway writes its lock file. Make it writable with `chmod u+rw " + shell_word(lock.string()) +
           "`" + again + ".";
  if (st.st_nlink > 1)
    return head + " is a second name of a file (it has " + std::to_string(st.st_nlink) +
           " names), and Kettleway writes its note in its lock file, which would replace that file's text. Remove "
           "this name (`rm " +
           shell_word(lock.string()) + "`: the file keeps its other name)" + again + ": it makes its lock file itself.";
  return head + ": " + (e ? os_error_text(e) : std::string("not a regular file"));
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
  // Never blocks: a named pipe at its name opens at once, to be refused just below.
  UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  const fs::path lock_path = data_dir / name;
  if (!fd) {
    c.error = lock_file_problem(data_dir, lock_path, errno);
    return c;
  }
  // Only a regular file is a lock file: a named pipe would take the lock, but hold no note.
  struct stat lst {};
  if (::fstat(fd.get(), &lst) != 0 || !S_ISREG(lst.st_mode)) {
    c.error = lock_file_problem(data_dir, lock_path, 0);
    return c;
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return failed("Couldn't lock the data folder", errno);
    c.held_elsewhere = true;
    c.holder_socket = holder_socket(fd.get());
    return c;
  }
  // A lock file with another name too is another file's: the note would replace its text. Looked at
  // only now, holding the lock, so that a program that runs is still handed the launch.
  if (::fstat(fd.get(), &lst) != 0) return failed("Couldn't lock the data folder", errno);
  if (lst.st_nlink > 1) {
    c.error = lock_file_problem(data_dir, lock_path, 0);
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
