#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/files.h"
#include "lib/line_reader.h"
#include "lib/server_root.h"
#include "lib/utf8.h"
#include "log_diagnostics/diagnostics.h"
#include "log_diagnostics/rules.h"
#include "server_process/console.h"

namespace kw {

namespace diagnostics {

namespace {

constexpr std::size_t kDefaultReadSize = 256 << 10;
constexpr std::size_t kTuneSampleSize = 256 << 10;

// Skips bytes below 0x80, 64 (or 16) at a time; returns the start of the first block that holds
// another (or the last few bytes).
const char* skip_ascii(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)))) break;
    p += 64;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ULL) break;
    p += 8;
  }
  return p;
}

// Whether complete lines (the text ends with a line feed, or at the end of the file) are UTF-8:
// ASCII is skipped in blocks, and each line that holds another byte is checked whole (a line feed
// never lies inside a sequence).
bool lines_are_utf8(const char* p, const char* end) {
  while (p < end) {
    p = skip_ascii(p, end);
    if (p == end) break;
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* stop = nl ? nl : end;
    if (!is_valid_utf8(std::string_view(p, static_cast<std::size_t>(stop - p)))) return false;
    p = nl ? nl + 1 : end;
  }
  return true;
}

// Runs the rules over a file's lines in order. Lines that hold none of the trigger literals give
// nothing and change nothing, so the literal finder skips them; every other line goes through
// SourceRules::evaluate exactly as analyze_log_lines would give it. The reader's buffer always
// begins at a line start and keeps the two lines before the unread rest, for the context of the
// next finding. A line longer than kMaxLineBytes is known by its first part, which is what the rules
// see and what a finding shows, followed by kCutLineNote.
class FileAnalyzer {
 public:
  explicit FileAnalyzer(std::string_view label)
      : label_(label), finder_(std::vector<std::string_view>(kTriggerLiterals.begin(), kTriggerLiterals.end())) {}

  std::optional<std::vector<DiagnosticFinding>> run(int fd, std::size_t read_size, std::uint64_t* cut_lines) {
    LineReader reader(fd, 0, kMaxLineBytes, read_size);
    reader_ = &reader;
    std::size_t pos = 0;  // start of the first line not yet analysed
    bool tuned = false;
    std::size_t from = 0, to = 0;
    while (reader.read_run(keep_from(pos), from, to)) {
      const char* data = reader.data();
      if (!lines_are_utf8(data + from, data + to)) return std::nullopt;
      if (!tuned) {
        finder_.tune(std::string_view(data + from, std::min(to - from, kTuneSampleSize)));
        tuned = true;
      }
      pos = analyse(from, to);
    }
    if (reader.error()) return std::nullopt;
    if (in_block_) close_block();
    if (cut_lines) *cut_lines = reader.cut_lines();
    return std::move(findings_);
  }

 private:
  struct Pending {
    std::size_t finding;
    int lines_wanted;
  };

  // Analyses the complete lines of [pos, end); returns end.
  std::size_t analyse(std::size_t pos, std::size_t end) {
    const char* const data = reader_->data();
    while (pos < end) {
      if (!in_block_ && pending_.empty()) {
        const char* hit = finder_.find(data + pos, data + end);
        if (hit == data + end) return end;
        const void* nl = memrchr(data + pos, '\n', static_cast<std::size_t>(hit - (data + pos)));
        if (nl) pos = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
      }
      const void* nl = std::memchr(data + pos, '\n', end - pos);
      const std::size_t stop = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : end;
      std::string_view line(data + pos, stop - pos);
      if (nl && line.ends_with('\r')) line.remove_suffix(1);
      take_line(pos, line);
      pos = nl ? stop + 1 : end;
    }
    return end;
  }

  void take_line(std::size_t start, std::string_view line) {
    if (in_block_) {
      if (auto item = solution_item(line)) {
        items_.push_back(std::move(*item));
        feed_pending(line);
        findings_[block_finding_].context.push_back(shown(line));
        return;
      }
      close_block();
    }
    feed_pending(line);
    LineVerdict v = rules_.evaluate(line);
    if (v.kind == LineVerdict::Kind::Nothing) return;

    DiagnosticFinding f;
    f.file = std::string(label_);
    f.code = std::string(v.code);
    f.explanation = std::move(v.explanation);
    f.line = shown(line);
    f.context = lines_before(start);
    f.context.push_back(f.line);
    f.is_solution = v.is_solution;
    findings_.push_back(std::move(f));
    if (v.kind == LineVerdict::Kind::Solution) {
      in_block_ = true;
      block_finding_ = findings_.size() - 1;
      items_.clear();
    } else {
      pending_.push_back(Pending{findings_.size() - 1, 2});
    }
    update_finder();
  }

  void close_block() {
    findings_[block_finding_].explanation = solution_explanation(items_);
    in_block_ = false;
  }

  void feed_pending(std::string_view line) {
    if (pending_.empty()) return;
    for (Pending& p : pending_) {
      findings_[p.finding].context.push_back(shown(line));
      --p.lines_wanted;
    }
    std::erase_if(pending_, [](const Pending& p) { return p.lines_wanted == 0; });
  }

