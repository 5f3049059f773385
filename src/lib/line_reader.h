#pragma once
// Reading a text file line by line in bounded memory, for the readers of server logs, crash
// reports and history files. Whatever the file holds (a sparse gigabyte without a
// line feed, say), a reader keeps at most `max_line` bytes of any one line: the rest of a longer
// line is read and dropped, and the line counts as cut. So a reader holds one read block, the
// unfinished line after it and whatever lines its caller asks it to keep, and nothing more.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace kw {

// The most bytes of one line of a server log or crash report that a reader keeps.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
// Shown after the kept part of a cut line, where a reply has room for it.
inline constexpr std::string_view kCutLineNote = " [... line cut: longer than 64 KiB]";

class LineReader {
 public:
  static constexpr std::size_t kDefaultReadSize = 64 * 1024;

  // Reads `fd` (not owned) from where it stands, which is byte `offset` of the file. `max_line`
  // is at least 4 (one character of any length fits).
  explicit LineReader(int fd, std::uint64_t offset = 0, std::size_t max_line = kMaxLineBytes,
                      std::size_t read_size = kDefaultReadSize);

  // One line of the file.
  struct Line {
    // Without its line feed and one carriage return before it; of a cut line, its first
    // `max_line` bytes or up to 3 fewer, so that no character is split (the carriage return
    // stays). Valid until the next call.
    std::string_view text;
    bool cut = false;
    // Whether a line feed ended it: only the file's last line may lack one.
    bool ended = false;
    // The file offset just past the line: past its line feed, or the end of the file.
    std::uint64_t end = 0;
  };
  // The next line; false at the end of the file or on a read error (see error()).
  bool next(Line& line);

  // Runs of lines, for a reader that searches many lines at once. Drops the bytes of the buffer
  // before `keep` (every position after it moves down by `keep`) and reads on until more whole
  // lines are there: [from, to) of data() are the new lines, each ended by "\n" but maybe the
  // file's last one, and a cut line being its kept part ended by a "\n" of the reader's.
  // False at the end of the file or on a read error. Not to be mixed with `next`.
  bool read_run(std::size_t keep, std::size_t& from, std::size_t& to);
  const char* data() const { return buf_.get(); }
  // Whether the line whose ending "\n" is at `pos` of data() was cut.
  bool cut_at(std::size_t pos) const;

  // How many lines were cut so far.
  std::uint64_t cut_lines() const { return cut_count_; }
  // The errno of a failed read, else 0.
  int error() const { return error_; }

 private:
  struct Cut {
    std::size_t newline;  // position of the reader's "\n" after the kept part
    std::uint64_t end;    // file offset past the line as far as read
    bool ended;           // whether its line feed was found
  };

  void drop(std::size_t n);
  void fill();
  void check_lines();
  std::size_t cut_length(std::size_t start) const;

  int fd_;
  std::size_t max_line_;
  std::size_t read_size_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0;
  std::size_t size_ = 0;
  std::size_t done_ = 0;   // end of the whole lines in the buffer (a line start)
  std::size_t given_ = 0;  // end of the lines handed out by read_run
  std::uint64_t file_pos_;
  bool skipping_ = false;  // dropping the rest of the last cut line
  bool eof_ = false;
  int error_ = 0;
  std::uint64_t cut_count_ = 0;
  std::vector<Cut> cuts_;  // of the lines in the buffer, in order
  // The line-at-a-time reading.
  std::size_t line_pos_ = 0;
  std::size_t line_end_ = 0;
  std::uint64_t line_offset_;
};

// ---- definitions

inline LineReader::LineReader(int fd, std::uint64_t offset, std::size_t max_line, std::size_t read_size)
    : fd_(fd),
      max_line_(std::max<std::size_t>(max_line, 4)),
      read_size_(std::max<std::size_t>(read_size, 1)),
      file_pos_(offset),
      line_offset_(offset) {}

inline bool LineReader::cut_at(std::size_t pos) const {
  auto it =
      std::lower_bound(cuts_.begin(), cuts_.end(), pos, [](const Cut& c, std::size_t p) { return c.newline < p; });
  return it != cuts_.end() && it->newline == pos;
}

inline void LineReader::drop(std::size_t n) {
  if (n == 0) return;
  std::memmove(buf_.get(), buf_.get() + n, size_ - n);
  size_ -= n;
  done_ -= n;
  given_ -= n;
  std::erase_if(cuts_, [n](const Cut& c) { return c.newline < n; });
  for (Cut& c : cuts_) c.newline -= n;
}

