/*
 * Reads and writes C++ objects by walking run-time type descriptions (TypeDesc) over untyped
 * pointers. A reading goes through rv for an already parsed Value or through rt for raw text, and
 * both settle numbers, enum names and absent fields in the same helpers, so the two accept nearly
 * the same input with the same wording. Writing goes through w for described objects and
 * write_value for Values, both appending through Out, while tv turns an object into a Value. The
 * pointer passed along must address the very type described, and a failed reading may leave the
 * object partly filled.
 */
#include "records/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lib/log.h"
#include "records/json_text.h"

namespace kw::json {

namespace detail {

namespace {

// Fixes the size of Seen. make_record aborts on a longer record, which is why Seen indexes its
// words without a bounds check.
constexpr std::size_t kMaxFields = 256;
// Used when an enum comes as an object with no member or more than one.
constexpr std::string_view kSingleKey = "invalid value: map, expected map with a single key";

// Which fields of a record a reading has met.
struct Seen {
  // One bit per field index, 64 to a word: field 70 is bit 6 of word 1.
  std::uint64_t bits[kMaxFields / 64] = {};
  bool test(std::size_t i) const { return (bits[i / 64] >> (i % 64)) & 1; }
  // The one must be 64 bits wide, since a plain int could not be shifted as far as bit 63.
  void set(std::size_t i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); }
};

// Ends the process, because a wrong declaration is a mistake in the program that no input causes
// or cures; the log line names the record first.
[[noreturn]] void bad_declaration(std::string_view name, const char* what) {
  log_line("JSON declaration of " + std::string(name) + ": " + what);
  std::abort();
}

void append_uint(std::string& out, std::uint64_t v) {
  // The longest 64-bit number takes 20 characters, so to_chars cannot run out of room here. It
  // writes no terminator; the returned end pointer gives the length.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The double that a float's shortest text reads as: 12.3f becomes 12.3, not 12.300000190734863.
double float_as_double(float v) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  // Starts from the plain widening, so a value is there even if the text were not read back.
  double d = v;
  std::from_chars(buf, res.ptr, d);
  return d;
}

// Compares keys byte for byte, so case matters, and answers -1 for a key the record doesn't
// declare. The index found is also the field's bit in Seen.
int find_field(const TypeDesc& t, std::string_view key) {
  for (std::size_t i = 0; i < t.field_count; ++i) {
    const std::string_view k = t.fields[i].key;
    if (k.size() == key.size() && std::memcmp(k.data(), key.data(), k.size()) == 0) return static_cast<int>(i);
  }
  return -1;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (const auto p : parts) s += p;
  return s;
}

// ---- judging values, common to both readers

bool value_number(const Value& v, Number& n) {
  switch (v.type()) {
    case Value::value_t::number_unsigned:
      n.type = Number::Type::Unsigned;
      n.u = *v.get_ptr<const Value::number_unsigned_t*>();
      return true;
    // A signed 5 becomes Unsigned 5, the same as an unsigned one, so that Negative here means
    // below zero and the range check needs one comparison per sign.
    case Value::value_t::number_integer: {
      const std::int64_t i = *v.get_ptr<const Value::number_integer_t*>();
      if (i >= 0) {
        n.type = Number::Type::Unsigned;
        n.u = static_cast<std::uint64_t>(i);
      } else {
        n.type = Number::Type::Negative;
        n.i = i;
      }
      return true;
    }
    case Value::value_t::number_float:
      n.type = Number::Type::Float;
      n.f = *v.get_ptr<const Value::number_float_t*>();
      return true;
    default: return false;
  }
}

// Converts a number to the described type or explains in msg why it doesn't fit; on failure the
// target keeps its old value.
bool store_number(const TypeDesc& t, const Number& n, void* out, std::string& msg) {
  const auto as_double = [&n] {
    switch (n.type) {
      case Number::Type::Unsigned: return static_cast<double>(n.u);
      case Number::Type::Negative: return static_cast<double>(n.i);
      case Number::Type::Float: break;
    }
    return n.f;
  };
  // Floating targets take whole numbers too; those beyond 2^53 may be rounded to the nearest
  // double.
  if (t.kind == Kind::F64) {
    *static_cast<double*>(out) = as_double();
    return true;
  }
  if (t.kind == Kind::F32) {
    // Each source is converted straight to float. Going through double first could round a large
    // integer twice and end on a different float.
    float f;
    switch (n.type) {
      case Number::Type::Unsigned: f = static_cast<float>(n.u); break;
      case Number::Type::Negative: f = static_cast<float>(n.i); break;
      case Number::Type::Float: f = static_cast<float>(n.f); break;
    }
    *static_cast<float*>(out) = f;
    return true;
  }
  // Whole-number targets judge the form, not the value: a Value holding the float 5.0 is refused
  // for a u8 although 5 would fit.
  if (n.type == Number::Type::Float) {
    msg = "invalid type: ";
    append_number_description(msg, n);
    msg += ", expected ";
    msg += t.expected;
    return false;
  }
  // The unsigned kinds leave min at 0, which refuses every negative number. For a u8, 255 passes,
  // 256 exceeds max and -1 lies below min.
  std::uint64_t max = 0;
  std::int64_t min = 0;
  switch (t.kind) {
    case Kind::U8: max = std::numeric_limits<std::uint8_t>::max(); break;
    case Kind::U16: max = std::numeric_limits<std::uint16_t>::max(); break;
    case Kind::U32: max = std::numeric_limits<std::uint32_t>::max(); break;
    case Kind::U64: max = std::numeric_limits<std::uint64_t>::max(); break;
    case Kind::I32:
      max = std::numeric_limits<std::int32_t>::max();
      min = std::numeric_limits<std::int32_t>::min();
      break;
    case Kind::I64:
      max = std::numeric_limits<std::int64_t>::max();
      min = std::numeric_limits<std::int64_t>::min();
      break;
    default: break;
  }
  if ((n.type == Number::Type::Unsigned && n.u > max) || (n.type == Number::Type::Negative && n.i < min)) {
    msg = "invalid value: ";
    append_number_description(msg, n);
    msg += ", expected ";
    msg += t.expected;
    return false;
  }
  // Used by the signed kinds alone, whose max has already kept n.u within the int64 range, so the
  // cast keeps the value. For a large u64 it would not, and that case stores n.u directly.
  const std::int64_t s = n.type == Number::Type::Unsigned ? static_cast<std::int64_t>(n.u) : n.i;
  switch (t.kind) {
    case Kind::U8: *static_cast<std::uint8_t*>(out) = static_cast<std::uint8_t>(n.u); break;
    case Kind::U16: *static_cast<std::uint16_t*>(out) = static_cast<std::uint16_t>(n.u); break;
    case Kind::U32: *static_cast<std::uint32_t*>(out) = static_cast<std::uint32_t>(n.u); break;
    case Kind::U64: *static_cast<std::uint64_t*>(out) = n.u; break;
    case Kind::I32: *static_cast<std::int32_t*>(out) = static_cast<std::int32_t>(s); break;
    case Kind::I64: *static_cast<std::int64_t*>(out) = s; break;
    default: break;
  }
  return true;
}

// Matches the name exactly and sets the enum through its setter. A miss leaves the target as it
// was; reading "doom" as a GameType gives: unknown variant `doom`, expected `minecraft` or `rust`.
bool set_variant(const TypeDesc& t, std::string_view name, void* out, std::string& msg) {
  for (std::size_t i = 0; i < t.entry_count; ++i) {
    if (t.entries[i].text == name) {
      t.enum_set(out, t.entries[i].value);
      return true;
    }
  }
  msg = concat({"unknown variant `", name, "`, expected ", t.expected});
  return false;
}

// After the members of an object: the first absent required field fails; the others take
// their defaults.
bool finish_fields(const TypeDesc& t, const Seen& seen, void* rec, std::string& msg) {
  for (std::size_t i = 0; i < t.field_count; ++i) {
    // Fields that were met keep what was read, even if that was null.
    if (seen.test(i)) continue;
    const FieldDesc& f = t.fields[i];
    switch (f.rule) {
      case Rule::Required: msg = concat({"missing field `", f.key, "`"}); return false;
      case Rule::Default:
      case Rule::DefaultOnNull: f.set_default(rec); break;
      case Rule::Optional:
      // Clearing matters when the caller passes an object already in use, which would otherwise
      // keep its old value. It also means that these two rules need a field type with a clear
      // function.
      case Rule::OptionalDefaultNone: f.type->clear(f.member(rec)); break;
    }
  }
  return true;
}

// The array form ran out of elements before field `i`.
bool missing_element(const TypeDesc& t, std::size_t i, void* rec, std::string& msg) {
  const FieldDesc& f = t.fields[i];
  // Here the two optional rules part: in an object both may be absent, but in an array a plain
  // Optional must have its element. With one element for AdminProfile the message is: invalid
  // length 1, expected struct AdminProfile with 2 elements.
  switch (f.rule) {
    case Rule::Required:
    case Rule::Optional:
      msg = "invalid length ";
      // This is the index of the field, which is larger than the array's length when defaulted
      // fields were filled in before it.
      append_uint(msg, i);
      msg += ", expected ";
      msg += t.array_expected;
      return false;
    case Rule::Default:
    case Rule::DefaultOnNull: f.set_default(rec); return true;
    case Rule::OptionalDefaultNone: f.type->clear(f.member(rec)); return true;
  }
  return true;
}

// ---- reading a parsed value

bool type_fault(const Value& v, std::string_view expected, std::string& msg) {
  msg = "invalid type: ";
  msg += describe(v);
  msg += ", expected ";
  msg += expected;
  return false;
}

// Declared ahead because records recurse: rv calls field_from_value, which calls rv for the
// member's type.
bool rv(const TypeDesc& t, const Value& v, void* out, std::string& msg);

bool field_from_value(const FieldDesc& f, const Value& v, void* rec, std::string& msg) {
  // Only DefaultOnNull turns null into the default. Under Rule::Default a null goes on to rv and
  // fails, unless the field's type itself takes null.
  if (f.rule == Rule::DefaultOnNull && v.is_null()) {
    f.set_default(rec);
    return true;
  }
  return rv(*f.type, v, f.member(rec), msg);
}

// Reads v into the object at out, recursing through inner types and fields. The first fault stops
// the reading and is the one left in msg.
bool rv(const TypeDesc& t, const Value& v, void* out, std::string& msg) {
  switch (t.kind) {
    case Kind::Text:
      if (!v.is_string()) return type_fault(v, t.expected, msg);
      *static_cast<std::string*>(out) = *v.get_ptr<const Value::string_t*>();
      return true;
    case Kind::Bool:
      if (!v.is_boolean()) return type_fault(v, t.expected, msg);
      *static_cast<bool*>(out) = *v.get_ptr<const Value::boolean_t*>();
      return true;
    case Kind::U8: case Kind::U16: case Kind::U32: case Kind::U64:
    case Kind::I32: case Kind::I64: case Kind::F32: case Kind::F64: {
      Number n;
      if (!value_number(v, n)) return type_fault(v, t.expected, msg);
      return store_number(t, n, out, msg);
    }
    case Kind::Any: *static_cast<Value*>(out) = v; return true;
    case Kind::Optional:
      // Null is tested before the inner type sees the value, so an optional Any reads null as none
      // and not as a held null.
      if (v.is_null()) {
        t.clear(out);
        return true;
      }
      return rv(*t.inner, v, t.emplace(out), msg);
    case Kind::List:
      if (!v.is_array()) return type_fault(v, t.expected, msg);
      // The list is replaced, not extended. Each emplace below gives the place of a new element,
      // which is filled at once, before the next one can move the storage.
      t.clear(out);
      for (const Value& e : v)
        if (!rv(*t.inner, e, t.emplace(out), msg)) return false;
      return true;
    case Kind::Record:
      if (v.is_object()) {
        Seen seen;
        // Members in the byte order of their keys, as the value holds them.
        for (auto it = v.begin(); it != v.end(); ++it) {
          const int i = find_field(t, it.key());
          // Unknown members are ignored, so a record written with additional keys still reads.
          if (i < 0) continue;
          // No check for duplicates is needed here, unlike in the text reader: an object Value
          // holds a key once.
          seen.set(static_cast<std::size_t>(i));
          if (!field_from_value(t.fields[i], *it, out, msg)) return false;
        }
        return finish_fields(t, seen, out, msg);
      }
      if (v.is_array()) {
        const std::size_t n = v.size();
        // The array form matches by position. Walking the fields, not the elements, lets each
        // field past the end be settled by its own rule: for AutomationCondition, one string fills
        // kind and the three optionals become none.
        for (std::size_t i = 0; i < t.field_count; ++i) {
          if (i < n) {
            if (!field_from_value(t.fields[i], v[i], out, msg)) return false;
          } else if (!missing_element(t, i, out, msg)) {
            return false;
          }
        }
        // Surplus elements are judged last, so a bad element within the declared fields is
        // reported first.
        if (n > t.field_count) {
          msg = "invalid length ";
          append_uint(msg, n);
          msg += ", expected fewer elements in array";
          return false;
        }
        return true;
      }
      return type_fault(v, t.expected, msg);
    case Kind::Enum:
      if (v.is_string()) return set_variant(t, *v.get_ptr<const Value::string_t*>(), out, msg);
      if (v.is_object()) {
        // The object form of an enum is one member named after the variant with null as its value;
        // {"rust": null} reads like "rust".
        if (v.size() != 1) {
          msg = kSingleKey;
          return false;
        }
        if (!set_variant(t, v.begin().key(), out, msg)) return false;
        // The variant has been stored by now, so this failure leaves the target changed.
        if (!v.begin()->is_null()) return type_fault(*v.begin(), "unit", msg);
        return true;
      }
      return type_fault(v, "string or map", msg);
  }
  return true;
}

// ---- reading JSON text

bool rt(const TypeDesc& t, TextReader& r, void* out);

bool field_from_text(const FieldDesc& f, TextReader& r, void* rec) {
  // One character decides, because among JSON values only null starts with n; literal then checks
  // the rest of the word.
  if (f.rule == Rule::DefaultOnNull && r.peek() == 'n') {
    if (!r.literal("null")) return false;
    f.set_default(rec);
    return true;
  }
  return rt(*f.type, r, f.member(rec));
}

// Reads members in the order of the text, storing each as it comes, so of two bad members the
// earlier one in the text is reported. The rv path reports the first in key order.
bool record_object_text(const TypeDesc& t, TextReader& r, void* out) {
  if (!r.enter()) return false;
  Seen seen;
  bool first = true;
  std::string_view key;
  for (;;) {
    // The loop never resets first; the same flag must be handed to every call for one object, so
    // that the reader can tell its first member from the later ones.
    const auto step = r.next_member(first, key);
    if (step == TextReader::Step::Error) return false;
    if (step == TextReader::Step::End) break;
    const int i = find_field(t, key);
    if (i < 0) {
      // The value of an unknown key must still be read past, or the next member could not be
      // found; with nullptr nothing is kept of it.
      if (!r.colon() || !r.any(nullptr)) return false;
      continue;
    }
    const FieldDesc& f = t.fields[i];
    // Judged before the value is read, so a second occurrence never overwrites the first. Repeats
    // of unknown keys pass, as they have no bit in Seen.
    if (seen.test(static_cast<std::size_t>(i))) return r.fail_here(concat({"duplicate field `", f.key, "`"}));
    if (!r.colon()) return false;
    seen.set(static_cast<std::size_t>(i));
    if (!field_from_text(f, r, out)) return false;
  }
  std::string msg;
  // Absent fields are known only once the object has ended, so the error is reported from that
  // position.
  if (!finish_fields(t, seen, out, msg)) return r.fail_here(msg);
  return true;
}

// Once the array has ended, the loop goes on without touching the reader and lets missing_element
// settle each remaining field.
bool record_array_text(const TypeDesc& t, TextReader& r, void* out) {
  if (!r.enter()) return false;
  bool first = true;
  bool ended = false;
  for (std::size_t i = 0; i < t.field_count; ++i) {
    if (!ended) {
      const auto step = r.next_element(first);
      if (step == TextReader::Step::Error) return false;
      ended = step == TextReader::Step::End;
    }
    if (!ended) {
      if (!field_from_text(t.fields[i], r, out)) return false;
    } else {
      std::string msg;
      if (!missing_element(t, i, out, msg)) return r.fail_here(msg);
    }
  }
  // If the fields ran out first, the closing bracket is still unread, and end_fixed_array has to
  // find it; a record without fields takes this way too.
  return ended || r.end_fixed_array();
}

// Accepts the same two forms as rv but judges the name before the number of members. Two members
// with an unknown first name therefore give the unknown variant here and the single-key error
// there.
bool enum_text(const TypeDesc& t, TextReader& r, void* out) {
  const int c = r.peek();
  std::string msg;
  if (c == '"') {
    std::string_view s;
    if (!r.string(s)) return false;
    if (!set_variant(t, s, out, msg)) return r.fail_here(msg);
    return true;
  }
  if (c != '{') return r.invalid_type("string or map");
  if (!r.enter()) return false;
  bool first = true;
  std::string_view key;
  auto step = r.next_member(first, key);
  if (step == TextReader::Step::Error) return false;
  if (step == TextReader::Step::End) return r.fail_here(kSingleKey);
  if (!set_variant(t, key, out, msg)) return r.fail_here(msg);
  if (!r.colon()) return false;
  if (r.peek() != 'n') return r.invalid_type("unit");
  if (!r.literal("null")) return false;
  // The second step has to find the end of the object; another member means more than one key.
  step = r.next_member(first, key);
  if (step == TextReader::Step::Error) return false;
  if (step == TextReader::Step::Item) return r.fail_here(kSingleKey);
  return true;
}

// The text counterpart of rv. Each kind looks at the next character before consuming anything, so
// a value of the wrong type is still unread when invalid_type reports it.
bool rt(const TypeDesc& t, TextReader& r, void* out) {
  switch (t.kind) {
    case Kind::Text: {
      if (r.peek() != '"') return r.invalid_type(t.expected);
      std::string_view s;
      if (!r.string(s)) return false;
      // s is only a view, so the bytes are copied into the caller's string before the reader goes
      // on.
      static_cast<std::string*>(out)->assign(s.data(), s.size());
      return true;
    }
    case Kind::Bool: {
      const int c = r.peek();
      if (c == 't' || c == 'f') {
        if (!r.literal(c == 't' ? "true" : "false")) return false;
        *static_cast<bool*>(out) = c == 't';
        return true;
      }
      return r.invalid_type(t.expected);
    }
    case Kind::U8: case Kind::U16: case Kind::U32: case Kind::U64:
    case Kind::I32: case Kind::I64: case Kind::F32: case Kind::F64: {
      const int c = r.peek();
      // A JSON number starts with a minus or a digit; a leading plus or point is reported as a
      // wrong type.
      if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(t.expected);
      Number n;
      if (!r.number(n)) return false;
      std::string msg;
      if (!store_number(t, n, out, msg)) return r.fail_here(msg);
      return true;
    }
    case Kind::Any: return r.any(static_cast<Value*>(out));
    case Kind::Optional:
      if (r.peek() == 'n') {
        if (!r.literal("null")) return false;
        t.clear(out);
        return true;
      }
      return rt(*t.inner, r, t.emplace(out));
    case Kind::List: {
      if (r.peek() != '[') return r.invalid_type(t.expected);
      if (!r.enter()) return false;
      // Emptied only after the opening bracket, so a value that isn't an array leaves the old list
      // alone.
      t.clear(out);
      bool first = true;
      for (;;) {
        const auto step = r.next_element(first);
        if (step == TextReader::Step::Error) return false;
        if (step == TextReader::Step::End) return true;
        if (!rt(*t.inner, r, t.emplace(out))) return false;
      }
    }
    case Kind::Record: {
      const int c = r.peek();
      if (c == '{') return record_object_text(t, r, out);
      if (c == '[') return record_array_text(t, r, out);
      return r.invalid_type(t.expected);
    }
    case Kind::Enum: return enum_text(t, r, out);
  }
  return true;
}

// ---- writing

struct Out {
  // A reference: text is appended to the caller's string, which must outlive this object.
  std::string& s;
  bool indented;
  int level = 0;
  void open(char c) {
    s.push_back(c);
    ++level;
  }
  // Call before each element or member with its index. The comma goes in front of every item but
  // the first, so none trails at the end.
  void item(std::size_t i) {
    if (i) s.push_back(',');
    if (indented) newline();
  }
  void key(std::string_view k) {
    append_string(s, k);
    s += indented ? ": " : ":";
  }
  void close(char c) {
    // The level drops before the line break, which puts the closing bracket in line with the line
    // that opened it.
    --level;
    if (indented) newline();
    s.push_back(c);
  }
  void newline() {
    s.push_back('\n');
    // Two spaces for each open bracket: at level 2 the new line starts with four.
    s.append(static_cast<std::size_t>(level) * 2, ' ');
  }
};

void write_value(const Value& v, Out& o) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: o.s += "null"; break;
    case Value::value_t::boolean: o.s += *v.get_ptr<const Value::boolean_t*>() ? "true" : "false"; break;
    case Value::value_t::number_integer: append_int(o.s, *v.get_ptr<const Value::number_integer_t*>()); break;
    case Value::value_t::number_unsigned: append_uint(o.s, *v.get_ptr<const Value::number_unsigned_t*>()); break;
    case Value::value_t::number_float: append_double(o.s, *v.get_ptr<const Value::number_float_t*>()); break;
    case Value::value_t::string: append_string(o.s, *v.get_ptr<const Value::string_t*>()); break;
    case Value::value_t::array: {
      // Empty containers bypass open and close, which would put a line break between the brackets
      // in indented output.
      if (v.empty()) {
        o.s += "[]";
        break;
      }
      o.open('[');
      std::size_t i = 0;
      for (const Value& e : v) {
        o.item(i++);
        write_value(e, o);
      }
      o.close(']');
      break;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        o.s += "{}";
        break;
      }
      o.open('{');
      std::size_t i = 0;
      for (auto it = v.begin(); it != v.end(); ++it) {
        o.item(i++);
        o.key(it.key());
        write_value(*it, o);
      }
      o.close('}');
      break;
    }
    // JSON has no byte type, so binary data becomes an array of numbers: the bytes 1 and 255 give
    // [1,255] in compact form.
    case Value::value_t::binary: {
      const auto& bytes = *v.get_ptr<const Value::binary_t*>();
      if (bytes.empty()) {
        o.s += "[]";
        break;
      }
      o.open('[');
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        o.item(i);
        append_uint(o.s, bytes[i]);
      }
      o.close(']');
      break;
    }
  }
}

