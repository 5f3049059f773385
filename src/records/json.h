#pragma once
// JSON forms of the record types: one strict text reader, one reader of parsed values, and one
// writer, all driven by a short declaration of each record.
//
// Declaring a record (write it right after the struct, in the struct's namespace):
//
//   struct TempBan {
//     std::string player;
//     std::uint64_t unban_at_unix = 0;
//   };
//   KW_RECORD(TempBan, "TempBan",
//             KW_REQUIRED(player),
//             KW_REQUIRED(unban_at_unix));
//
// One line per field, in declared order (the order of the written object and of the array form).
// The rule words:
//   KW_REQUIRED(f)                 absent key fails "missing field"; needs an array element
//   KW_DEFAULT(f, value)           absent key or missing array element reads `value`
//   KW_OPTIONAL(f)                 std::optional: absent key or null reads none; needs an array element
//   KW_OPTIONAL_DEFAULT_NONE(f)    std::optional: absent key, null or missing element reads none
//   KW_DEFAULT_ON_NULL(f, value)   like KW_DEFAULT, and null reads `value` too (a plain field)
//   KW_KEY("jsonKey", RULE(f...))  the same rule under a JSON key that differs from the member name
// Field types: std::string, bool, std::uint8_t/16/32/64, std::int32_t/64, float (f32), double
// (f64), std::optional<T>, std::vector<T> (std::vector<std::uint8_t> is "bytes", a list of u8),
// kw::json::TextMap<T> (a JSON object read as a lookup: any keys, each value a T, a key repeated
// keeps its later value; written in key order),
// kw::json::Value (any JSON value, kept as it is), and other declared records and named values.
// A record must be default-constructible; reading fills every field.
//
// A record type included by many files may keep its table out of the header:
//   KW_RECORD_DECL(ServerConfig);                        // in the header
//   KW_RECORD_DEF(ServerConfig, "ServerConfig", ...);    // in one .cpp, same namespace
//
// Declaring a named value without data (an enum), read and written as its text:
//   enum class GameType { Minecraft, Rust };
//   KW_ENUM(GameType, "GameType", (Minecraft, "minecraft"), (Rust, "rust"));
//
// Then: kw::json::from_text<TempBan>(text), from_value<TempBan>(value), to_compact(ban),
// to_indented(ban), to_value(ban).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/result.h"