  // Literals whose rules can no longer report are left out of the search.
  void update_finder() {
    std::uint64_t mask = 0;
    for (std::size_t k = 0; k < kTriggerCount; ++k)
      if (rules_.trigger_active(k)) mask |= 1ULL << k;
    finder_.set_active(mask);
  }

  // Start of the line `count` lines before the line starting at `start` (fewer at the buffer's
  // start, which is a line start).
  std::size_t line_start_before(std::size_t start, int count) {
    const char* data = reader_->data();
    for (int k = 0; k < count && start > 0; ++k) {
      const void* nl = start > 1 ? memrchr(data, '\n', start - 1) : nullptr;
      start = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1 : 0;
    }
    return start;
  }

  std::size_t keep_from(std::size_t pos) { return line_start_before(pos, 2); }

  std::vector<std::string> lines_before(std::size_t start) {
    std::vector<std::string> out;
    std::size_t from = line_start_before(start, 2);
    const char* data = reader_->data();
    while (from < start) {
      const char* nl = static_cast<const char*>(std::memchr(data + from, '\n', start - from));
      std::string_view line(data + from, static_cast<std::size_t>(nl - (data + from)));
      if (line.ends_with('\r')) line.remove_suffix(1);
      out.push_back(shown(line));
      from = static_cast<std::size_t>(nl - data) + 1;
    }
    return out;
  }

  // A line of the buffer as a finding shows it: a cut line (its "\n" right after it, or after a
  // carriage return dropped from it) with the note.
  std::string shown(std::string_view line) const {
    std::string out(line);
    const auto end = static_cast<std::size_t>(line.data() + line.size() - reader_->data());
    if (reader_->cut_at(end) || reader_->cut_at(end + 1)) out += kCutLineNote;
    return out;
  }

  std::string_view label_;
  LiteralFinder finder_;
  SourceRules rules_;
  const LineReader* reader_ = nullptr;
  std::vector<DiagnosticFinding> findings_;
  std::vector<Pending> pending_;
  bool in_block_ = false;
  std::size_t block_finding_ = 0;
  std::vector<std::string> items_;
};

}  // namespace

std::optional<std::vector<DiagnosticFinding>> analyze_log_file(const std::filesystem::path& path,
                                                               std::string_view label, std::size_t read_size,
                                                               std::uint64_t* cut_lines) {
  bool not_regular = false;
  return analyze_open_log(open_regular_file(path, not_regular), label, read_size, cut_lines);
}

std::optional<std::vector<DiagnosticFinding>> analyze_open_log(int fd, std::string_view label, std::size_t read_size,
                                                               std::uint64_t* cut_lines) {
  if (fd < 0) return std::nullopt;
  FileAnalyzer analyzer(label);
  auto out = analyzer.run(fd, read_size == 0 ? kDefaultReadSize : read_size, cut_lines);
  ::close(fd);
  return out;
}

}  // namespace diagnostics

std::optional<std::vector<DiagnosticFinding>> analyze_log_file(const std::filesystem::path& path,
                                                               std::string_view label) {
  return diagnostics::analyze_log_file(path, label, 0);
}

namespace {

// The text after the last "." of a file name; none when there is no "." or the only one is the
// name's first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

void append(std::vector<DiagnosticFinding>& out, std::vector<DiagnosticFinding>&& more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

std::vector<DiagnosticFinding> scan_server_folder(const std::string& folder,
                                                  const std::vector<std::string>& console_lines) {
  std::vector<DiagnosticFinding> out;
  // Every file is opened below the server folder, never through a link: a link there may lead
  // anywhere, and what is found is shown and may be sent on.
  auto root = ServerRoot::open(folder);
  auto analyze = [&](const std::string& relative, std::string_view label) {
    bool not_regular = false;
    if (auto found = diagnostics::analyze_open_log(open_regular_file_beneath(root->fd(), relative, not_regular), label))
      append(out, std::move(*found));
  };
  if (root) {
    analyze(std::string(kLatestLogLabel), kLatestLogLabel);

    // A link among the reports is skipped: it is no report of this server.
    std::vector<std::string> reports;
    std::vector<ServerRoot::Entry> entries;
    if (root->list("crash-reports", entries) == 0)
      for (auto& e : entries)
        if (!S_ISLNK(e.st.st_mode) && extension_of(e.name) == std::optional<std::string_view>("txt"))
          reports.push_back(std::move(e.name));
    std::sort(reports.begin(), reports.end());  // byte order of the names
    for (std::size_t k = 0; k < 2 && k < reports.size(); ++k) {
      const std::string& name = reports[reports.size() - 1 - k];
      analyze("crash-reports/" + name, std::string(kCrashReportLabelPrefix) + decode_utf8_lenient(name));
    }
  }

  if (!console_lines.empty()) append(out, analyze_log_lines(kConsoleLabel, console_lines));
  return out;
}

std::vector<DiagnosticFinding> scan_server_logs(ServerState& state, std::string folder) {
  // The console is copied before any file is read.
  const std::vector<std::string> console = get_console_capture(state, folder);
  return scan_server_folder(folder, console);
}

}  // namespace kw
