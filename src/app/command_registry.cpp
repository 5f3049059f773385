// Every subsystem whose command bodies exist registers them here, once, at first use: the
// commands of owner X from src/X/commands.cpp.
#include "app/command_registry.h"

#include "account/commands.h"
#include "ai/commands.h"
#include "automation/commands.h"
#include "backup/commands.h"
#include "mods/commands.h"
#include "monitoring/commands.h"
#include "networking/commands.h"
#include "server_creation/commands.h"
#include "server_process/commands.h"
#include "settings/commands.h"

namespace kw {

const CommandRegistry& command_registry() {
  static const CommandRegistry registry = [] {
    CommandRegistry r;
    register_settings_commands(r);
    register_server_process_commands(r);
    register_monitoring_commands(r);
    register_backup_commands(r);
    register_server_creation_commands(r);
    register_networking_commands(r);
    register_mods_commands(r);
    register_account_commands(r);
    register_ai_commands(r);
    register_automation_commands(r);
    return r;
  }();
  return registry;
}

}  // namespace kw
