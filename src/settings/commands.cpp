/*
 * Ties command names to the settings functions through one binder over the caller's registry. Each
 * function is a template argument, which the compiler checks, while its name is plain text, which
 * it does not: renaming a function breaks the build here, but a mistyped name still compiles. None
 * of the functions in credentials.h is bound here.
 */
#include "settings/commands.h"

#include "binding/invoke.h"
#include "settings/app_settings.h"
#include "settings/detection.h"
#include "settings/known_servers.h"
#include "settings/server_identity.h"
#include "settings/server_settings.h"

namespace kw {

void register_settings_commands(CommandRegistry& registry) {
  // __FILE__ expands to the path of the source file it is written in, so moving this line into a
  // shared helper would hand the binder another path.
  CommandBinder b(registry, __FILE__);
  // Server registry and application settings.
  bind_command<&get_known_servers>(b, "get_known_servers");
  bind_command<&get_saved_server_folder>(b, "get_saved_server_folder");
  bind_command<&set_saved_server_folder>(b, "set_saved_server_folder");
  bind_command<&remove_known_server>(b, "remove_known_server");
  bind_command<&rename_server_folder>(b, "rename_server_folder");
  bind_command<&delete_server>(b, "delete_server");
  // Takes a folder and no App, unlike the application settings that follow; the binder has to
  // accept both shapes.
  bind_command<&get_server_info>(b, "get_server_info");
  bind_command<&get_active_game>(b, "get_active_game");
  bind_command<&set_active_game>(b, "set_active_game");
  bind_command<&get_ai_provider>(b, "get_ai_provider");
  bind_command<&set_ai_provider>(b, "set_ai_provider");
  bind_command<&get_openrouter_model>(b, "get_openrouter_model");
  bind_command<&set_openrouter_model>(b, "set_openrouter_model");

  // Per-server settings.
  bind_command<&get_server_ram_mb>(b, "get_server_ram_mb");
  bind_command<&set_server_ram_mb>(b, "set_server_ram_mb");
  bind_command<&get_jvm_flag_preset>(b, "get_jvm_flag_preset");
  bind_command<&set_jvm_flag_preset>(b, "set_jvm_flag_preset");
  bind_command<&get_game_type>(b, "get_game_type");
  bind_command<&get_restart_settings>(b, "get_restart_settings");
  bind_command<&set_restart_settings>(b, "set_restart_settings");
  bind_command<&get_health_alert_threshold>(b, "get_health_alert_threshold");
  bind_command<&set_health_alert_threshold>(b, "set_health_alert_threshold");
  bind_command<&get_update_digest_status>(b, "get_update_digest_status");
  bind_command<&set_update_digest_enabled>(b, "set_update_digest_enabled");
  // Detection puts the configuration's manual_mc_version ahead of any version it reads from the
  // folder.
  bind_command<&get_manual_mc_version>(b, "get_manual_mc_version");
  bind_command<&set_manual_mc_version>(b, "set_manual_mc_version");
  bind_command<&get_server_id>(b, "get_server_id");
}

}  // namespace kw