namespace kw::json {

// A parsed JSON value. Objects keep their members ordered by the bytes of their keys.
using Value = nlohmann::json;

// A JSON object whose keys are data (versions, file names), not field names.
template <class T>
using TextMap = std::map<std::string, T, std::less<>>;

namespace detail {

enum class Kind : std::uint8_t {
  Text,
  Bool,
  U8,
  U16,
  U32,
  U64,
  I32,
  I64,
  F32,
  F64,
  Any,
  Optional,
  List,
  Record,
  Enum,
  Map
};

enum class Rule : std::uint8_t { Required, Default, Optional, OptionalDefaultNone, DefaultOnNull };

struct TypeDesc;

struct FieldDesc {
  std::string_view key;
  const TypeDesc* type;
  void* (*member)(void* record);
  void (*set_default)(void* record);  // Default and DefaultOnNull
  Rule rule;
};

struct EnumEntry {
  std::int64_t value;
  std::string_view text;
};

// How one C++ type is read and written. Built once per type, on first use.
struct TypeDesc {
  Kind kind{};
  std::string name;      // type_name()
  std::string expected;  // expected_text()
  // Optional and List
  const TypeDesc* inner = nullptr;
  void (*clear)(void*) = nullptr;                         // reset / clear
  void* (*emplace)(void*) = nullptr;                      // emplace() / emplace_back()
  const void* (*get)(const void*) = nullptr;              // Optional: the value, or nullptr for none
  std::size_t (*size)(const void*) = nullptr;             // List
  const void* (*at)(const void*, std::size_t) = nullptr;  // List
  // Record
  const FieldDesc* fields = nullptr;
  std::size_t field_count = 0;
  std::string array_expected;  // "struct X with N elements"
  // Map: the value under a key, made afresh (an earlier value of that key is dropped); every entry
  // in the map's order.
  void* (*slot)(void*, std::string_view) = nullptr;
  void (*each)(const void*, void (*fn)(void* ctx, std::string_view key, const void* value), void* ctx) = nullptr;
  // Enum
  const EnumEntry* entries = nullptr;
  std::size_t entry_count = 0;
  std::int64_t (*enum_get)(const void*) = nullptr;
  void (*enum_set)(void*, std::int64_t) = nullptr;
};

const TypeDesc& builtin(Kind kind);
TypeDesc make_optional(const TypeDesc& inner, void (*clear)(void*), void* (*emplace)(void*),
                       const void* (*get)(const void*));
TypeDesc make_list(const TypeDesc& inner, const char* name, void (*clear)(void*), void* (*emplace)(void*),
                   std::size_t (*size)(const void*), const void* (*at)(const void*, std::size_t));
TypeDesc make_map(const TypeDesc& inner, void (*clear)(void*), std::size_t (*size)(const void*),
                  void* (*slot)(void*, std::string_view),
                  void (*each)(const void*, void (*fn)(void*, std::string_view, const void*), void*));
TypeDesc make_record(std::string_view name, const FieldDesc* fields, std::size_t count);
TypeDesc make_enum(std::string_view name, const EnumEntry* entries, std::size_t count, std::int64_t (*get)(const void*),
                   void (*set)(void*, std::int64_t));

bool read_value(const TypeDesc& type, const Value& v, void* out, std::string& error);
bool read_text(const TypeDesc& type, std::string_view text, void* out, std::string& error);
void write(const TypeDesc& type, const void* in, std::string& out, bool indented);
Value to_value(const TypeDesc& type, const void* in);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class T>
struct IsTextMap<std::map<std::string, T, std::less<>>> : std::true_type {};
template <class T>
inline constexpr bool kAlwaysFalse = false;

void kw_json_type();  // lookup anchor; the declarations are found through their argument types

template <class T>
const TypeDesc& type_desc() {
  if constexpr (std::is_same_v<T, std::string>) return builtin(Kind::Text);
  else if constexpr (std::is_same_v<T, bool>) return builtin(Kind::Bool);
  else if constexpr (std::is_same_v<T, std::uint8_t>) return builtin(Kind::U8);
  else if constexpr (std::is_same_v<T, std::uint16_t>) return builtin(Kind::U16);
  else if constexpr (std::is_same_v<T, std::uint32_t>) return builtin(Kind::U32);
  else if constexpr (std::is_same_v<T, std::uint64_t>) return builtin(Kind::U64);
  else if constexpr (std::is_same_v<T, std::int32_t>) return builtin(Kind::I32);
  else if constexpr (std::is_same_v<T, std::int64_t>) return builtin(Kind::I64);
  else if constexpr (std::is_same_v<T, float>) return builtin(Kind::F32);
  else if constexpr (std::is_same_v<T, double>) return builtin(Kind::F64);
  else if constexpr (std::is_same_v<T, Value>) return builtin(Kind::Any);
  else if constexpr (IsOptional<T>::value) {
    static const TypeDesc d = make_optional(
        type_desc<typename T::value_type>(), [](void* p) { static_cast<T*>(p)->reset(); },
        [](void* p) -> void* { return &static_cast<T*>(p)->emplace(); },
        [](const void* p) -> const void* {
          const T& o = *static_cast<const T*>(p);
          return o ? &*o : nullptr;
        });
    return d;
  } else if constexpr (IsVector<T>::value) {
    using U = typename T::value_type;
    static_assert(!std::is_same_v<U, bool>, "use a list of a record or of text, not std::vector<bool>");
    static const TypeDesc d = make_list(
        type_desc<U>(), std::is_same_v<U, std::uint8_t> ? "bytes" : nullptr,
        [](void* p) { static_cast<T*>(p)->clear(); },
        [](void* p) -> void* { return &static_cast<T*>(p)->emplace_back(); },
        [](const void* p) -> std::size_t { return static_cast<const T*>(p)->size(); },
        [](const void* p, std::size_t i) -> const void* { return static_cast<const T*>(p)->data() + i; });
    return d;
  } else if constexpr (IsTextMap<T>::value) {
    using U = typename T::mapped_type;
    static const TypeDesc d = make_map(
        type_desc<U>(), [](void* p) { static_cast<T*>(p)->clear(); },
        [](const void* p) -> std::size_t { return static_cast<const T*>(p)->size(); },
        [](void* p, std::string_view key) -> void* {
          auto& m = *static_cast<T*>(p);
          auto it = m.find(key);
          if (it != m.end()) m.erase(it);
          return &m.emplace(std::string(key), U{}).first->second;
        },
        [](const void* p, void (*fn)(void*, std::string_view, const void*), void* ctx) {
          for (const auto& [k, v] : *static_cast<const T*>(p)) fn(ctx, k, &v);
        });
    return d;
  } else if constexpr (requires { kw_json_type(static_cast<const T*>(nullptr)); }) {
    return kw_json_type(static_cast<const T*>(nullptr));
  } else {
    static_assert(kAlwaysFalse<T>, "no JSON form for this type: declare it with KW_RECORD or KW_ENUM");
  }
}

template <class F>
FieldDesc field(std::string_view key, Rule rule, void* (*member)(void*), void (*set_default)(void*)) {
  return FieldDesc{key, &type_desc<F>(), member, set_default, rule};
}

template <class F>
FieldDesc optional_field(std::string_view key, Rule rule, void* (*member)(void*)) {
  static_assert(IsOptional<F>::value, "KW_OPTIONAL and KW_OPTIONAL_DEFAULT_NONE need a std::optional member");
  return FieldDesc{key, &type_desc<F>(), member, nullptr, rule};
}

inline FieldDesc with_key(std::string_view key, FieldDesc f) {
  f.key = key;
  return f;
}

}  // namespace detail

// ---- reading

// Reads a T from a parsed value: object members are visited in the byte order of their keys;
// messages carry no position.
template <class T>
Result<T> from_value(const Value& v) {
  T out{};
  std::string error;
  if (!detail::read_value(detail::type_desc<T>(), v, &out, error)) return err(std::move(error));
  return Result<T>(std::move(out));
}

// Reads a T from JSON text: members in text order, a known key twice fails, nothing but white
// space may follow; messages end with " at line L column C".
template <class T>
Result<T> from_text(std::string_view text) {
  T out{};
  std::string error;
  if (!detail::read_text(detail::type_desc<T>(), text, &out, error)) return err(std::move(error));
  return Result<T>(std::move(out));
}

// JSON text to a value; a key given twice keeps its later value.
Result<Value> parse(std::string_view text);

// ---- writing

template <class T>
std::string to_compact(const T& v) {
  std::string out;
  detail::write(detail::type_desc<T>(), &v, out, false);
  return out;
}

// Two spaces per level; no line break after the last bracket.
template <class T>
std::string to_indented(const T& v) {
  std::string out;
  detail::write(detail::type_desc<T>(), &v, out, true);
  return out;
}

template <class T>
Value to_value(const T& v) {
  return detail::to_value(detail::type_desc<T>(), &v);
}

std::string write_compact(const Value& v);
std::string write_indented(const Value& v);

// ---- names used in messages

// The expected part of a failed reading: "a string", "u16", "struct ServerRecipe", …
template <class T>
std::string expected_text() {
  return detail::type_desc<T>().expected;
}

// "text", "bool", "u16", "optional u64", "list of text", "bytes", "ServerRecipe", "GameType", …
template <class T>
std::string_view type_name() {
  return detail::type_desc<T>().name;
}

// What was found, as failed readings describe it: "null", "integer `-1`", "map", …
std::string describe(const Value& v);

}  // namespace kw::json

