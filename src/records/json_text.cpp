/*
 * Turns JSON text into scalars and values under strict grammar rules, and writes numbers and
 * strings back out. The reader moves one cursor over text it doesn't own: peek() skips white space
 * and shows the next byte, enter() opens a nesting level, next_element() and next_member() step
 * through it and leave it at its bracket, and finish() refuses leftovers. Callers may pull values
 * one by one or hand a whole value to any(), which uses the same steps. A failure stores one
 * message with its position and returns false or Step::Error up the chain. The append functions at
 * the end share the byte and UTF-8 tests with the reader.
 */
#include "records/json_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace kw::json::detail {

namespace {

// These tests take unsigned char because plain char may be signed, which would make bytes from
// 0x80 up negative and spoil range checks such as the one in is_plain.
constexpr bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Bytes a string may hold as they are, without a closer look.
constexpr bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

constexpr std::string_view kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";

// Length of the well-formed UTF-8 sequence at `p` (lead byte >= 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* p, std::size_t avail) {
  const unsigned char c = p[0];
  std::size_t len;
  // Continuation bytes normally span 0x80 to 0xBF. Some lead bytes narrow the second byte, which
  // is how overlong forms and code points above U+10FFFF are refused without decoding. Leads 0xC0
  // and 0xC1 match no branch, as they could only start overlong forms.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // After 0xE0 a second byte below 0xA0 would encode a code point under U+0800, which belongs in
    // two bytes.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    // After 0xF0 a second byte below 0x90 would stay under U+10000; after 0xF4 one above 0x8F
    // would pass U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length test must come first, since p[1] may lie past the end when the text stops after the
  // lead byte.
  if (avail < len || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return len;
}

// Expects a code point up to U+10FFFF that is not a surrogate; escape() ensures both before
// calling. For example, U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// For a number token that does not fit a double: true when it is too large, false when too small.
bool too_large(const char* p, const char* end) {
  if (*p == '-') ++p;
  long lead = 0;  // decimal exponent of the first significant digit
  bool found = false;
  long int_digits = 0;
  while (p < end && is_digit(*p)) {
    if (found || *p != '0') {
      found = true;
      ++int_digits;
    }
    ++p;
  }
  // With digits before the point, the exponent follows from their count without leading zeros:
  // 1234 has four, so lead is 3.
  if (found) {
    lead = int_digits - 1;
  }
  if (p < end && *p == '.') {
    ++p;
    long zeros = 0;
    while (p < end && is_digit(*p)) {
      if (!found) {
        if (*p == '0') {
          ++zeros;
        } else {
          found = true;
          // In 0.00123 two zeros precede the first significant digit, so lead is -3, as in
          // 1.23e-3.
          lead = -(zeros + 1);
        }
      }
      ++p;
    }
  }
  long exp = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    while (p < end && is_digit(*p)) {
      if (exp < 1'000'000'000) exp = exp * 10 + (*p - '0');
      ++p;
    }
    if (neg) exp = -exp;
  }
  // Works only because the caller already knows the token is out of range, so the sign of the
  // overall exponent settles it: 1e400 gives 0 + 400, too large, and 0.001e-400 gives -3 - 400,
  // too small.
  return lead + exp > 0;
}

// The shortest digits of a value in scientific form, laid out in plain notation while the
// decimal exponent stays within [small, big) places.
template <class F>
void append_shortest(std::string& out, F v, int big, int small) {
  // JSON has no form for NaN or the infinities. They must leave here, because the loop below looks
  // for an 'e' that their text lacks.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Zero is written by hand to keep its sign: "-0.0" reads back as a floating-point negative zero.
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same F. The type
  // matters: 12.3f yields 12.3 as a float but a long tail of digits if widened to double first.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[32];
  int len = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[len++] = *p;
  ++p;
  int e = 0;
  // from_chars accepts a minus sign but not a plus, so the plus that to_chars writes for exponents
  // of zero and up is stepped over.
  std::from_chars(*p == '+' ? p + 1 : p, res.ptr, e);
  // kk is where the decimal point falls, counted from the first digit, and k is how many zeros
  // must follow the digits. 20.0 arrives as 2e+01: len 1, kk 2, k 1, giving "2", "0" and ".0".
  const int kk = e + 1;  // digits * 10^(kk - len)
  const int k = kk - len;
  if (k >= 0 && kk <= big) {
    out.append(digits, len);
    out.append(static_cast<std::size_t>(k), '0');
    // The added fraction keeps a whole number a floating-point one when it is read again; a bare
    // 20 would come back as Unsigned.
    out += ".0";
  } else if (kk > 0 && kk <= big) {
    // The point falls inside the digits: 12.3 has digits 123 and kk 2, so "12", then ".", then
    // "3".
    out.append(digits, kk);
    out.push_back('.');
    out.append(digits + kk, len - kk);
  } else if (kk > small && kk <= 0) {
    // The point falls before the digits: 0.00123 has digits 123 and kk -2, so two zeros go between
    // "0." and the digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, len);
  } else {
    out.push_back(digits[0]);
    if (len > 1) {
      out.push_back('.');
      out.append(digits + 1, len - 1);
    }
    out.push_back('e');
    char ebuf[8];
    // Scientific form puts one digit before the point, so the exponent is kk - 1, written without
    // a plus or padding: 1e30 has kk 31 and becomes "1e30".
    const auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, kk - 1);
    out.append(ebuf, er.ptr);
  }
}

}  // namespace

