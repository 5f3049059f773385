#include "lib/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "lib/files.h"
#include "lib/utf8.h"

namespace kw {

namespace fs = std::filesystem;

std::string SafeEntryName::path() const {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::optional<SafeEntryName> safe_entry_name(std::string_view stored) {
  if (stored.find('\0') != std::string_view::npos) return std::nullopt;
  if (!stored.empty() && (stored.front() == '/' || stored.front() == '\\')) return std::nullopt;
  if (stored.size() >= 2 && stored[1] == ':' &&
      ((stored[0] >= 'A' && stored[0] <= 'Z') || (stored[0] >= 'a' && stored[0] <= 'z')))
    return std::nullopt;
  SafeEntryName out;
  out.is_folder = !stored.empty() && (stored.back() == '/' || stored.back() == '\\');
  size_t start = 0;
  while (start <= stored.size()) {
    size_t end = stored.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = stored.size();
    std::string_view part = stored.substr(start, end - start);
    if (part == "..") {
      if (out.parts.empty()) return std::nullopt;
      out.parts.pop_back();
    } else if (!part.empty() && part != ".") {
      out.parts.emplace_back(part);
    }
    start = end + 1;
  }
  return out;
}

namespace {

std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::string entry_name(zip_t* archive, std::uint64_t index) {
  const char* n = zip_get_name(archive, index, 0);
  return n ? std::string(n) : std::string();
}

// The size the archive records for an entry: what its bytes are held to.
std::uint64_t recorded_size(zip_t* archive, std::uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
  return uint64_t(st.size);
}

Error past_recorded_size(zip_t* archive, std::uint64_t index, std::uint64_t recorded) {
  return err("Archive entry " + entry_name(archive, index) + " holds more than the " + std::to_string(recorded) +
             " bytes its header records.");
}

// Streams the entry's bytes to `sink` in pieces, failing past `max_bytes` or past the entry's
// recorded size.
template <class Sink>
Status stream_entry(zip_t* archive, std::uint64_t index, std::uint64_t max_bytes, Sink&& sink) {
  const std::uint64_t recorded = recorded_size(archive, index);
  zip_file_t* f = zip_fopen_index(archive, index, 0);
  if (!f) return err(zip_strerror(archive));
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  Status outcome = ok();
  for (;;) {
    const zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) {
      outcome = err(zip_file_strerror(f));
      break;
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > max_bytes) {
      outcome = err("Archive entry " + entry_name(archive, index) + " is larger than " + std::to_string(max_bytes) +
                    " bytes");
      break;
    }
    if (total > recorded) {
      outcome = past_recorded_size(archive, index, recorded);
      break;
    }
    if (Status s = sink(buf.data(), static_cast<size_t>(n)); !s) {
      outcome = std::move(s);
      break;
    }
  }
  zip_fclose(f);
  return outcome;
}

}  // namespace

namespace {

Status free_space_for(uint64_t bytes, const struct statvfs& st) {
  const uint64_t free = uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
  if (bytes <= free) return ok();
  const uint64_t mb = 1024 * 1024;
  return err("Not enough free disk space to unpack this archive (" + std::to_string((bytes + mb - 1) / mb) +
             " MB needed, " + std::to_string(free / mb) + " MB free).");
}

}  // namespace

Status check_free_space(const fs::path& folder, uint64_t bytes) {
  fs::path probe = folder;
  struct statvfs st {};
  while (::statvfs(probe.c_str(), &st) != 0) {
    if (!probe.has_parent_path() || probe.parent_path() == probe) return ok();  // nothing to ask
    probe = probe.parent_path();
  }
  return free_space_for(bytes, st);
}

Result<UniqueFd> make_folders_beneath(int dir, const std::vector<std::string>& parts, size_t n,
                                      std::vector<std::string>* made) {
  UniqueFd at(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!at) return err(os_error_text(errno));
  std::string relative;
  for (size_t i = 0; i < n && i < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    if (!relative.empty()) relative += '/';
    relative += parts[i];
    bool created = false;
    if (::mkdirat(at.get(), name, 0777) == 0) created = true;
    else if (errno != EEXIST) return err(os_error_text(errno));
    UniqueFd next(::openat(at.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // What stands there is not a folder: a link (never followed) or a file.
      const int e = errno;
      struct stat st {};
      if (::fstatat(at.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return err(os_error_text(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR));
      return err(os_error_text(e));
    }
    if (created && made) made->push_back(relative);
    at = std::move(next);
  }
  return at;
}

Result<bool> place_new_file(int dir, const std::string& name, mode_t mode, const std::function<Status(int fd)>& fill) {
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  UniqueFd out;
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    temporary = ".kettleway-new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    out.reset(create_new_file_at(dir, temporary.c_str(), mode));
    if (!out && errno != EEXIST) return err(os_error_text(errno));
  }
  if (!out) return err(os_error_text(EEXIST));
  auto drop = [&](Error failure) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return failure;
  };
  if (Status s = fill(out.get()); !s) return drop(std::move(s).take_error());
  if (::close(out.release()) != 0) return drop(err(os_error_text(errno)));
  if (::renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EEXIST && errno != EINVAL) return drop(err(os_error_text(errno)));
  // Taken: replaced by the new file (a link standing there goes as itself).
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) return drop(err(os_error_text(errno)));
  return false;
}

Status check_unpacked_size(uint64_t recorded, uint64_t compressed, const ZipLimits& limits) {
  if (recorded > limits.max_total_bytes)
    return err("The archive unpacks to more than " + std::to_string(limits.max_total_bytes >> 20) + " MB.");
  if (recorded > limits.ratio_floor && limits.max_ratio > 0 && recorded / limits.max_ratio > compressed)
    return err("The archive claims to unpack to " + std::to_string(compressed ? recorded / compressed : recorded) +
               " times its size.");
  return ok();
}

Result<ZipReader> ZipReader::open(const fs::path& path) {
  bool not_regular = false;
  int fd = open_regular_file(path, not_regular);
  if (fd < 0) return err(not_regular ? not_regular_file_text(path) : os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return err(os_error_text(EISDIR));
  }
  int code = 0;
  ::zip* archive = zip_fdopen(fd, ZIP_CHECKCONS, &code);
  if (!archive) {
    ::close(fd);
    return err(zip_error_text(code));
  }
  return ZipReader(archive);
}

Result<ZipReader> ZipReader::open_bytes(std::string bytes) {
  auto held = std::make_unique<std::string>(std::move(bytes));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(held->data(), held->size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return err(std::move(text));
  }
  ::zip* archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return err(std::move(text));
  }
  zip_error_fini(&error);
  return ZipReader(archive, std::move(held));
}

