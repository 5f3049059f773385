/*
 * Cleans the names stored in ZIP archives, lists and reads entries through libzip, and unpacks
 * them below a folder. An unpacking first goes through check_entries, which reads the archive's
 * records a second time with ZipScan and adds up what the entries will cost, then through the
 * check's finish, which compares that with the disk and the limits. Only then does write_entries
 * make each entry's folders and put its file in place. What it makes goes into a MadeRecord, so
 * that both forms of extract can take it away on failure. The limits are judged on recorded sizes,
 * so every loop that decompresses counts the real bytes against them again.
 */
#include "lib/zip_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/files.h"
#include "lib/server_root.h"
#include "lib/utf8.h"

namespace kw {

namespace fs = std::filesystem;

// Parts a and b give "a/b"; no parts give an empty string, which stands for the folder itself.
std::string SafeEntryName::path() const {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// Works on the text alone and does not ask the disk. "a/./b/../c.txt" collects a, then b, takes b
// back at "..", and ends as a/c.txt. An empty name is accepted with no parts, which write_entries
// skips.
std::optional<SafeEntryName> safe_entry_name(std::string_view stored) {
  if (stored.find('\0') != std::string_view::npos) return std::nullopt;
  if (!stored.empty() && (stored.front() == '/' || stored.front() == '\\')) return std::nullopt;
  // One letter and a colon at the start is a drive, so "C:x" is refused even without a slash after
  // it, while "1:x" passes as an ordinary name.
  if (stored.size() >= 2 && stored[1] == ':' &&
      ((stored[0] >= 'A' && stored[0] <= 'Z') || (stored[0] >= 'a' && stored[0] <= 'z')))
    return std::nullopt;
  SafeEntryName out;
  out.is_folder = !stored.empty() && (stored.back() == '/' || stored.back() == '\\');
  size_t start = 0;
  // The bound is <= because a name may end in a separator: for "a/" the second round starts at 2,
  // the size, and finds an empty part, which is dropped. The last part sets start to size + 1,
  // which ends the loop before substr could be called out of range.
  while (start <= stored.size()) {
    size_t end = stored.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = stored.size();
    std::string_view part = stored.substr(start, end - start);
    if (part == "..") {
      // Judged at each step, not on the final path: "a/../b" becomes b, but "a/../../b" is refused
      // at its second "..", when nothing is left to take back.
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

std::string entry_name(zip_t* archive, std::uint64_t index) {
  const char* n = zip_get_name(archive, index, 0);
  return n ? std::string(n) : std::string();
}

// The size the archive records for an entry: what its bytes are held to.
std::uint64_t recorded_size(zip_t* archive, std::uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  // A size that is missing or can't be read counts as 0, so stream_entry then fails at the first
  // byte the entry yields.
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
    // Reading goes on until 0 even when the recorded size is reached: that is how surplus bytes
    // are seen, and libzip compares the checksum only at the end of the data.
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Both limits are tested before the piece is handed on, so the sink gets no byte past either.
    // With a limit of 100000 and two reads of 65536, the sink has the first piece when the second
    // brings the total to 131072 and fails. When both limits are passed at once, the caller's is
    // the one reported.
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

Result<UniqueFd> make_folders_beneath(int dir, const std::vector<std::string>& parts, size_t n,
                                      std::string* first_made) {
  // Callers may pass the same string for many entries, as write_entries does; a name left from the
  // entry before would be recorded again.
  if (first_made) first_made->clear();
  // A copy of the descriptor lets each step close the folder above it without closing the
  // caller's, and gives the caller one of its own to keep when n is 0.
  UniqueFd at(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!at) return err(os_error_text(errno));
  for (size_t i = 0; i < n && i < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    bool created = false;
    // Making comes first and EEXIST is accepted, so there is no gap between a look and the making.
    // What really stands at the name is decided by the openat below, which takes only a real
    // folder.
    if (::mkdirat(at.get(), name, 0777) == 0) created = true;
    else if (errno != EEXIST) return err(os_error_text(errno));
    UniqueFd next(::openat(at.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // What stands there is not a folder: a link (never followed) or a file.
      const int e = errno;
      struct stat st {};
      if (::fstatat(at.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return err(os_error_text(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR));
      // The error saved from openat is used, since fstatat has set errno anew.
      return err(os_error_text(e));
    }
    // Only the first folder made is named: every later one is below it.
    if (created && first_made && first_made->empty())
      for (size_t j = 0; j <= i; ++j) *first_made += (j ? "/" : "") + parts[j];
    at = std::move(next);
  }
  return at;
}

// The temporary file lies in the target folder itself, so the rename stays within one file system
// and the name shows either what stood there or the finished file, not a half-written one.
Result<bool> place_new_file(int dir, const std::string& name, mode_t mode, const std::function<Status(int fd)>& fill) {
  // The process number keeps two running programs apart and the atomic counter keeps threads
  // apart, so a name is normally free at the first attempt.
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  UniqueFd out;
  for (int attempt = 0; attempt < 100 && !out; ++attempt) {
    temporary = ".kettleway-new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    out.reset(create_new_file_at(dir, temporary.c_str(), mode));
    // Only a taken name is worth another attempt with the next counter value; any other error
    // would come back each time.
    if (!out && errno != EEXIST) return err(os_error_text(errno));
  }
  if (!out) return err(os_error_text(EEXIST));
  // The failure is passed in already built, so its text is taken from errno before unlinkat can
  // change it.
  auto drop = [&](Error failure) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return failure;
  };
  if (Status s = fill(out.get()); !s) return drop(std::move(s).take_error());
  // Closed by hand before the rename because some file systems report a failed write only at
  // close. release() gives up ownership, so the descriptor is not closed a second time.
  if (::close(out.release()) != 0) return drop(err(os_error_text(errno)));
  // The rename that refuses to replace is tried first because its success is the proof that the
  // name was free, which is what the answer tells the caller.
  if (rename_no_replace(dir, temporary.c_str(), dir, name.c_str()) == 0) return true;
  if (errno != EEXIST) return drop(err(os_error_text(errno)));
  // Taken: replaced by the new file (a link standing there goes as itself).
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) return drop(err(os_error_text(errno)));
  return false;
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
  // The reader's own descriptor, for the records libzip does not show (where each entry's bytes lie).
  UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own) {
    const int e = errno;
    ::close(fd);
    return err(os_error_text(e));
  }
  int code = 0;
  ::zip* archive = zip_fdopen(fd, ZIP_CHECKCONS, &code);
  // libzip takes the descriptor over only on success, so on failure it still has to be closed
  // here.
  if (!archive) {
    ::close(fd);
    return err(zip_error_text(code));
  }
  ZipReader out(archive);
  out.fd_ = std::move(own);
  return out;
}

Result<ZipReader> ZipReader::open_bytes(std::string bytes) {
  // libzip reads straight from these bytes without copying them. Held on the heap, the string
  // keeps its address when the ZipReader is moved; a short string held directly as a member would
  // move its characters along with it.
  auto held = std::make_unique<std::string>(std::move(bytes));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(held->data(), held->size(), 0, &error);
  if (!source) {
    // The text is copied out first, since zip_error_fini frees what it points to.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return err(std::move(text));
  }
  ::zip* archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (!archive) {
    // Once an archive is open it owns the source; only after a failed open must the source be
    // freed here.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return err(std::move(text));
  }
  zip_error_fini(&error);
  return ZipReader(archive, std::move(held));
}

// The source is left with a null archive, so its destructor discards nothing and the archive is
// released once.
ZipReader::ZipReader(ZipReader&& o) noexcept
    : archive_(o.archive_), bytes_(std::move(o.bytes_)), fd_(std::move(o.fd_)) {
  o.archive_ = nullptr;
}
// Swapping hands this reader's old archive, with the bytes and descriptor it depends on, to `o`,
// whose destructor releases them together.
ZipReader& ZipReader::operator=(ZipReader&& o) noexcept {
  std::swap(archive_, o.archive_);
  std::swap(bytes_, o.bytes_);
  std::swap(fd_, o.fd_);
  return *this;
}
// Closes the archive without writing any change back. The members go after this body, so bytes_
// still exists while libzip lets go of it.
ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_);
}

Result<std::vector<ZipReader::Entry>> ZipReader::entries(const ZipLimits& limits) const {
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  if (n < 0) return err(zip_strerror(archive_));
  // Must come before reserve, so that memory is set aside only for a count within the limit.
  if (Status s = check_entry_count(uint64_t(n), limits); !s) return std::move(s).take_error();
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
    // On Unix the upper 16 bits hold the file's mode. A link of mode 0120777 gives 0xA1FF there,
    // and masked with S_IFMT that leaves 0xA000, S_IFLNK. Entries from other systems keep is_link
    // false, as these bits need not be a mode there.
    if (zip_file_get_external_attributes(archive_, zip_uint64_t(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX)
      e.is_link = ((attributes >> 16) & S_IFMT) == S_IFLNK;
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// Writes the entries below `root`; what it made is recorded for the caller to take away on failure.
Status write_entries(zip_t* archive, const std::vector<ZipReader::Entry>& entries, int root, MadeRecord& made) {
  std::vector<char> buf(size_t(1) << 18);
  std::string first_made;
  for (const auto& e : entries) {
    // Entries without parts, such as "./", must be skipped too: the size() - 1 and parts.back()
    // below need at least one part.
    if (!e.name || e.is_link || e.name->parts.empty()) continue;
    const auto& parts = e.name->parts;
    // "a/b.txt" needs one folder, a; the folder entry "a/b/" needs both of its parts.
    const size_t folders = e.name->is_folder ? parts.size() : parts.size() - 1;
    auto parent = make_folders_beneath(root, parts, folders, &first_made);
    // Recorded before the result is looked at, because make_folders_beneath can fail at a deeper
    // step after it has already made a folder.
    if (!first_made.empty()) made.folder(first_made);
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
        // write may take fewer bytes than it is given, so the rest is offered again; an
        // interrupted call has written nothing and is repeated.
        while (done < size_t(n)) {
          ssize_t w = ::write(out, buf.data() + done, size_t(n) - done);
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) {
            result = err(os_error_text(errno));
            break;
          }
          done += size_t(w);
        }
        // The break after a failed write leaves only the inner loop; this one ends the reading.
        if (!result) break;
      }
      // The entry is closed on every way out of the loop, and an earlier failure is reported ahead
      // of one from closing. zip_fclose answers an error code, not errno.
      const int closed = zip_fclose(in);
      if (!result) return result;
      if (closed != 0) return err(zip_error_text(closed));
      return ok();
    };
    Result<bool> placed = place_new_file(parent->get(), parts.back(), 0666, fill);
    if (!placed) return std::move(placed).take_error();
    // Only a file placed at a free name is recorded; one that replaced something stays where it is
    // after a failure. When two entries have the same name, the second finds the first one's file,
    // and the path is recorded once.
    if (*placed) made.file(e.name->path());
  }
  return ok();
}

}  // namespace

// An entry "a.txt" with 10 compressed bytes holds 10 + 76 + 5 = 91. The compressed size is only a
// claim, so a sum that would overflow stops at UINT64_MAX instead of wrapping to a small number.
uint64_t held_bytes(const ZipReader::Entry& e) {
  constexpr uint64_t kHeaders = 30 + 46;
  const uint64_t named = kHeaders + e.stored_name.size();
  return e.compressed_size > UINT64_MAX - named ? UINT64_MAX : e.compressed_size + named;
}

Result<UnpackCheck> ZipReader::check_entries(const std::vector<Entry>& entries, const ZipLimits& limits) const {
  // The archive's own rules, read from its records as ZipScan reads them: libzip does not say where
  // each entry's bytes lie, so two entries sharing theirs are found there.
  UniqueFd fd;
  if (fd_) {
    fd.reset(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  } else if (bytes_) {
    // ZipScan reads from a descriptor, so an archive held in memory is first copied into an
    // anonymous file that lives in memory and goes with its last descriptor.
    fd.reset(::memfd_create("kettleway-archive", MFD_CLOEXEC));
    for (size_t done = 0; fd && done < bytes_->size();) {
      const ssize_t w = ::write(fd.get(), bytes_->data() + done, bytes_->size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return err(os_error_text(errno));
      done += size_t(w);
    }
  }
  if (!fd) return err(os_error_text(errno));
  auto scan = ZipScan::open(std::move(fd));
  if (!scan) return std::move(scan).take_error();
  // The callback does nothing; the pass is made for the errors for_each itself returns.
  if (Status s = scan->for_each([](const Entry&) { return ok(); }, limits); !s) return std::move(s).take_error();
  UnpackCheck check(limits);
  // Links and unsafe names are left out here just as write_entries leaves them out. The two
  // conditions must stay in step, or files would be written that were not counted.
  for (const auto& e : entries)
    if (e.name && !e.is_link)
      if (Status s = check.add(e.stored_name, e.name->parts, e.size, held_bytes(e), e.name->is_folder); !s)
        return std::move(s).take_error();
  return check;
}

// Writes nothing itself; the extract that takes an open folder calls it as its first step.
Status ZipReader::check_unpack(const std::vector<Entry>& entries, int folder, const ZipLimits& limits) const {
  auto check = check_entries(entries, limits);
  if (!check) return std::move(check).take_error();
  return check->finish(folder);
}

Status ZipReader::extract(const std::vector<Entry>& entries, const fs::path& root, const ZipLimits& limits) const {
  auto check = check_entries(entries, limits);
  if (!check) return std::move(check).take_error();
  if (Status s = check->finish(root); !s) return s;
  // The folder itself comes into being with its first entry.
  if (!check->writes_anything()) return ok();
  bool root_made = false;
  // Whether this call made the folder decides the clean-up: a new folder is removed whole, while
  // in one that stood before only the recorded paths are taken away.
  if (::mkdir(root.c_str(), 0777) == 0) root_made = true;
  else if (errno != EEXIST) return err(os_error_text(errno));
  auto undo = [&](Status failure) {
    if (root_made) (void)remove_tree_at_path(root);  // links inside are removed, never followed
    return failure;
  };
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return undo(err(os_error_text(ENOTDIR)));
  MadeRecord made;
  Status written = write_entries(archive_, entries, dir.get(), made);
  if (written) return ok();
  // Runs before undo and while `dir` is still open, as the recorded paths are relative to it.
  if (!root_made) made.undo(dir.get());
  return undo(std::move(written));
}

// The folder belongs to the caller, so it stays even after a failure, and the descriptor is not
// closed here.
Status ZipReader::extract(const std::vector<Entry>& entries, int root, const ZipLimits& limits) const {
  if (Status s = check_unpack(entries, root, limits); !s) return s;
  MadeRecord made;
  Status written = write_entries(archive_, entries, root, made);
  if (!written) made.undo(root);
  return written;
}

// libzip's negative answer, as for a reader that was moved from, becomes 0.
std::uint64_t ZipReader::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// The text belongs to the archive, so a copy is returned; an index out of range gives an empty
// name.
std::string ZipReader::name(std::uint64_t index) const {
  const char* n = zip_get_name(archive_, index, 0);
  return n ? std::string(n) : std::string();
}

std::optional<std::uint64_t> ZipReader::find(std::string_view name) const {
  // zip_name_locate stops at a NUL; a name holding one is in no archive we read.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  // The copy adds the ending NUL that libzip needs and a string_view need not have.
  const zip_int64_t i = zip_name_locate(archive_, std::string(name).c_str(), 0);
  if (i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(i);
}

// The limit also bounds how far `out` can grow. On failure the bytes gathered so far are dropped
// and only the error is returned.
Result<std::string> ZipReader::read(std::uint64_t index, std::uint64_t max_bytes) const {
  std::string out;
  Status s = stream_entry(archive_, index, max_bytes, [&](const char* data, size_t n) {
    out.append(data, n);
    return ok();
  });
  if (!s) return std::move(s).take_error();
  return out;
}

// A damaged entry may fail only at its end, when the sink has already had its pieces, so a caller
// should not rely on them until this returns success.
Status ZipReader::stream(std::uint64_t index, std::uint64_t max_bytes,
                         const std::function<Status(const char* data, std::size_t size)>& sink) const {
  return stream_entry(archive_, index, max_bytes, sink);
}

}  // namespace kw
