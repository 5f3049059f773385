#pragma once
// The page's commands of the AI assistant and its keys (bodies in claude_client/).

namespace kw {
class CommandRegistry;

void register_ai_commands(CommandRegistry& registry);

}  // namespace kw
