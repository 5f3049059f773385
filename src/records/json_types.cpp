// Type descriptors: the built-in scalars, records and enums, and the helpers both readers use to
// judge and store values by descriptor.
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lib/log.h"
#include "records/json_codec.h"

namespace kw::json {

namespace detail {

namespace {

// Scalars need no function pointers: the readers and the writer reach them by casting on the kind.
// `expected` is the wording that ends up in error messages.
TypeDesc scalar(Kind kind, const char* name, const char* expected) {
  TypeDesc d;
  d.kind = kind;
  d.name = name;
  d.expected = expected;
  return d;
}

}  // namespace

// A faulty declaration is a mistake in the program, not in its input, so it is logged and the
// process stops. Since this does not return, the make_ functions go on without a fallback.
[[noreturn]] void bad_declaration(std::string_view name, const char* what) {
  log_line("JSON declaration of " + std::string(name) + ": " + what);
  std::abort();
}

void append_uint(std::string& out, std::uint64_t v) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so 24 characters suffice and
  // the result of to_chars needs no error check. The text is appended by its end pointer, without
  // a terminating zero.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void append_int(std::string& out, std::int64_t v) {
  // The longest case, -9223372036854775808, takes 20 characters with its sign.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The double that a float's shortest text reads as: 12.3f becomes 12.3, not 12.300000190734863.
double float_as_double(float v) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  // from_chars leaves its target unchanged when it fails, so `d` starts as the plain widened
  // float.
  double d = v;
  std::from_chars(buf, res.ptr, d);
  return d;
}

// Returns the index into `t.fields`, which the readers also use to mark the field in Seen, or -1
// for an unknown key. Keys must match byte for byte, including case.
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
    case Value::value_t::number_integer: {
      const std::int64_t i = *v.get_ptr<const Value::number_integer_t*>();
      // Non-negative integers are filed as Unsigned however the value holds them, so Negative
      // implies a number below zero. The range check in store_number relies on this.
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

// Stores a number in the width the descriptor asks for, or explains in `msg` why it does not fit.
// Float kinds take all three number types; integer kinds take whole numbers within their range. On
// failure `out` is untouched.
bool store_number(const TypeDesc& t, const Number& n, void* out, std::string& msg) {
  const auto as_double = [&n] {
    switch (n.type) {
      case Number::Type::Unsigned: return static_cast<double>(n.u);
      case Number::Type::Negative: return static_cast<double>(n.i);
      case Number::Type::Float: break;
    }
    return n.f;
  };
  if (t.kind == Kind::F64) {
    *static_cast<double*>(out) = as_double();
    return true;
  }
  if (t.kind == Kind::F32) {
    // Integers go straight to float instead of through as_double, so a large one is rounded once
    // and not twice.
    float f;
    switch (n.type) {
      case Number::Type::Unsigned: f = static_cast<float>(n.u); break;
      case Number::Type::Negative: f = static_cast<float>(n.i); break;
      case Number::Type::Float: f = static_cast<float>(n.f); break;
    }
    *static_cast<float*>(out) = f;
    return true;
  }
  // A number held as Float is refused by integer kinds even if its fraction is zero: nothing is
  // rounded or cut off silently.
  if (n.type == Number::Type::Float) {
    msg = "invalid type: ";
    append_number_description(msg, n);
    msg += ", expected ";
    msg += t.expected;
    return false;
  }
  std::uint64_t max = 0;
  // For the unsigned kinds `min` stays 0, which makes the check below refuse every Negative
  // number.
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
  // Each bound is compared in its own signedness, so no mixed comparison can turn a negative into
  // a huge positive. For U8, 300 fails against 255 and -1 fails against 0.
  if ((n.type == Number::Type::Unsigned && n.u > max) || (n.type == Number::Type::Negative && n.i < min)) {
    msg = "invalid value: ";
    append_number_description(msg, n);
    msg += ", expected ";
    msg += t.expected;
    return false;
  }
  // An Unsigned above the signed maximum would change its value in this cast, but `s` is used by
  // I32 and I64 alone, and their upper bound has already been checked.
  const std::int64_t s = n.type == Number::Type::Unsigned ? static_cast<std::int64_t>(n.u) : n.i;
  switch (t.kind) {
    // Reading `n.u` is right for the unsigned kinds because a Negative number, which carries
    // `n.i`, has been refused above.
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

// The match is exact, and the stored value is the entry's declared number, not its position. On
// failure `out` is left alone and the message lists the choices, such as "unknown variant `x`,
// expected `a` or `b`".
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
  // Fields are checked in declared order, so with two required fields absent the message names the
  // one declared first. Absent fields before it may already have been given their defaults.
  for (std::size_t i = 0; i < t.field_count; ++i) {
    if (seen.test(i)) continue;
    const FieldDesc& f = t.fields[i];
    switch (f.rule) {
      case Rule::Required: msg = concat({"missing field `", f.key, "`"}); return false;
      case Rule::Default:
      case Rule::DefaultOnNull: f.set_default(rec); break;
      case Rule::Optional:
      // The field's type must supply a clear function, as the descriptors from make_optional do;
      // scalar() sets none.
      case Rule::OptionalDefaultNone: f.type->clear(f.member(rec)); break;
    }
  }
  return true;
}

// The array form ran out of elements before field `i`.
bool missing_element(const TypeDesc& t, std::size_t i, void* rec, std::string& msg) {
  // This is stricter than finish_fields: an Optional field may be absent from an object but not
  // from an array, where only OptionalDefaultNone becomes empty.
  const FieldDesc& f = t.fields[i];
  switch (f.rule) {
    case Rule::Required:
    case Rule::Optional:
      // The length reported is the index of the first field that may not be missing: if field 2 of
      // a three-field record `R` lacks its element, the text is "invalid length 2, expected struct
      // R with 3 elements".
      msg = "invalid length ";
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

// The table is built on first use and lives until the program ends, so other descriptors can keep
// pointers to its entries.
const TypeDesc& builtin(Kind kind) {
  static const std::array<TypeDesc, 11> kBuiltins = {
      scalar(Kind::Text, "text", "a string"), scalar(Kind::Bool, "bool", "a boolean"), scalar(Kind::U8, "u8", "u8"),
      scalar(Kind::U16, "u16", "u16"),        scalar(Kind::U32, "u32", "u32"),         scalar(Kind::U64, "u64", "u64"),
      scalar(Kind::I32, "i32", "i32"),        scalar(Kind::I64, "i64", "i64"),         scalar(Kind::F32, "f32", "f32"),
      scalar(Kind::F64, "f64", "f64"),        scalar(Kind::Any, "json", "any value"),
  };
  // The kind's numeric value is the index, so the rows must stand in the same order as the
  // enumerators. A new scalar kind needs its row in the matching place and a larger array size.
  return kBuiltins[static_cast<std::size_t>(kind)];
}

// The descriptor keeps the address of `inner`, which must therefore outlive it. `expected` is
// taken from the inner type, so a wrong value is reported as if the field were not optional.
TypeDesc make_optional(const TypeDesc& inner, void (*clear)(void*), void* (*emplace)(void*),
                       const void* (*get)(const void*)) {
  TypeDesc d;
  d.kind = Kind::Optional;
  d.name = "optional " + inner.name;
  d.expected = inner.expected;
  d.inner = &inner;
  d.clear = clear;
  d.emplace = emplace;
  d.get = get;
  return d;
}

// The readers fill a list through `clear` and `emplace`, and the writer walks it through `size`
// and `at`. A null `name` gives a derived one, such as "list of u8".
TypeDesc make_list(const TypeDesc& inner, const char* name, void (*clear)(void*), void* (*emplace)(void*),
                   std::size_t (*size)(const void*), const void* (*at)(const void*, std::size_t)) {
  TypeDesc d;
  d.kind = Kind::List;
  d.name = name ? std::string(name) : "list of " + inner.name;
  d.expected = "a sequence";
  d.inner = &inner;
  d.clear = clear;
  d.emplace = emplace;
  d.size = size;
  d.at = at;
  return d;
}

// `slot` gives the readers the place for a key's value. `each` visits the entries for the writer
// and hands its last argument back to the callback as context. As with lists, `inner` must outlive
// the descriptor.
TypeDesc make_map(const TypeDesc& inner, void (*clear)(void*), std::size_t (*size)(const void*),
                  void* (*slot)(void*, std::string_view),
                  void (*each)(const void*, void (*fn)(void*, std::string_view, const void*), void*)) {
  TypeDesc d;
  d.kind = Kind::Map;
  d.name = "map of text to " + inner.name;
  d.expected = "a map";
  d.inner = &inner;
  d.clear = clear;
  d.size = size;
  d.slot = slot;
  d.each = each;
  return d;
}

// Checks the declaration once, so that the readers and the writer can rely on it. The `fields`
// array is referred to, not copied, and must stay alive as long as the descriptor.
TypeDesc make_record(std::string_view name, const FieldDesc* fields, std::size_t count) {
  if (count > kMaxFields) bad_declaration(name, "too many fields");
  for (std::size_t i = 0; i < count; ++i) {
    const FieldDesc& f = fields[i];
    // find_field returns the first match, so a second field with the same key could not be filled
    // from an object.
    for (std::size_t j = 0; j < i; ++j)
      if (fields[j].key == f.key) bad_declaration(name, "a key is declared twice");
    const bool has_default = f.rule == Rule::Default || f.rule == Rule::DefaultOnNull;
    // The test works both ways: a default rule without a function would make the readers call a
    // null pointer, and a function under another rule would not be called.
    if (has_default != (f.set_default != nullptr)) bad_declaration(name, "a default without a value");
  }
  TypeDesc d;
  d.kind = Kind::Record;
  d.name = std::string(name);
  d.expected = "struct " + d.name;
  d.fields = fields;
  d.field_count = count;
  d.array_expected = d.expected + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
  return d;
}

// Enum values travel as 64-bit integers through `get` and `set`, so the shared code needs no
// knowledge of the enum's own type. The `entries` array must outlive the descriptor.
TypeDesc make_enum(std::string_view name, const EnumEntry* entries, std::size_t count, std::int64_t (*get)(const void*),
                   void (*set)(void*, std::int64_t)) {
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
    // A single variant gets no lead-in and is listed as its bare quoted name.
    if (count > 2) d.expected = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i) d.expected += ", ";
      d.expected += concat({"`", entries[i].text, "`"});
    }
  }
  return d;
}

}  // namespace detail

}  // namespace kw::json