// Finds the entry by numeric value; with two names for one value the first declared is used. Null
// means that the object holds a value outside the declaration.
const EnumEntry* find_entry(const TypeDesc& t, const void* p) {
  const std::int64_t v = t.enum_get(p);
  for (std::size_t i = 0; i < t.entry_count; ++i)
    if (t.entries[i].value == v) return &t.entries[i];
  return nullptr;
}

// Writes an object straight to text, without building a Value. Record members come out in declared
// order, whereas a Value made by tv holds them in key order, so the two routes can give different
// text for one object.
void w(const TypeDesc& t, const void* p, Out& o) {
  switch (t.kind) {
    case Kind::Text: append_string(o.s, *static_cast<const std::string*>(p)); break;
    case Kind::Bool: o.s += *static_cast<const bool*>(p) ? "true" : "false"; break;
    case Kind::U8: append_uint(o.s, *static_cast<const std::uint8_t*>(p)); break;
    case Kind::U16: append_uint(o.s, *static_cast<const std::uint16_t*>(p)); break;
    case Kind::U32: append_uint(o.s, *static_cast<const std::uint32_t*>(p)); break;
    case Kind::U64: append_uint(o.s, *static_cast<const std::uint64_t*>(p)); break;
    case Kind::I32: append_int(o.s, *static_cast<const std::int32_t*>(p)); break;
    case Kind::I64: append_int(o.s, *static_cast<const std::int64_t*>(p)); break;
    case Kind::F32: append_float(o.s, *static_cast<const float*>(p)); break;
    case Kind::F64: append_double(o.s, *static_cast<const double*>(p)); break;
    case Kind::Any: write_value(*static_cast<const Value*>(p), o); break;
    case Kind::Optional:
      // None is written as null, so the key of an optional field stays in the output.
      if (const void* v = t.get(p))
        w(*t.inner, v, o);
      else
        o.s += "null";
      break;
    case Kind::List: {
      const std::size_t n = t.size(p);
      if (n == 0) {
        o.s += "[]";
        break;
      }
      o.open('[');
      for (std::size_t i = 0; i < n; ++i) {
        o.item(i);
        w(*t.inner, t.at(p, i), o);
      }
      o.close(']');
      break;
    }
    case Kind::Record: {
      if (t.field_count == 0) {
        o.s += "{}";
        break;
      }
      o.open('{');
      for (std::size_t i = 0; i < t.field_count; ++i) {
        const FieldDesc& f = t.fields[i];
        o.item(i);
        o.key(f.key);
        // The member function takes a non-const pointer because the readers use it as well;
        // nothing is written through it here.
        w(*f.type, f.member(const_cast<void*>(p)), o);
      }
      o.close('}');
      break;
    }
    case Kind::Enum:
      // An undeclared value becomes null, which the enum readers refuse, so such a record can be
      // written but not read back.
      if (const EnumEntry* e = find_entry(t, p))
        append_string(o.s, e->text);
      else
        o.s += "null";
      break;
  }
}