ZipReader::ZipReader(ZipReader&& o) noexcept : archive_(o.archive_), bytes_(std::move(o.bytes_)) {
  o.archive_ = nullptr;
}
ZipReader& ZipReader::operator=(ZipReader&& o) noexcept {
  std::swap(archive_, o.archive_);
  std::swap(bytes_, o.bytes_);
  return *this;
}
ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_);
}

Result<std::vector<ZipReader::Entry>> ZipReader::entries(const ZipLimits& limits) const {
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  if (n < 0) return err(zip_strerror(archive_));
  if (uint64_t(n) > limits.max_entries)
    return err("The archive has too many entries (" + std::to_string(n) + " > " + std::to_string(limits.max_entries) +
               ").");
  std::vector<Entry> out;
  out.reserve(size_t(n));
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, zip_uint64_t(i), 0, &st) != 0) return err(zip_strerror(archive_));
    Entry e;
    e.index = uint64_t(i);
    e.stored_name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
    e.name = safe_entry_name(e.stored_name);
    e.size = (st.valid & ZIP_STAT_SIZE) ? uint64_t(st.size) : 0;
    e.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? uint64_t(st.comp_size) : 0;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, zip_uint64_t(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX)
      e.is_link = ((attributes >> 16) & S_IFMT) == S_IFLNK;
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// The recorded bytes and compressed bytes of the entries that unpack to files.
std::pair<uint64_t, uint64_t> unpacked_sizes(const std::vector<ZipReader::Entry>& entries) {
  uint64_t needed = 0, compressed = 0;
  for (const auto& e : entries)
    if (e.name && !e.is_link && !e.name->is_folder) {
      needed = saturating_add(needed, e.size);
      compressed = saturating_add(compressed, e.compressed_size);
    }
  return {needed, compressed};
}

bool writes_anything(const std::vector<ZipReader::Entry>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const ZipReader::Entry& e) { return e.name && !e.is_link && !e.name->parts.empty(); });
}

