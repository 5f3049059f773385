#include "backup/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/files.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr uint32_t kUnixFileMode = 0100644;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;

void put16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}
void put64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s += char((v >> (8 * i)) & 0xFF);
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// One piece of one file, and what compressing it gave.
struct Piece {
  uint64_t seq = UINT64_MAX;
  size_t file = 0;
  uint64_t offset = 0, length = 0;
  bool first = false, last = false;
  bool done = false;
  bool gone = false;  // the file was not there any more (first piece only)
  int error = 0;
  uint32_t crc = 0;
  uint64_t read = 0;
  std::vector<unsigned char> data;
};

class Compressor {
 public:
  Compressor() {
    std::memset(&zs_, 0, sizeof zs_);
    ok_ = deflateInit2(&zs_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Compressor() {
    if (ok_) deflateEnd(&zs_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  void run(const std::vector<ZipInput>& files, Piece& p) {
    input_.resize(static_cast<size_t>(p.length));
    size_t got = 0;
    if (p.length > 0 || p.first) {
      bool not_regular = false;
      Fd in{open_regular_file(files[p.file].path, not_regular)};
      if (in.fd < 0) {
        if (errno == ENOENT) p.gone = p.first;
        else p.error = errno;
        if (p.error || p.gone) return;
      }
      while (in.fd >= 0 && got < input_.size()) {
        ssize_t n = ::pread(in.fd, input_.data() + got, input_.size() - got, off_t(p.offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          p.error = errno;
          return;
        }
        if (n == 0) break;  // the file shrank while it was read
        got += size_t(n);
      }
    }
    p.read = got;
    p.crc = uint32_t(crc32(0L, input_.data(), uInt(got)));
    if (!ok_ || deflateReset(&zs_) != Z_OK) {
      p.error = ENOMEM;
      return;
    }
    p.data.resize(deflateBound(&zs_, uLong(got)) + 64);
    zs_.next_in = input_.data();
    zs_.avail_in = uInt(got);
    size_t produced = 0;
    for (int round = 0;; ++round) {
      zs_.next_out = p.data.data() + produced;
      zs_.avail_out = uInt(p.data.size() - produced);
      int rc = deflate(&zs_, p.last ? Z_FINISH : Z_SYNC_FLUSH);
      produced = p.data.size() - zs_.avail_out;
      if (rc == Z_STREAM_ERROR || round > 64) {
        p.error = ENOMEM;
        return;
      }
      // A sync flush is complete once room is left over; the last piece once the stream ends.
      if (p.last ? rc == Z_STREAM_END : zs_.avail_out > 0) break;
      if (zs_.avail_out == 0) p.data.resize(p.data.size() * 2);
    }
    p.data.resize(produced);
  }

 private:
  z_stream zs_;
  bool ok_ = false;
  std::vector<unsigned char> input_;
};

class ArchiveFile {
 public:
  explicit ArchiveFile(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) error_ = errno;
  }
  ~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int error() const { return error_; }
  uint64_t position() const { return pos_; }

  void write(const void* data, size_t n) {
    buf_.append(static_cast<const char*>(data), n);
    pos_ += n;
    if (buf_.size() >= (size_t(4) << 20)) flush();
  }
  void write(const std::string& s) { write(s.data(), s.size()); }
  // Overwrites bytes already written (flushing first).
  void patch(uint64_t at, const std::string& bytes) {
    flush();
    if (error_) return;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errno;
        return;
      }
      done += size_t(n);
    }
  }
  void flush() {
    size_t done = 0;
    while (!error_ && done < buf_.size()) {
      ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      else done += size_t(n);
    }
    buf_.clear();
  }
  Status finish() {
    flush();
    if (!error_ && ::fsync(fd_) != 0) error_ = errno;
    if (!error_ && ::close(fd_) != 0) error_ = errno;
    fd_ = -1;
    if (error_) return err(os_error_text(error_));
    return ok();
  }

 private:
  int fd_ = -1;
  int error_ = 0;
  uint64_t pos_ = 0;
  std::string buf_;
};

// The fields both headers of an entry share, from "version needed" to the name's length.
void put_entry_fields(std::string& h, const std::string& name, uint32_t crc, uint64_t csize, uint64_t usize,
                      bool zip64) {
  put16(h, zip64 ? 45 : 20);
  put16(h, is_ascii(name) ? 0 : 0x0800);  // names are UTF-8
  put16(h, 8);                            // Deflate
  put16(h, 0);                            // 00:00:00
  put16(h, kDosDate1980);
  put32(h, crc);
  put32(h, uint32_t(csize));
  put32(h, uint32_t(usize));
  put16(h, uint16_t(name.size()));
}

std::string local_header(const std::string& name, uint32_t crc, uint64_t csize, uint64_t usize, bool zip64_offset) {
  std::string h;
  put32(h, 0x04034b50);
  put_entry_fields(h, name, crc, csize, usize, zip64_offset);
  put16(h, 0);  // no extra field
  h += name;
  return h;
}

void central_header(std::string& cd, const std::string& name, uint32_t crc, uint64_t csize, uint64_t usize,
                    uint64_t offset) {
  const bool zip64 = offset >= kMax32;
  put32(cd, 0x02014b50);
  put16(cd, (3 << 8) | (zip64 ? 45 : 20));  // made on Unix
  put_entry_fields(cd, name, crc, csize, usize, zip64);
  put16(cd, zip64 ? 12 : 0);
  put16(cd, 0);  // comment
  put16(cd, 0);  // disk
  put16(cd, 0);  // internal attributes
  put32(cd, kUnixFileMode << 16);
  put32(cd, zip64 ? uint32_t(kMax32) : uint32_t(offset));
  cd += name;
  if (zip64) {
    put16(cd, 0x0001);
    put16(cd, 8);
    put64(cd, offset);
  }
}

void end_records(ArchiveFile& out, uint64_t entries, uint64_t cd_offset, uint64_t cd_size) {
  std::string e;
  const bool zip64 = entries > 0xFFFF || cd_offset >= kMax32 || cd_size >= kMax32;
  if (zip64) {
    const uint64_t at = out.position();
    put32(e, 0x06064b50);
    put64(e, 44);
    put16(e, (3 << 8) | 45);
    put16(e, 45);
    put32(e, 0);
    put32(e, 0);
    put64(e, entries);
    put64(e, entries);
    put64(e, cd_size);
    put64(e, cd_offset);
    put32(e, 0x07064b50);
    put32(e, 0);
    put64(e, at);
    put32(e, 1);
  }
  put32(e, 0x06054b50);
  put16(e, 0);
  put16(e, 0);
  put16(e, uint16_t(std::min<uint64_t>(entries, 0xFFFF)));
  put16(e, uint16_t(std::min<uint64_t>(entries, 0xFFFF)));
  put32(e, uint32_t(std::min<uint64_t>(cd_size, kMax32)));
  put32(e, uint32_t(std::min<uint64_t>(cd_offset, kMax32)));
  put16(e, 0);
  out.write(e);
}

}  // namespace

Status write_zip_archive(const fs::path& out_path, const std::vector<ZipInput>& files, const ZipWriteOptions& options) {
  for (const auto& f : files)
    if (f.size > kMax32) return err(std::string(kLargeFileError));

  const size_t piece = std::max<size_t>(options.piece_bytes, 1);
  auto pieces_of = [&](const ZipInput& f) { return f.size == 0 ? uint64_t(1) : (f.size + piece - 1) / piece; };
  uint64_t total = 0;
  for (const auto& f : files) total += pieces_of(f);

  ArchiveFile out(out_path);
  if (out.error()) return err(os_error_text(out.error()));

  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = unsigned(std::min<uint64_t>(threads, std::max<uint64_t>(total, 1)));
  const size_t window = size_t(threads) * 4;

  std::mutex mu;
  std::condition_variable cv_work, cv_done;
  std::vector<Piece> ring(window);
  uint64_t next_assign = 0, next_write = 0;
  size_t gen_file = 0;
  uint64_t gen_piece = 0;
  bool stop = false;

  auto worker = [&] {
    Compressor c;
    for (;;) {
      Piece* p;
      {
        std::unique_lock lock(mu);
        cv_work.wait(lock, [&] { return stop || next_assign >= total || next_assign < next_write + window; });
        if (stop || next_assign >= total) return;
        const uint64_t seq = next_assign++;
        p = &ring[seq % window];
        const ZipInput& f = files[gen_file];
        const uint64_t n = pieces_of(f);
        *p = Piece{};
        p->seq = seq;
        p->file = gen_file;
        p->offset = gen_piece * piece;
        p->length = std::min<uint64_t>(piece, f.size - std::min(f.size, p->offset));
        p->first = gen_piece == 0;
        p->last = gen_piece + 1 == n;
        if (++gen_piece == n) gen_piece = 0, ++gen_file;
      }
      c.run(files, *p);
      {
        std::lock_guard lock(mu);
        p->done = true;
      }
      cv_done.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
  auto shut_down = [&] {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv_work.notify_all();
    for (auto& t : pool) t.join();
  };

  std::string cd;
  uint64_t entries = 0;
  // The entry being written.
  uint64_t header_at = 0, csize = 0, usize = 0;
  uint32_t crc = 0;
  bool skipping = false;
  int failure = 0;

  for (uint64_t seq = 0; seq < total && !failure; ++seq) {
    Piece p;
    {
      std::unique_lock lock(mu);
      Piece& slot = ring[seq % window];
      cv_done.wait(lock, [&] { return slot.seq == seq && slot.done; });
      p = std::move(slot);
      slot = Piece{};
      ++next_write;
    }
    cv_work.notify_all();
    const ZipInput& f = files[p.file];
    if (p.first) skipping = p.gone;
    if (skipping) continue;
    if (p.error) {
      failure = p.error;
      break;
    }
    if (p.first) {
      header_at = out.position();
      csize = usize = 0;
      crc = 0;
      if (p.last) {
        // The whole file in one piece: the header can be written with its final values.
        out.write(local_header(f.entry_name, p.crc, p.data.size(), p.read, header_at >= kMax32));
      } else {
        out.write(local_header(f.entry_name, 0, 0, 0, header_at >= kMax32));
      }
    }
    crc = p.first ? p.crc : uint32_t(crc32_combine(crc, p.crc, z_off_t(p.read)));
    csize += p.data.size();
    usize += p.read;
    out.write(p.data.data(), p.data.size());
    if (p.last) {
      if (csize > kMax32) {
        shut_down();
        return err(std::string(kLargeFileError));
      }
      if (!p.first) {
        std::string fix;
        put32(fix, crc);
        put32(fix, uint32_t(csize));
        put32(fix, uint32_t(usize));
        out.patch(header_at + 14, fix);
      }
      central_header(cd, f.entry_name, crc, csize, usize, header_at);
      ++entries;
    }
    if (out.error()) failure = out.error();
  }
  shut_down();
  if (failure) return err(os_error_text(failure));

  const uint64_t cd_offset = out.position();
  out.write(cd);
  end_records(out, entries, cd_offset, cd.size());
  return out.finish();
}

}  // namespace kw