// ---- text reader

int TextReader::peek() {
  while (p_ < end_ && is_ws(static_cast<unsigned char>(*p_))) ++p_;
  // The cast keeps a byte such as 0xFF from turning into -1, which means the end of the text.
  return p_ < end_ ? static_cast<unsigned char>(*p_) : -1;
}

// `consumed` counts the bytes up to and including the one to blame. The first message stays, so a
// caller that reports again while unwinding can't replace the real cause.
bool TextReader::fail_at(std::size_t consumed, std::string_view message) {
  if (!error_.empty()) return false;
  std::size_t line = 1, line_start = 0;
  for (const char* q = begin_; (q = static_cast<const char*>(std::memchr(q, '\n', begin_ + consumed - q)));) {
    ++line;
    ++q;
    line_start = static_cast<std::size_t>(q - begin_);
  }
  error_.reserve(message.size() + 40);
  error_.append(message);
  error_ += " at line ";
  error_ += std::to_string(line);
  error_ += " column ";
  error_ += std::to_string(consumed - line_start);
  return false;
}

bool TextReader::fail_here(std::string_view message) { return fail_at(static_cast<std::size_t>(p_ - begin_), message); }

// Blames the byte at the cursor, which is not yet consumed, hence the plus one. At the end of the
// text there is no such byte and the position stays at the size.
bool TextReader::fail_next(std::string_view message) {
  const auto at = static_cast<std::size_t>(p_ - begin_);
  const auto size = static_cast<std::size_t>(end_ - begin_);
  return fail_at(at < size ? at + 1 : size, message);
}

bool TextReader::enter() {
  // The level is counted before the test, so 127 nested levels pass and the 128th fails. any()
  // sizes its stacks by the same limit and relies on this check.
  if (++depth_ >= kDepthLimit) return fail_next("recursion limit exceeded");
  ++p_;
  return true;
}

// The closing bracket is tested before `first`, which lets an empty array end at once. After a
// comma it is an error instead. Item says only that something follows: in "[,1]" the comma is left
// for the value reader to refuse.
TextReader::Step TextReader::next_element(bool& first) {
  int c = peek();
  if (c == ']') {
    ++p_;
    --depth_;
    return Step::End;
  }
  if (first) {
    if (c < 0) return fail_here("EOF while parsing a list"), Step::Error;
    first = false;
    return Step::Item;
  }
  if (c == ',') {
    ++p_;
    c = peek();
    if (c == ']') return fail_next("trailing comma"), Step::Error;
    if (c < 0) return fail_here("EOF while parsing a value"), Step::Error;
    return Step::Item;
  }
  if (c < 0) return fail_here("EOF while parsing a list"), Step::Error;
  return fail_next("expected `,` or `]`"), Step::Error;
}

TextReader::Step TextReader::next_member(bool& first, std::string_view& key) {
  int c = peek();
  if (c == '}') {
    ++p_;
    --depth_;
    return Step::End;
  }
  if (first) {
    first = false;
  } else if (c == ',') {
    ++p_;
    c = peek();
    if (c == '}') return fail_next("trailing comma"), Step::Error;
    if (c < 0) return fail_here("EOF while parsing a value"), Step::Error;
  } else if (c < 0) {
    return fail_here("EOF while parsing an object"), Step::Error;
  } else {
    return fail_next("expected `,` or `}`"), Step::Error;
  }
  // string() leaves the cursor after the closing quotation mark, so the caller must call colon()
  // before it reads the value.
  if (c == '"') return string(key) ? Step::Item : Step::Error;
  if (c < 0) return fail_here("EOF while parsing an object"), Step::Error;
  return fail_next("key must be a string"), Step::Error;
}

