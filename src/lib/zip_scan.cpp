#include "lib/zip_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "lib/files.h"
#include "lib/server_root.h"
#include "lib/utf8.h"

namespace kw {

namespace fs = std::filesystem;

std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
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

  // Buffers no larger than the entry needs, and not cleared first: an archive of many small files
  // (a world's region and data files) would otherwise clear a third of a megabyte for each, which a
  // sanitizer build turns into a fresh mapping of the memory for each entry. The output has a byte
  // more than the recorded size, so a stream that holds more tells so at its first piece.
  const size_t in_size = size_t(std::clamp<uint64_t>(e.compressed_size, 1, uint64_t(1) << 16));
  const size_t out_size = size_t(std::min<uint64_t>(e.size, (uint64_t(1) << 18) - 1) + 1);
  const auto in_buf = std::make_unique_for_overwrite<char[]>(in_size);
  const auto out_buf = std::make_unique_for_overwrite<char[]>(out_size);
  const std::span<char> in(in_buf.get(), in_size), out(out_buf.get(), out_size);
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
  return open(std::move(fd));
}

Result<ZipScan> ZipScan::open(UniqueFd fd) {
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
// record, and an archive is refused in which two entries carry the same name, as ZipReader refuses
// them, or share any of their stored bytes: a hash of each name is kept (8 bytes an entry), and the
// names of any hash met twice are compared in a second reading; where the entries' bytes lie is
// checked as they come when they come in the file's order, else in a reading of its own.
Status scan_directory(int fd, uint64_t count, uint64_t offset, uint64_t size, const ZipLimits& limits, bool whole_check,
                      const std::function<Status(const CentralEntry&)>& visit) {
  if (Status s = check_entry_count(count, limits); !s) return s;
  std::vector<uint64_t> hashes;
  if (whole_check) hashes.reserve(size_t(count));
  auto hash = [](const CentralEntry& c) { return uint64_t(std::hash<std::string_view>{}(c.entry.stored_name)); };
  EntryRanges ranges;
  // Each entry's bytes, from its local header to the end of its compressed data.
  auto add_range = [&](const CentralEntry& c, uint64_t start) {
    return ranges.add(c.entry.index, c.local_offset, start + c.entry.compressed_size);
  };
  {
    RangeReader in(fd, offset, offset + size);
    CentralEntry c;
    for (uint64_t i = 0; i < count; ++i) {
      if (Status s = read_central_entry(in, i, c); !s) return s;
      if (whole_check) {
        hashes.push_back(hash(c));
        auto local = check_local_header(fd, c, offset);
        if (!local) return std::move(local).take_error();
        if (Status s = add_range(c, *local); !s) return s;
      }
      if (Status s = visit(c); !s) return s;
    }
  }
  if (!whole_check) return ok();
  if (ranges.out_of_order()) {
    ranges.keep_all();
    RangeReader in(fd, offset, offset + size);
    CentralEntry c;
    for (uint64_t i = 0; i < count; ++i) {
      if (Status s = read_central_entry(in, i, c); !s) return s;
      auto local = check_local_header(fd, c, offset);
      if (!local) return std::move(local).take_error();
      if (Status s = add_range(c, *local); !s) return s;
    }
    if (Status s = ranges.check_all(); !s) return s;
  }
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

namespace {

// Entries an unpacking writes: a safe name below the folder, no link.
bool unpacked(const ZipScan::Entry& e) { return e.name && !e.is_link && !e.name->parts.empty(); }

}  // namespace

Result<UnpackCheck> ZipScan::check(const std::function<bool(const Entry&)>& keep, int folder, const ZipLimits& limits,
                                   Unpacked* tally) const {
  UnpackCheck counted(limits);
  Status looked =
      scan_directory(fd_.get(), count_, directory_offset_, directory_size_, limits, true, [&](const CentralEntry& c) {
        const Entry& e = c.entry;
        if (tally && (!e.name || e.is_link)) ++tally->skipped;
        if (!unpacked(e) || !keep(e)) return ok();
        if (tally) ++tally->written;
        return counted.add(e.stored_name, e.name->parts, e.size, held_bytes(e), e.name->is_folder);
      });
  if (!looked) return std::move(looked).take_error();
  if (Status s = counted.finish(folder); !s) return std::move(s).take_error();
  return counted;
}

Status ZipScan::extract(const std::function<bool(const Entry&)>& keep, int root, const ZipLimits& limits) const {
  auto checked = check(keep, root, limits);
  if (!checked) return std::move(checked).take_error();
  return write(keep, root, limits, checked->total());
}

Result<ZipScan::Unpacked> ZipScan::extract(const std::function<bool(const Entry&)>& keep, int parent,
                                           const std::string& name, const ZipLimits& limits) const {
  Unpacked tally;
  auto checked = check(keep, parent, limits, &tally);
  if (!checked) return std::move(checked).take_error();
  if (!checked->writes_anything()) return tally;
  bool root_made = false;
  if (::mkdirat(parent, name.c_str(), 0777) == 0) root_made = true;
  else if (errno != EEXIST) return err(os_error_text(errno));
  UniqueFd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return err(os_error_text(ENOTDIR));
  Status s = write(keep, dir.get(), limits, checked->total());
  // Something else may have landed in it meanwhile: the folder goes with it, links inside not followed.
  if (!s && root_made) (void)remove_tree_at(parent, name);
  if (!s) return std::move(s).take_error();
  return tally;
}

Status ZipScan::write(const std::function<bool(const Entry&)>& keep, int root, const ZipLimits& limits,
                      uint64_t budget) const {
  auto writes = [&](const Entry& e) { return unpacked(e) && keep(e); };
  MadeRecord made;
  std::string first_made;
  // What the second reading records may not pass what the first was checked with (the file can
  // change between them).
  Status written = scan_directory(
      fd_.get(), count_, directory_offset_, directory_size_, limits, false, [&](const CentralEntry& c) -> Status {
        const Entry& e = c.entry;
        if (!writes(e)) return ok();
        const auto& parts = e.name->parts;
        if (parts.size() > limits.max_depth) return zip_error(ZIP_ER_INCONS);
        const size_t folders = e.name->is_folder ? parts.size() : parts.size() - 1;
        auto parent = make_folders_beneath(root, parts, folders, &first_made);
        if (!first_made.empty()) made.folder(first_made);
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
        if (*placed) made.file(e.name->path());
        return ok();
      });
  if (!written) made.undo(root);
  return written;
}

}  // namespace kw
