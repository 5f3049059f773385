#pragma once
// What the parts of the record codec share: the helpers of type descriptors and of judging values
// (json_types.cpp), and the entry of each reader and of the writer. Only the codec's own files
// include it.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "records/json.h"
#include "records/json_text.h"

namespace kw::json::detail {

inline constexpr std::size_t kMaxFields = 256;
inline constexpr std::string_view kSingleKey = "invalid value: map, expected map with a single key";

// Which fields of a record a reading has met.
struct Seen {
  std::uint64_t bits[kMaxFields / 64] = {};
  bool test(std::size_t i) const { return (bits[i / 64] >> (i % 64)) & 1; }
  void set(std::size_t i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); }
};

[[noreturn]] void bad_declaration(std::string_view name, const char* what);
void append_uint(std::string& out, std::uint64_t v);
void append_int(std::string& out, std::int64_t v);
// The double that a float's shortest text reads as: 12.3f becomes 12.3, not 12.300000190734863.
double float_as_double(float v);
int find_field(const TypeDesc& t, std::string_view key);
std::string concat(std::initializer_list<std::string_view> parts);

// Judging values, common to both readers.
bool value_number(const Value& v, Number& n);
bool store_number(const TypeDesc& t, const Number& n, void* out, std::string& msg);
bool set_variant(const TypeDesc& t, std::string_view name, void* out, std::string& msg);
// After the members of an object: the first absent required field fails; the others take
// their defaults.
bool finish_fields(const TypeDesc& t, const Seen& seen, void* rec, std::string& msg);
// The array form ran out of elements before field `i`.
bool missing_element(const TypeDesc& t, std::size_t i, void* rec, std::string& msg);

// The readers and the writer, by type descriptor.
bool read_from_value(const TypeDesc& t, const Value& v, void* out, std::string& msg);
bool read_from_text(const TypeDesc& t, TextReader& r, void* out);
Value typed_to_value(const TypeDesc& t, const void* p);

}  // namespace kw::json::detail
