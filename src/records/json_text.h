#pragma once
// Inner pieces of the JSON codec: the strict text reader and the writer's number and string
// forms. Only the codec's own files use this header (json_text.cpp, and the readers and the writer
// through json_codec.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/json.h"

namespace kw::json::detail {

// Arrays and objects may nest this deep minus one.
inline constexpr int kDepthLimit = 128;

struct Number {
  enum class Type : std::uint8_t { Unsigned, Negative, Float };
  Type type = Type::Unsigned;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Negative
  double f = 0;         // Float: a fraction or exponent, -0, or an integer beyond 64 bits
};

// A pull reader over JSON text. It never recurses: nesting is counted, and values that the
// caller does not read field by field (skipped members, raw values) are walked with an explicit
// stack. Each failing call records one message with its position; the reader is then spent.
class TextReader {
 public:
  enum class Step : std::uint8_t { Item, End, Error };

  explicit TextReader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Skips white space; the next byte (0-255), or -1 at the end of the text.
  int peek();
  // Consumes `[` or `{` at the cursor, counting one level of nesting.
  bool enter();
  // In an array just entered (`first`) or after an element: Item when an element follows, End
  // when `]` closed the array (the level is then left).
  Step next_element(bool& first);
  // The same for an object: Item with the member's key read (the view lasts until the next
  // string is read); the colon is left for colon().
  Step next_member(bool& first, std::string_view& key);
  bool colon();
  // After the last field of a record read in its array form: the closing `]`.
  bool end_fixed_array();
  // Nothing but white space may follow the document.
  bool finish();

  // Scalars; the cursor stands on their first byte.
  bool literal(std::string_view word);
  bool number(Number& n);
  bool string(std::string_view& s);
  // Any value: built into `out`, or validated and skipped when `out` is null.
  bool any(Value* out);
  // Consumes the value at the cursor and describes it for a type fault ("null", "integer `5`",
  // "sequence", …). False when the value is not even well-formed.
  bool describe_next(std::string& out);
  // "invalid type: {found}, expected {expected}" for the value at the cursor.
  bool invalid_type(std::string_view expected);

  // Fail at the last consumed byte / at the next byte.
  bool fail_here(std::string_view message);
  bool fail_next(std::string_view message);
  const std::string& error() const { return error_; }

 private:
  bool fail_at(std::size_t consumed, std::string_view message);
  bool string_slow(const char* start, std::string_view& s);
  bool number_token(Number* n);
  bool escape(std::string& out);
  bool utf8(std::string* out);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::string scratch_;
  std::string error_;
};

// Shortest decimal form that reads back as the same value of its width, always with a fraction
// or an exponent ("20.0", "12.3", "1e30"); "null" when not finite.
void append_double(std::string& out, double v);
void append_float(std::string& out, float v);
// A JSON string: quotes, backslashes and control characters escaped, other bytes kept; bytes
// that are not UTF-8 become U+FFFD so that the text always reads back.
void append_string(std::string& out, std::string_view s);
void append_number_description(std::string& out, const Number& n);

}  // namespace kw::json::detail
