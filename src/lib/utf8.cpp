#include "lib/utf8.h"

namespace kw {

namespace {

// The length of the well-formed sequence starting at `i`, or the length (at least 1) of the
// maximal subpart to replace, negated.
long sequence_at(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  size_t k = 1;
  for (; k < need; ++k) {
    if (i + k >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
  }
  return k == need ? static_cast<long>(need) : -static_cast<long>(k);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    long n = sequence_at(bytes, i);
    if (n < 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

std::string decode_utf8_lenient(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    long n = sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

Utf8Char utf8_char_at(std::string_view text, size_t i) {
  const long n = sequence_at(text, i);
  if (n < 0) return {0, static_cast<size_t>(-n), false};
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (n == 1) return {b0, 1, true};
  char32_t code = b0 & (0xFF >> (n + 1));  // the lead byte's bits: 5, 4 or 3 of them
  for (long k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {code, static_cast<size_t>(n), true};
}

size_t utf8_whole_prefix(std::string_view bytes) {
  // An unfinished sequence is at most three bytes: the lead of a four-byte one and two after it.
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const size_t start = bytes.size() - back;
    const auto b = static_cast<unsigned char>(bytes[start]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    // A lead byte whose sequence is valid up to the end, but short: cut before it.
    const long n = sequence_at(bytes, start);
    return b >= 0xC2 && b <= 0xF4 && n < 0 && static_cast<size_t>(-n) == back ? start : bytes.size();
  }
  return bytes.size();
}

size_t utf8_prefix_bytes(std::string_view text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) return i;
    ++chars;
  }
  return text.size();
}

}  // namespace kw
