// The value reader: a parsed JSON value into a typed value, by type descriptor.
#include "records/json_codec.h"

namespace kw::json {

namespace detail {

namespace {

// Returns false in every case, so a caller can report the fault and fail in one return statement.
bool type_fault(const Value& v, std::string_view expected, std::string& msg) {
  msg = "invalid type: ";
  msg += describe(v);
  msg += ", expected ";
  msg += expected;
  return false;
}

// Follows the same null rule as the text reader's field_from_text, so a record reads alike from
// text and from a parsed value.
bool field_from_value(const FieldDesc& f, const Value& v, void* rec, std::string& msg) {
  if (f.rule == Rule::DefaultOnNull && v.is_null()) {
    f.set_default(rec);
    return true;
  }
  return read_from_value(*f.type, v, f.member(rec), msg);
}

}  // namespace

// `out` must be an object of the described type and may be left partly filled on failure. `msg` is
// written when something fails and left alone otherwise.
bool read_from_value(const TypeDesc& t, const Value& v, void* out, std::string& msg) {
  switch (t.kind) {
    case Kind::Text:
      if (!v.is_string()) return type_fault(v, t.expected, msg);
      *static_cast<std::string*>(out) = *v.get_ptr<const Value::string_t*>();
      return true;
    case Kind::Bool:
      if (!v.is_boolean()) return type_fault(v, t.expected, msg);
      *static_cast<bool*>(out) = *v.get_ptr<const Value::boolean_t*>();
      return true;
    case Kind::U8:
    case Kind::U16:
    case Kind::U32:
    case Kind::U64:
    case Kind::I32:
    case Kind::I64:
    case Kind::F32:
    case Kind::F64: {
      Number n;
      // Only the check for a number is made here; range and whole-number rules belong to
      // store_number, which gives both readers the same wording.
      if (!value_number(v, n)) return type_fault(v, t.expected, msg);
      return store_number(t, n, out, msg);
    }
    case Kind::Any: *static_cast<Value*>(out) = v; return true;
    case Kind::Optional:
      if (v.is_null()) {
        t.clear(out);
        return true;
      }
      return read_from_value(*t.inner, v, t.emplace(out), msg);
    case Kind::List:
      if (!v.is_array()) return type_fault(v, t.expected, msg);
      t.clear(out);
      for (const Value& e : v)
        if (!read_from_value(*t.inner, e, t.emplace(out), msg)) return false;
      return true;
    case Kind::Record:
      if (v.is_object()) {
        // No duplicate check is needed here, unlike in the text reader, because a parsed object
        // holds one member per key. `seen` serves finish_fields alone.
        Seen seen;
        // Members in the byte order of their keys, as the value holds them.
        for (auto it = v.begin(); it != v.end(); ++it) {
          const int i = find_field(t, it.key());
          if (i < 0) continue;
          seen.set(static_cast<std::size_t>(i));
          if (!field_from_value(t.fields[i], *it, out, msg)) return false;
        }
        return finish_fields(t, seen, out, msg);
      }
      if (v.is_array()) {
        const std::size_t n = v.size();
        for (std::size_t i = 0; i < t.field_count; ++i) {
          if (i < n) {
            if (!field_from_value(t.fields[i], v[i], out, msg)) return false;
          } else if (!missing_element(t, i, out, msg)) {
            return false;
          }
        }
        // The surplus is checked after the fields are read, so a bad element among them is
        // reported first. Five elements for two fields give "invalid length 5, expected fewer
        // elements in array".
        if (n > t.field_count) {
          msg = "invalid length ";
          append_uint(msg, n);
          msg += ", expected fewer elements in array";
          return false;
        }
        return true;
      }
      return type_fault(v, t.expected, msg);
    case Kind::Map:
      if (!v.is_object()) return type_fault(v, t.expected, msg);
      // Entries from before the read are dropped, so the map does not mix old and new keys.
      t.clear(out);
      for (auto it = v.begin(); it != v.end(); ++it)
        if (!read_from_value(*t.inner, *it, t.slot(out, it.key()), msg)) return false;
      return true;
    case Kind::Enum:
      if (v.is_string()) return set_variant(t, *v.get_ptr<const Value::string_t*>(), out, msg);
      if (v.is_object()) {
        // This check must come before begin() is used below, since an empty object has no first
        // member.
        if (v.size() != 1) {
          msg = kSingleKey;
          return false;
        }
        // An unknown name is reported before a value that is not null. The variant is already
        // stored when the null check fails.
        if (!set_variant(t, v.begin().key(), out, msg)) return false;
        if (!v.begin()->is_null()) return type_fault(*v.begin(), "unit", msg);
        return true;
      }
      return type_fault(v, "string or map", msg);
  }
  return true;
}

// The message carries no position, since a parsed value no longer knows where it stood in the
// text.
bool read_value(const TypeDesc& type, const Value& v, void* out, std::string& error) {
  return read_from_value(type, v, out, error);
}

}  // namespace detail

}  // namespace kw::json
