/*
 * Holds the records that answer for a server's settings, each followed by its table of keys.
 * Except for ServerInfo, they mirror groups of ServerConfig members, mostly under shorter names:
 * duckdns_domain becomes `domain`. They are plain values without a link back to the configuration,
 * so changing one changes no setting.
 */
#pragma once
// Reply records of the settings commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"
#include "records/server_config.h"

namespace kw {

// What a server folder runs: its platform text and Minecraft version.
struct ServerInfo {
  std::string platform;
  std::optional<std::string> version;
  bool operator==(const ServerInfo&) const = default;
};
KW_RECORD(ServerInfo, "ServerInfo", KW_REQUIRED(platform), KW_OPTIONAL(version));

struct RestartSettings {
  bool enabled = false;
  // Starts at 0 where ServerConfig starts at 24, so a record not filled from a configuration shows
  // 0 hours.
  std::uint64_t interval_hours = 0;
  std::optional<std::uint64_t> last_restart_unix;
};
KW_RECORD(RestartSettings, "RestartSettings",
          KW_REQUIRED(enabled), KW_REQUIRED(interval_hours), KW_OPTIONAL(last_restart_unix));

struct UpnpSettings {
  // None keeps "no port set" apart from the number 0.
  std::optional<std::uint16_t> port;
  std::string protocol;
  std::string description;
  bool enabled = false;
  bool operator==(const UpnpSettings&) const = default;
};
KW_RECORD(UpnpSettings, "UpnpSettings",
          KW_OPTIONAL(port), KW_REQUIRED(protocol), KW_REQUIRED(description), KW_REQUIRED(enabled));

struct DuckDnsSettings {
  std::optional<std::string> domain;
  // ServerConfig::duckdns_token holds a value only until an old file's token is moved out, so
  // copying that member would normally give none; the credential store has the token.
  std::optional<std::string> token;
  bool enabled = false;
  std::optional<std::uint64_t> last_update_unix;
  bool operator==(const DuckDnsSettings&) const = default;
};
KW_RECORD(DuckDnsSettings, "DuckDnsSettings",
          KW_OPTIONAL(domain), KW_OPTIONAL(token), KW_REQUIRED(enabled), KW_OPTIONAL(last_update_unix));

struct CloudflareSettings {
  // The same holds here as for the DuckDNS token: cf_api_token in ServerConfig is normally none.
  std::optional<std::string> api_token;
  std::optional<std::string> root_domain;
  std::optional<std::string> record_name;
  bool enabled = false;
  std::optional<std::uint64_t> last_update_unix;
  bool operator==(const CloudflareSettings&) const = default;
};
KW_RECORD(CloudflareSettings, "CloudflareSettings",
          KW_OPTIONAL(api_token), KW_OPTIONAL(root_domain), KW_OPTIONAL(record_name), KW_REQUIRED(enabled),
          KW_OPTIONAL(last_update_unix));

struct UpdateDigestStatus {
  bool enabled = false;
  std::optional<std::uint64_t> last_check_unix;
  // The element type is the one ServerConfig stores in its file, so a change to UpdateDigestEntry
  // alters both that file and this reply.
  std::vector<UpdateDigestEntry> cached_updates;
};
KW_RECORD(UpdateDigestStatus, "UpdateDigestStatus",
          KW_REQUIRED(enabled), KW_OPTIONAL(last_check_unix), KW_REQUIRED(cached_updates));

// The backup schedule and retention, from the four backup fields of the server's configuration.
struct BackupSettings {
  bool enabled = false;
  std::uint64_t interval_hours = 0;
  std::optional<std::uint64_t> last_backup_unix;
  std::optional<std::uint32_t> max_backups;
  bool operator==(const BackupSettings&) const = default;
};
KW_RECORD(BackupSettings, "BackupSettings",
          KW_REQUIRED(enabled),
          KW_REQUIRED(interval_hours),
          KW_OPTIONAL(last_backup_unix),
          KW_OPTIONAL(max_backups));

// The cloud upload settings; a text setting that holds none is the empty text. The secret key is
// never part of it.
struct CloudBackupSettings {
  bool enabled = false;
  std::string endpoint;
  std::string region;
  std::string bucket;
  std::string access_key_id;
  bool operator==(const CloudBackupSettings&) const = default;
};
// The texts are required keys because they are plain strings: an unset region is written as "",
// and a reader cannot tell it from one set to the empty text.
KW_RECORD(CloudBackupSettings, "CloudBackupSettings",
          KW_REQUIRED(enabled),
          KW_REQUIRED(endpoint),
          KW_REQUIRED(region),
          KW_REQUIRED(bucket),
          KW_REQUIRED(access_key_id));

}  // namespace kw
