#pragma once
// Inner pieces of the log diagnostics: the per-line rule engine shared by the line-list and the
// file readers, and the literal finder that lets the file reader skip lines no rule can match.
// Only the diagnostics code and its tests use this header.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "records/replies.h"

namespace kw::diagnostics {

struct KnownError {
  std::string_view code;
  std::string_view pattern;
  bool is_solution;
  std::string_view explanation;
};

inline constexpr std::size_t kKnownErrorCount = 16;
extern const std::array<KnownError, kKnownErrorCount> kKnownErrors;
extern const std::array<std::string_view, 4> kNoiseMarkers;
extern const std::string_view kSolutionHeader;
extern const std::string_view kClientOnlyModExplanation;
extern const std::string_view kUnresolvedSolutionExplanation;

// What the rules make of one line.
struct LineVerdict {
  enum class Kind : std::uint8_t {
    Nothing,   // no finding from this line
    Finding,   // a finding with the usual context (two lines either side)
    Solution,  // the Fabric solution header: the caller collects the items that follow
  };
  Kind kind = Kind::Nothing;
  std::string_view code;
  std::string explanation;
  bool is_solution = false;
};

// The rules of one source, with the markers and dependency lines it has reported so far.
class SourceRules {
 public:
  // Steps 1 and 3 to 7 of the rule order, and the recognition of the solution header (step 2).
  // Records what the verdict reports.
  LineVerdict evaluate(std::string_view line);

  // Whether a line holding only `literal` (of kTriggerLiterals) could still give a finding.
  bool trigger_active(std::size_t literal) const;

 private:
  static constexpr std::uint32_t kClientOnlyBit = 1u << kKnownErrorCount;
  static constexpr std::uint32_t kSolutionBit = 1u << (kKnownErrorCount + 1);
  std::uint32_t reported_ = 0;
  std::unordered_set<std::string> dependency_lines_;
};

// Every literal that a line must hold for some rule to give a finding from it: the 16 patterns,
// the solution header, "Mod ID:" (the Forge dependency form) and "which is missing!" (the Fabric
// one). A line without any of them gives nothing and changes no state.
inline constexpr std::size_t kTriggerCount = kKnownErrorCount + 3;
extern const std::array<std::string_view, kTriggerCount> kTriggerLiterals;

// One item of a Fabric solution block ("name (requirement)"), or none when the line is no item.
std::optional<std::string> solution_item(std::string_view line);
// The KETL-018 explanation for the collected items.
std::string solution_explanation(const std::vector<std::string>& items);

// Finds the earliest occurrence of any of a small set of literals. Where the processor has AVX2,
// 32 positions at a time are screened by a three-byte piece of each literal (the piece whose bytes
// are rarest in the text being searched, see tune), with the literals spread over eight groups and
// each byte looked up by its two halves in small tables; candidates are then compared whole.
class LiteralFinder {
 public:
  explicit LiteralFinder(std::vector<std::string_view> literals);

  // Chooses each literal's screening piece from the byte frequencies of `sample`.
  void tune(std::string_view sample);
  // Limits the search to the literals whose flag is set (bit i: literal i).
  void set_active(std::uint64_t mask);
  std::uint64_t active() const { return active_mask_; }

  // The start of the earliest occurrence in [begin, end) of an active literal, or end.
  const char* find(const char* begin, const char* end) const;

 private:
  static constexpr std::size_t kPiece = 3;
  struct Entry {
    std::string_view literal;
    std::uint32_t offset;  // of the screening piece within the literal
  };
  const char* find_scalar(const char* begin, const char* stop, const char* end) const;
#if defined(__x86_64__)
  const char* find_avx2(const char* begin, const char* end) const;
#endif
  void rebuild();

  std::vector<std::string_view> literals_;
  std::vector<std::uint32_t> freq_;  // per byte value
  std::uint64_t active_mask_ = 0;
  std::vector<std::string_view> active_;      // the active literals
  std::array<std::vector<Entry>, 8> groups_;  // the active literals by group
  // Per piece byte j: the groups whose piece byte j has this low (lo) or high (hi) half, as a
  // bit mask per half value; each table twice, for the two lanes of a 256-bit register.
  alignas(32) std::uint8_t lo_[kPiece][32] = {};
  alignas(32) std::uint8_t hi_[kPiece][32] = {};
  std::size_t max_offset_ = 0;
  bool screen_ = false;  // every active literal has a piece and the processor has AVX2
  bool avx2_ = false;
};

// analyze_log_file with a chosen read size (tests use small ones to cross piece boundaries), and
// the count of lines cut to kMaxLineBytes put in `cut_lines` when given.
std::optional<std::vector<DiagnosticFinding>> analyze_log_file(const std::filesystem::path& path,
                                                               std::string_view label, std::size_t read_size,
                                                               std::uint64_t* cut_lines = nullptr);
// The same over the open file `fd` (closed here; -1 gives none).
std::optional<std::vector<DiagnosticFinding>> analyze_open_log(int fd, std::string_view label,
                                                               std::size_t read_size = 0,
                                                               std::uint64_t* cut_lines = nullptr);

}  // namespace kw::diagnostics
