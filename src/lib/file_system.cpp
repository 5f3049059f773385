#include "lib/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/os_error.h"

namespace kw {

namespace fs = std::filesystem;

using namespace write_records;

namespace {

std::atomic<bool> unnamed_allowed{true};
std::atomic<bool> refuse_no_replace{false}, refuse_unnamed{false}, refuse_links{false}, refuse_copy_range{false},
    refuse_flush{false}, slow_renames{false};

// Whether a file made without a name can be given one: through /proc/self/fd, else by its
// descriptor (AT_EMPTY_PATH), which the system allows a privileged process.
bool can_name_unnamed_files() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0;
  return can;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The lock every fallback of rename_no_replace takes for the folder open at `dir`, by its identity.
std::unique_lock<std::mutex> lock_rename_target(int dir) {
  static std::mutex table_mu;
  static std::map<std::pair<dev_t, ino_t>, std::unique_ptr<std::mutex>> table;
  struct stat st {};
  const auto key = ::fstat(dir, &st) == 0 ? std::pair(st.st_dev, st.st_ino) : std::pair<dev_t, ino_t>(0, 0);
  std::mutex* mu;
  {
    std::lock_guard lock(table_mu);
    auto& slot = table[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    mu = slot.get();
  }
  return std::unique_lock(*mu);
}

// The folder that holds `name` of the folder `dir` (or of the working folder), opened as a rename
// reaches it, and the name's last part in `leaf`; none (errno EINVAL for a name without a last part).
UniqueFd open_holder(int dir, const char* name, std::string& leaf) {
  std::string path = name;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") {
    errno = EINVAL;
    return UniqueFd();
  }
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return UniqueFd(::openat(dir, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

constexpr std::string_view kRenameSuffix = ".rename";

// The record of a rename's fallback under way, kept from before its first step until its end, so
// that the next start finishes what a kill cut short (tidy_interrupted_writes): "link" (the entry
// takes its new name by a link, then the old name goes) names both folders and names and the file's
// device and inode; "claim" (a placeholder takes the new name, then the rename over it) names them
// too and, once the placeholder is made, its device, inode and change time.
class RenameRecord {
 public:
  RenameRecord(const char* kind, int from_dir, const std::string& from, int to_dir, const std::string& to,
               const struct stat& entry) {
    const int e = errno;
    nlohmann::json j{
        {"kind", kind}, {"from", from}, {"to", to}, {"dev", uint64_t(entry.st_dev)}, {"ino", uint64_t(entry.st_ino)}};
    if (add_folder(j, "from_folder", from_dir) && add_folder(j, "to_folder", to_dir))
      path_ = new_record(kRenameSuffix, std::move(j), std::string(kStateLine, ' ') + "\n", fd_, state_at_);
    errno = e;
  }
  ~RenameRecord() {
    const int e = errno;
    end_record(path_, fd_);
    errno = e;
  }
  RenameRecord(const RenameRecord&) = delete;
  RenameRecord& operator=(const RenameRecord&) = delete;

  // The placeholder `st` was made.
  void claimed(const struct stat& st) {
    if (!fd_) return;
    const int e = errno;
    nlohmann::json j{{"dev", uint64_t(st.st_dev)},
                     {"ino", uint64_t(st.st_ino)},
                     {"ctime", {int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec)}}};
    std::string line = j.dump();
    line.resize(std::max(line.size(), kStateLine), ' ');
    line += "\n";
    (void)::pwrite(fd_.get(), line.data(), line.size(), state_at_);
    errno = e;
  }

 private:
  std::string path_;
  UniqueFd fd_;
  off_t state_at_ = 0;
};

// Whether `st` is the placeholder `made` as it was made: the same entry (device and inode), of the
// same change time, an empty file of one name or a folder.
bool still_the_placeholder(const struct stat& st, const struct stat& made) {
  if (!same_file(st, made) || st.st_ctim.tv_sec != made.st_ctim.tv_sec || st.st_ctim.tv_nsec != made.st_ctim.tv_nsec)
    return false;
  return S_ISDIR(made.st_mode) ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1;
}

// Removes the placeholder `name` of the folder `dir` while it is `made` as it was made (a folder
// only while empty).
void remove_placeholder(int dir, const std::string& name, const struct stat& made) {
  const int e = errno;
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && still_the_placeholder(st, made))
    (void)::unlinkat(dir, name.c_str(), S_ISDIR(made.st_mode) ? AT_REMOVEDIR : 0);
  errno = e;
}

void slow_rename_for_tests() {
  if (slow_renames.load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Where neither RENAME_NOREPLACE nor a link can be had: the new name is claimed first in a way the
// file system enforces (an empty file made with O_EXCL, or for a folder an empty folder, which
// mkdir makes only where nothing is), then, while the placeholder is still the one made, the entry
// is renamed over it (a folder replaces only an empty folder). Another program's file made at the
// name before the claim makes it fail with EEXIST; one made after it finds the name taken; one
// renamed over the placeholder before the last look is seen there, and stays (EEXIST). The claim is
// recorded before it is made, and its identity as soon as it exists, so that the next start takes
// away a placeholder a kill left (settle_rename).
int claim_then_rename(int from_dir, const std::string& from, int to_dir, const std::string& to,
                      const struct stat& entry) {
  RenameRecord record("claim", from_dir, from, to_dir, to, entry);
  const bool folder = S_ISDIR(entry.st_mode);
  struct stat made {};
  // The placeholder is held open until just before the rename: a look at it through its descriptor
  // is not answered from the name's entry, and shows a file placeholder that lost its name (a rename
  // over it, or its removal) by its count of links. It is closed before the rename, since a share
  // may refuse to replace a file that is open.
  UniqueFd held;
  if (folder) {
    if (::mkdirat(to_dir, to.c_str(), 0700) != 0) return -1;
    struct stat at_name {};
    held.reset(::openat(to_dir, to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held || ::fstat(held.get(), &made) != 0 || ::fstatat(to_dir, to.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(at_name, made)) {
      errno = EEXIST;  // what the name holds now is not the folder made
      return -1;
    }
  } else {
    held.reset(::openat(to_dir, to.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!held || ::fstat(held.get(), &made) != 0) return -1;
  }
  step("claim made");
  record.claimed(made);
  step("claimed");
  slow_rename_for_tests();
  // Still the placeholder made, by its descriptor and then by its name, as the last steps before the
  // rename: anything else at the name now is someone else's.
  struct stat now {};
  const bool held_still = ::fstat(held.get(), &now) == 0 && still_the_placeholder(now, made);
  held.reset();
  if (!held_still || ::fstatat(to_dir, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !still_the_placeholder(now, made)) {
    remove_placeholder(to_dir, to, made);  // only while it is still the one made
    errno = EEXIST;
    return -1;
  }
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) {
    // ENOTEMPTY: something was put into the placeholder folder meanwhile; it is someone's now.
    if (errno == ENOTEMPTY) errno = EEXIST;
    remove_placeholder(to_dir, to, made);
    return -1;
  }
  step("renamed");
  // What holds the name is the entry renamed: a rename over it since (another program's, the
  // instant after) is told, never answered as a rename made.
  if (::fstatat(to_dir, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(now, entry)) {
    errno = EEXIST;
    return -1;
  }
  return 0;
}

// Whether `st`, at the name a claim recorded at `recorded` (the record's last change) and killed
// before the placeholder's identity was written down, is the placeholder that claim made: an empty
// file of one name or a folder (emptiness is the removal's own check), this user's, made (by its
// birth time, else its change time) no earlier than the record and within a minute of it. A file
// the name held before the claim is older than the record; one made there long after is not the
// claim's either.
bool unrecorded_placeholder(int dir, const std::string& name, const struct stat& st, const struct timespec& recorded) {
  if (st.st_uid != ::geteuid()) return false;
  if (!S_ISDIR(st.st_mode) && !(S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1)) return false;
  const std::optional<Time> born = birth_time(dir, name.c_str());
  const Time made = born ? *born : Time(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  return made >= Time(recorded.tv_sec, recorded.tv_nsec) && made.first <= recorded.tv_sec + 60;
}

// Finishes the rename the record `j` (and its state line `state`, when whole) names, as a kill left
// it: after a link, the old name goes while both names hold the file recorded; after a claim, the
// placeholder goes while it is the one made, as it was made (or, killed before its identity was
// recorded, while it is what the claim made: unrecorded_placeholder, the record's last change at
// `recorded`). Answers the path of what went, or empty.
std::string settle_rename(const nlohmann::json& j, const nlohmann::json& state, const struct timespec& recorded) {
  auto open_recorded = [&](const std::string& key) {
    UniqueFd dir(::open(j.at(key).get<std::string>().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat ds {};
    if (dir && (::fstat(dir.get(), &ds) != 0 || uint64_t(ds.st_dev) != j.at(key + "_dev").get<uint64_t>() ||
                uint64_t(ds.st_ino) != j.at(key + "_ino").get<uint64_t>()))
      dir.reset();
    return dir;
  };
  const std::string kind = j.at("kind").get<std::string>();
  const std::string from = j.at("from").get<std::string>(), to = j.at("to").get<std::string>();
  if (from.find('/') != std::string::npos || to.find('/') != std::string::npos) return {};
  UniqueFd to_dir = open_recorded("to_folder");
  if (!to_dir) return {};
  struct stat at_to {};
  if (::fstatat(to_dir.get(), to.c_str(), &at_to, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (kind == "link") {
    UniqueFd from_dir = open_recorded("from_folder");
    struct stat at_from {};
    if (!from_dir || ::fstatat(from_dir.get(), from.c_str(), &at_from, AT_SYMLINK_NOFOLLOW) != 0) return {};
    const bool recorded = uint64_t(at_to.st_dev) == j.at("dev").get<uint64_t>() &&
                          uint64_t(at_to.st_ino) == j.at("ino").get<uint64_t>() && same_file(at_from, at_to);
    if (!recorded || ::unlinkat(from_dir.get(), from.c_str(), 0) != 0) return {};
    return (fs::path(j.at("from_folder").get<std::string>()) / from).string();
  }
  if (kind != "claim") return {};
  const bool identified = state.is_object() && state.contains("ctime");
  if (!identified) {
    if (!unrecorded_placeholder(to_dir.get(), to, at_to, recorded) ||
        ::unlinkat(to_dir.get(), to.c_str(), S_ISDIR(at_to.st_mode) ? AT_REMOVEDIR : 0) != 0)
      return {};
    return (fs::path(j.at("to_folder").get<std::string>()) / to).string();
  }
  struct stat made = at_to;
  made.st_dev = dev_t(state.at("dev").get<uint64_t>());
  made.st_ino = ino_t(state.at("ino").get<uint64_t>());
  const auto ctime = state.at("ctime").get<std::pair<int64_t, int64_t>>();
  made.st_ctim.tv_sec = ctime.first;
  made.st_ctim.tv_nsec = ctime.second;
  if (!still_the_placeholder(at_to, made) ||
      ::unlinkat(to_dir.get(), to.c_str(), S_ISDIR(at_to.st_mode) ? AT_REMOVEDIR : 0) != 0)
    return {};
  return (fs::path(j.at("to_folder").get<std::string>()) / to).string();
}

}  // namespace

void set_refused_calls_for_tests(RefusedCalls refused) {
  refuse_no_replace.store(refused.no_replace);
  refuse_unnamed.store(refused.unnamed);
  refuse_links.store(refused.links);
  refuse_copy_range.store(refused.copy_range);
  refuse_flush.store(refused.flush);
  slow_renames.store(refused.slow_rename);
}

int flush_to_disk(int fd) {
  const int e = refuse_flush.load(std::memory_order_relaxed) ? EINVAL : ::fsync(fd) == 0 ? 0 : errno;
  // EINVAL, ENOTSUP (EOPNOTSUPP): a file system (some FUSE mounts) that has no flush to ask for.
  return e == EINVAL || e == ENOTSUP || e == EOPNOTSUPP ? 0 : e;
}

ssize_t copy_range(int in, int out, size_t len) {
  if (refuse_copy_range.load(std::memory_order_relaxed)) {
    errno = EIO;
    return -1;
  }
  return ::copy_file_range(in, nullptr, out, nullptr, len, 0);
}

int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  if (!refuse_no_replace.load(std::memory_order_relaxed)) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    // EINVAL: a file system without the flag (or a folder moved into itself, which the plain rename
    // below refuses the same way); ENOSYS: a system without renameat2.
    if (errno != EINVAL && errno != ENOSYS) return -1;
  }
  std::string from_name, to_name;
  const UniqueFd from_at = open_holder(from_dir, from, from_name);
  if (!from_at) return -1;
  const UniqueFd to_at = open_holder(to_dir, to, to_name);
  if (!to_at) return -1;
  const auto lock = lock_rename_target(to_at.get());
  struct stat old_name {};
  if (::fstatat(from_at.get(), from_name.c_str(), &old_name, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISDIR(old_name.st_mode)) {
    // A second name that can only be made while free, then the first goes, while it still names
    // the file the new name holds: something put at the old name meanwhile is someone else's. Recorded
    // first, so that a kill between the two steps is finished at the next start.
    const RenameRecord record("link", from_at.get(), from_name, to_at.get(), to_name, old_name);
    const int linked = refuse_links.load(std::memory_order_relaxed)
                           ? (errno = EPERM, -1)
                           : ::linkat(from_at.get(), from_name.c_str(), to_at.get(), to_name.c_str(), 0);
    if (linked == 0) {
      step("linked");
      struct stat at_new {
      }, at_old{};
      if (::fstatat(to_at.get(), to_name.c_str(), &at_new, AT_SYMLINK_NOFOLLOW) == 0 &&
          ::fstatat(from_at.get(), from_name.c_str(), &at_old, AT_SYMLINK_NOFOLLOW) == 0 && same_file(at_new, at_old))
        (void)::unlinkat(from_at.get(), from_name.c_str(), 0);
      return 0;
    }
    // Links refused (EPERM, EOPNOTSUPP; EMLINK: no more for this file): a claim of the name.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return -1;
  }
  return claim_then_rename(from_at.get(), from_name, to_at.get(), to_name, old_name);
}

int open_unnamed_file(int dir, mode_t mode) {
  if (refuse_unnamed.load(std::memory_order_relaxed) || !unnamed_allowed.load() || !can_name_unnamed_files()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  // EOPNOTSUPP: a file system without unnamed files; EISDIR or EINVAL: a system that does not know
  // them.
  if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;
  return fd;
}

int link_unnamed_file(int fd, int dir, const char* name) {
  const std::string self = path_of_open_file(fd).string();
  if (::linkat(AT_FDCWD, self.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  const int e = errno;
  if (e != ENOENT && e != EPERM && e != EACCES) return e;
  // No /proc: by the descriptor itself, which a privileged process may do.
  if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
  return errno == EEXIST ? EEXIST : e;
}

void set_unnamed_files_for_tests(bool allowed) { unnamed_allowed.store(allowed); }

namespace {

// Settles the rename record `file` of the records folder `records` an earlier run left, and drops
// it: what settle_rename answers.
std::string settle_rename_record(int records, const std::string& file) {
  if (record_in_use(file)) return {};
  UniqueFd in(::openat(records, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat is {};
  if (!in || ::fstat(in.get(), &is) != 0 || !S_ISREG(is.st_mode)) return {};
  const std::optional<std::string> text = read_record_text(in.get());
  std::string gone;
  if (text) {
    const size_t first = text->find('\n');
    const size_t second = first == std::string::npos ? first : text->find('\n', first + 1);
    const auto j = nlohmann::json::parse(text->substr(0, first), nullptr, false);
    const auto state = second == std::string::npos
                           ? nlohmann::json()
                           : nlohmann::json::parse(text->substr(first + 1, second - first - 1), nullptr, false);
    if (first != std::string::npos && j.is_object() && j.value("run", "") == this_run()) return {};
    if (first != std::string::npos && j.is_object()) {
      try {
        gone = settle_rename(j, state, is.st_mtim);
      } catch (const nlohmann::json::exception&) {
      }
    }
  }
  (void)::unlinkat(records, file.c_str(), 0);
  return gone;
}

}  // namespace

WriteTidy tidy_interrupted_writes(const fs::path& folder) {
  WriteTidy out;
  UniqueFd records(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!records) return out;
  for (const std::string& file : folder_names(records.get())) {
    if (file.starts_with(".")) continue;
    if (file.ends_with(kRenameSuffix)) {
      if (std::string gone = settle_rename_record(records.get(), file); !gone.empty()) out.removed.push_back(gone);
      continue;
    }
    if (file.ends_with(kRecordSuffix)) settle_write_record(records.get(), file, out);
  }
  return out;
}

}  // namespace kw
