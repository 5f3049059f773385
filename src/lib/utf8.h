#pragma once
// UTF-8 checks and lenient decoding of bytes from outside (game servers, log files).
#include <string>
#include <string_view>

namespace kw {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each ill-formed part replaced by U+FFFD: one U+FFFD per maximal
// subpart of an ill-formed sequence (the Unicode substitution practice), well-formed text unchanged.
std::string decode_utf8_lenient(std::string_view bytes);

// One character of UTF-8 text: its code point and length when the sequence is well-formed, else the
// length of its maximal ill-formed subpart (at least 1) and no code point.
struct Utf8Char {
  char32_t code = 0;
  size_t size = 1;
  bool valid = false;
};
// The character that starts at byte `i` (< text.size()).
Utf8Char utf8_char_at(std::string_view text, size_t i);

// Where bytes read from a longer text may be cut without splitting a character: their whole length,
// less the sequence they end with when it is unfinished (a lead byte followed by fewer of the
// continuation bytes it announces, all of them valid so far).
size_t utf8_whole_prefix(std::string_view bytes);

// How many bytes the first `max_chars` characters (code points, counted by their lead bytes) of
// UTF-8 text take: the whole size when it has no more. Never ends inside a sequence.
size_t utf8_prefix_bytes(std::string_view text, size_t max_chars);

}  // namespace kw
