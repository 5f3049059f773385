/*
 * Finds the earliest literal in a byte range by testing 32 piece positions at once and comparing
 * whole literals where that test leaves a candidate. The constructor, tune and set_active change
 * the inputs (literals, byte weights, active mask), and rebuild derives from them the tables and
 * lists that find reads, so a change to an input takes effect through rebuild. The byte-by-byte
 * search serves when screening is off and also finishes the end of a block search. Literals are
 * held as views, so their text must outlive the finder.
 */
#include <algorithm>
#include <cstring>

#include "log_diagnostics/rules.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kw::diagnostics {

namespace {

// Rough byte frequencies of server logs, used until a sample of the text itself is seen.
std::uint32_t prior_weight(unsigned char c) {
  if (c == ' ') return 60;
  if (c >= 'a' && c <= 'z') return 40;
  if (c >= '0' && c <= '9') return 20;
  if (c >= 'A' && c <= 'Z') return 8;
  if (c == '[' || c == ']' || c == ':' || c == '/' || c == '.' || c == '-' || c == '_') return 10;
  return 1;
}

}  // namespace

LiteralFinder::LiteralFinder(std::vector<std::string_view> literals) : literals_(std::move(literals)), freq_(256) {
  for (unsigned c = 0; c < 256; ++c) freq_[c] = prior_weight(static_cast<unsigned char>(c));
  // Shifting by 64 would be undefined, hence the separate case; 19 literals give 0x7FFFF.
  active_mask_ = literals_.size() >= 64 ? ~0ULL : (1ULL << literals_.size()) - 1;
#if defined(__x86_64__)
  avx2_ = __builtin_cpu_supports("avx2");
#endif
  rebuild();
}

void LiteralFinder::tune(std::string_view sample) {
  if (sample.empty()) return;
  std::uint32_t counts[256] = {};
  for (unsigned char c : sample) ++counts[c];
  // The prior stays in the sum, so a byte absent from the sample still weighs at least 1 and no
  // score in rebuild starts from a zero factor. With a 256 KiB sample a product of three weights
  // stays below about 2^54, within 64 bits.
  for (unsigned c = 0; c < 256; ++c) freq_[c] = prior_weight(static_cast<unsigned char>(c)) + counts[c];
  rebuild();
}

void LiteralFinder::set_active(std::uint64_t mask) {
  if (mask == active_mask_) return;
  active_mask_ = mask;
  rebuild();
}

void LiteralFinder::rebuild() {
  active_.clear();
  for (auto& g : groups_) g.clear();
  std::memset(lo_, 0, sizeof lo_);
  std::memset(hi_, 0, sizeof hi_);
  max_offset_ = 0;
  screen_ = avx2_;
  std::size_t next_group = 0;
  for (std::size_t k = 0; k < literals_.size() && k < 64; ++k) {
    if (!(active_mask_ >> k & 1) || literals_[k].empty()) continue;
    const std::string_view lit = literals_[k];
    active_.push_back(lit);
    // The block search would miss a literal this short, so a single one sends the whole search to
    // find_scalar.
    if (lit.size() < kPiece) {
      screen_ = false;
      continue;
    }
    // The piece whose bytes are least likely to occur together.
    std::uint32_t best_offset = 0;
    std::uint64_t best = ~0ULL;
    // With the prior weights, "Mod ID:" scores 8*40*40 = 12800 for "Mod" and 8*8*10 = 640 for
    // "ID:", so offset 4 wins. Ties keep the earlier offset.
    for (std::uint32_t o = 0; o + kPiece <= lit.size(); ++o) {
      std::uint64_t score = 1;
      for (std::size_t j = 0; j < kPiece; ++j) score *= freq_[static_cast<unsigned char>(lit[o + j])];
      if (score < best) {
        best = score;
        best_offset = o;
      }
    }
    const std::size_t group = next_group++ % groups_.size();
    groups_[group].push_back(Entry{lit, best_offset});
    for (std::size_t j = 0; j < kPiece; ++j) {
      const auto c = static_cast<unsigned char>(lit[best_offset + j]);
      // As third piece byte, ':' (0x3A) sets the group's bit in lo_[2][10] and hi_[2][3]. Literals
      // of one group share that bit, so halves of different literals can combine into a false
      // candidate, which the full compare drops.
      const auto bit = static_cast<std::uint8_t>(1u << group);
      lo_[j][c & 15] |= bit;
      lo_[j][16 + (c & 15)] |= bit;
      hi_[j][c >> 4] |= bit;
      hi_[j][16 + (c >> 4)] |= bit;
    }
    max_offset_ = std::max<std::size_t>(max_offset_, best_offset);
  }
}