// ---- declaration macros

#define KW_JSON_MEMBER_(f) [](void* r) -> void* { return &static_cast<kw_json_self*>(r)->f; }

#define KW_REQUIRED(f)                                                                                             \
  ::kw::json::detail::field<decltype(kw_json_self::f)>(#f, ::kw::json::detail::Rule::Required, KW_JSON_MEMBER_(f), \
                                                       nullptr)
#define KW_DEFAULT(f, ...)                                       \
  ::kw::json::detail::field<decltype(kw_json_self::f)>(          \
      #f, ::kw::json::detail::Rule::Default, KW_JSON_MEMBER_(f), \
      [](void* r) { static_cast<kw_json_self*>(r)->f = __VA_ARGS__; })
#define KW_DEFAULT_ON_NULL(f, ...)                                     \
  ::kw::json::detail::field<decltype(kw_json_self::f)>(                \
      #f, ::kw::json::detail::Rule::DefaultOnNull, KW_JSON_MEMBER_(f), \
      [](void* r) { static_cast<kw_json_self*>(r)->f = __VA_ARGS__; })
#define KW_OPTIONAL(f)                                                                                  \
  ::kw::json::detail::optional_field<decltype(kw_json_self::f)>(#f, ::kw::json::detail::Rule::Optional, \
                                                                KW_JSON_MEMBER_(f))
