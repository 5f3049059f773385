#pragma once
#include "lib/command.h"

namespace kw {

// The commands of the vendor account and the remote relay.
void register_account_commands(CommandRegistry& registry);

}  // namespace kw