// Builds a Value with the same nulls as w for empty optionals and undeclared enum values.
Value tv(const TypeDesc& t, const void* p) {
  switch (t.kind) {
    case Kind::Text: return *static_cast<const std::string*>(p);
    case Kind::Bool: return *static_cast<const bool*>(p);
    // Small integers are widened explicitly, so the Value holds the unsigned 64-bit form for
    // unsigned kinds and the signed one for signed kinds.
    case Kind::U8: return std::uint64_t{*static_cast<const std::uint8_t*>(p)};
    case Kind::U16: return std::uint64_t{*static_cast<const std::uint16_t*>(p)};
    case Kind::U32: return std::uint64_t{*static_cast<const std::uint32_t*>(p)};
    case Kind::U64: return *static_cast<const std::uint64_t*>(p);
    case Kind::I32: return std::int64_t{*static_cast<const std::int32_t*>(p)};
    case Kind::I64: return *static_cast<const std::int64_t*>(p);
    case Kind::F32: {
      const float f = *static_cast<const float*>(p);
      // JSON has no infinity or NaN, so both become null. A finite float goes through its shortest
      // text, which keeps 12.3f as 12.3 when the Value is written.
      return std::isfinite(f) ? Value(float_as_double(f)) : Value();
    }
    case Kind::F64: {
      const double d = *static_cast<const double*>(p);
      return std::isfinite(d) ? Value(d) : Value();
    }
    case Kind::Any: return *static_cast<const Value*>(p);
    case Kind::Optional: {
      const void* v = t.get(p);
      return v ? tv(*t.inner, v) : Value();
    }
    case Kind::List: {
      Value a = Value::array();
      const std::size_t n = t.size(p);
      // Room for the known count is made once, to spare repeated growth.
      a.get_ptr<Value::array_t*>()->reserve(n);
      for (std::size_t i = 0; i < n; ++i) a.push_back(tv(*t.inner, t.at(p, i)));
      return a;
    }
    case Kind::Record: {
      Value obj = Value::object();
      for (std::size_t i = 0; i < t.field_count; ++i) {
        const FieldDesc& f = t.fields[i];
        // emplace would keep the first of two equal keys, but make_record has already ruled those
        // out.
        obj.emplace(std::string(f.key), tv(*f.type, f.member(const_cast<void*>(p))));
      }
      return obj;
    }
    case Kind::Enum: {
      const EnumEntry* e = find_entry(t, p);
      return e ? Value(std::string(e->text)) : Value();
    }
  }
  return Value();
}

