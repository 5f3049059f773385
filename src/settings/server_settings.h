#pragma once
// Single settings of one server, read from and written to its configuration file
// (settings/server_config.h). Every setter loads, changes and saves the whole record with the
// folder's lock held; its only error is the save's error text unless said otherwise. Getters never
// fail: a missing or unreadable file reads as the defaults.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "records/server_config.h"
#include "records/settings_replies.h"

namespace kw {

// ---- Commands of the page
uint64_t get_server_ram_mb(const std::string& folder);
// Refuses a size past kMaxServerRamMb (settings/field_limits.h).
Status set_server_ram_mb(const std::string& folder, uint64_t ram_mb);
std::string get_jvm_flag_preset(const std::string& folder);
// Accepts exactly "default" or "vorel"; otherwise "Unknown JVM flag preset: {}" and nothing is written.
Status set_jvm_flag_preset(const std::string& folder, const std::string& preset);
GameType get_game_type(const std::string& folder);
RestartSettings get_restart_settings(const std::string& folder);
Status set_restart_settings(const std::string& folder, bool enabled, uint64_t interval_hours);  // 0 stored as 1
uint32_t get_health_alert_threshold(const std::string& folder);                                 // 40 while none is set
Status set_health_alert_threshold(const std::string& folder, uint32_t threshold);               // capped at 100
UpdateDigestStatus get_update_digest_status(const std::string& folder);
Status set_update_digest_enabled(const std::string& folder, bool enabled);
std::optional<std::string> get_manual_mc_version(const std::string& folder);
// Trimmed; at most kMaxShortTextBytes, and a Minecraft version (else not_a_minecraft_version's words).
Status set_manual_mc_version(const std::string& folder, const std::optional<std::string>& version);

// ---- Accessors for other subsystems
// Whether `v` reads as a Minecraft version: a release ("1.21.1", an old beta's "b1.7.3"), one with
// a pre-release or candidate after it ("1.21-pre1", "1.14.4 Pre-Release 1"), or a snapshot
// ("24w14a"). The status line and the jar's download are built from it.
bool is_minecraft_version(std::string_view v);
// "\"{v}\" is not a Minecraft version. Enter one such as 1.21.1."
std::string not_a_minecraft_version(std::string_view v);

GameType read_server_game_type(const std::string& folder);
uint64_t read_server_ram_mb(const std::string& folder);
Status set_server_game_type(const std::string& folder, GameType game);
// Stored exactly as given (not trimmed; the empty text too).
Status set_created_mc_version(const std::string& folder, const std::string& version);
std::optional<std::string> read_manual_mc_version(const std::string& folder);
std::optional<std::string> read_created_mc_version(const std::string& folder);
// Records a digest scan: its time and findings. A failed save is not reported.
void store_update_digest(const std::string& folder, uint64_t check_unix, std::vector<UpdateDigestEntry> entries);

}  // namespace kw
