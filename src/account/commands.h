#pragma once
#include "lib/command.h"

namespace kw {

// The commands of the vendor account and the remote relay: sign-in and the device token
// (account_client/), the relay and its switch (command_relay/), invites and server admins. Their
// bodies live in those folders.
void register_account_commands(CommandRegistry& registry);

}  // namespace kw