TypeDesc scalar(Kind kind, const char* name, const char* expected) {
  TypeDesc d;
  d.kind = kind;
  d.name = name;
  d.expected = expected;
  return d;
}

}  // namespace

// The table is indexed by the number of the kind, so its order must follow the Kind enumerators,
// and only the kinds listed may be asked for. It is built once, on first use, and the references
// handed out stay good until the process exits, as inner pointers to them require.
const TypeDesc& builtin(Kind kind) {
  static const std::array<TypeDesc, 11> kBuiltins = {
      scalar(Kind::Text, "text", "a string"), scalar(Kind::Bool, "bool", "a boolean"),
      scalar(Kind::U8, "u8", "u8"),           scalar(Kind::U16, "u16", "u16"),
      scalar(Kind::U32, "u32", "u32"),        scalar(Kind::U64, "u64", "u64"),
      scalar(Kind::I32, "i32", "i32"),        scalar(Kind::I64, "i64", "i64"),
      scalar(Kind::F32, "f32", "f32"),        scalar(Kind::F64, "f64", "f64"),
      scalar(Kind::Any, "json", "any value"),
  };
  return kBuiltins[static_cast<std::size_t>(kind)];
}

TypeDesc make_optional(const TypeDesc& inner, void (*clear)(void*), void* (*emplace)(void*),
                       const void* (*get)(const void*)) {
  TypeDesc d;
  d.kind = Kind::Optional;
  d.name = "optional " + inner.name;
  d.expected = inner.expected;
  // Only the address is kept, so the inner description must outlive this one.
  d.inner = &inner;
  d.clear = clear;
  d.emplace = emplace;
  d.get = get;
  return d;
}

