#pragma once
// The per-server configuration record, kept as "kettleway-server-config.json" in each server
// folder (see settings/server_config.h for loading and saving it), and the list elements it holds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/automation.h"
#include "records/game_type.h"
#include "records/json.h"

namespace kw {

// One temporary ban.
struct TempBan {
  std::string player;
  std::uint64_t unban_at_unix = 0;
  bool operator==(const TempBan&) const = default;
};
KW_RECORD(TempBan, "TempBan",
          KW_REQUIRED(player),
          KW_REQUIRED(unban_at_unix));

// One plugin update found by the weekly update digest.
struct UpdateDigestEntry {
  std::string filename;
  std::optional<std::string> project_name;
  std::optional<std::string> latest_version;
  bool operator==(const UpdateDigestEntry&) const = default;
};
KW_RECORD(UpdateDigestEntry, "UpdateDigestEntry",
          KW_REQUIRED(filename),
          KW_OPTIONAL_DEFAULT_NONE(project_name),
          KW_OPTIONAL_DEFAULT_NONE(latest_version));

// 45 fields in their file order. The member initialisers are the defaults: of a new server, and of
// every key absent from the file.
//
// `duckdns_token` and `cf_api_token` are never written to the file: the tokens live in the
// credential store (dynamic_dns/dns_settings.h: get_duckdns_token, get_cloudflare_api_token). The
// two fields only carry a token read from a file written before that, until it is moved out.
struct ServerConfig {
  std::uint64_t ram_mb = 2048;
  bool backup_enabled = false;
  std::uint64_t backup_interval_hours = 24;
  std::optional<std::uint64_t> last_backup_unix;
  bool restart_enabled = false;
  std::uint64_t restart_interval_hours = 24;
  std::optional<std::uint64_t> last_restart_unix;
  std::string jvm_flag_preset = "default";
  std::optional<std::uint16_t> upnp_port;
  std::string upnp_protocol = "BOTH";
  std::string upnp_description = "Kettleway Minecraft Server";
  bool upnp_enabled = false;
  std::optional<std::string> created_mc_version;
  std::optional<std::string> custom_domain;
  std::optional<std::string> duckdns_domain;
  std::optional<std::string> duckdns_token;
  bool duckdns_enabled = false;
  std::optional<std::uint64_t> duckdns_last_update_unix;
  std::optional<std::string> cf_api_token;
  std::optional<std::string> cf_root_domain;
  std::optional<std::string> cf_record_name;
  bool cf_enabled = false;
  std::optional<std::uint64_t> cf_last_update_unix;
  std::vector<ScheduledCommand> scheduled_commands;
  std::optional<std::string> secondary_backup_dir;
  bool cloud_backup_enabled = false;
  std::optional<std::string> cloud_backup_endpoint;
  std::optional<std::string> cloud_backup_region;
  std::optional<std::string> cloud_backup_bucket;
  std::optional<std::string> cloud_backup_access_key_id;
  std::optional<std::string> discord_webhook_url;
  std::optional<std::string> webhook_format;
  std::optional<std::uint32_t> max_backups;
  std::optional<std::string> server_id;
  bool farlink_enabled = false;
  std::vector<TempBan> temp_bans;
  std::vector<AutomationRule> automation_rules;
  std::optional<std::string> manual_mc_version;
  std::vector<std::string> seen_players;
  bool docker_enabled = false;
  GameType game_type = GameType::Minecraft;
  std::optional<std::uint32_t> health_alert_threshold;
  bool update_digest_enabled = false;
  std::optional<std::uint64_t> last_update_digest_check_unix;
  std::vector<UpdateDigestEntry> update_digest_cache;
  bool operator==(const ServerConfig&) const = default;
};
KW_RECORD_DECL(ServerConfig);

}  // namespace kw