bool TextReader::colon() {
  const int c = peek();
  if (c == ':') {
    ++p_;
    return true;
  }
  if (c < 0) return fail_here("EOF while parsing an object");
  return fail_next("expected `:`");
}

// Used in place of next_element() when the number of elements is fixed, so a comma is an error
// even with a good value after it. The byte after the comma is looked at to tell a trailing comma
// from an extra element.
bool TextReader::end_fixed_array() {
  int c = peek();
  if (c == ']') {
    ++p_;
    --depth_;
    return true;
  }
  if (c == ',') {
    ++p_;
    c = peek();
    return fail_next(c == ']' ? "trailing comma" : "trailing characters");
  }
  if (c < 0) return fail_here("EOF while parsing a list");
  return fail_next("trailing characters");
}

bool TextReader::finish() {
  if (peek() >= 0) return fail_next("trailing characters");
  return true;
}

bool TextReader::literal(std::string_view word) {
  for (const char ch : word) {
    if (p_ == end_) return fail_here("EOF while parsing a value");
    // The byte is consumed before it is compared, so fail_here() points at the one that differs.
    // What follows the word is not checked: in "nullx" the x is left for the next call to refuse.
    if (*p_++ != ch) return fail_here("expected ident");
  }
  return true;
}

bool TextReader::number(Number& n) { return number_token(&n); }

// The cursor must stand on a minus sign or a digit, as the first byte is read without an end
// check. The grammar is walked by hand first, because from_chars would take forms that JSON
// forbids, such as "01" or "1.".
bool TextReader::number_token(Number* n) {
  const char* start = p_;
  const bool neg = *p_ == '-';
  if (neg) ++p_;
  if (p_ == end_) return fail_here("invalid number");
  std::uint64_t u = 0;
  bool overflow = false;
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && is_digit(*p_)) return fail_next("invalid number");
  } else if (is_digit(*p_)) {
    for (; p_ < end_ && is_digit(*p_); ++p_) {
      const unsigned d = static_cast<unsigned>(*p_ - '0');
      // Tests whether u * 10 + d would pass the 64-bit maximum without computing it. With u at
      // 1844674407370955161 a 5 still fits and a 6 doesn't. Once overflow is set, u no longer
      // matters and the token is read as a double.
      if (u > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      else u = u * 10 + d;
    }
  } else {
    return fail_next("invalid number");
  }
  bool is_float = false;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    is_float = true;
    if (p_ == end_) return fail_here("EOF while parsing a value");
    if (!is_digit(*p_)) return fail_next("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    is_float = true;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_here("EOF while parsing a value");
    if (!is_digit(*p_)) return fail_next("invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  // A skipped number is checked for its form but not its range, so 1e400 passes here while
  // number() refuses it.
  if (!n) return true;
  if (!is_float && !overflow) {
    if (!neg) {
      n->type = Number::Type::Unsigned;
      n->u = u;
      return true;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (u != 0 && u <= kMinMagnitude) {  // -0 is a floating-point value
      n->type = Number::Type::Negative;
      // The magnitude 2^63 fits no positive int64, so it can't be cast and negated like the
      // others; -9223372036854775808 is stored directly. One further down goes on to the double
      // below.
      n->i = u == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u);
      return true;
    }
  }
  double f = 0;
  const auto res = std::from_chars(start, p_, f);
  // from_chars reports overflow and underflow alike and leaves f unset. A number too large is an
  // error, while one too small rounds to a zero that keeps its sign: -1e-400 becomes -0.0.
  if (res.ec == std::errc::result_out_of_range) {
    if (too_large(start, p_)) return fail_here("number out of range");
    f = neg ? -0.0 : 0.0;
  } else if (res.ec != std::errc{} || res.ptr != p_) {
    return fail_here("invalid number");
  }
  n->type = Number::Type::Float;
  n->f = f;
  return true;
}

// Checks the sequence at the cursor and copies it when `out` is given. On failure the cursor stays
// put, so the error points at the lead byte.
bool TextReader::utf8(std::string* out) {
  const std::size_t len =
      utf8_sequence(reinterpret_cast<const unsigned char*>(p_), static_cast<std::size_t>(end_ - p_));
  if (len == 0) return fail_next("invalid unicode code point");
  if (out) out->append(p_, len);
  p_ += len;
  return true;
}

// Without escapes the result is a view straight into the text, with no copy. At the first
// backslash string_slow() takes over, and the view then points into scratch_, which the next
// string with an escape overwrites. Callers that keep the text must copy it.
bool TextReader::string(std::string_view& s) {
  ++p_;  // the opening quotation mark
  const char* start = p_;
  for (;;) {
    while (p_ < end_ && is_plain(static_cast<unsigned char>(*p_))) ++p_;
    if (p_ == end_) return fail_here("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      s = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return true;
    }
    if (c == '\\') return string_slow(start, s);
    if (c < 0x20) return fail_next(kControlInString);
    if (!utf8(nullptr)) return false;
  }
}

bool TextReader::string_slow(const char* start, std::string_view& s) {
  // The part before the backslash has already been checked by string(), so it is copied whole. The
  // cursor still stands on the backslash, which the loop handles first.
  scratch_.assign(start, p_);
  for (;;) {
    const char* run = p_;
    while (p_ < end_ && is_plain(static_cast<unsigned char>(*p_))) ++p_;
    scratch_.append(run, p_);
    if (p_ == end_) return fail_here("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      s = scratch_;
      return true;
    }
    if (c == '\\') {
      ++p_;
      if (!escape(scratch_)) return false;
    } else if (c < 0x20) {
      return fail_next(kControlInString);
    } else if (!utf8(&scratch_)) {
      return false;
    }
  }
}

// Called with the cursor just past the backslash; appends the decoded character.
bool TextReader::escape(std::string& out) {
  if (p_ == end_) return fail_here("EOF while parsing a string");
  const char c = *p_++;
  switch (c) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return fail_here("invalid escape");
  }
  auto hex4 = [this](std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail_here("EOF while parsing a string");
      // Consumed before it is judged, so a bad digit is the byte that the error points at.
      const char h = *p_++;
      std::uint32_t d;
      if (h >= '0' && h <= '9') d = static_cast<std::uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') d = static_cast<std::uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') d = static_cast<std::uint32_t>(h - 'A' + 10);
      else return fail_here("invalid escape");
      v = v * 16 + d;
    }
    return true;
  };
  std::uint32_t cp;
  if (!hex4(cp)) return false;
  // A low surrogate means nothing without a high one before it, and encoding it alone would yield
  // invalid UTF-8.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("invalid unicode code point");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail_here("lone leading surrogate in hex escape");
    p_ += 2;
    std::uint32_t low;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail_here("invalid unicode code point");
    // Each half carries ten bits. For D83D and DE00, 0x3D shifted by ten is 0xF400, and adding
    // 0x200 and 0x10000 gives U+1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
  return true;
}

