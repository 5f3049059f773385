// The writer: typed values and parsed values to compact or indented JSON text, and typed values to
// parsed values.
#include <charconv>
#include <cmath>

#include "records/json_codec.h"

namespace kw::json {

namespace detail {

namespace {

// Appends JSON punctuation and indentation to a string it does not own. The order of calls is
// open, then item before each element, key if in an object, the value itself, and finally close.
// Empty containers are written without it, because close would put a line break between the
// brackets when indenting.
struct Out {
  std::string& s;
  bool indented;
  int level = 0;
  void open(char c) {
    s.push_back(c);
    ++level;
  }
  // The comma goes before each element except the one with index 0, so none is left trailing.
  // Callers must therefore count from 0 in every container.
  void item(std::size_t i) {
    if (i) s.push_back(',');
    if (indented) newline();
  }
  void key(std::string_view k) {
    append_string(s, k);
    s += indented ? ": " : ":";
  }
  // The level drops before the line break, so the closing bracket lines up with the line that
  // opened it, not with the elements.
  void close(char c) {
    --level;
    if (indented) newline();
    s.push_back(c);
  }
  // Indentation is two spaces per open container: an element inside an array inside an object is
  // at level 2 and starts after four spaces.
  void newline() {
    s.push_back('\n');
    s.append(static_cast<std::size_t>(level) * 2, ' ');
  }
};

// Writes a parsed value by recursion, one call per nested value. Object members come out in the
// order the value holds them.
void write_value(const Value& v, Out& o) {
  switch (v.type()) {
    case Value::value_t::null:
    // A discarded value is written as null, so the output still has a value in that place.
    case Value::value_t::discarded: o.s += "null"; break;
    case Value::value_t::boolean: o.s += *v.get_ptr<const Value::boolean_t*>() ? "true" : "false"; break;
    case Value::value_t::number_integer: append_int(o.s, *v.get_ptr<const Value::number_integer_t*>()); break;
    case Value::value_t::number_unsigned: append_uint(o.s, *v.get_ptr<const Value::number_unsigned_t*>()); break;
    case Value::value_t::number_float: append_double(o.s, *v.get_ptr<const Value::number_float_t*>()); break;
    case Value::value_t::string: append_string(o.s, *v.get_ptr<const Value::string_t*>()); break;
    case Value::value_t::array: {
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
    // JSON has no byte type, so binary data becomes an array of decimal numbers: the bytes 1 and
    // 255 are written as `[1,255]` in compact form.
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

// Returns the first entry with the object's current value, or null if the value was not declared.
// Both callers turn that null into a JSON null.
const EnumEntry* find_entry(const TypeDesc& t, const void* p) {
  const std::int64_t v = t.enum_get(p);
  for (std::size_t i = 0; i < t.entry_count; ++i)
    if (t.entries[i].value == v) return &t.entries[i];
  return nullptr;
}

// Writes an object straight from memory, with no parsed value in between. `p` must point to an
// object of the type `t` describes, since each case casts on the kind alone.
void write_typed(const TypeDesc& t, const void* p, Out& o) {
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
      // `get` returns null for an empty optional. The key of such a field has already been written
      // by then, so it appears with the value null and is not left out.
      if (const void* v = t.get(p)) write_typed(*t.inner, v, o);
      else o.s += "null";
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
        write_typed(*t.inner, t.at(p, i), o);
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
      // Fields are written in declared order, and every one is written, including those that hold
      // their defaults.
      for (std::size_t i = 0; i < t.field_count; ++i) {
        const FieldDesc& f = t.fields[i];
        o.item(i);
        o.key(f.key);
        // `member` is shared with the readers and takes a pointer to non-const. The cast changes
        // nothing in the object, since write_typed takes the address as const again.
        write_typed(*f.type, f.member(const_cast<void*>(p)), o);
      }
      o.close('}');
      break;
    }
    case Kind::Map: {
      if (t.size(p) == 0) {
        o.s += "{}";
        break;
      }
      o.open('{');
      // `each` takes a plain function pointer, so the lambda cannot capture anything. What it
      // needs travels through the void pointer, and `i` lives here so that the count for the
      // commas carries over from one entry to the next.
      struct Ctx {
        const TypeDesc& t;
        Out& o;
        std::size_t i;
      } ctx{t, o, 0};
      t.each(
          p,
          [](void* c, std::string_view key, const void* value) {
            auto& x = *static_cast<Ctx*>(c);
            x.o.item(x.i++);
            x.o.key(key);
            write_typed(*x.t.inner, value, x.o);
          },
          &ctx);
      o.close('}');
      break;
    }
    case Kind::Enum:
      if (const EnumEntry* e = find_entry(t, p)) append_string(o.s, e->text);
      else o.s += "null";
      break;
  }
}

}  // namespace

// Follows the same cases as write_typed but builds a parsed value. Every object it returns is
// independent of the memory at `p`.
Value typed_to_value(const TypeDesc& t, const void* p) {
  switch (t.kind) {
    case Kind::Text: return *static_cast<const std::string*>(p);
    case Kind::Bool: return *static_cast<const bool*>(p);
    // The braces allow the widening to 64 bits but would not compile if the conversion could lose
    // digits.
    case Kind::U8: return std::uint64_t{*static_cast<const std::uint8_t*>(p)};
    case Kind::U16: return std::uint64_t{*static_cast<const std::uint16_t*>(p)};
    case Kind::U32: return std::uint64_t{*static_cast<const std::uint32_t*>(p)};
    case Kind::U64: return *static_cast<const std::uint64_t*>(p);
    case Kind::I32: return std::int64_t{*static_cast<const std::int32_t*>(p)};
    case Kind::I64: return *static_cast<const std::int64_t*>(p);
    case Kind::F32: {
      const float f = *static_cast<const float*>(p);
      // JSON cannot express infinity or NaN, so these become null. Finite floats go through their
      // shortest text, which makes 0.1f the double 0.1 and not 0.10000000149011612.
      return std::isfinite(f) ? Value(float_as_double(f)) : Value();
    }
    case Kind::F64: {
      const double d = *static_cast<const double*>(p);
      return std::isfinite(d) ? Value(d) : Value();
    }
    case Kind::Any: return *static_cast<const Value*>(p);
    case Kind::Optional: {
      const void* v = t.get(p);
      return v ? typed_to_value(*t.inner, v) : Value();
    }
    case Kind::List: {
      Value a = Value::array();
      const std::size_t n = t.size(p);
      // The length is known, so room is made once and the elements already built need not be moved
      // as the array grows.
      a.get_ptr<Value::array_t*>()->reserve(n);
      for (std::size_t i = 0; i < n; ++i) a.push_back(typed_to_value(*t.inner, t.at(p, i)));
      return a;
    }
    case Kind::Record: {
      Value obj = Value::object();
      for (std::size_t i = 0; i < t.field_count; ++i) {
        const FieldDesc& f = t.fields[i];
        // emplace would keep the first of two equal keys, but make_record has already ruled that
        // out. The result follows the value's own key order, which can differ from the declared
        // order used by write_typed.
        obj.emplace(std::string(f.key), typed_to_value(*f.type, f.member(const_cast<void*>(p))));
      }
      return obj;
    }
    case Kind::Map: {
      Value obj = Value::object();
      // Carries the target object to the callback in the same way as in write_typed; no counter is
      // needed, as no commas are written.
      struct Ctx {
        const TypeDesc& t;
        Value& obj;
      } ctx{t, obj};
      t.each(
          p,
          [](void* c, std::string_view key, const void* value) {
            auto& x = *static_cast<Ctx*>(c);
            x.obj.emplace(std::string(key), typed_to_value(*x.t.inner, value));
          },
          &ctx);
      return obj;
    }
    case Kind::Enum: {
      const EnumEntry* e = find_entry(t, p);
      return e ? Value(std::string(e->text)) : Value();
    }
  }
  return Value();
}

// Appends to `out` without clearing it, so text already there stays in front.
void write(const TypeDesc& type, const void* in, std::string& out, bool indented) {
  Out o{out, indented};
  write_typed(type, in, o);
}

Value to_value(const TypeDesc& type, const void* in) { return typed_to_value(type, in); }

}  // namespace detail

std::string write_compact(const Value& v) {
  std::string out;
  detail::Out o{out, false};
  detail::write_value(v, o);
  return out;
}

// The output ends with the last character of the value; a line break at the end is left to the
// caller.
std::string write_indented(const Value& v) {
  std::string out;
  detail::Out o{out, true};
  detail::write_value(v, o);
  return out;
}

// Words a value for error messages, as in "invalid type: map, expected a string". Scalars are
// shown with their content, while arrays, objects and binary data are named by kind alone, which
// keeps the message short.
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
      // The result can be ignored, because value_number succeeds for all three number types that
      // lead here.
      detail::value_number(v, n);
      detail::append_number_description(out, n);
      return out;
    }
    case Value::value_t::string:
      out = "string ";
      // The string is written as JSON text, with quotes and escapes, so its limits stay visible
      // within the message.
      detail::append_string(out, *v.get_ptr<const Value::string_t*>());
      return out;
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
  }
  return out;
}

}  // namespace kw::json
