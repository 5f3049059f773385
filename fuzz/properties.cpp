// Fuzz target: server.properties reading and writing (server_files/properties.h).
//
// The input is the file's text, then (after the first NUL byte, when there is one) the entries to
// set: one per line, "key<TAB>value" (no tab: the whole line is the key, the value empty). The
// text is read (parse_properties) and written with the entries (set_properties_in_text). Checked,
// for any entries:
//  - the result ends with a line feed, and keeps every property line whose key is not being set,
//    in order, as it read before;
// and, for the entries that can be written and read back (distinct keys that are trimmed, not
// empty, hold no "=" nor line break and do not start a comment; trimmed values without a line
// break):
//  - reading the result gives each key's new value first, as read_server_property would;
//  - writing the same entries again changes nothing (unless a line ends in "\r" once its own
//    ending is dropped: each writing then takes one "\r" off it, by the line rule).
#include "server_files/properties.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/text.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "properties: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool writable(const kw::PropertyEntry& e) {
  const auto plain = [](std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; };
  return !e.key.empty() && kw::trim_unicode(e.key) == e.key && e.key.find('=') == std::string::npos &&
         e.key.front() != '#' && plain(e.key) && kw::trim_unicode(e.value) == e.value &&
         e.value.find('\n') == std::string::npos;
}

// The property lines among the first `count` lines whose key is not among `keys`.
std::vector<kw::PropertyEntry> others(std::string_view text, const std::set<std::string, std::less<>>& keys,
                                      std::size_t count = SIZE_MAX) {
  std::vector<kw::PropertyEntry> out;
  for (std::string_view line : kw::split_setting_lines(text)) {
    if (count-- == 0) break;
    auto kv = kw::parse_property_line(line);
    if (kv && !keys.contains(kv->first)) out.push_back({std::string(kv->first), std::string(kv->second)});
  }
  return out;
}

// read_server_property's rule over a text: the value of the first line with exactly this key.
const std::string* first_value(const std::vector<kw::PropertyEntry>& read, std::string_view key) {
  for (const auto& e : read)
    if (e.key == key) return &e.value;
  return nullptr;
}

void check_set(std::string_view text, const std::vector<kw::PropertyEntry>& entries, bool all_writable) {
  const std::string out = kw::set_properties_in_text(text, entries);
  if (out.empty() || out.back() != '\n') fail("result does not end with a line feed", out);

  std::set<std::string, std::less<>> keys;
  for (const auto& e : entries) keys.insert(e.key);
  // The text's own lines come first, one for one; the appended ones follow.
  const auto before = others(text, keys);
  if (before != others(out, keys, kw::split_setting_lines(text).size()))
    fail("a property line not being set changed", out);

  if (!all_writable) return;
  if (before != others(out, keys)) fail("an appended line reads as a key not being set", out);
  const auto read = kw::parse_properties(out);
  for (const auto& e : entries) {
    const std::string* v = first_value(read, e.key);
    if (!v) fail("a key set is not read back", e.key);
    if (*v != e.value) fail("a key set reads back with another value", e.key + "=" + *v);
  }
  // A line that still ends in "\r" once its ending is dropped (a lone "\r" on the last line, or
  // "\r\r\n") is kept with that "\r" and ended with "\n": the next writing reads one "\r" less.
  bool cr = false;
  for (std::string_view line : kw::split_setting_lines(text)) cr = cr || line.ends_with('\r');
  if (!cr && kw::set_properties_in_text(out, entries) != out)
    fail("setting the same entries again changed the text", out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);

  // The reading rule line by line, and its agreement with the whole-text reading.
  std::vector<kw::PropertyEntry> by_line;
  for (std::string_view line : kw::split_setting_lines(text)) {
    if (line.find('\n') != std::string_view::npos) fail("a line holds a line feed");
    if (auto kv = kw::parse_property_line(line)) by_line.push_back({std::string(kv->first), std::string(kv->second)});
  }
  if (by_line != kw::parse_properties(text)) fail("line and text readings differ");

  std::vector<kw::PropertyEntry> entries;
  if (nul != std::string_view::npos) {
    std::string_view rest = input.substr(nul + 1);
    while (!rest.empty() && entries.size() < 64) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      const std::size_t tab = line.find('\t');
      entries.push_back({std::string(line.substr(0, tab)),
                         tab == std::string_view::npos ? std::string() : std::string(line.substr(tab + 1))});
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }

  // All entries as given: nothing may break, other lines stay.
  check_set(text, entries, false);
  // The ones that read back as written, each key once.
  std::vector<kw::PropertyEntry> good;
  std::set<std::string, std::less<>> seen;
  for (const auto& e : entries)
    if (writable(e) && seen.insert(e.key).second) good.push_back(e);
  check_set(text, good, true);
  return 0;
}