// Exact search for a literal starting in [begin, stop) and ending by `end`; `stop` when none.
const char* LiteralFinder::find_scalar(const char* begin, const char* stop, const char* end) const {
  // The bound `stop` limits starts alone: a match may run past it, up to `end`. Reading lit[0]
  // relies on rebuild leaving out empty literals.
  for (const char* s = begin; s < stop; ++s) {
    for (std::string_view lit : active_) {
      if (*s != lit[0] || static_cast<std::size_t>(end - s) < lit.size()) continue;
      if (std::memcmp(s, lit.data(), lit.size()) == 0) return s;
    }
  }
  return stop;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) const char* LiteralFinder::find_avx2(const char* begin, const char* end) const {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  __m256i lo[kPiece], hi[kPiece];
  for (std::size_t j = 0; j < kPiece; ++j) {
    lo[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo_[j]));
    hi[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi_[j]));
  }
  const std::size_t size = static_cast<std::size_t>(end - begin);
  std::size_t best = size;  // start of the earliest match so far, relative to begin
  std::size_t f = 0;        // first piece position of the block
  // A match's piece lies at most max_offset_ after its start: once the blocks are that far past
  // the best start, nothing earlier can turn up.
  while (f + 32 + kPiece - 1 <= size && (best == size || f < best + max_offset_)) {
    __m256i groups = _mm256_set1_epi8(-1);
    for (std::size_t j = 0; j < kPiece; ++j) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(begin + f + j));
      const __m256i l = _mm256_shuffle_epi8(lo[j], _mm256_and_si256(v, nibble));
      // The 16-bit shift drags in bits of the neighbouring byte; the mask clears them.
      const __m256i h = _mm256_shuffle_epi8(hi[j], _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
      groups = _mm256_and_si256(groups, _mm256_and_si256(l, h));
    }
    // The compare marks positions where no group survived all three bytes, so the inverted mask
    // holds the candidates.
    auto candidates = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(groups, zero)));
    if (candidates) {
      alignas(32) std::uint8_t by_position[32];
      _mm256_store_si256(reinterpret_cast<__m256i*>(by_position), groups);
      do {
        const unsigned i = static_cast<unsigned>(__builtin_ctz(candidates));
        candidates &= candidates - 1;
        for (unsigned g = by_position[i]; g; g &= g - 1) {
          for (const Entry& e : groups_[static_cast<unsigned>(__builtin_ctz(g))]) {
            // Here the literal would have to start before `begin`.
            if (f + i < e.offset) continue;
            const std::size_t start = f + i - e.offset;
            if (start >= best || size - start < e.literal.size()) continue;
            if (std::memcmp(begin + start, e.literal.data(), e.literal.size()) == 0) best = start;
          }
        }
      } while (candidates);
    }
    f += 32;
  }
  // The starts whose pieces lie past the last block.
  const std::size_t tail = f > max_offset_ ? f - max_offset_ : 0;
  if (tail >= best) return begin + best;
  return find_scalar(begin + tail, begin + best, end);
}
#endif

const char* LiteralFinder::find(const char* begin, const char* end) const {
  if (active_.empty() || begin >= end) return end;
#if defined(__x86_64__)
  if (screen_) return find_avx2(begin, end);
#endif
  return find_scalar(begin, end, end);
}

}  // namespace kw::diagnostics
