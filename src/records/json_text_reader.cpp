// The text reader: JSON text straight into a typed value, by type descriptor, without a parsed
// value in between; and parsing text into a value.
#include "records/json_codec.h"

namespace kw::json {

namespace detail {

namespace {

// An explicit null counts as "use the default" for the DefaultOnNull rule alone. Under the other
// rules a null goes to the field's own type, so an optional field takes it as empty while a text
// field rejects it as a wrong type.
bool field_from_text(const FieldDesc& f, TextReader& r, void* rec) {
  if (f.rule == Rule::DefaultOnNull && r.peek() == 'n') {
    if (!r.literal("null")) return false;
    f.set_default(rec);
    return true;
  }
  return read_from_text(*f.type, r, f.member(rec));
}

// Fills a record from members in whatever order the text has them, marking each known field in
// `seen`; finish_fields then settles the fields that never came. A failure part way leaves the
// earlier fields already written in `out`.
bool record_object_text(const TypeDesc& t, TextReader& r, void* out) {
  if (!r.enter()) return false;
  Seen seen;
  bool first = true;
  std::string_view key;
  for (;;) {
    const auto step = r.next_member(first, key);
    if (step == TextReader::Step::Error) return false;
    if (step == TextReader::Step::End) break;
    const int i = find_field(t, key);
    if (i < 0) {
      // An unknown key is no error, but its value must still be read through, with no target to
      // store it, so that the reader stands at the next member.
      if (!r.colon() || !r.any(nullptr)) return false;
      continue;
    }
    const FieldDesc& f = t.fields[i];
    // A repeated known key fails before its second value is read, so the first value is not
    // overwritten. Unknown keys may repeat, since they are skipped before this test.
    if (seen.test(static_cast<std::size_t>(i))) return r.fail_here(concat({"duplicate field `", f.key, "`"}));
    if (!r.colon()) return false;
    seen.set(static_cast<std::size_t>(i));
    if (!field_from_text(f, r, out)) return false;
  }
  std::string msg;
  if (!finish_fields(t, seen, out, msg)) return r.fail_here(msg);
  return true;
}

// Reads the array form, where position decides the field. With three fields and the text `[1,2]`,
// elements 0 and 1 are read, the third step finds the end, and missing_element judges field 2.
bool record_array_text(const TypeDesc& t, TextReader& r, void* out) {
  if (!r.enter()) return false;
  bool first = true;
  bool ended = false;
  for (std::size_t i = 0; i < t.field_count; ++i) {
    // Once the closing bracket has been met, the reader must not be asked for another element; the
    // remaining turns of the loop only settle the missing fields.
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
  // If the text had an element for each field, the loop stops without having met the closing
  // bracket, so the end of the array is still to be checked. A record without fields takes this
  // path at once.
  return ended || r.end_fixed_array();
}

// A variant is accepted as a plain string, `"a"`, or as an object with that one key and a null
// value, `{"a":null}`. Both forms store through set_variant.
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
  // The name is judged before the colon is read, so an unknown variant is reported ahead of a
  // fault in its value. It also means `out` is already changed if a later step fails.
  if (!set_variant(t, key, out, msg)) return r.fail_here(msg);
  if (!r.colon()) return false;
  if (r.peek() != 'n') return r.invalid_type("unit");
  if (!r.literal("null")) return false;
  // A second step is needed to consume the closing brace and to refuse a second member, as in
  // `{"a":null,"b":null}`.
  step = r.next_member(first, key);
  if (step == TextReader::Step::Error) return false;
  if (step == TextReader::Step::Item) return r.fail_here(kSingleKey);
  return true;
}

}  // namespace

// `out` must point to an object of the type that `t` describes, because the casts below trust the
// kind. The inner types are read by recursion, and on failure `out` may be left partly filled.
bool read_from_text(const TypeDesc& t, TextReader& r, void* out) {
  switch (t.kind) {
    case Kind::Text: {
      if (r.peek() != '"') return r.invalid_type(t.expected);
      std::string_view s;
      if (!r.string(s)) return false;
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
    case Kind::U8:
    case Kind::U16:
    case Kind::U32:
    case Kind::U64:
    case Kind::I32:
    case Kind::I64:
    case Kind::F32:
    case Kind::F64: {
      const int c = r.peek();
      // A JSON number starts with a minus sign or a digit, so one character separates a wrong type
      // from a number that is malformed or out of range.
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
      // The inner value is created first and then read in place, so a failed read leaves the
      // optional holding a value.
      return read_from_text(*t.inner, r, t.emplace(out));
    case Kind::List: {
      if (r.peek() != '[') return r.invalid_type(t.expected);
      if (!r.enter()) return false;
      // Old elements are dropped before reading, so the list ends up with just the elements of the
      // text, and `[]` gives an empty list.
      t.clear(out);
      bool first = true;
      for (;;) {
        const auto step = r.next_element(first);
        if (step == TextReader::Step::Error) return false;
        if (step == TextReader::Step::End) return true;
        if (!read_from_text(*t.inner, r, t.emplace(out))) return false;
      }
    }
    case Kind::Record: {
      const int c = r.peek();
      if (c == '{') return record_object_text(t, r, out);
      if (c == '[') return record_array_text(t, r, out);
      return r.invalid_type(t.expected);
    }
    case Kind::Map: {
      if (r.peek() != '{') return r.invalid_type(t.expected);
      if (!r.enter()) return false;
      t.clear(out);
      bool first = true;
      std::string_view key;
      for (;;) {
        const auto step = r.next_member(first, key);
        if (step == TextReader::Step::Error) return false;
        if (step == TextReader::Step::End) return true;
        // The key's view lasts only until the next string is read: the slot is made first.
        void* value = t.slot(out, key);
        if (!r.colon() || !read_from_text(*t.inner, r, value)) return false;
      }
    }
    case Kind::Enum: return enum_text(t, r, out);
  }
  return true;
}

// Success needs both a good value and a good end of the text. `error` is assigned on failure
// alone; `out` is not rolled back.
bool read_text(const TypeDesc& type, std::string_view text, void* out, std::string& error) {
  TextReader r(text);
  if (read_from_text(type, r, out) && r.finish()) return true;
  error = r.error();
  return false;
}

}  // namespace detail

Result<Value> parse(std::string_view text) {
  detail::TextReader r(text);
  Value v;
  if (!r.any(&v) || !r.finish()) return err(r.error());
  return Result<Value>(std::move(v));
}

}  // namespace kw::json
