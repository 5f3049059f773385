#include "lib/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "lib/hex.h"
#include "lib/log.h"

namespace kw {

namespace fs = std::filesystem;

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

namespace {

// The process's file mode creation mask, read without changing it (umask() sets it, which another
// thread creating a file at that moment would see).
mode_t process_umask() {
  static const mode_t mask = [] {
    ReadOutcome r = read_whole_file("/proc/self/status", 1 << 16);
    if (r.text) {
      const size_t at = r.text->find("\nUmask:");
      if (at != std::string::npos) {
        const unsigned long v = std::strtoul(r.text->c_str() + at + 7, nullptr, 8);
        return static_cast<mode_t>(v & 0777);
      }
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

}  // namespace

mode_t new_file_mode() { return 0666 & ~process_umask(); }

Status DownloadFile::write(std::string_view piece) {
  if (!file_) {
    auto made = NewFile::create_beside(path_);
    if (!made) {
      error_ = made.error();
      return err(error_);
    }
    file_.emplace(std::move(*made));
  }
  if (Status s = file_->write(piece); !s) {
    error_ = s.error();
    return s;
  }
  return ok();
}

Status DownloadFile::commit() {
  if (!file_) {
    if (Status s = write({}); !s) return s;
  }
  Status s = file_->commit(file_->kept_bits(), true, false);
  file_.reset();
  return s;
}

namespace {

// ---- a write's own file

constexpr std::string_view kHiddenPrefix = ".kettleway-write-";
constexpr size_t kTagDigits = 16;
constexpr std::string_view kRecordSuffix = ".write";

// 16 random hex digits; empty when the system gives no random bytes.
std::string random_tag() {
  std::array<uint8_t, kTagDigits / 2> bytes{};
  for (size_t got = 0; got < bytes.size();) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno != EINTR) return {};
    if (n > 0) got += size_t(n);
  }
  return hex_encode(bytes);
}

// ".kettleway-write-{16 hex digits}": the only names a record may name.
bool is_hidden_write_name(std::string_view name) {
  return name.size() == kHiddenPrefix.size() + kTagDigits && name.starts_with(kHiddenPrefix) &&
         name.substr(kHiddenPrefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// This run of the program: the start-up tidy leaves its records alone, since a write of this very
// process may be under way. A pid proves nothing (pids come round again, and repeat from start to
// start in a container).
const std::string& this_run() {
  static const std::string run = random_tag();
  return run;
}

std::mutex records_mu;
fs::path records_folder_now;           // where records go; empty: none are kept
std::set<std::string> records_in_use;  // file names of the records this process writes or keeps now

std::atomic<bool> unnamed_allowed{true};
std::atomic<NewFileStepHook> step_hook{nullptr};

void step(const char* name) {
  if (NewFileStepHook hook = step_hook.load(std::memory_order_relaxed)) hook(name);
}

// A record's second line: the file's device and inode and what it is as the write leaves it, one
// line of a fixed width rewritten in place at each step (a kill never leaves half of it: it is far
// shorter than a page, and a write of less than a page to a file is whole or not at all).
constexpr size_t kStateLine = 191;

using Time = std::pair<int64_t, int64_t>;

// When the file open at `fd` (or the entry `name` of the folder `dir`, not followed) was made, where
// the file system keeps it: a file made again on the same inode has another.
std::optional<Time> birth_time(int dir, const char* name = "") {
  struct statx sx {};
  const int flags = *name ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH;
  if (::statx(dir, name, flags, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return std::nullopt;
  return Time(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
}

std::string state_line(const struct stat& st, bool settled, uint64_t low, uint64_t high,
                       const std::optional<Time>& born) {
  nlohmann::json j{{"dev", uint64_t(st.st_dev)}, {"ino", uint64_t(st.st_ino)}, {"size", {low, high}}};
  if (settled) j["ctime"] = {int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec)};
  if (born) j["btime"] = {born->first, born->second};
  std::string line = j.dump();
  line.resize(std::max(line.size(), kStateLine), ' ');
  return line + "\n";
}

// Writes a record of this run into the records folder, before what it records is done: the line
// `first` (with the run added), then `state`. Answers the record's path, with the record open at
// `out` and the offset of its state line at `state_at`, or an empty one when no record is kept: no
// records folder, or one that cannot be written, which leaves the step as it was before there were
// records (it goes on; only a kill in the middle of it would leave what it made for good).
std::string new_record(std::string_view suffix, nlohmann::json first, const std::string& state, UniqueFd& out,
                       off_t& state_at) {
  fs::path folder;
  {
    std::lock_guard lock(records_mu);
    folder = records_folder_now;
  }
  if (folder.empty()) return {};
  std::error_code ec;
  fs::create_directories(folder, ec);
  UniqueFd records(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string tag = random_tag();
  if (!records || tag.empty() || this_run().empty()) return {};
  const std::string name = tag + std::string(suffix);
  {
    std::lock_guard lock(records_mu);
    records_in_use.insert(name);
  }
  first["run"] = this_run();
  std::string text = first.dump() + "\n";
  state_at = off_t(text.size());
  text += state;
  out.reset(create_new_file_at(records.get(), name.c_str(), 0600));
  if (!out || !write_all(out.get(), text)) {
    if (out) (void)::unlinkat(records.get(), name.c_str(), 0);
    out.reset();
    std::lock_guard lock(records_mu);
    records_in_use.erase(name);
    return {};
  }
  return (folder / name).string();
}

// Adds the path, device and inode of the folder open at `dir` to `j` as "{key}", "{key}_dev" and
// "{key}_ino". False when they can't be known.
bool add_folder(nlohmann::json& j, const std::string& key, int dir) {
  struct stat ds {};
  if (::fstat(dir, &ds) != 0) return false;
  std::error_code ec;
  const fs::path where = fs::read_symlink(path_of_open_file(dir), ec);
  if (ec) return false;
  j[key] = where.string();
  j[key + "_dev"] = uint64_t(ds.st_dev);
  j[key + "_ino"] = uint64_t(ds.st_ino);
  return true;
}

// Records, before the name exists, the hidden name `temp` of the folder open at `dir`, with the
// state line of the file that is to take it when that is known (`state`): new_record's answer.
std::string begin_record(int dir, const std::string& temp, const std::string& state, UniqueFd& out, off_t& state_at) {
  nlohmann::json j{{"name", temp}};
  if (!add_folder(j, "folder", dir)) return {};
  return new_record(kRecordSuffix, std::move(j), state, out, state_at);
}

// Removes the record `record` (when there is one): its name is gone, or was never made.
void end_record(std::string& record, UniqueFd& out) {
  out.reset();
  if (record.empty()) return;
  (void)::unlink(record.c_str());
  std::lock_guard lock(records_mu);
  records_in_use.erase(fs::path(record).filename().string());
  record.clear();
}

struct WriteRecord {
  std::string run, folder, name;
  uint64_t folder_dev = 0, folder_ino = 0;
  std::optional<uint64_t> dev, ino;  // none when a kill came before the file was made
  // What the file was as the write left it; none in a record of an earlier version, which names the
  // file by its identity alone.
  std::optional<std::pair<uint64_t, uint64_t>> size;  // the least and the most it may be
  std::optional<std::pair<int64_t, int64_t>> ctime;   // none while a write was under way
  std::optional<Time> btime;                          // when the file was made, where that is kept
};

// A record's text: its first line whole, and its second when the file's identity was added whole.
std::optional<WriteRecord> write_record_of(const std::string& text) {
  const size_t first = text.find('\n');
  if (first == std::string::npos) return std::nullopt;
  try {
    const auto j = nlohmann::json::parse(text.substr(0, first), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    WriteRecord r;
    r.run = j.at("run").get<std::string>();
    r.folder = j.at("folder").get<std::string>();
    r.folder_dev = j.at("folder_dev").get<uint64_t>();
    r.folder_ino = j.at("folder_ino").get<uint64_t>();
    r.name = j.at("name").get<std::string>();
    if (!is_hidden_write_name(r.name)) return std::nullopt;
    const size_t second = text.find('\n', first + 1);
    if (second != std::string::npos) {
      const auto id = nlohmann::json::parse(text.substr(first + 1, second - first - 1), nullptr, false);
      if (id.is_object() && id.contains("dev") && id.contains("ino")) {
        r.dev = id.at("dev").get<uint64_t>();
        r.ino = id.at("ino").get<uint64_t>();
        if (id.contains("size")) r.size = id.at("size").get<std::pair<uint64_t, uint64_t>>();
        if (id.contains("ctime")) r.ctime = id.at("ctime").get<std::pair<int64_t, int64_t>>();
        if (id.contains("btime")) r.btime = id.at("btime").get<Time>();
      }
    }
    return r;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Whether `st` (made at `born`) is the file the record `r` names, as the write left it: a regular
// file of one name with the device and inode recorded, of the size recorded (or within the sizes of
// a write under way), made when the file recorded was made, where the file system keeps that, and,
// when no write was under way, of the change time recorded; or, when no identity was recorded, an
// empty file. A write under way recorded no change time: only its birth time tells its file from
// one made again at the name on the same inode, so without it the file is not shown to be the
// program's own, and stays (a record of an earlier version, with no sizes, names the file by its
// identity alone).
bool as_left(const struct stat& st, const std::optional<Time>& born, const WriteRecord& r) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  if (!r.dev || !r.ino) return st.st_size == 0;
  if (uint64_t(st.st_dev) != *r.dev || uint64_t(st.st_ino) != *r.ino) return false;
  if (r.size && (uint64_t(st.st_size) < r.size->first || uint64_t(st.st_size) > r.size->second)) return false;
  if (r.btime && born != r.btime) return false;
  if (r.ctime) return st.st_ctim.tv_sec == r.ctime->first && st.st_ctim.tv_nsec == r.ctime->second;
  return r.btime || !r.size;
}

// Removes the file `name` of the folder open at `dir` when it is the one recorded, as it was left.
// ESTALE when the name holds anything else, ENOENT when nothing.
int remove_recorded_file(int dir, const WriteRecord& r) {
  struct stat st {};
  if (::fstatat(dir, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!as_left(st, birth_time(dir, r.name.c_str()), r)) return ESTALE;
  return ::unlinkat(dir, r.name.c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace

fs::path write_records_folder(const fs::path& data_dir) { return data_dir / "writes-in-progress"; }

fs::path set_write_records_folder(const fs::path& folder) {
  std::lock_guard lock(records_mu);
  return std::exchange(records_folder_now, folder);
}

void set_unnamed_files_for_tests(bool allowed) { unnamed_allowed.store(allowed); }

namespace {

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

void set_new_file_step_hook_for_tests(NewFileStepHook hook) { step_hook.store(hook, std::memory_order_relaxed); }

namespace {

// Settles the rename record `file` of the records folder `records` an earlier run left, and drops
// it: what settle_rename answers.
std::string settle_rename_record(int records, const std::string& file) {
  {
    std::lock_guard lock(records_mu);
    if (records_in_use.count(file)) return {};
  }
  UniqueFd in(::openat(records, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat is {};
  if (!in || ::fstat(in.get(), &is) != 0 || !S_ISREG(is.st_mode)) return {};
  const ReadOutcome text = read_whole_fd(in.get(), 64 * 1024);
  std::string gone;
  if (text.text) {
    const size_t first = text.text->find('\n');
    const size_t second = first == std::string::npos ? first : text.text->find('\n', first + 1);
    const auto j = nlohmann::json::parse(text.text->substr(0, first), nullptr, false);
    const auto state = second == std::string::npos
                           ? nlohmann::json()
                           : nlohmann::json::parse(text.text->substr(first + 1, second - first - 1), nullptr, false);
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
    if (!file.ends_with(kRecordSuffix)) continue;
    {
      std::lock_guard lock(records_mu);
      if (records_in_use.count(file)) continue;
    }
    UniqueFd in(::openat(records.get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat is {};
    if (!in || ::fstat(in.get(), &is) != 0 || !S_ISREG(is.st_mode)) continue;
    const ReadOutcome text = read_whole_fd(in.get(), 64 * 1024);
    const std::optional<WriteRecord> r = text.text ? write_record_of(*text.text) : std::nullopt;
    if (r && r->run == this_run()) continue;
    int e = ENOENT;
    if (r) {
      UniqueFd dir(::open(r->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat ds {};
      if (dir && ::fstat(dir.get(), &ds) == 0 && uint64_t(ds.st_dev) == r->folder_dev &&
          uint64_t(ds.st_ino) == r->folder_ino)
        e = remove_recorded_file(dir.get(), *r);
      const std::string where = (fs::path(r->folder) / r->name).string();
      if (e == 0) out.removed.push_back(where);
      if (e != 0 && e != ENOENT && e != ESTALE) {
        out.kept.push_back(where + ": " + os_error_text(e));
        continue;  // tried again at the next start
      }
    }
    // Done with, or cut short by a kill as it was written, before the name it was to record existed.
    (void)::unlinkat(records.get(), file.c_str(), 0);
  }
  return out;
}

Result<NewFile> NewFile::create_at(int dir, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return err(os_error_text(EINVAL));
  // A descriptor of its own: the caller's may go, and its listing position is not ours to move.
  UniqueFd own(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return err(os_error_text(errno));
  NewFile f(std::move(own), UniqueFd(), std::string(name));
  const int unnamed = open_unnamed_file(f.dir_.get(), 0600);
  if (unnamed >= 0) {
    f.fd_.reset(unnamed);
    f.unnamed_ = true;
    step("made");
    return f;
  }
  // Made under a hidden name instead where there are no unnamed files.
  if (errno != EOPNOTSUPP) return err(os_error_text(errno));
  // A random part: a file already at the name (someone else's) is never taken for ours; another
  // is drawn.
  int error = EEXIST;
  for (int attempt = 0; attempt < 8 && !f.fd_ && error == EEXIST; ++attempt) {
    const std::string tag = random_tag();
    if (tag.empty()) return err("OS RNG unavailable");
    const std::string temp = std::string(kHiddenPrefix) + tag;
    f.record_ = begin_record(f.dir_.get(), temp, {}, f.record_fd_, f.record_at_);
    const int made = create_new_file_at(f.dir_.get(), temp.c_str(), 0600);
    error = errno;
    f.fd_.reset(made);
    if (f.fd_) f.temp_ = temp;
    else end_record(f.record_, f.record_fd_);
  }
  if (!f.fd_) return err(os_error_text(error));
  struct stat st {};
  if (::fstat(f.fd_.get(), &st) != 0) {
    error = errno;
    (void)::unlinkat(f.dir_.get(), f.temp_.c_str(), 0);  // made just now by this very call
    f.temp_.clear();
    return err(os_error_text(error));
  }
  f.dev_ = st.st_dev;
  f.ino_ = st.st_ino;
  f.born_ = birth_time(f.fd_.get());
  f.record_state(&st);
  step("made");
  return f;
}

Result<NewFile> NewFile::create_beside(const fs::path& target) {
  const fs::path folder = target.parent_path();
  auto dir = open_folder(folder.empty() ? fs::path(".") : folder);
  if (!dir) return std::move(dir).take_error();
  return create_at(dir->get(), target.filename().string());
}

NewFile::NewFile(NewFile&& o) noexcept
    : dir_(std::move(o.dir_)),
      fd_(std::move(o.fd_)),
      name_(std::move(o.name_)),
      unnamed_(o.unnamed_),
      temp_(std::exchange(o.temp_, std::string())),
      record_(std::exchange(o.record_, std::string())),
      record_fd_(std::move(o.record_fd_)),
      record_at_(o.record_at_),
      dev_(o.dev_),
      ino_(o.ino_),
      born_(o.born_),
      size_(o.size_) {}

NewFile::~NewFile() { abandon(); }

void NewFile::abandon() {
  fd_.reset();  // an unnamed file goes with its last descriptor
  drop_hidden_name();
}

void NewFile::drop_hidden_name() {
  struct stat st {};
  if (!temp_.empty() && dir_ && ::fstatat(dir_.get(), temp_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_dev == dev_ && st.st_ino == ino_)
    (void)::unlinkat(dir_.get(), temp_.c_str(), 0);
  temp_.clear();
  end_record(record_, record_fd_);
}

void NewFile::record_state(const struct stat* st, uint64_t up_to) {
  if (!record_fd_) return;
  struct stat id {};
  id.st_dev = dev_;
  id.st_ino = ino_;
  const std::string line = st ? state_line(*st, true, uint64_t(st->st_size), uint64_t(st->st_size), born_)
                              : state_line(id, false, size_, std::max(size_, up_to), born_);
  (void)::pwrite(record_fd_.get(), line.data(), line.size(), record_at_);
}

int NewFile::link_as(const std::string& at) { return link_unnamed_file(fd_.get(), dir_.get(), at.c_str()); }

mode_t NewFile::kept_bits() const {
  struct stat st {};
  if (::fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    return st.st_mode & 07777;
  return new_file_mode();
}

void NewFile::will_write(uint64_t bytes) {
  // Under its hidden name the file changes in ways the record must allow for; the change time
  // of each piece is not looked up (on a network share that would wait for the piece to reach the
  // server), so a write under way is known by its sizes alone.
  record_state(nullptr, size_ + bytes);
  size_ += bytes;
}

Status NewFile::write(std::string_view bytes) {
  if (!fd_) return err(os_error_text(EBADF));
  will_write(bytes.size());
  if (!write_all(fd_.get(), bytes)) return err(os_error_text(errno));
  return ok();
}

Status NewFile::commit(mode_t bits, bool replace, bool flush) {
  auto fail = [this](int code) -> Status {
    abandon();
    return err(os_error_text(code));
  };
  if (!fd_) return fail(EBADF);
  struct stat st {};
  if (bits != 0600) {
    if (!unnamed_) record_state(nullptr, size_);  // a change of the bits changes the file's change time
    if (::fchmod(fd_.get(), bits) != 0) return fail(errno);
  }
  // As the file is left under its hidden name while the disk catches up and it takes the name.
  if (!unnamed_ && ::fstat(fd_.get(), &st) == 0) record_state(&st);
  if (flush) {
    if (const int e = flush_to_disk(fd_.get())) return fail(e);
  }
  if (unnamed_) {
    // Straight at the name while it is free; `replace` false wants nothing else.
    int e = link_as(name_);
    if (e == EEXIST && replace) {
      // A hidden name first, recorded with the file's identity before it exists, then renamed over
      // the name in one step. The link changes the file's change time: recorded by its size until
      // it is made, then as it is.
      if (::fstat(fd_.get(), &st) != 0) return fail(errno);
      dev_ = st.st_dev;
      ino_ = st.st_ino;
      size_ = uint64_t(st.st_size);
      born_ = birth_time(fd_.get());
      for (int attempt = 0; attempt < 8 && e == EEXIST; ++attempt) {
        const std::string tag = random_tag();
        if (tag.empty()) return fail(EIO);
        const std::string temp = std::string(kHiddenPrefix) + tag;
        record_ = begin_record(dir_.get(), temp, state_line(st, false, size_, size_, born_), record_fd_, record_at_);
        e = link_as(temp);
        if (e == 0) temp_ = temp;
        else end_record(record_, record_fd_);
      }
      if (e != 0) return fail(e);
      if (::fstat(fd_.get(), &st) == 0) record_state(&st);
      step("hidden");
      if (::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) != 0) return fail(errno);
      temp_.clear();
      end_record(record_, record_fd_);
    } else if (e != 0) {
      return fail(e);
    }
    fd_.reset();
  } else {
    if (::close(fd_.release()) != 0) return fail(errno);
    const int rc = replace ? ::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str())
                           : rename_no_replace(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str());
    if (rc != 0) return fail(errno);
    temp_.clear();
    end_record(record_, record_fd_);
  }
  if (flush) ::fsync(dir_.get());
  return ok();
}

namespace {

Status write_new_file(Result<NewFile> file, std::string_view content, FileMode mode) {
  if (!file) return std::move(file).take_error();
  // Private while it is written, then given its final bits just before the rename: a new file the
  // usual 0666 less the umask, a replaced one its old bits, a private one 0600.
  const mode_t bits = mode == FileMode::Keep ? file->kept_bits() : 0600;
  if (Status s = file->write(content); !s) return s;
  return file->commit(bits);
}

}  // namespace

Status write_file_atomically(const fs::path& path, std::string_view content, FileMode mode) {
  return write_new_file(NewFile::create_beside(path), content, mode);
}

Status write_file_atomically_at(int dir, std::string_view name, std::string_view content, FileMode mode) {
  return write_new_file(NewFile::create_at(dir, name), content, mode);
}

namespace {

// The descriptor `fd` (just opened, non-blocking) when it is a regular file, made blocking; else
// closed, and -1 with errno as open_regular_file says.
int keep_if_regular(int fd, bool& not_regular) {
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    not_regular = !S_ISDIR(st.st_mode);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // Reads of a regular file never block on O_NONBLOCK; cleared all the same, for plain reads.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int open_regular_file(const fs::path& path, bool& not_regular) {
  not_regular = false;
  // O_NONBLOCK: opening a named pipe for reading waits for a writer otherwise.
  return keep_if_regular(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY), not_regular);
}

int open_regular_file_beneath(int dir, std::string_view relative, bool& not_regular) {
  not_regular = false;
  return keep_if_regular(open_beneath(dir, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY), not_regular);
}

std::string not_regular_file_text(const fs::path& path) {
  return path.filename().string() + " is not a regular file (a pipe, device or socket is never read)";
}

std::string ReadOutcome::error_text() const {
  switch (refused) {
    case Refused::NotRegular: return "not a regular file (a pipe, device or socket is never read)";
    case Refused::TooLarge: return "the file is larger than " + std::to_string(limit >> 20) + " MB";
    case Refused::No: break;
  }
  return os_error_text(error);
}

ReadOutcome read_whole_fd(int fd, uint64_t limit) {
  auto too_large = [&] {
    ReadOutcome r{std::nullopt, EFBIG};
    r.refused = ReadOutcome::Refused::TooLarge;
    r.limit = limit;
    return r;
  };
  struct stat st {};
  if (::fstat(fd, &st) == 0 && uint64_t(st.st_size) > limit) return too_large();
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {std::nullopt, errno};
    }
    if (n == 0) break;
    // A file that grows while it is read (or one of /proc, whose size reads 0) is bounded too.
    if (out.size() + uint64_t(n) > limit) return too_large();
    out.append(buf, static_cast<size_t>(n));
  }
  return {std::move(out), 0};
}

ReadOutcome read_whole_file(const fs::path& path, uint64_t limit) {
  bool not_regular = false;
  Fd fd(open_regular_file(path, not_regular));
  if (fd.fd < 0) {
    ReadOutcome r{std::nullopt, errno};
    if (not_regular) r.refused = ReadOutcome::Refused::NotRegular;
    return r;
  }
  return read_whole_fd(fd.fd, limit);
}

std::optional<fs::path> move_unreadable_aside(const fs::path& path, std::string_view why) {
  auto moved = move_unreadable_aside_at(AT_FDCWD, path.string(), path, why);
  if (!moved) return std::nullopt;
  return fs::path(*moved);
}

std::optional<std::string> move_unreadable_aside_at(int dir, const std::string& name, const fs::path& shown,
                                                    std::string_view why) {
  const std::string suffix = ".unreadable-" + std::to_string(unix_now());
  const std::string failed = "kettleway: " + shown.string() + " could not be read (" + std::string(why) + ")";
  for (int n = 1; n < 1000; ++n) {
    const std::string tail = n == 1 ? suffix : suffix + "-" + std::to_string(n);
    const std::string target = name + tail;
    if (rename_no_replace(dir, name.c_str(), dir, target.c_str()) == 0) {
      log_line(failed + "; moved it aside to " + shown.string() + tail);
      return target;
    }
    if (errno == EEXIST) continue;
    log_line(failed + " nor moved aside: " + os_error_text(errno));
    return std::nullopt;
  }
  log_line(failed + " nor moved aside");
  return std::nullopt;
}

std::string server_folder_key(std::string_view folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(folder), ec);
  if (ec) p = fs::absolute(fs::path(folder), ec).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

uint64_t unix_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

uint64_t unix_millis_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  if (d.count() < 0) return 0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // Whole seconds times 1000 plus the sub-second nanoseconds divided by 1,000,000.
  return static_cast<uint64_t>(ns / 1'000'000'000) * 1000 + static_cast<uint64_t>(ns % 1'000'000'000) / 1'000'000;
}

}  // namespace kw
