/*
 * Compresses files on several threads and writes them as one ZIP archive, entries in the order
 * they were fed. A feeder thread cuts each file into numbered pieces and puts them in a ring of
 * slots; workers take the slots in turn, and the calling thread writes the results strictly by
 * number. Mutex, counters and ring are shared by all three sides, while the output file and the
 * central directory belong to the calling thread alone. The directory records stay in memory until
 * the threads are joined, then go out behind the entries, followed by the end records.
 */
#include "backup/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/files.h"

namespace kw {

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

// A file being archived, shared by its pieces until the last of them is written.
struct Source {
  UniqueFd fd;
  std::string name;
  uint64_t size = 0;
};

// One piece of one file, and what compressing it gave.
struct Piece {
  // An empty slot's number, which no piece reaches, so the writer can't mistake the slot for the
  // piece it waits for.
  uint64_t seq = UINT64_MAX;
  std::shared_ptr<const Source> file;
  uint64_t offset = 0, length = 0;
  bool first = false, last = false;
  bool done = false;
  int error = 0;
  uint32_t crc = 0;
  uint64_t read = 0;
  std::vector<unsigned char> data;
};

class Compressor {
 public:
  Compressor() {
    std::memset(&zs_, 0, sizeof zs_);
    // Window bits of -15 give raw Deflate without zlib's header and trailer, as a ZIP entry needs.
    ok_ = deflateInit2(&zs_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Compressor() {
    if (ok_) deflateEnd(&zs_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // pread leaves the shared descriptor's position alone, so several workers can read pieces of one
  // file at once. Runs without the mutex and reports through the piece's fields.
  void run(Piece& p) {
    input_.resize(static_cast<size_t>(p.length));
    size_t got = 0;
    while (got < input_.size()) {
      ssize_t n = ::pread(p.file->fd.get(), input_.data() + got, input_.size() - got, off_t(p.offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        p.error = errno;
        return;
      }
      if (n == 0) break;  // the file shrank while it was read
      got += size_t(n);
    }
    p.read = got;
    p.crc = uint32_t(crc32(0L, input_.data(), uInt(got)));
    // The reset empties the dictionary: no piece refers back to an earlier one, so they can be
    // compressed in any order.
    if (!ok_ || deflateReset(&zs_) != Z_OK) {
      p.error = ENOMEM;
      return;
    }
    p.data.resize(deflateBound(&zs_, uLong(got)) + 64);
    zs_.next_in = input_.data();
    zs_.avail_in = uInt(got);
    size_t produced = 0;
    for (int round = 0;; ++round) {
      // Set again each round, since growing the vector may move its bytes.
      zs_.next_out = p.data.data() + produced;
      zs_.avail_out = uInt(p.data.size() - produced);
      // A sync flush ends on a byte boundary without closing the stream, so the next piece's
      // output can follow directly; only the last piece closes it.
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

// The central directory as it grows, in blocks of 1 MiB: a million records never sit in one buffer
// that is copied whole each time it doubles.
class Blocks {
 public:
  void append(const std::string& record) {
    constexpr size_t kBlock = size_t(1) << 20;
    if (blocks_.empty() || blocks_.back().size() + record.size() > blocks_.back().capacity()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(kBlock, record.size()));
    }
    blocks_.back() += record;
    size_ += record.size();
  }
  uint64_t size() const { return size_; }
  const std::vector<std::string>& blocks() const { return blocks_; }

 private:
  std::vector<std::string> blocks_;
  uint64_t size_ = 0;
};

// The archive's file, written through a buffer. The descriptor stays the caller's.
class ArchiveFile {
 public:
  explicit ArchiveFile(int fd) : fd_(fd) {}
  int error() const { return error_; }
  // Counts bytes still in the buffer too, so it is the offset at which the next byte will land in
  // a file that began empty.
  uint64_t position() const { return pos_; }

  void write(const void* data, size_t n) {
    buf_.append(static_cast<const char*>(data), n);
    pos_ += n;
    if (buf_.size() >= (size_t(4) << 20)) flush();
  }
  void write(const std::string& s) { write(s.data(), s.size()); }
  // Overwrites bytes already written (flushing first).
  void patch(uint64_t at, const std::string& bytes) {
    // The bytes to change may still be in the buffer. pwrite then leaves the write position at the
    // end for what follows.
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
  // The first error sticks: from then on buffered bytes are dropped, and callers learn of it
  // through error() or finish().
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
    if (!error_) {
      if (const int e = flush_to_disk(fd_)) error_ = e;
    }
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

// zip64_offset only raises the version needed, to match the central record; the local header
// itself holds no offset.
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
  cd.clear();
  // Both sizes fit 32 bits by now, so the offset alone can call for ZIP64.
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

void end_records(ArchiveFile& out, uint64_t entries, uint64_t cd_offset, uint64_t cd_size, const std::string& comment) {
  std::string e;
  const bool zip64 = entries > 0xFFFF || cd_offset >= kMax32 || cd_size >= kMax32;
  if (zip64) {
    // Taken before anything is written, as the locator below must point to the start of the ZIP64
    // end record.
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
  // Capped values send the reader to the ZIP64 record: 70,000 entries are stored here as 65,535.
  put16(e, uint16_t(std::min<uint64_t>(entries, 0xFFFF)));
  put16(e, uint16_t(std::min<uint64_t>(entries, 0xFFFF)));
  put32(e, uint32_t(std::min<uint64_t>(cd_size, kMax32)));
  put32(e, uint32_t(std::min<uint64_t>(cd_offset, kMax32)));
  // Last in the file: readers find the end record by its comment's length, counted from the end.
  put16(e, uint16_t(comment.size()));
  e += comment;
  out.write(e);
}

}  // namespace

Status write_zip_archive(int out_fd, const ZipFeed& feed, const ZipWriteOptions& options) {
  if (options.comment.size() > 0xFFFF) return err(std::string(kLongCommentError));
  const size_t piece = std::max<size_t>(options.piece_bytes, 1);
  const unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  const size_t window = size_t(threads) * 4;
  ArchiveFile out(out_fd);

  // Pieces go round a ring of `window` slots: the feed puts them in (assigned), the compressors
  // take them in turn (taken), and this thread writes them out in order (written).
  std::mutex mu;
  std::condition_variable cv_work, cv_room, cv_done;
  std::vector<Piece> ring(window);
  // written <= taken <= assigned <= written + window holds throughout, so slot n % window is never
  // refilled before its piece has been moved out.
  uint64_t assigned = 0, taken = 0, written = 0;
  bool fed = false, stop = false;
  Status feed_status = ok();

  const ZipAdd add = [&](ZipFile f) -> Status {
    if (f.size > kMax32) return err(std::string(kLargeFileError));
    if (f.entry_name.size() > 0xFFFF) return err(std::string(kLongNameError));
    // Rounded up: 2.5 MiB in pieces of 1 MiB makes 3. An empty file still gets one piece, which
    // brings its header and a closed stream.
    const uint64_t n = f.size == 0 ? 1 : (f.size + piece - 1) / piece;
    auto file = std::make_shared<const Source>(Source{std::move(f.fd), std::move(f.entry_name), f.size});
    for (uint64_t k = 0; k < n; ++k) {
      {
        std::unique_lock lock(mu);
        cv_room.wait(lock, [&] { return stop || assigned < written + window; });
        if (stop) return err("The archive was not written.");
        Piece& p = ring[assigned % window];
        p = Piece{};
        p.seq = assigned++;
        p.file = file;
        p.offset = k * piece;
        p.length = std::min<uint64_t>(piece, file->size - p.offset);
        p.first = k == 0;
        p.last = k + 1 == n;
      }
      cv_work.notify_one();
    }
    return ok();
  };

  auto worker = [&] {
    Compressor c;
    for (;;) {
      Piece* p;
      {
        std::unique_lock lock(mu);
        // Once the feed is over, workers still take what is left in the ring and end only when
        // nothing is.
        cv_work.wait(lock, [&] { return stop || taken < assigned || fed; });
        if (stop || taken >= assigned) return;
        p = &ring[taken++ % window];
      }
      c.run(*p);
      {
        std::lock_guard lock(mu);
        p->done = true;
      }
      cv_done.notify_one();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
  std::thread feeder([&] {
    Status s = feed(add);
    {
      std::lock_guard lock(mu);
      feed_status = std::move(s);
      fed = true;
    }
    // Every idle worker must wake to see that no more comes, and the writer may be waiting for a
    // piece that never will.
    cv_work.notify_all();
    cv_done.notify_one();
  });
  // Needed on every way out of the loop: the threads use this function's locals, and destroying a
  // std::thread not yet joined ends the program. A feeder waiting for room wakes and sees stop.
  auto shut_down = [&] {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv_room.notify_all();
    cv_work.notify_all();
    feeder.join();
    for (auto& t : pool) t.join();
  };

  Blocks cd;
  std::string record;
  uint64_t entries = 0;
  // The entry being written.
  uint64_t header_at = 0, csize = 0, usize = 0;
  uint32_t crc = 0;
  int failure = 0;
  bool too_large = false;

  for (uint64_t seq = 0;; ++seq) {
    Piece p;
    {
      std::unique_lock lock(mu);
      Piece& slot = ring[seq % window];
      auto ready = [&] { return seq < assigned && slot.seq == seq && slot.done; };
      // Once the feed has failed, what it handed over is of no use.
      cv_done.wait(lock, [&] { return ready() || (fed && (seq >= assigned || !feed_status)); });
      // Either everything fed is written, or the feed failed and this piece was not ready.
      if (!ready()) break;
      // Moved out so that the writing below holds no lock. The slot is cleared under the same lock
      // that counts it written, as the feeder may refill it straight after.
      p = std::move(slot);
      slot = Piece{};
      ++written;
    }
    cv_room.notify_one();
    const Source& f = *p.file;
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
        out.write(local_header(f.name, p.crc, p.data.size(), p.read, header_at >= kMax32));
      } else {
        // Checksum and sizes are known only after the last piece; zeros hold their place until
        // then.
        out.write(local_header(f.name, 0, 0, 0, header_at >= kMax32));
      }
    }
    // Joins the checksum so far with this piece's from its length alone, without reading the bytes
    // again.
    crc = p.first ? p.crc : uint32_t(crc32_combine(crc, p.crc, z_off_t(p.read)));
    csize += p.data.size();
    usize += p.read;
    out.write(p.data.data(), p.data.size());
    if (p.last) {
      // Data that doesn't compress grows a little under Deflate, so a file within the limit can
      // still pass it here.
      if (csize > kMax32) {
        too_large = true;
        break;
      }
      if (!p.first) {
        std::string fix;
        put32(fix, crc);
        put32(fix, uint32_t(csize));
        put32(fix, uint32_t(usize));
        // The checksum follows the 4-byte signature and five 2-byte fields, at 14, with both sizes
        // right behind it.
        out.patch(header_at + 14, fix);
      }
      central_header(record, f.name, crc, csize, usize, header_at);
      cd.append(record);
      ++entries;
    }
    if (out.error()) {
      failure = out.error();
      break;
    }
  }
  shut_down();
  if (too_large) return err(std::string(kLargeFileError));
  if (failure) return err(os_error_text(failure));
  if (!feed_status) return feed_status;

  const uint64_t cd_offset = out.position();
  for (const std::string& block : cd.blocks()) out.write(block);
  end_records(out, entries, cd_offset, cd.size(), options.comment);
  return out.finish();
}

}  // namespace kw
