#include "settings/server_settings.h"

#include <iostream>

#include "lib/app.h"
#include "lib/files.h"
#include "lib/log.h"
#include "lib/text.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"

namespace kw {

namespace {

using TokenEntry = CredentialEntry (*)(std::string_view server_id);

Status change(const std::string& folder, const std::function<void(ServerConfig&)>& fn) {
  return update_server_config(folder, fn);
}

// The token of `config` for the page and the updaters: a token still held by an old file, else
// the credential store's entry of the server id.
SecretResult read_token(App& app, const ServerConfig& config, const std::optional<std::string>& legacy,
                        TokenEntry entry) {
  if (legacy) return legacy;
  if (!config.server_id) return std::optional<std::string>();
  return entry(*config.server_id).get(app);
}

std::optional<std::string> token_for_page(App& app, const std::string& folder, const ServerConfig& config,
                                          const std::optional<std::string>& legacy, TokenEntry entry) {
  SecretResult r = read_token(app, config, legacy, entry);
  if (r.ok()) return *r;
  log_line("kettleway: could not read a DNS token of " + folder + ": " + r.error());
  return std::nullopt;
}

// Puts `token` into the credential store under the server's entry, or removes the entry when the
// token is none. Holds the folder's lock (the caller does too): the server id is made at most once.
Status store_token(App& app, const std::string& folder, const std::optional<std::string>& token, TokenEntry entry) {
  if (token) {
    auto id = get_server_id(folder);
    if (!id.ok()) return std::move(id).take_error();
    return entry(*id).set(app, *token);
  }
  std::optional<std::string> id = load_server_config(folder).server_id;
  if (!id) return ok();
  return entry(*id).remove(app);
}

}  // namespace

uint64_t get_server_ram_mb(const std::string& folder) { return load_server_config(folder).ram_mb; }

Status set_server_ram_mb(const std::string& folder, uint64_t ram_mb) {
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
    c.restart_interval_hours = std::max<uint64_t>(interval_hours, 1);
  });
}

uint32_t get_health_alert_threshold(const std::string& folder) {
  return load_server_config(folder).health_alert_threshold.value_or(40);
}

Status set_health_alert_threshold(const std::string& folder, uint32_t threshold) {
  return change(folder, [&](ServerConfig& c) { c.health_alert_threshold = std::min<uint32_t>(threshold, 100); });
}

UpdateDigestStatus get_update_digest_status(const std::string& folder) {
  ServerConfig c = load_server_config(folder);
  return UpdateDigestStatus{c.update_digest_enabled, c.last_update_digest_check_unix, std::move(c.update_digest_cache)};
}

Status set_update_digest_enabled(const std::string& folder, bool enabled) {
  return change(folder, [&](ServerConfig& c) { c.update_digest_enabled = enabled; });
}

UpnpSettings get_upnp_settings(const std::string& folder) {
  ServerConfig c = load_server_config(folder);
  return UpnpSettings{c.upnp_port, std::move(c.upnp_protocol), std::move(c.upnp_description), c.upnp_enabled};
}

Status set_upnp_settings(const std::string& folder, std::optional<uint16_t> port, const std::string& protocol,
                         const std::string& description, bool enabled) {
  return change(folder, [&](ServerConfig& c) {
    c.upnp_port = port;
    c.upnp_protocol = protocol;
    c.upnp_description = description;
    c.upnp_enabled = enabled;
  });
}

std::optional<std::string> get_custom_domain(const std::string& folder) {
  return load_server_config(folder).custom_domain;
}

Status set_custom_domain(const std::string& folder, const std::optional<std::string>& domain) {
  return change(folder, [&](ServerConfig& c) { c.custom_domain = trimmed_or_none(domain); });
}

bool get_farlink_enabled(const std::string& folder) { return load_server_config(folder).farlink_enabled; }

Status set_farlink_enabled(const std::string& folder, bool enabled) {
  return change(folder, [&](ServerConfig& c) { c.farlink_enabled = enabled; });
}

std::optional<std::string> get_manual_mc_version(const std::string& folder) {
  return load_server_config(folder).manual_mc_version;
}

Status set_manual_mc_version(const std::string& folder, const std::optional<std::string>& version) {
  return change(folder, [&](ServerConfig& c) { c.manual_mc_version = trimmed_or_none(version); });
}

