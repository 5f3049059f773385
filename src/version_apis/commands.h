#pragma once
// The page's commands of the version lists' and download resolution's bodies.

namespace kw {
class CommandRegistry;

void register_version_apis_commands(CommandRegistry& registry);

}  // namespace kw