// The kept part of the over-long line at `start` (more than max_line_ bytes are in the buffer):
// max_line_ bytes, less the start of a character the limit would cut.
inline std::size_t LineReader::cut_length(std::size_t start) const {
  const char* p = buf_.get() + start;
  std::size_t cut = max_line_;
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(p[cut]) & 0xC0) == 0x80; ++i) --cut;
  return (static_cast<unsigned char>(p[cut]) & 0xC0) == 0x80 ? max_line_ : cut;
}

// Moves done_ over the whole lines after it, cutting each that is too long. A window of
// max_line_ + 1 bytes from a line start that holds a line feed holds only lines short enough, up
// to its last line feed; one that holds none starts a line to cut.
inline void LineReader::check_lines() {
  char* const b = buf_.get();
  for (;;) {
    const std::size_t start = done_;
    const std::size_t avail = size_ - start;
    if (avail == 0) return;
    const void* nl = memrchr(b + start, '\n', std::min(avail, max_line_ + 1));
    if (nl) {
      done_ = static_cast<std::size_t>(static_cast<const char*>(nl) - b) + 1;
      continue;
    }
    if (avail <= max_line_) return;  // a line not yet ended, short enough so far
    const std::size_t kept_end = start + cut_length(start);
    const std::size_t rest = start + max_line_ + 1;
    const void* line_end = std::memchr(b + rest, '\n', size_ - rest);
    Cut cut{kept_end, file_pos_, false};
    b[kept_end] = '\n';
    if (line_end) {
      const std::size_t after = static_cast<std::size_t>(static_cast<const char*>(line_end) - b) + 1;
      cut.end = file_pos_ - (size_ - after);
      cut.ended = true;
      std::memmove(b + kept_end + 1, b + after, size_ - after);
      size_ = kept_end + 1 + (size_ - after);
    } else {
      size_ = kept_end + 1;
      skipping_ = true;
    }
    cuts_.push_back(cut);
    ++cut_count_;
    done_ = kept_end + 1;
  }
}

inline void LineReader::fill() {
  if (cap_ - size_ < read_size_) {
    const std::size_t cap = std::max(cap_ * 2, size_ + read_size_);
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (size_) std::memcpy(bigger.get(), buf_.get(), size_);
    buf_ = std::move(bigger);
    cap_ = cap;
  }
  char* const at = buf_.get() + size_;
  ssize_t got;
  do got = ::read(fd_, at, read_size_);
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    error_ = errno;
    return;
  }
  if (got == 0) {
    eof_ = true;
    skipping_ = false;
    return;
  }
  std::size_t n = static_cast<std::size_t>(got);
  file_pos_ += n;
  if (skipping_) {
    const void* nl = std::memchr(at, '\n', n);
    if (!nl) {
      cuts_.back().end = file_pos_;
      return;
    }
    const std::size_t used = static_cast<std::size_t>(static_cast<const char*>(nl) - at) + 1;
    cuts_.back().end = file_pos_ - (n - used);
    cuts_.back().ended = true;
    skipping_ = false;
    std::memmove(at, at + used, n - used);
    n -= used;
  }
  size_ += n;
  check_lines();
}

inline bool LineReader::read_run(std::size_t keep, std::size_t& from, std::size_t& to) {
  drop(keep);
  // A cut line is handed out once its end is known.
  while (done_ == given_ || skipping_) {
    if (error_) return false;
    if (eof_) {
      if (done_ == size_) return false;
      done_ = size_;  // the file's last line, without a line feed
      break;
    }
    fill();
  }
  if (error_) return false;
  from = given_;
  to = done_;
  given_ = done_;
  return true;
}

inline bool LineReader::next(Line& line) {
  while (line_pos_ == line_end_) {
    if (!read_run(line_pos_, line_pos_, line_end_)) return false;
  }
  const char* const b = buf_.get();
  const char* const start = b + line_pos_;
  const void* nl = std::memchr(start, '\n', line_end_ - line_pos_);
  if (!nl) {  // the file's last line
    line = Line{std::string_view(start, line_end_ - line_pos_), false, false, line_offset_ + (line_end_ - line_pos_)};
    line_pos_ = line_end_;
  } else {
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - b);
    line.text = std::string_view(start, at - line_pos_);
    auto cut =
        std::lower_bound(cuts_.begin(), cuts_.end(), at, [](const Cut& c, std::size_t p) { return c.newline < p; });
    if (cut != cuts_.end() && cut->newline == at) {
      line.cut = true;
      line.ended = cut->ended;
      line.end = cut->end;
    } else {
      line.cut = false;
      line.ended = true;
      line.end = line_offset_ + (at - line_pos_) + 1;
      if (line.text.ends_with('\r')) line.text.remove_suffix(1);
    }
    line_pos_ = at + 1;
  }
  line_offset_ = line.end;
  return true;
}

}  // namespace kw