bool TextReader::any(Value* out) {
  // The open arrays and objects: whether each is an object, and the value being built.
  Value* containers[kDepthLimit];
  bool is_object[kDepthLimit];
  int top = 0;
  // Where the next value goes, or null when skipping. A null `out` makes each container entry null
  // and so each later target, which means one loop both builds and skips.
  Value* target = out;
  bool first = false;
  // The loop alternates between reading a value and, with this false, asking the innermost
  // container what comes next. Opening a container also leaves it false, so that an empty one can
  // close without a value.
  bool want_value = true;
  for (;;) {
    if (want_value) {
      want_value = false;
      const int c = peek();
      if (c == '[' || c == '{') {
        if (!enter()) return false;
        if (target) *target = c == '{' ? Value::object() : Value::array();
        // Storing this pointer relies on the innermost open container being the one that grows.
        // Its elements may move when it does, but those are closed by then and off the stack.
        containers[top] = target;
        is_object[top] = c == '{';
        ++top;
        first = true;
      } else {
        switch (c) {
          case -1: return fail_here("EOF while parsing a value");
          case 'n':
            if (!literal("null")) return false;
            if (target) *target = nullptr;
            break;
          case 't':
            if (!literal("true")) return false;
            if (target) *target = true;
            break;
          case 'f':
            if (!literal("false")) return false;
            if (target) *target = false;
            break;
          case '"': {
            std::string_view s;
            if (!string(s)) return false;
            // Copied because the view may point into scratch_, which a later string reuses.
            if (target) *target = std::string(s);
            break;
          }
          case '-':
          case '0':
          case '1':
          case '2':
          case '3':
          case '4':
          case '5':
          case '6':
          case '7':
          case '8':
          case '9': {
            Number n;
            if (!number_token(target ? &n : nullptr)) return false;
            if (target) {
              switch (n.type) {
                case Number::Type::Unsigned: *target = n.u; break;
                case Number::Type::Negative: *target = n.i; break;
                case Number::Type::Float: *target = n.f; break;
              }
            }
            break;
          }
          default: return fail_next("expected value");
        }
        first = false;
      }
    }
    // Nothing is open, so the value just read or closed was the outermost one. White space and
    // anything after it are left to the caller.
    if (top == 0) return true;
    Value* container = containers[top - 1];
    if (is_object[top - 1]) {
      std::string_view key;
      const Step step = next_member(first, key);
      if (step == Step::Error) return false;
      if (step == Step::End) {
        --top;
        first = false;
        continue;
      }
      if (!colon()) return false;
      // A key given twice keeps the later value.
      target = container ? &(*container)[std::string(key)] : nullptr;
    } else {
      const Step step = next_element(first);
      if (step == Step::Error) return false;
      if (step == Step::End) {
        --top;
        first = false;
        continue;
      }
      target = container ? &container->emplace_back() : nullptr;
    }
    want_value = true;
  }
}

