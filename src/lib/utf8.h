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

// How many bytes the first `max_chars` characters (code points, counted by their lead bytes) of
// UTF-8 text take: the whole size when it has no more. Never ends inside a sequence.
size_t utf8_prefix_bytes(std::string_view text, size_t max_chars);

}  // namespace kw
