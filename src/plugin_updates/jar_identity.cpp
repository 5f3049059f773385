/*
 * Works out which Modrinth project a jar belongs to, from metadata inside it or, for a search,
 * from its file name. The jar is read as a zip and its manifest, Fabric description and Forge
 * description are tried in that order; the first to yield an id wins. An entry that is absent or
 * holds no id passes the search on, while one that exists but cannot be read as text ends it.
 */
#include "plugin_updates/jar_identity.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "lib/beneath.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "lib/zip_reader.h"

namespace kw {

namespace {

// Absent: the entry does not exist or cannot be looked up. Unreadable: it exists but is not text.
enum class EntryState { Absent, Unreadable, Text };

// `out` is written only for Text, so the caller may reuse one string for several entries.
EntryState read_text_entry(const ZipReader& zip, std::string_view name, std::string& out) {
  auto index = zip.find(name);
  if (!index) return EntryState::Absent;
  auto bytes = zip.read(*index, kMaxJarMetadataBytes);
  if (!bytes || !is_valid_utf8(*bytes)) return EntryState::Unreadable;
  out = std::move(*bytes);
  return EntryState::Text;
}

// Lines split at '\n', one '\r' before it dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The `<=` lets a text that ends in a line break yield a last empty line, and an empty text one
  // empty line. "a\r\nb" gives "a" and "b".
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// The first line with the key decides, even when its value is empty: an empty id still counts as
// found and stops the search.
std::optional<std::string> from_manifest(std::string_view text) {
  static constexpr std::string_view key = "Modrinth-Project-Id:";
  for (std::string_view line : lines_of(text))
    if (line.starts_with(key)) return std::string(trim_unicode(line.substr(key.size())));
  return std::nullopt;
}

// Each level's type is checked before it is searched, so JSON of another shape gives no id instead
// of an exception.
std::optional<std::string> from_fabric_json(const std::string& text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto m = doc.find("modrinth");
  if (m == doc.end() || !m->is_object()) return std::nullopt;
  auto id = m->find("projectId");
  if (id == m->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// A plain line scan, not a TOML parser: the key must stand at the very start of a line. From
// `modrinthProjectId = "abc"` the loops strip the space, equals sign and quotes, leaving abc.
std::optional<std::string> from_mods_toml(std::string_view text) {
  static constexpr std::string_view key = "modrinthProjectId";
  for (std::string_view line : lines_of(text)) {
    if (!line.starts_with(key)) continue;
    std::string_view rest = line.substr(key.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '=' || rest.front() == '"' || rest.front() == '\''))
      rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
    while (!rest.empty() && rest.back() == '\'') rest.remove_suffix(1);
    return std::string(rest);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_jar_modrinth_project_id(int jar) {
  // A negative descriptor, as a failed open gives, has no id.
  if (jar < 0) return std::nullopt;
  auto zip = ZipReader::open(path_of_open_file(jar));
  if (!zip) return std::nullopt;
  std::string text;
  switch (read_text_entry(*zip, "META-INF/MANIFEST.MF", text)) {
    case EntryState::Unreadable: return std::nullopt;
    case EntryState::Text:
      if (auto id = from_manifest(text)) return id;
      break;
    case EntryState::Absent: break;
  }
  switch (read_text_entry(*zip, "fabric.mod.json", text)) {
    case EntryState::Unreadable: return std::nullopt;
    case EntryState::Text:
      if (auto id = from_fabric_json(text)) return id;
      break;
    case EntryState::Absent: break;
  }
  if (read_text_entry(*zip, "META-INF/mods.toml", text) != EntryState::Text) return std::nullopt;
  return from_mods_toml(text);
}

// Cuts the stem at the first '-' or '_' followed by a digit: "my-plugin-2.1" gives "my-plugin", as
// the first dash precedes a letter. A cut that would leave a single character is not made, so
// "a-1" stays whole.
std::string plugin_search_name_from_filename(std::string_view stem) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Written as `i + 1 < size` so that `stem[i + 1]` stays in range and an empty stem does not wrap
  // the unsigned size.
  for (size_t i = 1; i + 1 < stem.size(); ++i) {
    if ((stem[i] == '-' || stem[i] == '_') && digit(stem[i + 1])) return std::string(i >= 2 ? stem.substr(0, i) : stem);
  }
  return std::string(stem);
}

}  // namespace kw
