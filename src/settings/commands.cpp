#include "settings/commands.h"

#include "binding/invoke.h"
#include "settings/app_settings.h"
#include "settings/credentials.h"
#include "settings/detection.h"
#include "settings/known_servers.h"
#include "settings/server_identity.h"
#include "settings/server_settings.h"

namespace kw {

void register_settings_commands(CommandRegistry& registry) {
  CommandBinder r(registry, __FILE__);
  // Server registry and application settings.
  bind_command<&get_known_servers>(r, "get_known_servers");
  bind_command<&get_saved_server_folder>(r, "get_saved_server_folder");
  bind_command<&set_saved_server_folder>(r, "set_saved_server_folder");
  bind_command<&remove_known_server>(r, "remove_known_server");
  bind_command<&rename_server_folder>(r, "rename_server_folder");
  bind_command<&delete_server>(r, "delete_server");
  bind_command<&get_server_info>(r, "get_server_info");
  bind_command<&get_active_game>(r, "get_active_game");
  bind_command<&set_active_game>(r, "set_active_game");
  bind_command<&get_ai_provider>(r, "get_ai_provider");
  bind_command<&set_ai_provider>(r, "set_ai_provider");
  bind_command<&get_openrouter_model>(r, "get_openrouter_model");
  bind_command<&set_openrouter_model>(r, "set_openrouter_model");
  bind_command<&get_api_key>(r, "get_api_key");
  bind_command<&save_api_key>(r, "save_api_key");
  bind_command<&clear_api_key>(r, "clear_api_key");
  bind_command<&get_openrouter_key>(r, "get_openrouter_key");
  bind_command<&save_openrouter_key>(r, "save_openrouter_key");
  bind_command<&clear_openrouter_key>(r, "clear_openrouter_key");
  bind_command<&get_device_token>(r, "get_device_token");
  bind_command<&save_device_token>(r, "save_device_token");
  bind_command<&clear_device_token>(r, "clear_device_token");

  // Per-server settings.
  bind_command<&get_server_ram_mb>(r, "get_server_ram_mb");
  bind_command<&set_server_ram_mb>(r, "set_server_ram_mb");
  bind_command<&get_jvm_flag_preset>(r, "get_jvm_flag_preset");
  bind_command<&set_jvm_flag_preset>(r, "set_jvm_flag_preset");
  bind_command<&get_game_type>(r, "get_game_type");
  bind_command<&get_restart_settings>(r, "get_restart_settings");
  bind_command<&set_restart_settings>(r, "set_restart_settings");
  bind_command<&get_health_alert_threshold>(r, "get_health_alert_threshold");
  bind_command<&set_health_alert_threshold>(r, "set_health_alert_threshold");
  bind_command<&get_update_digest_status>(r, "get_update_digest_status");
  bind_command<&set_update_digest_enabled>(r, "set_update_digest_enabled");
  bind_command<&get_upnp_settings>(r, "get_upnp_settings");
  bind_command<&set_upnp_settings>(r, "set_upnp_settings");
  bind_command<&get_custom_domain>(r, "get_custom_domain");
  bind_command<&set_custom_domain>(r, "set_custom_domain");
  bind_command<&get_duckdns_settings>(r, "get_duckdns_settings");
  bind_command<&set_duckdns_settings>(r, "set_duckdns_settings");
  bind_command<&get_cloudflare_settings>(r, "get_cloudflare_settings");
  bind_command<&set_cloudflare_settings>(r, "set_cloudflare_settings");
  bind_command<&get_farlink_enabled>(r, "get_farlink_enabled");
  bind_command<&set_farlink_enabled>(r, "set_farlink_enabled");
  bind_command<&get_manual_mc_version>(r, "get_manual_mc_version");
  bind_command<&set_manual_mc_version>(r, "set_manual_mc_version");
  bind_command<&get_server_id>(r, "get_server_id");
  bind_command<&record_player_seen>(r, "record_player_seen");
  bind_command<&has_player_joined_before>(r, "has_player_joined_before");
  bind_command<&get_temp_bans>(r, "get_temp_bans");
  bind_command<&add_temp_ban>(r, "add_temp_ban");
}

}  // namespace kw