TypeDesc make_list(const TypeDesc& inner, const char* name, void (*clear)(void*), void* (*emplace)(void*),
                   std::size_t (*size)(const void*), const void* (*at)(const void*, std::size_t)) {
  TypeDesc d;
  d.kind = Kind::List;
  // Without a name of its own a list is named after its elements, such as "list of text".
  d.name = name ? std::string(name) : "list of " + inner.name;
  d.expected = "a sequence";
  d.inner = &inner;
  d.clear = clear;
  d.emplace = emplace;
  d.size = size;
  d.at = at;
  return d;
}

// Checks a declaration once, so that the readers can rely on it later. The field array isn't
// copied and must live as long as the description.
TypeDesc make_record(std::string_view name, const FieldDesc* fields, std::size_t count) {
  if (count > kMaxFields) bad_declaration(name, "too many fields");
  for (std::size_t i = 0; i < count; ++i) {
    const FieldDesc& f = fields[i];
    for (std::size_t j = 0; j < i; ++j)
      if (fields[j].key == f.key) bad_declaration(name, "a key is declared twice");
    const bool has_default = f.rule == Rule::Default || f.rule == Rule::DefaultOnNull;
    // Catches both mismatches: a default rule without a setter, which finish_fields would call
    // unchecked, and a setter under a rule that never uses it.
    if (has_default != (f.set_default != nullptr)) bad_declaration(name, "a default without a value");
  }
  TypeDesc d;
  d.kind = Kind::Record;
  d.name = std::string(name);
  d.expected = "struct " + d.name;
  d.fields = fields;
  d.field_count = count;
  // For FleetTarget this gives "struct FleetTarget with 2 elements", the text used when an array
  // is too short.
  d.array_expected = d.expected + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
  return d;
}

