#pragma once
// The program's command registry: every subsystem's `register_{owner}_commands`, called once.
#include "lib/command.h"

namespace kw {

// The registry with every command whose body exists.
const CommandRegistry& command_registry();

}  // namespace kw
