// Fuzz target: the strict JSON text reader and the record codec (records/json.h).
//
// The input is JSON text. It is read as a parsed value and, directly from the text, as each of a
// few records: the server configuration as load_server_config reads it, a recipe (templates,
// automation rules with their conditions), the ops and banned-players entries, a metrics sample
// (f32 fields) and a probe record of this file that holds the kinds no system record has (signed
// integers, any value, bytes, a named value, a renamed key). Checked:
//  - the value reader and the record readers agree: text that reads as a record also parses (but
//    for a number beyond a double's range among the members the record skips), and the parsed
//    value reads as the same record;
//  - a failed text reading says where ("… at line L column C");
//  - every record read is written (compact, indented, as a value) and read back as the same
//    record, and writing it again gives the same bytes;
//  - a parsed value written and parsed again is the same value, and its text is stable.
// Records holding a float that is not finite are not written back: the writer puts null there by
// rule (a too-large f32 reads as infinity), which no longer reads as that field.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metrics_history/metrics_history.h"
#include "records/json.h"
#include "records/player_lists.h"
#include "records/recipes.h"
#include "records/server_config.h"

namespace kwfuzz {

enum class Mode { Off, On, Auto };
KW_ENUM(Mode, "Mode", (Off, "off"), (On, "on"), (Auto, "auto"));

struct Inner {
  std::int32_t a = 0;
  std::optional<Mode> mode;
  bool operator==(const Inner&) const = default;
};
KW_RECORD(Inner, "Inner", KW_REQUIRED(a), KW_OPTIONAL(mode));

struct Probe {
  std::int64_t big = 0;
  std::int32_t small = -1;
  std::uint16_t port = 0;
  double ratio = 0;
  float level = 0;
  kw::json::Value extra;
  std::vector<std::uint8_t> bytes;
  std::string note;
  std::vector<Inner> items;
  std::optional<std::vector<std::string>> names;
  Mode mode = Mode::Off;
  bool operator==(const Probe&) const = default;
};
KW_RECORD(Probe, "Probe",
          KW_DEFAULT(big, 0),
          KW_DEFAULT(small, -1),
          KW_REQUIRED(port),
          KW_DEFAULT(ratio, 0.5),
          KW_DEFAULT(level, 0.0f),
          KW_DEFAULT(extra, kw::json::Value()),
          KW_DEFAULT(bytes, {}),
          KW_DEFAULT_ON_NULL(note, std::string("none")),
          KW_DEFAULT(items, {}),
          KW_OPTIONAL_DEFAULT_NONE(names),
          KW_KEY("modeName", KW_DEFAULT(mode, Mode::Auto)));

}  // namespace kwfuzz

namespace {

using kw::json::Value;

[[noreturn]] void fail(const char* type, const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "json_reader: %s: %s\n%.*s\n", type, what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Whether a record holds a float that the writer turns into null.
bool finite(const kw::MetricsSample& s) { return std::isfinite(s.cpu_percent) && (!s.tps || std::isfinite(*s.tps)); }
bool finite(const kwfuzz::Probe& p) { return std::isfinite(p.level) && std::isfinite(p.ratio); }
template <class T>
bool finite(const T&) {
  return true;
}

bool says_where(const std::string& message) {
  const auto at = message.rfind(" at line ");
  return at != std::string::npos && message.find(" column ", at) != std::string::npos;
}

template <class T>
void round_trip(const T& rec, const char* type) {
  if (!finite(rec)) return;
  const std::string compact = kw::json::to_compact(rec);
  auto again = kw::json::from_text<T>(compact);
  if (!again.ok()) fail(type, "compact form does not read back", compact + "\n" + again.error());
  if (!(*again == rec)) fail(type, "compact form reads back as another record", compact);
  if (kw::json::to_compact(*again) != compact) fail(type, "compact form not stable", compact);

  const std::string indented = kw::json::to_indented(rec);
  auto from_indented = kw::json::from_text<T>(indented);
  if (!from_indented.ok()) fail(type, "indented form does not read back", indented + "\n" + from_indented.error());
  if (!(*from_indented == rec)) fail(type, "indented form reads back as another record", indented);

  const Value value = kw::json::to_value(rec);
  auto from_value = kw::json::from_value<T>(value);
  if (!from_value.ok()) fail(type, "value form does not read back", from_value.error());
  if (!(*from_value == rec)) fail(type, "value form reads back as another record", compact);
}

template <class T>
void decode(std::string_view text, const kw::Result<Value>& parsed, const char* type) {
  auto from_text = kw::json::from_text<T>(text);
  if (from_text.ok()) {
    if (!parsed.ok()) {
      // Members the record does not know are skipped unread, as by the text reader's rule: a
      // number there is not converted, so one beyond the range of a double passes.
      if (!parsed.error().starts_with("number out of range"))
        fail(type, "the record reads but the text does not parse", parsed.error());
      round_trip(*from_text, type);
      return;
    }
    auto from_value = kw::json::from_value<T>(*parsed);
    if (!from_value.ok()) fail(type, "the record reads from the text but not from its value", from_value.error());
    if (!(*from_value == *from_text)) fail(type, "text and value read as different records");
    round_trip(*from_text, type);
  } else {
    if (!says_where(from_text.error())) fail(type, "text reading error without a position", from_text.error());
    if (parsed.ok()) {
      // The text reader is the stricter one (a known key given twice); what the value reader
      // accepts must still write and read back.
      auto from_value = kw::json::from_value<T>(*parsed);
      if (from_value.ok()) round_trip(*from_value, type);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const kw::Result<Value> parsed = kw::json::parse(text);
  if (parsed.ok()) {
    const std::string compact = kw::json::write_compact(*parsed);
    auto again = kw::json::parse(compact);
    if (!again.ok()) fail("value", "compact text does not parse", compact + "\n" + again.error());
    if (*again != *parsed) fail("value", "compact text parses as another value", compact);
    if (kw::json::write_compact(*again) != compact) fail("value", "compact text not stable", compact);
    const std::string indented = kw::json::write_indented(*parsed);
    auto from_indented = kw::json::parse(indented);
    if (!from_indented.ok() || *from_indented != *parsed) fail("value", "indented text does not parse back", indented);
  } else if (!says_where(parsed.error())) {
    fail("value", "parse error without a position", parsed.error());
  }

  decode<Value>(text, parsed, "json");
  decode<kw::ServerConfig>(text, parsed, "ServerConfig");
  decode<kw::ServerRecipe>(text, parsed, "ServerRecipe");
  decode<kw::OpEntry>(text, parsed, "OpEntry");
  decode<kw::BannedPlayerEntry>(text, parsed, "BannedPlayerEntry");
  decode<kw::MetricsSample>(text, parsed, "MetricsSample");
  decode<kwfuzz::Probe>(text, parsed, "Probe");
  return 0;
}