Status record_player_seen(const std::string& folder, const std::string& player) {
  FolderLock lock = lock_server_folder(folder);
  ServerConfig c = load_server_config(folder);
  for (const auto& seen : c.seen_players)
    if (same_player_name(seen, player)) return ok();
  c.seen_players.push_back(player);
  return save_server_config(folder, c);
}

bool has_player_joined_before(const std::string& folder, const std::string& player) {
  for (const auto& seen : load_server_config(folder).seen_players)
    if (same_player_name(seen, player)) return true;
  return false;
}

std::vector<TempBan> get_temp_bans(const std::string& folder) { return load_server_config(folder).temp_bans; }

Status add_temp_ban(const std::string& folder, const std::string& player, uint64_t unban_at_unix) {
  return change(folder, [&](ServerConfig& c) {
    std::erase_if(c.temp_bans, [&](const TempBan& b) { return b.player == player; });
    c.temp_bans.push_back(TempBan{player, unban_at_unix});
  });
}

DuckDnsSettings get_duckdns_settings(App& app, const std::string& folder) {
  ServerConfig c = load_server_config(folder);
  return DuckDnsSettings{c.duckdns_domain, token_for_page(app, folder, c, c.duckdns_token, &duckdns_token_entry),
                         c.duckdns_enabled, c.duckdns_last_update_unix};
}

Status set_duckdns_settings(App& app, const std::string& folder, const std::string& domain, const std::string& token,
                            bool enabled) {
  const std::optional<std::string> d = trimmed_or_none(domain), t = trimmed_or_none(token);
  FolderLock lock = lock_server_folder(folder);
  if (Status s = store_token(app, folder, t, &duckdns_token_entry); !s) return s;
  ServerConfig c = load_server_config(folder);
  c.duckdns_domain = d;
  c.duckdns_token.reset();
  c.duckdns_enabled = enabled && d && t;
  return save_server_config(folder, c);
}

CloudflareSettings get_cloudflare_settings(App& app, const std::string& folder) {
  ServerConfig c = load_server_config(folder);
  return CloudflareSettings{token_for_page(app, folder, c, c.cf_api_token, &cloudflare_api_token_entry),
                            c.cf_root_domain, c.cf_record_name, c.cf_enabled, c.cf_last_update_unix};
}

Status set_cloudflare_settings(App& app, const std::string& folder, const std::string& api_token,
                               const std::string& root_domain, const std::string& record_name, bool enabled) {
  const std::optional<std::string> t = trimmed_or_none(api_token), z = trimmed_or_none(root_domain),
                                   r = trimmed_or_none(record_name);
  FolderLock lock = lock_server_folder(folder);
  if (Status s = store_token(app, folder, t, &cloudflare_api_token_entry); !s) return s;
  ServerConfig c = load_server_config(folder);
  c.cf_api_token.reset();
  c.cf_root_domain = z;
  c.cf_record_name = r;
  c.cf_enabled = enabled && t && z && r;
  return save_server_config(folder, c);
}

SecretResult get_duckdns_token(App& app, const std::string& folder) {
  ServerConfig c = load_server_config(folder);
  return read_token(app, c, c.duckdns_token, &duckdns_token_entry);
}

SecretResult get_cloudflare_api_token(App& app, const std::string& folder) {
  ServerConfig c = load_server_config(folder);
  return read_token(app, c, c.cf_api_token, &cloudflare_api_token_entry);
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

std::vector<TempBan> take_expired_temp_bans(const std::string& folder, uint64_t now_unix) {
  std::vector<TempBan> expired;
  (void)change(folder, [&](ServerConfig& c) {
    std::vector<TempBan> rest;
    for (auto& b : c.temp_bans) (b.unban_at_unix <= now_unix ? expired : rest).push_back(std::move(b));
    c.temp_bans = std::move(rest);
  });
  return expired;
}

void store_update_digest(const std::string& folder, uint64_t check_unix, std::vector<UpdateDigestEntry> entries) {
  (void)change(folder, [&](ServerConfig& c) {
    c.last_update_digest_check_unix = check_unix;
    c.update_digest_cache = std::move(entries);
  });
}

}  // namespace kw
