/*
 * Ties the automation functions (rules, fleet rules, scheduled commands, webhooks and the local
 * API's key and port) to the command names by which callers reach them through the registry. No
 * automation logic runs here; the work stays in the bound functions.
 */
#include "automation/commands.h"

#include "automation/fleet.h"
#include "automation/local_api.h"
#include "automation/rules.h"
#include "automation/scheduled.h"
#include "automation/webhooks.h"
#include "binding/invoke.h"

namespace kw {

void register_automation_commands(CommandRegistry& registry) {
  CommandBinder b(registry, __FILE__);
  // The function is a template argument, so renaming it without changing this line fails to
  // compile. The name is a plain string that the compiler does not compare with the function, so a
  // changed spelling shows only when a caller asks for the old one.
  bind_command<&get_automation_rules>(b, "get_automation_rules");
  bind_command<&add_automation_rule>(b, "add_automation_rule");
  bind_command<&update_automation_rule>(b, "update_automation_rule");
  bind_command<&set_automation_rule_enabled>(b, "set_automation_rule_enabled");
  bind_command<&remove_automation_rule>(b, "remove_automation_rule");
  // The background pass calls this same function directly after firing a rule, so a change to its
  // parameters affects both routes.
  bind_command<&record_automation_rule_run>(b, "record_automation_rule_run");
  bind_command<&list_fleet_automation_rules>(b, "list_fleet_automation_rules");
  bind_command<&create_fleet_automation_rule>(b, "create_fleet_automation_rule");
  bind_command<&delete_fleet_automation_rule>(b, "delete_fleet_automation_rule");
  bind_command<&get_scheduled_commands>(b, "get_scheduled_commands");
  bind_command<&add_scheduled_command>(b, "add_scheduled_command");
  bind_command<&set_scheduled_command_enabled>(b, "set_scheduled_command_enabled");
  bind_command<&remove_scheduled_command>(b, "remove_scheduled_command");
  bind_command<&get_discord_webhook_url>(b, "get_discord_webhook_url");
  bind_command<&set_discord_webhook_url>(b, "set_discord_webhook_url");
  bind_command<&get_webhook_format>(b, "get_webhook_format");
  bind_command<&set_webhook_format>(b, "set_webhook_format");
  bind_command<&send_discord_notification>(b, "send_discord_notification");
  bind_command<&send_rule_webhook>(b, "send_rule_webhook");
  bind_command<&send_discord_test_message>(b, "send_discord_test_message");
  bind_command<&test_webhook>(b, "test_webhook");
  bind_command<&get_local_api_key>(b, "get_local_api_key");
  bind_command<&regenerate_local_api_key>(b, "regenerate_local_api_key");
  bind_command<&get_local_api_port>(b, "get_local_api_port");
}

}  // namespace kw
