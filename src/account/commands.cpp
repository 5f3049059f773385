#include "account/commands.h"

#include "account/login.h"
#include "binding/invoke.h"
#include "command_relay/relay.h"
#include "invites/invites.h"
#include "server_admins/server_admins.h"

namespace kw {

void register_account_commands(CommandRegistry& registry) {
  CommandBinder r(registry, __FILE__);
  bind_command<&get_logged_in_email>(r, "get_logged_in_email");
  bind_command<&set_logged_in_email>(r, "set_logged_in_email");
  bind_command<&get_display_name>(r, "get_display_name");
  bind_command<&device_login>(r, "device_login");
  bind_command<&log_out>(r, "log_out");
  bind_command<&get_relay_status>(r, "get_relay_status");
  bind_command<&report_farlink_status_now>(r, "report_farlink_status_now");
  bind_command<&take_farlink_migration_notice>(r, "take_farlink_migration_notice");
  bind_command<&list_invites>(r, "list_invites");
  bind_command<&create_invite>(r, "create_invite");
  bind_command<&revoke_invite>(r, "revoke_invite");
  bind_command<&dismiss_whitelist_request>(r, "dismiss_whitelist_request");
  bind_command<&verify_minecraft_username>(r, "verify_minecraft_username");
  bind_command<&list_server_admins>(r, "list_server_admins");
  bind_command<&invite_server_admin>(r, "invite_server_admin");
  bind_command<&update_server_admin_permissions>(r, "update_server_admin_permissions");
  bind_command<&revoke_server_admin>(r, "revoke_server_admin");
}

}  // namespace kw