// Prepares the list of names that set_variant puts into its error. The entries are kept by address
// and must outlive the description.
TypeDesc make_enum(std::string_view name, const EnumEntry* entries, std::size_t count,
                   std::int64_t (*get)(const void*), void (*set)(void*, std::int64_t)) {
  TypeDesc d;
  d.kind = Kind::Enum;
  d.name = std::string(name);
  d.entries = entries;
  d.entry_count = count;
  d.enum_get = get;
  d.enum_set = set;
  // The names in declared order: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
  if (count == 0) {
    d.expected = "there are no variants";
  } else if (count == 2) {
    d.expected = concat({"`", entries[0].text, "` or `", entries[1].text, "`"});
  } else {
    // A single name also comes through here and stands alone, without the prefix.
    if (count > 2) d.expected = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i) d.expected += ", ";
      d.expected += concat({"`", entries[i].text, "`"});
    }
  }
  return d;
}

bool read_value(const TypeDesc& type, const Value& v, void* out, std::string& error) {
  return rv(type, v, out, error);
}

// The text must hold one value and nothing else: finish runs only after a good reading, and if it
// fails, out has been filled already although the answer is false.
bool read_text(const TypeDesc& type, std::string_view text, void* out, std::string& error) {
  TextReader r(text);
  if (rt(type, r, out) && r.finish()) return true;
  error = r.error();
  return false;
}

