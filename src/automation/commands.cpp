#include "automation/commands.h"

#include "automation/fleet.h"
#include "automation/local_api.h"
#include "automation/rules.h"
#include "automation/scheduled.h"
#include "automation/webhooks.h"
#include "binding/invoke.h"

namespace kw {

void register_automation_commands(CommandRegistry& registry) {
  CommandBinder r(registry, __FILE__);
  bind_command<&get_automation_rules>(r, "get_automation_rules");
  bind_command<&add_automation_rule>(r, "add_automation_rule");
  bind_command<&update_automation_rule>(r, "update_automation_rule");
  bind_command<&set_automation_rule_enabled>(r, "set_automation_rule_enabled");
  bind_command<&remove_automation_rule>(r, "remove_automation_rule");
  bind_command<&record_automation_rule_run>(r, "record_automation_rule_run");
  bind_command<&list_fleet_automation_rules>(r, "list_fleet_automation_rules");
  bind_command<&create_fleet_automation_rule>(r, "create_fleet_automation_rule");
  bind_command<&delete_fleet_automation_rule>(r, "delete_fleet_automation_rule");
  bind_command<&get_scheduled_commands>(r, "get_scheduled_commands");
  bind_command<&add_scheduled_command>(r, "add_scheduled_command");
  bind_command<&set_scheduled_command_enabled>(r, "set_scheduled_command_enabled");
  bind_command<&remove_scheduled_command>(r, "remove_scheduled_command");
  bind_command<&get_discord_webhook_url>(r, "get_discord_webhook_url");
  bind_command<&set_discord_webhook_url>(r, "set_discord_webhook_url");
  bind_command<&get_webhook_format>(r, "get_webhook_format");
  bind_command<&set_webhook_format>(r, "set_webhook_format");
  bind_command<&send_discord_notification>(r, "send_discord_notification");
  bind_command<&send_discord_test_message>(r, "send_discord_test_message");
  bind_command<&test_webhook>(r, "test_webhook");
  bind_command<&get_local_api_key>(r, "get_local_api_key");
  bind_command<&regenerate_local_api_key>(r, "regenerate_local_api_key");
  bind_command<&get_local_api_port>(r, "get_local_api_port");
}

}  // namespace kw
