/*
 * Reads and changes single fields of a server's configuration record. Getters load the record from
 * the file on each call, so a missing file yields the record's defaults. Setters refuse or clamp a
 * bad value first, then pass a small function that assigns the fields to a shared helper, which
 * compares, locks and saves. Nothing is cached here, so a getter sees what the last successful
 * save wrote.
 */
#include "settings/server_settings.h"

#include <algorithm>

#include "lib/text.h"
#include "settings/field_limits.h"
#include "settings/server_config.h"

namespace kw {

namespace {

// `fn` may run twice: once on a copy, to see whether the record would differ, then again on the
// record loaded under the folder's lock. It must therefore only assign fields and leave its
// captured values intact for the second run.
Status change(const std::string& folder, const std::function<void(ServerConfig&)>& fn) {
  return update_server_config_unless_same(folder, fn);
}

}  // namespace

uint64_t get_server_ram_mb(const std::string& folder) { return load_server_config(folder).ram_mb; }

Status set_server_ram_mb(const std::string& folder, uint64_t ram_mb) {
  // Checked before the file is touched, so a refused amount leaves the configuration as it was.
  if (auto p = server_ram_problem(ram_mb)) return err(std::move(*p));
  return change(folder, [&](ServerConfig& c) { c.ram_mb = ram_mb; });
}

std::string get_jvm_flag_preset(const std::string& folder) { return load_server_config(folder).jvm_flag_preset; }

Status set_jvm_flag_preset(const std::string& folder, const std::string& preset) {
  if (preset != "default" && preset != "vorel") return err("Unknown JVM flag preset: " + preset);
  return change(folder, [&](ServerConfig& c) { c.jvm_flag_preset = preset; });
}

GameType get_game_type(const std::string& folder) { return load_server_config(folder).game_type; }

RestartSettings get_restart_settings(const std::string& folder) {
  ServerConfig c = load_server_config(folder);
  return RestartSettings{c.restart_enabled, c.restart_interval_hours, c.last_restart_unix};
}

Status set_restart_settings(const std::string& folder, bool enabled, uint64_t interval_hours) {
  return change(folder, [&](ServerConfig& c) {
    c.restart_enabled = enabled;
    // An interval of 0 is stored as 1 rather than refused, so the caller gets success with a
    // different value saved.
    c.restart_interval_hours = std::max<uint64_t>(interval_hours, 1);
  });
}

uint32_t get_health_alert_threshold(const std::string& folder) {
  // 40 stands in only when no threshold is stored; a stored 0 is returned as 0.
  return load_server_config(folder).health_alert_threshold.value_or(40);
}

Status set_health_alert_threshold(const std::string& folder, uint32_t threshold) {
  // Clamped, not refused: 150 is saved as 100.
  return change(folder, [&](ServerConfig& c) { c.health_alert_threshold = std::min<uint32_t>(threshold, 100); });
}

UpdateDigestStatus get_update_digest_status(const std::string& folder) {
  ServerConfig c = load_server_config(folder);
  // `c` is this call's own record, so its cache can be moved out instead of copied.
  return UpdateDigestStatus{c.update_digest_enabled, c.last_update_digest_check_unix, std::move(c.update_digest_cache)};
}

Status set_update_digest_enabled(const std::string& folder, bool enabled) {
  return change(folder, [&](ServerConfig& c) { c.update_digest_enabled = enabled; });
}

namespace {

// Plain range tests keep this to ASCII whatever the locale, and accept negative `char` values,
// which `std::isdigit` must not be given.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Accepts "24w14a" by the snapshot form, and "1.21.1", "b1.7.3" or "1.20.1-pre1" by the numbered
// form. "21" fails for having one number.
bool is_minecraft_version(std::string_view v) {
  // A snapshot: two digits, "w", two digits, a letter.
  if (v.size() == 6 && is_digit(v[0]) && is_digit(v[1]) && v[2] == 'w' && is_digit(v[3]) && is_digit(v[4]) &&
      v[5] >= 'a' && v[5] <= 'z')
    return true;
  size_t i = 0;
  if (i < v.size() && (v[i] == 'a' || v[i] == 'b')) ++i;
  // Numbers joined by single dots, two at least.
  int numbers = 0;
  for (;;) {
    const size_t start = i;
    while (i < v.size() && is_digit(v[i])) ++i;
    // An empty run of digits means empty text, a doubled dot or a trailing one: "1.21." comes
    // round again after its last dot and is refused here.
    if (i == start) return false;
    ++numbers;
    if (i < v.size() && v[i] == '.') {
      ++i;
      continue;
    }
    break;
  }
  if (numbers < 2) return false;
  if (i == v.size()) return true;
  // What follows: "-" or a space, then letters, digits, dots, dashes and spaces, ending in neither.
  if (v[i] != '-' && v[i] != ' ') return false;
  ++i;
  // The end test comes first because `v[i]` would be out of range for "1.21-". Testing `v.back()`
  // refuses "1.21-rc-".
  if (i == v.size() || !is_alnum(v[i]) || !is_alnum(v.back())) return false;
  return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(i), v.end(),
                     [](char c) { return is_alnum(c) || c == '.' || c == '-' || c == ' '; });
}

std::string not_a_minecraft_version(std::string_view v) {
  return "\"" + std::string(v) + "\" is not a Minecraft version. Enter one such as 1.21.1.";
}

std::optional<std::string> get_manual_mc_version(const std::string& folder) {
  return load_server_config(folder).manual_mc_version;
}

Status set_manual_mc_version(const std::string& folder, const std::optional<std::string>& version) {
  // With no value both checks are skipped and the empty optional is saved, which clears the manual
  // version.
  const std::optional<std::string> v = trimmed_or_none(version);
  if (v)
    if (auto p = text_length_problem("The Minecraft version", *v, kMaxShortTextBytes)) return err(std::move(*p));
  // Runs after the length check, so the message never quotes an overlong text back.
  if (v && !is_minecraft_version(*v)) return err(not_a_minecraft_version(*v));
  return change(folder, [&](ServerConfig& c) { c.manual_mc_version = v; });
}

GameType read_server_game_type(const std::string& folder) { return load_server_config(folder).game_type; }

uint64_t read_server_ram_mb(const std::string& folder) { return load_server_config(folder).ram_mb; }

Status set_server_game_type(const std::string& folder, GameType game) {
  return change(folder, [&](ServerConfig& c) { c.game_type = game; });
}

Status set_created_mc_version(const std::string& folder, const std::string& version) {
  return change(folder, [&](ServerConfig& c) { c.created_mc_version = version; });
}

std::optional<std::string> read_manual_mc_version(const std::string& folder) {
  return load_server_config(folder).manual_mc_version;
}

std::optional<std::string> read_created_mc_version(const std::string& folder) {
  return load_server_config(folder).created_mc_version;
}

// The save's status is dropped: after a failure the caller isn't told, and the file keeps the
// earlier check time and entries.
void store_update_digest(const std::string& folder, uint64_t check_unix, std::vector<UpdateDigestEntry> entries) {
  (void)change(folder, [&](ServerConfig& c) {
    c.last_update_digest_check_unix = check_unix;
    // Copied, not moved: a move in the comparing run would leave an empty list for the run that is
    // saved.
    c.update_digest_cache = entries;
  });
}

}  // namespace kw
