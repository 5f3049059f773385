#include "lib/write_records.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>

#include "lib/hex.h"
#include "lib/os_error.h"

namespace kw {

namespace fs = std::filesystem;

namespace write_records {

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

std::optional<std::string> read_record_text(int fd) {
  constexpr size_t kLimit = 64 * 1024;
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    if (out.size() + size_t(n) > kLimit) return std::nullopt;
    out.append(buf, size_t(n));
  }
}

// ---- a write's own file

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

std::atomic<NewFileStepHook> step_hook{nullptr};

void step(const char* name) {
  if (NewFileStepHook hook = step_hook.load(std::memory_order_relaxed)) hook(name);
}

// A record's second line: the file's device and inode and what it is as the write leaves it, one
// line of a fixed width rewritten in place at each step (a kill never leaves half of it: it is far
// shorter than a page, and a write of less than a page to a file is whole or not at all).

// When the file open at `fd` (or the entry `name` of the folder `dir`, not followed) was made, where
// the file system keeps it: a file made again on the same inode has another.
std::optional<Time> birth_time(int dir, const char* name) {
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

bool record_in_use(const std::string& name) {
  std::lock_guard lock(records_mu);
  return records_in_use.count(name) > 0;
}

void settle_write_record(int records, const std::string& file, WriteTidy& out) {
  {
    std::lock_guard lock(records_mu);
    if (records_in_use.count(file)) return;
  }
  UniqueFd in(::openat(records, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat is {};
  if (!in || ::fstat(in.get(), &is) != 0 || !S_ISREG(is.st_mode)) return;
  const std::optional<std::string> text = read_record_text(in.get());
  const std::optional<WriteRecord> r = text ? write_record_of(*text) : std::nullopt;
  if (r && r->run == this_run()) return;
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
      return;  // tried again at the next start
    }
  }
  // Done with, or cut short by a kill as it was written, before the name it was to record existed.
  (void)::unlinkat(records, file.c_str(), 0);
}

}  // namespace write_records

using namespace write_records;

fs::path write_records_folder(const fs::path& data_dir) { return data_dir / "writes-in-progress"; }

fs::path set_write_records_folder(const fs::path& folder) {
  std::lock_guard lock(records_mu);
  return std::exchange(records_folder_now, folder);
}

void set_new_file_step_hook_for_tests(NewFileStepHook hook) { step_hook.store(hook, std::memory_order_relaxed); }

}  // namespace kw
