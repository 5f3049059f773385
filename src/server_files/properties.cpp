#include "server_files/properties.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <unordered_map>

#include "config_history/config_history.h"
#include "lib/failure_words.h"
#include "lib/files.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "lib/utf8.h"

namespace kw {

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

// The file's text when it is readable UTF-8 (a link at its name is not read through).
std::optional<std::string> read_properties_text(const std::string& folder) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::nullopt;
  ReadOutcome r = root->read(kServerPropertiesFileName);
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

namespace {

// One key as the game reads it: up to the first "=", ":" or white space not escaped by "\\", with
// each escape's "\\" dropped.
std::string game_key_of(std::string_view logical) {
  size_t i = 0;
  while (i < logical.size() && (logical[i] == ' ' || logical[i] == '\t' || logical[i] == '\f')) ++i;
  std::string key;
  for (; i < logical.size(); ++i) {
    const char c = logical[i];
    if (c == '\\' && i + 1 < logical.size()) {
      key += logical[++i];
      continue;
    }
    if (c == '=' || c == ':' || c == ' ' || c == '\t' || c == '\f') break;
    key += c;
  }
  return key;
}

// Whether a line ends in an odd number of backslashes: the game then reads the next line as its
// continuation.
bool continues(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t n = 0;
  while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

bool is_comment_line(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\f')) ++i;
  return i == line.size() || line[i] == '#' || line[i] == '!';
}

// The text with every occurrence of the entries' keys, as the game reads keys and continued lines,
// set to the entry's value; missing keys appended.
std::string set_properties_everywhere(std::string_view text, const std::vector<PropertyEntry>& entries) {
  std::unordered_map<std::string_view, std::string_view> values;
  for (const auto& e : entries) values[e.key] = e.value;
  std::unordered_map<std::string_view, bool> seen;
  const std::vector<std::string_view> lines = split_setting_lines(text);
  std::string out;
  out.reserve(text.size() + 64);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (is_comment_line(lines[i])) {
      out.append(lines[i]).append("\n");
      continue;
    }
    // The logical line: this line and every continuation after it.
    size_t last = i;
    std::string logical(lines[i]);
    while (continues(lines[last]) && last + 1 < lines.size()) {
      if (!logical.empty() && logical.back() == '\r') logical.pop_back();
      logical.pop_back();  // the continuing backslash
      ++last;
      std::string_view next = lines[last];
      while (!next.empty() && (next.front() == ' ' || next.front() == '\t' || next.front() == '\f'))
        next.remove_prefix(1);
      logical.append(next);
    }
    const std::string key = game_key_of(logical);
    auto it = values.find(key);
    if (it != values.end()) {
      out.append(it->first).append("=").append(it->second).append("\n");
      seen[it->first] = true;
    } else {
      for (size_t k = i; k <= last; ++k) out.append(lines[k]).append("\n");
    }
    i = last;
  }
  for (const auto& e : entries) {
    if (seen[e.key]) continue;
    seen[e.key] = true;
    out.append(e.key).append("=").append(e.value).append("\n");
  }
  if (out.empty()) out = "\n";
  return out;
}

// Whether `change` leaves the file as it is, bits included (it holds the RCON password: readable by
// its owner only). Only a read, which waits for no lock: the file is only ever replaced whole.
bool leaves_as_is(const ServerRoot& root, const std::function<std::string(std::string_view)>& change) {
  const ReadOutcome now = root.read(kServerPropertiesFileName);
  struct stat st {};
  return now.text && change(*now.text) == *now.text && root.stat_at(kServerPropertiesFileName, st) == 0 &&
         S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

Status rewrite_properties(const std::string& folder, const std::function<std::string(std::string_view)>& change) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  // A change that leaves the file as it is (a start's RCON settings, set by the start before).
  if (leaves_as_is(*root, change)) return ok();
  // Read-change-write under the folder's lock, so that two changes at once both land.
  auto lock = lock_server_folder(folder);
  if (!lock) return std::move(lock).take_error();
  ReadOutcome r = root->read(kServerPropertiesFileName);
  // A file that is there but cannot be read keeps its contents: the change is refused. So is a
  // link at its name, which is not the server's file to take settings from.
  if (!r.text && r.error != ENOENT) {
    if (r.error == ELOOP) return root_error(r.error, kServerPropertiesFileName);
    if (r.refused == ReadOutcome::Refused::No) return err(os_error_text(r.error));
    return err(std::string(kServerPropertiesFileName) + ": " + r.error_text());
  }
  // Bytes that are not UTF-8 are carried through as they are: lines are split at "\n" and keys
  // compared byte for byte, so nothing but the listed keys changes. The file holds the RCON
  // password: it is readable by its owner only.
  return root->write(kServerPropertiesFileName, change(r.text ? *r.text : std::string()), FileMode::Private);
}

}  // namespace

Status write_server_properties(const std::string& folder, const std::vector<PropertyEntry>& entries) {
  if (Status s = refuse_line_breaks(entries); !s) return s;
  return rewrite_properties(folder, [&](std::string_view text) { return set_properties_in_text(text, entries); });
}

Status write_server_properties_everywhere(const std::string& folder, const std::vector<PropertyEntry>& entries) {
  if (Status s = refuse_line_breaks(entries); !s) return s;
  return rewrite_properties(folder, [&](std::string_view text) { return set_properties_everywhere(text, entries); });
}

Status set_server_properties(const std::string& folder, const std::vector<PropertyEntry>& entries) {
  if (Status s = refuse_line_breaks(entries); !s) return s;
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  // A save of the values the file has changes nothing: nothing written, no revision, no lock.
  if (leaves_as_is(*root, [&](std::string_view text) { return set_properties_in_text(text, entries); })) return ok();
  // The file's text of before is kept as a revision, recorded before the save is made.
  const std::string file(kServerPropertiesFileName);
  Status written = change_with_revision(*root, file, [&] { return write_server_properties(folder, entries); });
  if (!written)
    return err(naming_what_failed("Couldn't save " + server_display_name(folder) + "'s " + file, written.error()));
  return written;
}

std::optional<uint16_t> parse_port_value(std::string_view text) {
  const std::optional<uint32_t> v = parse_u32_decimal(text);
  if (!v || *v > 65535) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

}  // namespace kw
