#pragma once
// Single settings of one server, read from and written to its configuration file
// (settings/server_config.h). Every setter loads, changes and saves the whole record with the
// folder's lock held; its only error is the save's error text unless said otherwise. Getters never
// fail: a missing or unreadable file reads as the defaults.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "records/server_config.h"
#include "records/settings_replies.h"
#include "settings/credentials.h"

namespace kw {

class App;

// ---- Commands of the page
uint64_t get_server_ram_mb(const std::string& folder);
Status set_server_ram_mb(const std::string& folder, uint64_t ram_mb);  // no bounds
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
UpnpSettings get_upnp_settings(const std::string& folder);
// All four stored as given: no trimming, no check of the protocol; none clears the port.
Status set_upnp_settings(const std::string& folder, std::optional<uint16_t> port, const std::string& protocol,
                         const std::string& description, bool enabled);
std::optional<std::string> get_custom_domain(const std::string& folder);
Status set_custom_domain(const std::string& folder, const std::optional<std::string>& domain);  // trimmed
bool get_farlink_enabled(const std::string& folder);
Status set_farlink_enabled(const std::string& folder, bool enabled);
std::optional<std::string> get_manual_mc_version(const std::string& folder);
Status set_manual_mc_version(const std::string& folder, const std::optional<std::string>& version);  // trimmed
// Player names compare equal when they match with ASCII letters folded.
Status record_player_seen(const std::string& folder, const std::string& player);  // writes only when new
bool has_player_joined_before(const std::string& folder, const std::string& player);
std::vector<TempBan> get_temp_bans(const std::string& folder);
// Replaces any ban of exactly that name (case counts) by a new one at the end of the list.
Status add_temp_ban(const std::string& folder, const std::string& player, uint64_t unban_at_unix);

// DuckDNS and Cloudflare. The tokens live in the credential store (accounts "duckdns_token_{id}"
// and "cf_api_token_{id}"), never in the file; the getters answer them from there. A getter that
// cannot reach the credential store answers the token as none (and says so on standard error).
DuckDnsSettings get_duckdns_settings(App& app, const std::string& folder);
// Domain and token trimmed, each none when empty; enabled only when both are present. Fails with
// the credential store's error text when the token cannot be stored or removed.
Status set_duckdns_settings(App& app, const std::string& folder, const std::string& domain, const std::string& token,
                            bool enabled);
CloudflareSettings get_cloudflare_settings(App& app, const std::string& folder);
// The three texts trimmed, each none when empty; enabled only when all three are present.
Status set_cloudflare_settings(App& app, const std::string& folder, const std::string& api_token,
                               const std::string& root_domain, const std::string& record_name, bool enabled);
// The tokens for the DNS updaters: the secret, none when not set, or the credential store's error.
SecretResult get_duckdns_token(App& app, const std::string& folder);
SecretResult get_cloudflare_api_token(App& app, const std::string& folder);

// ---- Accessors for other subsystems
GameType read_server_game_type(const std::string& folder);
uint64_t read_server_ram_mb(const std::string& folder);
Status set_server_game_type(const std::string& folder, GameType game);
// Stored exactly as given (not trimmed; the empty text too).
Status set_created_mc_version(const std::string& folder, const std::string& version);
std::optional<std::string> read_manual_mc_version(const std::string& folder);
std::optional<std::string> read_created_mc_version(const std::string& folder);
// Removes and answers the bans with `unban_at_unix` <= `now_unix`, in stored order. Saves even when
// nothing expired; a failed save is not reported.
std::vector<TempBan> take_expired_temp_bans(const std::string& folder, uint64_t now_unix);
// Records a digest scan: its time and findings. A failed save is not reported.
void store_update_digest(const std::string& folder, uint64_t check_unix, std::vector<UpdateDigestEntry> entries);

}  // namespace kw
