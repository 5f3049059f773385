/*
 * Puts the account, relay, invite and server-admin functions within reach of callers that know
 * only a command name. Every line pairs a function's address with a string and hands both to one
 * binder over the caller's registry; no command runs here, and nothing is kept once the binder
 * goes out of scope.
 */
#include "account/commands.h"

#include "account_client/client.h"
#include "account_client/login.h"
#include "binding/invoke.h"
#include "command_relay/relay.h"
#include "command_relay/relay_switch.h"
#include "invites/invites.h"
#include "server_admins/server_admins.h"

namespace kw {

void register_account_commands(CommandRegistry& registry) {
  CommandBinder b(registry, __FILE__);
  // The name is a string of its own, so renaming a function leaves its command name as it was.
  bind_command<&get_logged_in_email>(b, "get_logged_in_email");
  bind_command<&set_logged_in_email>(b, "set_logged_in_email");
  bind_command<&get_display_name>(b, "get_display_name");
  bind_command<&device_login>(b, "device_login");
  bind_command<&log_out>(b, "log_out");
  bind_command<&get_relay_status>(b, "get_relay_status");
  bind_command<&report_farlink_status_now>(b, "report_farlink_status_now");
  bind_command<&take_farlink_migration_notice>(b, "take_farlink_migration_notice");
  bind_command<&list_invites>(b, "list_invites");
  bind_command<&create_invite>(b, "create_invite");
  bind_command<&revoke_invite>(b, "revoke_invite");
  bind_command<&dismiss_whitelist_request>(b, "dismiss_whitelist_request");
  bind_command<&verify_minecraft_username>(b, "verify_minecraft_username");
  bind_command<&list_server_admins>(b, "list_server_admins");
  bind_command<&invite_server_admin>(b, "invite_server_admin");
  bind_command<&update_server_admin_permissions>(b, "update_server_admin_permissions");
  bind_command<&revoke_server_admin>(b, "revoke_server_admin");
  // These three share the stored token that device_login writes and log_out removes.
  bind_command<&get_device_token>(b, "get_device_token");
  bind_command<&save_device_token>(b, "save_device_token");
  bind_command<&clear_device_token>(b, "clear_device_token");
  bind_command<&get_farlink_enabled>(b, "get_farlink_enabled");
  bind_command<&set_farlink_enabled>(b, "set_farlink_enabled");
}

}  // namespace kw
