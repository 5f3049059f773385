/*
 * Trims, checks, compares, splits, parses and hashes short texts, keeping nothing between calls.
 * The functions that look at Unicode characters share two helpers: lead_length takes a character's
 * size from its first byte, then decode_at validates and decodes that many bytes, so a malformed
 * byte is never taken for white space or a control character. The functions that refuse text
 * answer the message itself, and none means accepted. trim_unicode and split_setting_lines return
 * views into the caller's text, which must outlive them.
 */
#include "lib/text.h"

#include <cstring>

namespace kw {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence led by byte `b`, 0 for a continuation or invalid lead byte.
size_t lead_length(unsigned char b) {
  // C0 and C1 could only lead overlong forms, and F5 and above only values past U+10FFFF, so none
  // of them counts as a lead byte.
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Decodes the character at `s[i]` (n bytes). False when it is not a well-formed sequence.
bool decode_at(std::string_view s, size_t i, size_t n, char32_t& out) {
  if (n == 0 || i + n > s.size()) return false;
  auto b0 = static_cast<unsigned char>(s[i]);
  if (n == 1) {
    out = b0;
    return true;
  }
  // Keeps the payload bits of the lead byte: for n = 3 the mask is 0x0F, so E2 82 AC builds 0x2,
  // 0x82, then 0x20AC.
  char32_t c = b0 & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  // Indexed by n, the smallest value that needs n bytes. E0 80 80 decodes to 0, below 0x800, and
  // is refused as overlong; surrogates are refused as well.
  static const char32_t min_for[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < min_for[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  out = c;
  return true;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t n = lead_length(static_cast<unsigned char>(text[begin]));
    char32_t c;
    if (!decode_at(text, begin, n, c) || !is_white_space(c)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last character (at most 4 bytes).
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t n = lead_length(static_cast<unsigned char>(text[start]));
    char32_t c;
    // The character must end exactly at `end`. In "a" followed by a lone byte 85, the step back
    // lands on "a", whose length of 1 stops short of the end, so trimming stops rather than
    // reading the stray byte as U+0085.
    if (start + n != end || !decode_at(text, start, n, c) || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = trim_unicode(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool same_player_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

namespace {

// `b` must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // One round per word is the "1" of SipHash-1-3. The word goes into v3 before the round and into
  // v0 after it; swapping them changes every hash.
  void compress(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

uint64_t load_le(const unsigned char* p, size_t n) {
  uint64_t m = 0;
  // The first byte is the lowest on any host, so hashes don't depend on its byte order: 01 02
  // loads as 0x0201. `n` may be 0, giving 0, but not above 8.
  for (size_t i = 0; i < n; ++i) m |= static_cast<uint64_t>(p[i]) << (8 * i);
  return m;
}

}  // namespace

std::optional<std::string> console_line_problem(std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos) return std::string(kConsoleLineBreakProblem);
  if (text.find('\0') != std::string_view::npos) return std::string(kNulProblem);
  return std::nullopt;
}

std::optional<std::string> player_name_problem(std::string_view name) {
  if (name.empty()) return std::string(kPlayerNameProblem);
  for (size_t i = 0; i < name.size();) {
    const size_t n = lead_length(static_cast<unsigned char>(name[i]));
    char32_t c = 0;
    if (!decode_at(name, i, n, c)) {
      // Moving on by one byte lets decoding pick up again at the next valid character, so a space
      // after a bad byte is still found.
      ++i;  // not UTF-8: no white space or control character here
      continue;
    }
    if (is_white_space(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return std::string(kPlayerNameProblem);
    i += n;
  }
  return std::nullopt;
}

std::optional<std::string> player_name_problem(std::string_view name, size_t max_length) {
  if (auto p = player_name_problem(name)) return p;
  size_t units = 0;
  for (size_t i = 0; i < name.size();) {
    const size_t n = lead_length(static_cast<unsigned char>(name[i]));
    char32_t c = 0;
    const bool whole = decode_at(name, i, n, c);
    // Characters above U+FFFF take a surrogate pair in UTF-16: "a" followed by U+1F600 is 5 bytes
    // but 3 units.
    units += whole && c > 0xFFFF ? 2 : 1;
    i += whole ? n : 1;
  }
  if (units > max_length) return "A player name can't be longer than " + std::to_string(max_length) + " characters.";
  return std::nullopt;
}

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t len = bytes.size();
  size_t i = 0;
  for (; i + 8 <= len; i += 8) s.compress(load_le(p + i, 8));
  // The closing word is hashed even for empty input: the 0 to 7 bytes left over, with the length's
  // low byte on top. Ten bytes give one full word, then two bytes with 10 in the top byte, so a
  // trailing zero byte still changes the input.
  uint64_t last = load_le(p + i, len - i) | (static_cast<uint64_t>(len & 0xFF) << 56);
  s.compress(last);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::vector<std::string_view> split_setting_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Only a CR directly before an LF is dropped; one that ends a last line without LF stays in
    // it.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<uint32_t> parse_u32_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so `v` never exceeds ten times the limit plus 9 and can't overflow
    // 64 bits, however long the text.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::vector<uint32_t> version_parts(std::string_view version) {
  std::vector<uint32_t> parts;
  for (;;) {
    const size_t dot = version.find('.');
    // Dropped pieces leave no gap, so later numbers move up: "1.x.4" gives {1, 4}.
    if (auto n = parse_u32_decimal(version.substr(0, dot))) parts.push_back(*n);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts;
}

}  // namespace kw