// Scalars are consumed, and checked on the way, so that the message can quote them. An array or
// object is just named, with the cursor left on its bracket.
bool TextReader::describe_next(std::string& out) {
  switch (peek()) {
    case -1: return fail_here("EOF while parsing a value");
    case 'n':
      if (!literal("null")) return false;
      out = "null";
      return true;
    case 't':
      if (!literal("true")) return false;
      out = "boolean `true`";
      return true;
    case 'f':
      if (!literal("false")) return false;
      out = "boolean `false`";
      return true;
    case '"': {
      std::string_view s;
      if (!string(s)) return false;
      out = "string ";
      append_string(out, s);
      return true;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      Number n;
      if (!number(n)) return false;
      out.clear();
      append_number_description(out, n);
      return true;
    }
    case '[': out = "sequence"; return true;
    case '{': out = "map"; return true;
    default: return fail_next("expected value");
  }
}

bool TextReader::invalid_type(std::string_view expected) {
  // Kept from before describe_next() moves the cursor, because the choice of position below
  // depends on how the value began.
  const int c = peek();
  std::string found;
  // A malformed value has already recorded its own error, which matters more than its type.
  if (!describe_next(found)) return false;
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  // A scalar is reported where it ends; an array or object where it opens.
  return c == '[' || c == '{' ? fail_next(message) : fail_here(message);
}

// ---- written forms

void append_double(std::string& out, double v) { append_shortest(out, v, 16, -5); }
// The switch to exponents comes at other sizes than for doubles: 1e13 is written as "1e13" here
// but as "10000000000000.0" by append_double(), and 1e-6 as "0.000001" here but "1e-6" there.
void append_float(std::string& out, float v) { append_shortest(out, v, 13, -6); }

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  out.push_back('"');
  // Bytes from `run` to `i` are plain and not yet written. They are copied in one piece when a
  // special byte turns up or the string ends, so `run` must be moved past each special byte once
  // it is handled.
  std::size_t run = 0, i = 0;
  while (i < n) {
    const unsigned char c = d[i];
    if (is_plain(c)) {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence(d + i, n - i);
      if (len) {
        out.append(s.data() + i, len);
        i += len;
      } else {
        // One U+FFFD replaces a single bad byte and reading resumes at the next, so a broken
        // sequence may yield several marks but never swallows a good byte after it.
        out += "\xEF\xBF\xBD";
        ++i;
      }
    } else {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      ++i;
    }
    run = i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

void append_number_description(std::string& out, const Number& n) {
  char buf[32];
  switch (n.type) {
    case Number::Type::Unsigned: {
      out += "integer `";
      out.append(buf, std::to_chars(buf, buf + sizeof buf, n.u).ptr);
      break;
    }
    case Number::Type::Negative: {
      out += "integer `";
      out.append(buf, std::to_chars(buf, buf + sizeof buf, n.i).ptr);
      break;
    }
    case Number::Type::Float:
      out += "floating point `";
      // NaN and the infinities are named before append_double() is reached, as it would write
      // "null" for them.
      if (std::isnan(n.f)) out += "NaN";
      else if (std::isinf(n.f)) out += n.f < 0 ? "-inf" : "inf";
      else append_double(out, n.f);
      break;
  }
  out.push_back('`');
}

}  // namespace kw::json::detail