#define KW_OPTIONAL_DEFAULT_NONE(f)                                                                                \
  ::kw::json::detail::optional_field<decltype(kw_json_self::f)>(#f, ::kw::json::detail::Rule::OptionalDefaultNone, \
                                                                KW_JSON_MEMBER_(f))
#define KW_KEY(key, ...) ::kw::json::detail::with_key(key, __VA_ARGS__)

#define KW_RECORD_BODY_(T, NAME, ...)                                                     \
  {                                                                                       \
    using kw_json_self = T;                                                               \
    static const ::kw::json::detail::FieldDesc kw_json_fields[] = {__VA_ARGS__};          \
    static const ::kw::json::detail::TypeDesc kw_json_desc =                              \
        ::kw::json::detail::make_record(NAME, kw_json_fields, std::size(kw_json_fields)); \
    return kw_json_desc;                                                                  \
  }

#define KW_RECORD(T, NAME, ...)                                     \
  inline const ::kw::json::detail::TypeDesc& kw_json_type(const T*) \
      KW_RECORD_BODY_(T, NAME, __VA_ARGS__) static_assert(true)
#define KW_RECORD_DECL(T) const ::kw::json::detail::TypeDesc& kw_json_type(const T*)
#define KW_RECORD_DEF(T, NAME, ...) \
  const ::kw::json::detail::TypeDesc& kw_json_type(const T*) KW_RECORD_BODY_(T, NAME, __VA_ARGS__) static_assert(true)

// A for-each over macro arguments, for the (Name, "text") pairs of KW_ENUM.
#define KW_PP_PARENS_ ()
#define KW_PP_EXPAND_(...) KW_PP_EXPAND3_(KW_PP_EXPAND3_(KW_PP_EXPAND3_(KW_PP_EXPAND3_(__VA_ARGS__))))
#define KW_PP_EXPAND3_(...) KW_PP_EXPAND2_(KW_PP_EXPAND2_(KW_PP_EXPAND2_(KW_PP_EXPAND2_(__VA_ARGS__))))
#define KW_PP_EXPAND2_(...) KW_PP_EXPAND1_(KW_PP_EXPAND1_(KW_PP_EXPAND1_(KW_PP_EXPAND1_(__VA_ARGS__))))
#define KW_PP_EXPAND1_(...) __VA_ARGS__
#define KW_PP_FOR_EACH_(m, ...) __VA_OPT__(KW_PP_EXPAND_(KW_PP_FOR_EACH_HELPER_(m, __VA_ARGS__)))
#define KW_PP_FOR_EACH_HELPER_(m, a, ...) m(a) __VA_OPT__(, KW_PP_FOR_EACH_AGAIN_ KW_PP_PARENS_(m, __VA_ARGS__))
#define KW_PP_FOR_EACH_AGAIN_() KW_PP_FOR_EACH_HELPER_

#define KW_ENUM_ENTRY_(pair) KW_ENUM_ENTRY2_ pair
#define KW_ENUM_ENTRY2_(v, text) \
  ::kw::json::detail::EnumEntry { static_cast<std::int64_t>(kw_json_self::v), text }

#define KW_ENUM(E, NAME, ...)                                                                                      \
  inline const ::kw::json::detail::TypeDesc& kw_json_type(const E*) {                                              \
    using kw_json_self = E;                                                                                        \
    static const ::kw::json::detail::EnumEntry kw_json_entries[] = {KW_PP_FOR_EACH_(KW_ENUM_ENTRY_, __VA_ARGS__)}; \
    static const ::kw::json::detail::TypeDesc kw_json_desc = ::kw::json::detail::make_enum(                        \
        NAME, kw_json_entries, std::size(kw_json_entries),                                                         \
        [](const void* p) { return static_cast<std::int64_t>(*static_cast<const E*>(p)); },                        \
        [](void* p, std::int64_t v) { *static_cast<E*>(p) = static_cast<E>(v); });                                 \
    return kw_json_desc;                                                                                           \
  }                                                                                                                \
  static_assert(true)