// Writes the entries below `root`; what it made (files that were new, folders) is listed for the
// caller to take away on failure.
Status write_entries(zip_t* archive, const std::vector<ZipReader::Entry>& entries, int root,
                     std::vector<std::string>& made_files, std::vector<std::string>& made_folders) {
  std::vector<char> buf(size_t(1) << 18);
  for (const auto& e : entries) {
    if (!e.name || e.is_link || e.name->parts.empty()) continue;
    const auto& parts = e.name->parts;
    const size_t folders = e.name->is_folder ? parts.size() : parts.size() - 1;
    auto parent = make_folders_beneath(root, parts, folders, &made_folders);
    if (!parent) return std::move(parent).take_error();
    if (e.name->is_folder) continue;
    auto fill = [&](int out) -> Status {
      zip_file_t* in = zip_fopen_index(archive, e.index, 0);
      if (!in) return err(zip_strerror(archive));
      Status result = ok();
      uint64_t written = 0;
      for (;;) {
        zip_int64_t n = zip_fread(in, buf.data(), buf.size());
        if (n < 0) {
          result = err(zip_file_strerror(in));
          break;
        }
        if (n == 0) break;
        // The recorded size was checked against the disk and the limits: no byte past it is written.
        written += uint64_t(n);
        if (written > e.size) {
          result = past_recorded_size(archive, e.index, e.size);
          break;
        }
        size_t done = 0;
        while (done < size_t(n)) {
          ssize_t w = ::write(out, buf.data() + done, size_t(n) - done);
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) {
            result = err(os_error_text(errno));
            break;
          }
          done += size_t(w);
        }
        if (!result) break;
      }
      const int closed = zip_fclose(in);
      if (!result) return result;
      if (closed != 0) return err(zip_error_text(closed));
      return ok();
    };
    Result<bool> placed = place_new_file(parent->get(), parts.back(), 0666, fill);
    if (!placed) return std::move(placed).take_error();
    if (*placed) made_files.push_back(e.name->path());
  }
  return ok();
}

// Takes away the files and folders an unpacking made below `root`, folders deepest first.
void remove_made(int root, const std::vector<std::string>& files, const std::vector<std::string>& folders) {
  auto remove = [root](const std::string& relative, int flags) {
    if (auto parent = open_parent_beneath(root, relative))
      ::unlinkat(parent->parent.get(), parent->name.c_str(), flags);
  };
  for (const auto& f : files) remove(f, 0);
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) remove(*it, AT_REMOVEDIR);
}

}  // namespace

Status ZipReader::extract(const std::vector<Entry>& entries, const fs::path& root, const ZipLimits& limits) const {
  const auto [needed, compressed] = unpacked_sizes(entries);
  if (Status s = check_free_space(root, needed); !s) return s;
  if (Status s = check_unpacked_size(needed, compressed, limits); !s) return s;
  // The folder itself comes into being with its first entry.
  if (!writes_anything(entries)) return ok();
  bool root_made = false;
  if (::mkdir(root.c_str(), 0777) == 0) root_made = true;
  else if (errno != EEXIST) return err(os_error_text(errno));
  auto undo = [&](Status failure) {
    std::error_code ec;
    if (root_made) fs::remove_all(root, ec);  // links inside are removed, never followed
    return failure;
  };
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return undo(err(os_error_text(ENOTDIR)));
  std::vector<std::string> made_files, made_folders;
  Status written = write_entries(archive_, entries, dir.get(), made_files, made_folders);
  if (written) return ok();
  if (!root_made) remove_made(dir.get(), made_files, made_folders);
  return undo(std::move(written));
}

Status ZipReader::extract(const std::vector<Entry>& entries, int parent, const std::string& name,
                          const ZipLimits& limits) const {
  const auto [needed, compressed] = unpacked_sizes(entries);
  struct statvfs st {};
  if (::fstatvfs(parent, &st) == 0)
    if (Status s = free_space_for(needed, st); !s) return s;
  if (Status s = check_unpacked_size(needed, compressed, limits); !s) return s;
  if (!writes_anything(entries)) return ok();
  bool root_made = false;
  if (::mkdirat(parent, name.c_str(), 0777) == 0) root_made = true;
  else if (errno != EEXIST) return err(os_error_text(errno));
  UniqueFd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return err(os_error_text(ENOTDIR));
  std::vector<std::string> made_files, made_folders;
  Status written = write_entries(archive_, entries, dir.get(), made_files, made_folders);
  if (written) return ok();
  remove_made(dir.get(), made_files, made_folders);
  if (root_made && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
    // Something else landed in it meanwhile: the folder goes with it, links inside not followed.
    std::error_code ec;
    fs::remove_all(fs::path("/proc/self/fd/" + std::to_string(parent)) / name, ec);
  }
  return written;
}

Status ZipReader::extract(const std::vector<Entry>& entries, int root, const ZipLimits& limits) const {
  const auto [needed, compressed] = unpacked_sizes(entries);
  struct statvfs st {};
  if (::fstatvfs(root, &st) == 0)
    if (Status s = free_space_for(needed, st); !s) return s;
  if (Status s = check_unpacked_size(needed, compressed, limits); !s) return s;
  std::vector<std::string> made_files, made_folders;
  Status written = write_entries(archive_, entries, root, made_files, made_folders);
  if (!written) remove_made(root, made_files, made_folders);
  return written;
}

