#include "lib/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "lib/files.h"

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

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Makes the folders root/parts[0..n) one by one, never going through a link; those it made are
// added to `made`.
Status make_folders(const fs::path& root, const std::vector<std::string>& parts, size_t n,
                    std::vector<fs::path>& made) {
  fs::path p = root;
  for (size_t i = 0; i < n; ++i) {
    p /= parts[i];
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return err(os_error_text(ELOOP));
      if (!S_ISDIR(st.st_mode)) return err(os_error_text(ENOTDIR));
      continue;
    }
    if (errno != ENOENT) return err(os_error_text(errno));
    if (::mkdir(p.c_str(), 0777) == 0) made.push_back(p);
    else if (errno != EEXIST) return err(os_error_text(errno));
  }
  return ok();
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

Status check_free_space(const fs::path& folder, uint64_t bytes) {
  fs::path probe = folder;
  struct statvfs st {};
  while (::statvfs(probe.c_str(), &st) != 0) {
    if (!probe.has_parent_path() || probe.parent_path() == probe) return ok();  // nothing to ask
    probe = probe.parent_path();
  }
  const uint64_t free = uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
  if (bytes <= free) return ok();
  const uint64_t mb = 1024 * 1024;
  return err("Not enough free disk space to unpack this archive (" + std::to_string((bytes + mb - 1) / mb) +
             " MB needed, " + std::to_string(free / mb) + " MB free).");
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

Status ZipReader::extract(const std::vector<Entry>& entries, const fs::path& root, const ZipLimits& limits) const {
  uint64_t needed = 0, compressed = 0;
  for (const auto& e : entries)
    if (e.name && !e.is_link && !e.name->is_folder) {
      needed = saturating_add(needed, e.size);
      compressed = saturating_add(compressed, e.compressed_size);
    }
  if (Status s = check_free_space(root, needed); !s) return s;
  if (Status s = check_unpacked_size(needed, compressed, limits); !s) return s;

  // What this call made, taken away again when it fails.
  bool root_made = false, root_ready = false;
  std::vector<fs::path> made_files, made_folders;
  auto undo = [&](Status failure) {
    std::error_code ec;
    if (root_made) {
      fs::remove_all(root, ec);  // links inside are removed, never followed
      return failure;
    }
    for (const auto& f : made_files) ::unlink(f.c_str());
    for (auto it = made_folders.rbegin(); it != made_folders.rend(); ++it) ::rmdir(it->c_str());
    return failure;
  };

  std::vector<char> buf(size_t(1) << 18);
  for (const auto& e : entries) {
    if (!e.name || e.is_link || e.name->parts.empty()) continue;
    const auto& parts = e.name->parts;
    if (!root_ready) {
      // The folder itself comes into being with its first entry.
      if (::mkdir(root.c_str(), 0777) == 0) root_made = true;
      else if (errno != EEXIST) return err(os_error_text(errno));
      struct stat st {};
      if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return undo(err(os_error_text(ENOTDIR)));
      root_ready = true;
    }
    if (e.name->is_folder) {
      if (Status s = make_folders(root, parts, parts.size(), made_folders); !s) return undo(std::move(s));
      continue;
    }
    if (Status s = make_folders(root, parts, parts.size() - 1, made_folders); !s) return undo(std::move(s));
    const fs::path target = root / e.name->path();
    Fd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (out.fd >= 0) made_files.push_back(target);
    else if (errno == EEXIST) out.fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (out.fd < 0) return undo(err(os_error_text(errno)));
    zip_file_t* in = zip_fopen_index(archive_, e.index, 0);
    if (!in) return undo(err(zip_strerror(archive_)));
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
        result = past_recorded_size(archive_, e.index, e.size);
        break;
      }
      size_t done = 0;
      while (done < size_t(n)) {
        ssize_t w = ::write(out.fd, buf.data() + done, size_t(n) - done);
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
    if (!result) return undo(std::move(result));
    if (closed != 0) return undo(err(zip_error_text(closed)));
    if (::close(out.fd) != 0) {
      out.fd = -1;
      return undo(err(os_error_text(errno)));
    }
    out.fd = -1;
  }
  return ok();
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

}  // namespace kw
