/*
 * Pairs each command name with the function that serves it, given as a template argument and so
 * fixed at compile time.
 */
#include "ai/commands.h"

#include "binding/invoke.h"
#include "claude_client/api_keys.h"
#include "claude_client/assistant.h"

namespace kw {

// Callers use the quoted name, so a function can be renamed freely while its string stays.
// command_registry() runs this once, while it fills the registry.
void register_ai_commands(CommandRegistry& registry) {
  CommandBinder b(registry, __FILE__);
  bind_command<&generate_config>(b, "generate_config");
  bind_command<&generate_plugin>(b, "generate_plugin");
  bind_command<&analyze_log>(b, "analyze_log");
  bind_command<&rescan_server_context>(b, "rescan_server_context");
  bind_command<&write_generated_file>(b, "write_generated_file");
  bind_command<&get_api_key>(b, "get_api_key");
  bind_command<&save_api_key>(b, "save_api_key");
  bind_command<&clear_api_key>(b, "clear_api_key");
  bind_command<&get_openrouter_key>(b, "get_openrouter_key");
  bind_command<&save_openrouter_key>(b, "save_openrouter_key");
  bind_command<&clear_openrouter_key>(b, "clear_openrouter_key");
}

}  // namespace kw