std::uint64_t ZipReader::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::string ZipReader::name(std::uint64_t index) const {
  const char* n = zip_get_name(archive_, index, 0);
  return n ? std::string(n) : std::string();
}

std::optional<std::uint64_t> ZipReader::find(std::string_view name) const {
  // zip_name_locate stops at a NUL; a name holding one is in no archive we read.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const zip_int64_t i = zip_name_locate(archive_, std::string(name).c_str(), 0);
  if (i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(i);
}

Result<std::string> ZipReader::read(std::uint64_t index, std::uint64_t max_bytes) const {
  std::string out;
  Status s = stream_entry(archive_, index, max_bytes, [&](const char* data, size_t n) {
    out.append(data, n);
    return ok();
  });
  if (!s) return std::move(s).take_error();
  return out;
}

Status ZipReader::stream(std::uint64_t index, std::uint64_t max_bytes,
                         const std::function<Status(const char* data, std::size_t size)>& sink) const {
  return stream_entry(archive_, index, max_bytes, sink);
}

namespace {

struct EndRecord {
  uint64_t offset = 0;
  std::string bytes;  // the record's 22 bytes and its comment
};

// The end record that closes the file open at `fd`, found in its tail (see read_zip_comment).
std::optional<EndRecord> find_end_record(int fd) {
  constexpr size_t kRecord = 22, kLongestComment = 0xFFFF;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(kRecord)) return std::nullopt;
  const size_t tail_size = size_t(std::min<uint64_t>(uint64_t(st.st_size), kRecord + kLongestComment));
  std::string tail(tail_size, '\0');
  size_t got = 0;
  while (got < tail_size) {
    const ssize_t n = ::pread(fd, tail.data() + got, tail_size - got, off_t(st.st_size - tail_size + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // a read error, or the file shrank meanwhile
    got += size_t(n);
  }
  auto byte = [&](size_t i) { return unsigned(static_cast<unsigned char>(tail[i])); };
  // The record nearest the end whose comment runs exactly to the end of the file: a comment may hold
  // the record's signature itself, but never a length that ends where the file does.
  for (size_t at = tail_size - kRecord + 1; at-- > 0;) {
    if (byte(at) != 0x50 || byte(at + 1) != 0x4b || byte(at + 2) != 0x05 || byte(at + 3) != 0x06) continue;
    const size_t length = byte(at + 20) | (byte(at + 21) << 8);
    if (at + kRecord + length == tail_size) return EndRecord{uint64_t(st.st_size) - tail_size + at, tail.substr(at)};
  }
  return std::nullopt;
}

uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

Error zip_error(int code) { return err(zip_error_text(code)); }

// Reads `n` bytes at `offset`: the system's error, or the ZIP reader's when the file ends first.
Status read_exactly(int fd, void* out, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, static_cast<char*>(out) + got, n - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return err(os_error_text(errno));
    if (r == 0) return zip_error(ZIP_ER_EOF);
    got += size_t(r);
  }
  return ok();
}

// The bytes of the range [begin, end) of a file, in order, through a buffer that holds the longest
// record of a central directory (46 bytes and three fields of at most 65,535).
class RangeReader {
 public:
  RangeReader(int fd, uint64_t begin, uint64_t end) : fd_(fd), at_(begin), end_(end), buf_(size_t(1) << 18) {}
  // The next `n` bytes, valid until the next call: none when the range ends first (`failure` says
  // why).
  const unsigned char* take(size_t n, Status& failure) {
    if (held_ - pos_ < n) {
      std::memmove(buf_.data(), buf_.data() + pos_, held_ - pos_);
      held_ -= pos_;
      pos_ = 0;
      const size_t want = size_t(std::min<uint64_t>(buf_.size() - held_, end_ - at_));
      if (held_ + want < n) {
        failure = zip_error(ZIP_ER_INCONS);
        return nullptr;
      }
      if (Status s = read_exactly(fd_, buf_.data() + held_, want, at_); !s) {
        failure = std::move(s);
        return nullptr;
      }
      held_ += want;
      at_ += want;
    }
    const unsigned char* out = buf_.data() + pos_;
    pos_ += n;
    return out;
  }

 private:
  int fd_;
  uint64_t at_, end_;
  std::vector<unsigned char> buf_;
  size_t pos_ = 0, held_ = 0;
};

// Code page 437's characters 0x80 to 0xFF (the first half is ASCII's).
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string cp437_to_utf8(std::string_view raw) {
  std::string out;
  for (unsigned char c : raw) {
    if (c < 0x80) {
      out += char(c);
      continue;
    }
    const char16_t u = kCp437High[c - 0x80];
    if (u < 0x800) {
      out += char(0xC0 | (u >> 6));
    } else {
      out += char(0xE0 | (u >> 12));
      out += char(0x80 | ((u >> 6) & 0x3F));
    }
    out += char(0x80 | (u & 0x3F));
  }
  return out;
}

// An entry as its central directory record has it, with what unpacking it needs.
struct CentralEntry {
  ZipReader::Entry entry;
  std::string raw_name;  // the name's bytes as stored
  uint16_t version_needed = 0, flags = 0, method = 0;
  uint32_t modified = 0, crc = 0;
  uint64_t local_offset = 0;
};

// Reads the central directory record at the reader's place into `out`.
Status read_central_entry(RangeReader& in, uint64_t index, CentralEntry& out) {
  Status failure = ok();
  const unsigned char* h = in.take(46, failure);
  if (!h) return failure;
  if (le32(h) != 0x02014b50) return zip_error(ZIP_ER_INCONS);
  const uint8_t opsys = h[5];
  out.version_needed = le16(h + 6);
  out.flags = le16(h + 8);
  out.method = le16(h + 10);
  out.modified = le32(h + 12);
  out.crc = le32(h + 16);
  uint64_t compressed = le32(h + 20), size = le32(h + 24);
  const size_t name_length = le16(h + 28), extra_length = le16(h + 30), comment_length = le16(h + 32);
  const uint32_t disk = le16(h + 34), attributes = le32(h + 38);
  uint64_t offset = le32(h + 42);
  const unsigned char* rest = in.take(name_length + extra_length + comment_length, failure);
  if (!rest) return failure;
  out.raw_name.assign(reinterpret_cast<const char*>(rest), name_length);
  std::optional<std::string> unicode_name;
  // The extra fields: ZIP64 sizes and offset in the order of the fields they stand for, and a
  // UTF-8 name that holds the checksum of the stored one.
  bool zip64_read = false;
  for (size_t at = name_length; at + 4 <= name_length + extra_length;) {
    const uint16_t id = le16(rest + at), length = le16(rest + at + 2);
    const unsigned char* field = rest + at + 4;
    if (at + 4 + length > name_length + extra_length) return zip_error(ZIP_ER_INCONS);
    if (id == 0x0001 && !zip64_read) {
      zip64_read = true;
      size_t used = 0;
      for (uint64_t* value : {&size, &compressed, &offset}) {
        if (*value != 0xFFFFFFFFu) continue;
        if (used + 8 > length) return zip_error(ZIP_ER_INCONS);
        *value = le64(field + used);
        used += 8;
      }
    } else if (id == 0x7075 && length >= 5 && field[0] == 1) {
      const std::string_view name(reinterpret_cast<const char*>(field + 5), length - 5);
      const uLong stored_crc = ::crc32(0, reinterpret_cast<const Bytef*>(out.raw_name.data()), uInt(name_length));
      if (le32(field + 1) == stored_crc && is_valid_utf8(name)) unicode_name = std::string(name);
    }
    at += 4 + length;
  }
  if (disk != 0 && disk != 0xFFFF) return zip_error(ZIP_ER_MULTIDISK);
  ZipReader::Entry& e = out.entry;
  e.index = index;
  if (unicode_name) e.stored_name = std::move(*unicode_name);
  else if ((out.flags & 0x800) || is_valid_utf8(out.raw_name)) e.stored_name = out.raw_name;
  else e.stored_name = cp437_to_utf8(out.raw_name);
  e.name = safe_entry_name(e.stored_name);
  e.size = size;
  e.compressed_size = compressed;
  e.is_link = opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
  out.local_offset = offset;
  return ok();
}

// Reads the entry's local header and checks it against its central record, as ZipReader checks
// every entry when it opens an archive: the entry's bytes must end before the central directory
// (which starts at `limit`), and the header must record the same name, method, time and (unless
// it defers them to a data descriptor) checksum and sizes. Answers where the entry's bytes start.
Result<uint64_t> check_local_header(int fd, const CentralEntry& c, uint64_t limit) {
  constexpr uint64_t kHeader = 30;
  const uint64_t offset = c.local_offset;
  if (offset > limit || limit - offset < kHeader + c.raw_name.size() ||
      limit - offset - kHeader - c.raw_name.size() < c.entry.compressed_size)
    return zip_error(ZIP_ER_NOZIP);
  unsigned char h[kHeader];
  if (Status s = read_exactly(fd, h, sizeof h, offset); !s) return std::move(s).take_error();
  if (le32(h) != 0x04034b50) return zip_error(ZIP_ER_NOZIP);
  const size_t name_length = le16(h + 26), extra_length = le16(h + 28);
  if (name_length != c.raw_name.size()) return zip_error(ZIP_ER_INCONS);
  std::string rest(name_length + extra_length, '\0');
  if (Status s = read_exactly(fd, rest.data(), rest.size(), offset + kHeader); !s) return std::move(s).take_error();
  if (rest.compare(0, name_length, c.raw_name) != 0 || le16(h + 4) > c.version_needed || le16(h + 8) != c.method ||
      le32(h + 10) != c.modified)
    return zip_error(ZIP_ER_INCONS);
  const uint32_t crc = le32(h + 14);
  uint64_t compressed = le32(h + 18), size = le32(h + 22);
  const auto* extra = reinterpret_cast<const unsigned char*>(rest.data()) + name_length;
  for (size_t at = 0; at + 4 <= extra_length;) {
    const uint16_t id = le16(extra + at), length = le16(extra + at + 2);
    if (at + 4 + length > extra_length) return zip_error(ZIP_ER_INCONS);
    if (id == 0x0001) {  // the local header's ZIP64 sizes: both, in this order
      if (size == 0xFFFFFFFFu && length >= 8) size = le64(extra + at + 4);
      if (compressed == 0xFFFFFFFFu && length >= 16) compressed = le64(extra + at + 12);
      break;
    }
    at += 4 + length;
  }
  const bool deferred = (le16(h + 6) & 8) && crc == 0 && compressed == 0 && size == 0;
  if (!deferred && (crc != c.crc || compressed != c.entry.compressed_size || size != c.entry.size))
    return zip_error(ZIP_ER_INCONS);
  const uint64_t start = offset + kHeader + name_length + extra_length;
  if (start > limit || limit - start < c.entry.compressed_size) return zip_error(ZIP_ER_INCONS);
  return start;
}

// Hands the entry's decompressed bytes to `sink` in pieces, checked against its recorded size and
// checksum as they flow. The entry's bytes lie between its local header and `limit` (where the
// central directory starts).
Status inflate_entry(int fd, const CentralEntry& c, uint64_t limit,
                     const std::function<Status(const char*, size_t)>& sink) {
  const ZipReader::Entry& e = c.entry;
  auto checked = check_local_header(fd, c, limit);
  if (!checked) return std::move(checked).take_error();
  const uint64_t start = *checked;
  if (c.flags & 1) return zip_error(ZIP_ER_NOPASSWD);
  if (c.method != ZIP_CM_STORE && c.method != ZIP_CM_DEFLATE) return zip_error(ZIP_ER_COMPNOTSUPP);

  std::vector<char> in(size_t(1) << 16), out(size_t(1) << 18);
  uint64_t read = 0, written = 0;
  uLong crc = ::crc32(0, nullptr, 0);
  auto next_in = [&](size_t& n) -> Status {
    n = size_t(std::min<uint64_t>(in.size(), e.compressed_size - read));
    if (Status s = read_exactly(fd, in.data(), n, start + read); !s) return s;
    read += n;
    return ok();
  };
  // The recorded size was checked against the disk and the limits: no byte past it is handed on.
  auto hand_on = [&](const char* data, size_t n) -> Status {
    written += n;
    if (written > e.size)
      return err("Archive entry " + e.stored_name + " holds more than the " + std::to_string(e.size) +
                 " bytes its header records.");
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(n));
    return sink(data, n);
  };
  if (c.method == ZIP_CM_STORE) {
    while (read < e.compressed_size) {
      size_t n = 0;
      if (Status s = next_in(n); !s) return s;
      if (Status s = hand_on(in.data(), n); !s) return s;
    }
  } else {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return zip_error(ZIP_ER_ZLIB);
    struct End {
      z_stream& zs;
      ~End() { inflateEnd(&zs); }
    } end{zs};
    for (;;) {
      if (zs.avail_in == 0 && read < e.compressed_size) {
        size_t n = 0;
        if (Status s = next_in(n); !s) return s;
        zs.next_in = reinterpret_cast<Bytef*>(in.data());
        zs.avail_in = uInt(n);
      }
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = uInt(out.size());
      const int rc = inflate(&zs, Z_NO_FLUSH);
      const size_t produced = out.size() - zs.avail_out;
      if (produced > 0)
        if (Status s = hand_on(out.data(), produced); !s) return s;
      if (rc == Z_STREAM_END) break;
      // No progress with room to write: the bytes ran out before the stream's end, or are not Deflate.
      if (rc == Z_BUF_ERROR) return zip_error(zs.avail_in == 0 && read == e.compressed_size ? ZIP_ER_EOF : ZIP_ER_ZLIB);
      if (rc != Z_OK) return zip_error(ZIP_ER_ZLIB);
    }
  }
  if (written != e.size) return zip_error(ZIP_ER_INCONS);
  if (crc != c.crc) return zip_error(ZIP_ER_CRC);
  return ok();
}

// The relative paths an unpacking made, in order, held in one string (each ended by a NUL): a few
// bytes each however many there are.
class MadeList {
 public:
  void add(std::string_view path) {
    joined_.append(path);
    joined_.push_back('\0');
  }
  template <class Fn>
  void each_last_first(Fn&& fn) const {
    size_t end = joined_.size();  // just past the NUL that ends the path at hand
    while (end > 0) {
      size_t start = end - 1;
      while (start > 0 && joined_[start - 1] != '\0') --start;
      fn(std::string(joined_, start, end - 1 - start));
      end = start;
    }
  }

 private:
  std::string joined_;
};

}  // namespace

