#pragma once
// Binds the commands of automation rules, fleet automations, scheduled commands, webhooks and the
// local API (owner "automation").
namespace kw {
class CommandRegistry;
void register_automation_commands(CommandRegistry& r);
}  // namespace kw
