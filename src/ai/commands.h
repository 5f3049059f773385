#pragma once
// The page's commands of the AI assistant.

namespace kw {
class CommandRegistry;

void register_ai_commands(CommandRegistry& registry);

}  // namespace kw