std::optional<std::string> read_zip_comment(int fd) {
  std::optional<EndRecord> end = find_end_record(fd);
  if (!end) return std::nullopt;
  return end->bytes.substr(22);
}

Result<ZipScan> ZipScan::open(const fs::path& path) {
  bool not_regular = false;
  UniqueFd fd(open_regular_file(path, not_regular));
  if (!fd) return err(not_regular ? not_regular_file_text(path) : os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
  std::optional<EndRecord> end = find_end_record(fd.get());
  if (!end) return zip_error(ZIP_ER_NOZIP);
  const auto* r = reinterpret_cast<const unsigned char*>(end->bytes.data());
  uint64_t disk = le16(r + 4), directory_disk = le16(r + 6), on_disk = le16(r + 8);
  uint64_t count = le16(r + 10), size = le32(r + 12), offset = le32(r + 16);
  // Where the central directory must end: at the ZIP64 end record when there is one.
  uint64_t directory_end = end->offset;
  unsigned char locator[20];
  if (end->offset >= sizeof locator && read_exactly(fd.get(), locator, sizeof locator, end->offset - 20) &&
      le32(locator) == 0x07064b50) {
    const uint64_t at = le64(locator + 8);
    unsigned char z[56];
    if (le32(locator + 4) != 0 || le32(locator + 16) > 1) return zip_error(ZIP_ER_MULTIDISK);
    if (at > end->offset - 20 || end->offset - 20 - at < sizeof z) return zip_error(ZIP_ER_INCONS);
    if (Status s = read_exactly(fd.get(), z, sizeof z, at); !s) return std::move(s).take_error();
    if (le32(z) != 0x06064b50) return zip_error(ZIP_ER_INCONS);
    disk = le32(z + 16);
    directory_disk = le32(z + 20);
    on_disk = le64(z + 24);
    count = le64(z + 32);
    size = le64(z + 40);
    offset = le64(z + 48);
    directory_end = at;
  }
  if (disk != 0 || directory_disk != 0 || on_disk != count) return zip_error(ZIP_ER_MULTIDISK);
  if (offset > directory_end || directory_end - offset < size) return zip_error(ZIP_ER_INCONS);
  // Each entry takes at least a record's fixed 46 bytes.
  if (count > size / 46) return zip_error(ZIP_ER_INCONS);
  ZipScan out;
  out.fd_ = std::move(fd);
  out.count_ = count;
  out.directory_offset_ = offset;
  out.directory_size_ = size;
  return out;
}

namespace {

// Every entry of the central directory of `count` records at [offset, offset + size), handed to
// `visit` one at a time. With `whole_check`, each entry's local header is checked against its
// record, and an archive in which two entries carry the same name is refused, as ZipReader refuses
// them: a hash of each name is kept (8 bytes an entry), and the names of any hash met twice are
// compared in a second reading.
Status scan_directory(int fd, uint64_t count, uint64_t offset, uint64_t size, const ZipLimits& limits, bool whole_check,
                      const std::function<Status(const CentralEntry&)>& visit) {
  if (count > limits.max_entries)
    return err("The archive has too many entries (" + std::to_string(count) + " > " +
               std::to_string(limits.max_entries) + ").");
  std::vector<uint64_t> hashes;
  if (whole_check) hashes.reserve(size_t(count));
  auto hash = [](const CentralEntry& c) { return uint64_t(std::hash<std::string_view>{}(c.entry.stored_name)); };
  {
    RangeReader in(fd, offset, offset + size);
    CentralEntry c;
    for (uint64_t i = 0; i < count; ++i) {
      if (Status s = read_central_entry(in, i, c); !s) return s;
      if (whole_check) {
        hashes.push_back(hash(c));
        if (auto local = check_local_header(fd, c, offset); !local) return std::move(local).take_error();
      }
      if (Status s = visit(c); !s) return s;
    }
  }
  if (!whole_check) return ok();
  std::sort(hashes.begin(), hashes.end());
  std::vector<uint64_t> twice;
  for (size_t i = 1; i < hashes.size(); ++i)
    if (hashes[i] == hashes[i - 1] && (twice.empty() || twice.back() != hashes[i])) twice.push_back(hashes[i]);
  if (twice.empty()) return ok();
  std::set<std::string> names;
  RangeReader in(fd, offset, offset + size);
  CentralEntry c;
  for (uint64_t i = 0; i < count; ++i) {
    if (Status s = read_central_entry(in, i, c); !s) return s;
    if (std::binary_search(twice.begin(), twice.end(), hash(c)) && !names.insert(c.entry.stored_name).second)
      return zip_error(ZIP_ER_EXISTS);
  }
  return ok();
}

}  // namespace

Status ZipScan::for_each(const std::function<Status(const Entry&)>& visit, const ZipLimits& limits) const {
  return scan_directory(fd_.get(), count_, directory_offset_, directory_size_, limits, true,
                        [&](const CentralEntry& c) { return visit(c.entry); });
}

Status ZipScan::extract(const std::function<bool(const Entry&)>& keep, int root, const ZipLimits& limits) const {
  auto writes_file = [&](const Entry& e) { return e.name && !e.is_link && !e.name->is_folder && keep(e); };
  uint64_t needed = 0, compressed = 0;
  Status looked =
      scan_directory(fd_.get(), count_, directory_offset_, directory_size_, limits, true, [&](const CentralEntry& c) {
        if (writes_file(c.entry)) {
          needed = saturating_add(needed, c.entry.size);
          compressed = saturating_add(compressed, c.entry.compressed_size);
        }
        return ok();
      });
  if (!looked) return looked;
  struct statvfs st {};
  if (::fstatvfs(root, &st) == 0)
    if (Status s = free_space_for(needed, st); !s) return s;
  if (Status s = check_unpacked_size(needed, compressed, limits); !s) return s;

  MadeList made_files, made_folders;
  std::vector<std::string> made_now;
  // What the second reading records may not pass what the first was checked with (the file can
  // change between them).
  uint64_t budget = needed;
  Status written = scan_directory(
      fd_.get(), count_, directory_offset_, directory_size_, limits, false, [&](const CentralEntry& c) -> Status {
        const Entry& e = c.entry;
        if (!e.name || e.is_link || e.name->parts.empty() || !keep(e)) return ok();
        const auto& parts = e.name->parts;
        const size_t folders = e.name->is_folder ? parts.size() : parts.size() - 1;
        made_now.clear();
        auto parent = make_folders_beneath(root, parts, folders, &made_now);
        for (const auto& f : made_now) made_folders.add(f);
        if (!parent) return std::move(parent).take_error();
        if (e.name->is_folder) return ok();
        if (e.size > budget) return zip_error(ZIP_ER_INCONS);
        budget -= e.size;
        Result<bool> placed = place_new_file(parent->get(), parts.back(), 0666, [&](int out) -> Status {
          return inflate_entry(fd_.get(), c, directory_offset_, [out](const char* data, size_t n) -> Status {
            size_t done = 0;
            while (done < n) {
              const ssize_t w = ::write(out, data + done, n - done);
              if (w < 0 && errno == EINTR) continue;
              if (w < 0) return err(os_error_text(errno));
              done += size_t(w);
            }
            return ok();
          });
        });
        if (!placed) return std::move(placed).take_error();
        if (*placed) made_files.add(e.name->path());
        return ok();
      });
  if (!written) {
    auto remove = [root](const std::string& relative, int flags) {
      if (auto parent = open_parent_beneath(root, relative))
        ::unlinkat(parent->parent.get(), parent->name.c_str(), flags);
    };
    made_files.each_last_first([&](const std::string& f) { remove(f, 0); });
    made_folders.each_last_first([&](const std::string& f) { remove(f, AT_REMOVEDIR); });
  }
  return written;
}

}  // namespace kw
