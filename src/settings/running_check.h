#pragma once
// "Does this server run?" as the settings commands ask it (renaming and deleting refuse a running
// server). Process supervision knows the answer and sits above settings, so the check is handed to
// each App by whoever composes it (src/app: supervision's is_server_running); tests hand their own.
#include <functional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kw {

class App;

// Answers whether the server of `folder` runs, or an error text (for example a poisoned lock).
using ServerRunningCheck = std::function<Result<bool>(const std::string& folder)>;

// Installs the App's check (a later call replaces an earlier one; an empty function removes it).
// Install it before any command runs.
void set_server_running_check(App& app, ServerRunningCheck check);

// The answer of server_is_running on an App given no check.
inline constexpr std::string_view kNoRunningCheck = "Can't tell whether the server is running.";

// Runs the App's check; without one it answers the error kNoRunningCheck, never "not running".
Result<bool> server_is_running(App& app, const std::string& folder);

}  // namespace kw
