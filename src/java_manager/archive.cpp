// Unpacking a JDK tar.gz into a runtime folder: ustar, GNU long names and pax headers; regular
// files (with their permission bits), folders, symbolic and hard links. Nothing is ever written
// outside the runtime folder: unsafe names are skipped, everything is made below the folder's
// descriptor without following a link, files are created new and renamed into place, and links
// that would lead outside are not kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

#include "java_manager/java_manager.h"
#include "lib/beneath.h"
#include "lib/files.h"
#include "lib/zip_limits.h"
#include "lib/zip_reader.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

using Components = std::vector<std::string>;

struct GzCloser {
  void operator()(gzFile f) const { gzclose(f); }
};
using GzPtr = std::unique_ptr<std::remove_pointer_t<gzFile>, GzCloser>;

// The archive's bytes, decompressed, read in whole blocks.
class Reader {
 public:
  explicit Reader(gzFile f) : f_(f) {}
  // Reads exactly n bytes; false at a short read (error set).
  bool read(char* out, size_t n) {
    nothing_read = true;
    while (n > 0) {
      const int chunk = static_cast<int>(std::min<size_t>(n, 1 << 20));
      const int got = gzread(f_, out, static_cast<unsigned>(chunk));
      if (got <= 0) {
        int code = 0;
        const char* msg = gzerror(f_, &code);
        error = got < 0 && code != Z_OK ? std::string(msg) : std::string("unexpected end of archive");
        return false;
      }
      out += got;
      n -= static_cast<size_t>(got);
      nothing_read = false;
    }
    return true;
  }
  bool skip(uint64_t n) {
    std::array<char, 65536> buf;
    while (n > 0) {
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, buf.size()));
      if (!read(buf.data(), chunk)) return false;
      n -= chunk;
    }
    return true;
  }
  std::string error;
  bool nothing_read = true;  // the last read() ended before its first byte

 private:
  gzFile f_;
};

uint64_t padded(uint64_t size) { return (size + 511) / 512 * 512; }

std::string field(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// A numeric header field: octal (spaces and NULs around it), or base-256 when the top bit is set.
std::optional<uint64_t> number(const char* p, size_t n) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  if (u[0] & 0x80) {
    uint64_t v = u[0] & 0x3F;
    if (u[0] & 0x40) return std::nullopt;  // negative
    for (size_t i = 1; i < n; ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | u[i];
    }
    return v;
  }
  size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\0')) ++i;
  uint64_t v = 0;
  bool any = false;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + static_cast<uint64_t>(p[i] - '0');
    any = true;
  }
  for (; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') return std::nullopt;
  return any ? std::optional(v) : std::optional<uint64_t>(0);
}

