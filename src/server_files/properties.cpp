#include "server_files/properties.h"

#include <cerrno>
#include <filesystem>
#include <unordered_map>

#include "config_history/config_history.h"
#include "lib/utf8.h"
#include "lib/files.h"
#include "lib/text.h"

namespace kw {

namespace fs = std::filesystem;

std::optional<std::pair<std::string_view, std::string_view>> parse_property_line(std::string_view line) {
  std::string_view t = trim_unicode(line);
  if (t.empty() || t.front() == '#') return std::nullopt;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::make_pair(trim_unicode(t.substr(0, eq)), trim_unicode(t.substr(eq + 1)));
}

std::vector<PropertyEntry> parse_properties(std::string_view text) {
  std::vector<PropertyEntry> out;
  for (std::string_view line : split_setting_lines(text)) {
    if (auto kv = parse_property_line(line)) out.push_back({std::string(kv->first), std::string(kv->second)});
  }
  return out;
}

std::string set_properties_in_text(std::string_view text, const std::vector<PropertyEntry>& entries) {
  // Key to value; a key listed twice keeps its last value here.
  std::unordered_map<std::string_view, std::string_view> pending;
  for (const auto& e : entries) pending[e.key] = e.value;

  std::string out;
  out.reserve(text.size() + 64);
  for (std::string_view line : split_setting_lines(text)) {
    auto kv = parse_property_line(line);
    auto it = kv ? pending.find(kv->first) : pending.end();
    if (it != pending.end()) {
      out.append(kv->first).append("=").append(it->second);
      pending.erase(it);
    } else {
      out.append(line);
    }
    out += '\n';
  }
  for (const auto& e : entries) {
    // Appended with the entry's own value: a key listed twice is appended once, with its first value.
    if (pending.erase(e.key) > 0) out.append(e.key).append("=").append(e.value).append("\n");
  }
  if (out.empty()) out = "\n";
  return out;
}

namespace {

fs::path properties_path(const std::string& folder) { return fs::path(folder) / kServerPropertiesFileName; }

// The file's text when it is readable UTF-8.
std::optional<std::string> read_properties_text(const std::string& folder) {
  ReadOutcome r = read_whole_file(properties_path(folder));
  if (!r.text || !is_valid_utf8(*r.text)) return std::nullopt;
  return std::move(r.text);
}

// A line break in a key or value would end the line and start another property.
Status refuse_line_breaks(const std::vector<PropertyEntry>& entries) {
  for (const auto& e : entries)
    if (e.key.find_first_of("\r\n") != std::string::npos || e.value.find_first_of("\r\n") != std::string::npos)
      return err("Line breaks aren't allowed in server.properties: " + e.key);
  return ok();
}

}  // namespace

std::optional<std::string> read_server_property(const std::string& folder, std::string_view key) {
  auto text = read_properties_text(folder);
  if (!text) return std::nullopt;
  for (std::string_view line : split_setting_lines(*text)) {
    auto kv = parse_property_line(line);
    if (kv && kv->first == key) return std::string(kv->second);
  }
  return std::nullopt;
}

std::vector<PropertyEntry> get_server_properties(const std::string& folder) {
  auto text = read_properties_text(folder);
  return text ? parse_properties(*text) : std::vector<PropertyEntry>{};
}

Status write_server_properties(const std::string& folder, const std::vector<PropertyEntry>& entries) {
  if (Status s = refuse_line_breaks(entries); !s) return s;
  const fs::path path = properties_path(folder);
  // Read-change-write under the folder's lock, so that two changes at once both land.
  FolderLock lock = lock_server_folder(folder);
  ReadOutcome r = read_whole_file(path);
  // A file that is there but cannot be read keeps its contents: the change is refused.
  if (!r.text && r.error != ENOENT) return err(os_error_text(r.error));
  // Bytes that are not UTF-8 are carried through as they are: lines are split at "\n" and keys
  // compared byte for byte, so nothing but the listed keys changes.
  return write_file_atomically(path, set_properties_in_text(r.text ? *r.text : std::string(), entries));
}

Status set_server_properties(const std::string& folder, const std::vector<PropertyEntry>& entries) {
  if (Status s = refuse_line_breaks(entries); !s) return s;
  (void)record_config_revision(folder, std::string(kServerPropertiesFileName));
  return write_server_properties(folder, entries);
}

std::optional<uint16_t> parse_port_value(std::string_view text) {
  const std::optional<uint32_t> v = parse_u32_decimal(text);
  if (!v || *v > 65535) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

}  // namespace kw
