// Every owner registers its commands here, once, at first use: the commands of owner X from
// src/X/commands.cpp.
#include "app/command_registry.h"

#include "account/commands.h"
#include "ai/commands.h"
#include "automation/commands.h"
#include "backup/commands.h"
#include "config_history/commands.h"
#include "config_search/commands.h"
#include "docker_manager/commands.h"
#include "mods/commands.h"
#include "monitoring/commands.h"
#include "networking/commands.h"
#include "server_creation/commands.h"
#include "server_files/commands.h"
#include "server_process/commands.h"
#include "server_templates/commands.h"
#include "settings/commands.h"
#include "version_apis/commands.h"

namespace kw {

// Returns the same object on every call, alive until the process exits, so main.cpp can keep its
// address in the window's options.
const CommandRegistry& command_registry() {
  // The language runs this initialiser once, at the first call, even when several threads arrive
  // together. The registry is filled as a local and const from then on, so a command can be added
  // only from within this lambda: a new subsystem needs its call here, or its commands stay
  // unknown.
  static const CommandRegistry registry = [] {
    CommandRegistry r;
    register_settings_commands(r);
    register_server_process_commands(r);
    register_docker_manager_commands(r);
    register_config_history_commands(r);
    register_server_files_commands(r);
    register_monitoring_commands(r);
    register_backup_commands(r);
    register_config_search_commands(r);
    register_server_creation_commands(r);
    register_version_apis_commands(r);
    register_server_templates_commands(r);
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