void write(const TypeDesc& type, const void* in, std::string& out, bool indented) {
  // Existing text in out is kept; the output is added behind it.
  Out o{out, indented};
  w(type, in, o);
}

Value to_value(const TypeDesc& type, const void* in) { return tv(type, in); }

}  // namespace detail

Result<Value> parse(std::string_view text) {
  detail::TextReader r(text);
  Value v;
  // Both failures leave their text in the reader, so one return serves for a bad value and for a
  // bad ending.
  if (!r.any(&v) || !r.finish()) return err(r.error());
  return Result<Value>(std::move(v));
}

std::string write_compact(const Value& v) {
  std::string out;
  detail::Out o{out, false};
  detail::write_value(v, o);
  return out;
}

std::string write_indented(const Value& v) {
  std::string out;
  detail::Out o{out, true};
  detail::write_value(v, o);
  return out;
}

// Names a value for the "invalid type" messages. Scalars are shown with their content, containers
// by their kind alone.
std::string describe(const Value& v) {
  std::string out;
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: return "null";
    case Value::value_t::boolean: return *v.get_ptr<const Value::boolean_t*>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: {
      detail::Number n;
      // The result needs no check, since the three cases above are exactly those that value_number
      // accepts. Going through it makes a signed and an unsigned 5 read the same.
      detail::value_number(v, n);
      detail::append_number_description(out, n);
      return out;
    }
    case Value::value_t::string:
      out = "string ";
      detail::append_string(out, *v.get_ptr<const Value::string_t*>());
      return out;
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
  }
  return out;
}

}  // namespace kw::json
