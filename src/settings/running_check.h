#pragma once
// "Does this server run?" as the settings commands ask it (renaming and deleting refuse a running
// server). Without a check installed with set_server_running_check (tests install stand-ins), it is
// process supervision's is_server_running.
#include <functional>
#include <string>

#include "lib/result.h"

namespace kw {

class ServerState;

// Answers whether the server of `folder` runs, or an error text (for example a poisoned lock).
using ServerRunningCheck = std::function<Result<bool>(ServerState& state, const std::string& folder)>;

// Installs the check (thread-safe; a later call replaces an earlier one; an empty function
// removes it).
void set_server_running_check(ServerRunningCheck check);

// Runs the installed check; supervision's is_server_running when none is installed.
Result<bool> server_is_running(ServerState& state, const std::string& folder);

}  // namespace kw