bool checksum_ok(const char* h) {
  const auto stored = number(h + 148, 8);
  if (!stored) return false;
  uint64_t unsigned_sum = 0;
  int64_t signed_sum = 0;
  for (int i = 0; i < 512; ++i) {
    const char c = (i >= 148 && i < 156) ? ' ' : h[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return *stored == unsigned_sum || static_cast<int64_t>(*stored) == signed_sum;
}

std::optional<uint64_t> decimal(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// The pax records "LEN key=value\n" that matter here.
void read_pax(std::string_view data, std::optional<std::string>& path, std::optional<std::string>& linkpath,
              std::optional<uint64_t>& size) {
  while (!data.empty()) {
    const size_t sp = data.find(' ');
    if (sp == std::string_view::npos) return;
    size_t len = 0;
    for (char c : data.substr(0, sp)) {
      if (c < '0' || c > '9') return;
      len = len * 10 + static_cast<size_t>(c - '0');
      if (len > data.size()) return;
    }
    if (len <= sp + 1 || len > data.size()) return;
    std::string_view rec = data.substr(sp + 1, len - sp - 1);
    if (!rec.empty() && rec.back() == '\n') rec.remove_suffix(1);
    const size_t eq = rec.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
      if (key == "path") path = std::string(value);
      else if (key == "linkpath") linkpath = std::string(value);
      else if (key == "size") size = decimal(value);
    }
    data.remove_prefix(len);
  }
}

// The components of an entry's name below the archive's top folder; none when the name is unsafe
// (a NUL, absolute, a ".." anywhere) or names the top folder itself.
std::optional<Components> entry_components(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos || name.front() == '/') return std::nullopt;
  Components parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(start, slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  if (parts.size() < 2) return std::nullopt;
  parts.erase(parts.begin());
  return parts;
}

// The first n components joined with "/": a path below the runtime folder's descriptor.
std::string join(const Components& c, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && i < c.size(); ++i) {
    if (!out.empty()) out += '/';
    out += c[i];
  }
  return out;
}

// What lstat says of the first n components below `root`, reached without following a link.
bool lstat_beneath(int root, const Components& c, size_t n, struct stat& st) {
  auto at = open_parent_beneath(root, join(c, n));
  return at && ::fstatat(at->parent.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The target of the link at the first n components below `root`; none when it is no link.
std::optional<std::string> read_link_beneath(int root, const Components& c, size_t n) {
  auto at = open_parent_beneath(root, join(c, n));
  if (!at) return std::nullopt;
  std::string target(4096, '\0');
  const ssize_t len = ::readlinkat(at->parent.get(), at->name.c_str(), target.data(), target.size());
  if (len < 0 || size_t(len) >= target.size()) return std::nullopt;
  target.resize(size_t(len));
  return target;
}

// Makes the folders above the entry (mode 0755) below `root`, one step at a time, never going
// through a link, and answers the descriptor of the one that holds it: none when one of them is a
// link (the entry is skipped), an error when one is not a folder.
Result<std::optional<UniqueFd>> make_parents(int root, const Components& c) {
  UniqueFd at(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!at) return err(os_error_text(errno));
  for (size_t i = 0; i + 1 < c.size(); ++i) {
    const char* name = c[i].c_str();
    if (::mkdirat(at.get(), name, 0755) != 0 && errno != EEXIST) return err(os_error_text(errno));
    UniqueFd next(::openat(at.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int e = errno;
      struct stat st {};
      if (::fstatat(at.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return err(os_error_text(e));
      if (S_ISLNK(st.st_mode)) return std::optional<UniqueFd>();
      return err(os_error_text(ENOTDIR));
    }
    at = std::move(next);
  }
  return std::optional<UniqueFd>(std::move(at));
}

// Clears the place of a file or link: an existing file or link is removed; a folder stays (and
// the new entry fails on it).
void clear_place(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
    ::unlinkat(dir, name.c_str(), 0);
}

// Whether following the link at `link` (components below the root) ends outside the root, walking
// the folder as it stands: links on the way are followed; a missing part ends the walk (the link
// cannot lead anywhere then).
bool link_escapes(int root, const Components& link) {
  Components stack(link.begin(), link.end() - 1);
  const std::optional<std::string> target = read_link_beneath(root, link, link.size());
  if (!target) return false;
  std::deque<std::string> todo;
  auto push_target = [&](const fs::path& t) -> bool {
    if (t.is_absolute()) return false;
    std::deque<std::string> parts;
    for (const auto& part : t) parts.push_back(part.string());
    todo.insert(todo.begin(), parts.begin(), parts.end());
    return true;
  };
  if (!push_target(*target)) return true;
  int hops = 0;
  while (!todo.empty()) {
    const std::string part = todo.front();
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (stack.empty()) return true;
      stack.pop_back();
      continue;
    }
    stack.push_back(part);
    struct stat st {};
    if (!lstat_beneath(root, stack, stack.size(), st)) return false;
    if (S_ISLNK(st.st_mode)) {
      if (++hops > 40) return false;  // the system gives up as well
      const std::optional<std::string> t = read_link_beneath(root, stack, stack.size());
      if (!t) return false;
      stack.pop_back();
      if (!push_target(*t)) return true;
    } else if (!S_ISDIR(st.st_mode) && !todo.empty()) {
      return false;
    }
  }
  return false;
}

// A link target that leaves the link's folder tree by its own words ("/x", "../../x" too far up).
bool target_climbs_out(const Components& link, const std::string& target) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos) return true;
  long depth = static_cast<long>(link.size()) - 1;
  size_t start = 0;
  while (start <= target.size()) {
    size_t slash = target.find('/', start);
    if (slash == std::string::npos) slash = target.size();
    const std::string_view part(target.data() + start, slash - start);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = slash + 1;
  }
  return false;
}

// Writes the entry's bytes as a new file `name` in the folder `dir`, renamed into place.
Status write_file(Reader& in, int dir, const std::string& name, uint64_t size, mode_t mode) {
  clear_place(dir, name);
  Result<bool> placed = place_new_file(dir, name, 0600, [&](int out) -> Status {
    std::array<char, 65536> buf;
    uint64_t left = size;
    while (left > 0) {
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
      if (!in.read(buf.data(), chunk)) return err("Invalid Java archive: " + in.error);
      for (size_t done = 0; done < chunk;) {
        const ssize_t w = ::write(out, buf.data() + done, chunk - done);
        if (w < 0) {
          if (errno == EINTR) continue;
          return err(os_error_text(errno));
        }
        done += static_cast<size_t>(w);
      }
      left -= chunk;
    }
    // The archive's permission bits, without set-id bits and group/other write, always owner-rw.
    if (::fchmod(out, (mode & 0755) | 0600) != 0) return err(os_error_text(errno));
    return ok();
  });
  if (!placed) return std::move(placed).take_error();
  return ok();
}

// Copies the regular file `source` (opened below the runtime folder) as a new file `name` in `dir`.
Status copy_file_into(int source, int dir, const std::string& name, mode_t mode) {
  clear_place(dir, name);
  Result<bool> placed = place_new_file(dir, name, 0600, [&](int out) -> Status {
    std::array<char, 65536> buf;
    for (;;) {
      const ssize_t n = ::read(source, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return err(os_error_text(errno));
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return err(os_error_text(errno));
        done += w;
      }
    }
    if (::fchmod(out, mode & 0777) != 0) return err(os_error_text(errno));
    return ok();
  });
  if (!placed) return std::move(placed).take_error();
  return ok();
}

}  // namespace

namespace {

// An entry of the archive as its headers (and those that describe it) give it.
struct TarEntry {
  char type = 0;
  std::string name, link_target;
  mode_t mode = 0644;
  bool has_data = false;   // a regular file's bytes follow
  uint64_t data_size = 0;  // the bytes that follow it
};

// Reads the archive's entries in order, handing each to `on_entry` with the reader at its bytes;
// `on_entry` sets `consumed` when it read them all.
Status read_entries(const fs::path& archive_file,
                    const std::function<Status(const TarEntry&, Reader&, bool& consumed)>& on_entry) {
  GzPtr gz(gzopen(archive_file.c_str(), "rb"));
  if (!gz) return err("Invalid Java archive: " + os_error_text(errno ? errno : ENOMEM));
  gzbuffer(gz.get(), 1 << 17);
  Reader in(gz.get());
  std::optional<std::string> long_name, long_link, pax_path, pax_link;
  std::optional<uint64_t> pax_size;
  bool first = true;
  std::array<char, 512> h;
  while (true) {
    const bool got = in.read(h.data(), h.size());
    if (first && gzdirect(gz.get())) return err("Invalid Java archive: not a gzip stream");
    if (!got) {
      // A gzip stream that ends right at the end of the blocks without the closing zero blocks
      // is accepted; anything else is a broken archive.
      if (!first && in.nothing_read && in.error == "unexpected end of archive") break;
      return err("Invalid Java archive: " + in.error);
    }
    first = false;
    if (std::all_of(h.begin(), h.end(), [](char c) { return c == 0; })) break;
    if (!checksum_ok(h.data())) return err("Invalid Java archive: invalid tar header checksum");

    const char type = h[156];
    const std::optional<uint64_t> header_size = number(h.data() + 124, 12);
    if (!header_size) return err("Invalid Java archive: invalid entry size");
    const bool describes_next = type == 'L' || type == 'K' || type == 'x' || type == 'g';
    const uint64_t size = describes_next ? *header_size : pax_size.value_or(*header_size);

    // Headers that describe the next entry.
    if (describes_next) {
      if (size > (1u << 20)) return err("Invalid Java archive: extended header too large");
      std::string data(static_cast<size_t>(size), '\0');
      if (!in.read(data.data(), data.size()) || !in.skip(padded(size) - size))
        return err("Invalid Java archive: " + in.error);
      if (type == 'L') long_name = field(data.data(), data.size());
      else if (type == 'K') long_link = field(data.data(), data.size());
      else if (type == 'x') read_pax(data, pax_path, pax_link, pax_size);
      continue;
    }

    TarEntry e;
    e.type = type;
    e.name = field(h.data(), 100);
    const std::string magic = field(h.data() + 257, 6);
    if (magic.starts_with("ustar")) {
      const std::string prefix = field(h.data() + 345, 155);
      if (!prefix.empty()) e.name = prefix + "/" + e.name;
    }
    if (long_name) e.name = *long_name;
    if (pax_path) e.name = *pax_path;
    e.link_target = field(h.data() + 157, 100);
    if (long_link) e.link_target = *long_link;
    if (pax_link) e.link_target = *pax_link;
    long_name.reset();
    long_link.reset();
    pax_path.reset();
    pax_link.reset();
    pax_size.reset();
    e.mode = static_cast<mode_t>(number(h.data() + 100, 8).value_or(0644));
    e.has_data = type == '0' || type == '\0' || type == '7';
    e.data_size = (type == '1' || type == '2' || type == '5') ? 0 : size;
    bool consumed = false;
    if (Status s = on_entry(e, in, consumed); !s) return s;
    const uint64_t rest = consumed ? padded(e.data_size) - e.data_size : padded(e.data_size);
    if (!in.skip(rest)) return err("Invalid Java archive: " + in.error);
  }
  return ok();
}

}  // namespace

Status extract_java_archive(const fs::path& archive_file, const fs::path& runtime_folder, const ZipLimits& limits) {
  // Everything is made below the folder's descriptor, no link followed on the way.
  UniqueFd root(::open(runtime_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return err(os_error_text(errno));

  // The whole archive is read once before anything is written: what it unpacks to passes the checks
  // of every unpacking (the count of entries, the room on the disk, the total, the ratio to the
  // archive's size, each name's depth), links and the copies hard links make included. What each
  // place holds is known by a hash of its path: a hard link copies the latest file written there.
  UnpackCheck check{limits};
  std::unordered_map<uint64_t, uint64_t> file_sizes;
  auto place = [](const Components& c) { return uint64_t(std::hash<std::string>{}(join(c, c.size()))); };
  uint64_t entries = 0;
  Status looked = read_entries(archive_file, [&](const TarEntry& e, Reader&, bool&) -> Status {
    if (Status s = check_entry_count(++entries, limits); !s) return s;
    std::optional<Components> comps = entry_components(e.name);
    if (!comps) return ok();
    // Every entry with a safe name has the folders above it made, whatever becomes of the entry.
    auto folders_only = [&]() -> Status {
      if (comps->size() < 2) return ok();
      return check.add(e.name, Components(comps->begin(), comps->end() - 1), 0, 0, true);
    };
    if (e.type == '1') {
      std::optional<Components> from = entry_components(e.link_target);
      auto copied = from ? file_sizes.find(place(*from)) : file_sizes.end();
      if (copied == file_sizes.end()) return folders_only();  // nothing to copy
      const uint64_t size = copied->second;
      file_sizes[place(*comps)] = size;
      return check.add(e.name, *comps, size, 0, false);
    }
    if (e.type == '2') return check.add(e.name, *comps, 0, 0, false);
    if (!(e.has_data || e.type == '5')) return folders_only();  // devices, pipes: not made
    const bool dir_entry = e.type == '5' || (!e.name.empty() && e.name.back() == '/');
    // A folder made over a file leaves the file, so its size is kept: counted too much, never too little.
    if (!dir_entry) file_sizes[place(*comps)] = e.data_size;
    return check.add(e.name, *comps, e.data_size, 0, dir_entry);
  });
  if (!looked) return looked;
  file_sizes = {};
  struct stat archive_st {};
  if (::stat(archive_file.c_str(), &archive_st) == 0) check.add_compressed(uint64_t(archive_st.st_size));
  if (Status s = check.finish(root.get()); !s) return s;
  // What the writing below may make: no more than was checked (the file can change between readings).
  uint64_t budget = check.total();
  auto spend = [&](uint64_t bytes) -> Status {
    if (bytes > budget) return err("Invalid Java archive: it changed while it was unpacked");
    budget -= bytes;
    return ok();
  };

  std::vector<Components> links;
  Status written = read_entries(archive_file, [&](const TarEntry& e, Reader& in, bool& consumed) -> Status {
    std::optional<Components> comps = entry_components(e.name);
    if (!comps) return ok();
    const bool dir_entry = e.type == '5' || (e.has_data && !e.name.empty() && e.name.back() == '/');
    Result<std::optional<UniqueFd>> parent = make_parents(root.get(), *comps);
    if (!parent) return std::move(parent).take_error();
    if (!*parent) return ok();
    const int dir = (*parent)->get();
    const std::string& last = comps->back();
    if (dir_entry) {
      struct stat st {};
      if (::fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        ::unlinkat(dir, last.c_str(), 0);
      if (::mkdirat(dir, last.c_str(), 0755) != 0 && errno != EEXIST) return err(os_error_text(errno));
    } else if (e.has_data) {
      if (Status s = spend(e.data_size); !s) return s;
      if (Status s = write_file(in, dir, last, e.data_size, e.mode); !s) return s;
      consumed = true;
    } else if (e.type == '2') {
      if (!target_climbs_out(*comps, e.link_target)) {
        clear_place(dir, last);
        if (::symlinkat(e.link_target.c_str(), dir, last.c_str()) != 0) return err(os_error_text(errno));
        links.push_back(*comps);
      }
    } else if (e.type == '1') {
      // A hard link names an earlier entry of the archive: copied when that is a plain file
      // inside the folder, reached without going through a link.
      std::optional<Components> from = entry_components(e.link_target);
      if (from) {
        UniqueFd source(open_beneath(root.get(), join(*from, from->size()), O_RDONLY | O_NONBLOCK));
        struct stat st {};
        if (source && ::fstat(source.get(), &st) == 0 && S_ISREG(st.st_mode)) {
          if (Status s = spend(uint64_t(st.st_size)); !s) return s;
          if (Status s = copy_file_into(source.get(), dir, last, st.st_mode); !s) return s;
        }
      }
    }
    // Devices, pipes and unknown kinds are not unpacked.
    return ok();
  });
  if (!written) return written;

  // Links judged by the finished folder: one that leads outside through other links goes.
  for (bool removed = true; removed;) {
    removed = false;
    for (auto it = links.begin(); it != links.end();) {
      if (link_escapes(root.get(), *it)) {
        if (auto at = open_parent_beneath(root.get(), join(*it, it->size())))
          ::unlinkat(at->parent.get(), at->name.c_str(), 0);
        it = links.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
  }
  return ok();
}

}  // namespace kw
