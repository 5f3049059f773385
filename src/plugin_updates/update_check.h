#pragma once
// Finding newer Modrinth versions of the plugin and mod jars of a server. Requests of the update
// check and of applying an update identify themselves with kUpdateUserAgent and carry no other
// preset header.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http_client.h"
#include "lib/result.h"
#include "lib/runtime.h"
#include "records/replies.h"

namespace kw {

class App;

inline constexpr const char* kUpdateUserAgent = "Kettleway/0.1 (support@kettleway.app)";

// The client of the update check and of applying an update: no preset headers.
HttpClient& update_http_client();
// A GET for the update check: kUpdateUserAgent as its User-Agent, an API reply's cap and the App's
// download pace.
HttpRequest update_request(App& app, std::string url);

// The Modrinth loader a lookup asks for: the category of the platform text when it has one
// ("Paper" gives paper), else the text in lower case ("Bukkit" gives bukkit).
std::string update_lookup_loader(std::string_view loader);

// Modrinth's rate limit in a scan: a 429 is waited out as its Retry-After (or X-Ratelimit-Reset)
// asks when that wait is at most kRateLimitWaitBound and the scan's waits stay within
// kRateLimitScanBound; otherwise the jars left get the rate-limit text as their error.
inline constexpr std::chrono::seconds kRateLimitWaitBound{60};
inline constexpr std::chrono::seconds kRateLimitScanBound{300};

// One scan's records, one per jar (plugins first, then mods, in listing order), and whether some
// jar's lookup failed for a reason that may pass (no answer from Modrinth, 429 or a 5xx status).
struct UpdateScan {
  std::vector<PluginUpdateInfo> records;
  bool transient_failures = false;
};

// The scan behind check_plugin_updates. The jars are listed and read through the server folder's
// handle: a link among them, or a content folder that is a link, is skipped (not read, hashed or
// looked up). Fails only when a content folder cannot be listed (the system's error text).
// `loader` is the platform text as get_server_info reports it.
Task<Result<UpdateScan>> scan_plugin_updates(App& app, std::string folder, std::string game_version,
                                             std::string loader);

// The page's command: every jar of plugins/ and mods/ with its project and newest version.
// `update_available` is true only when the newest version's files hold none with the installed
// jar's SHA-1.
Task<Result<std::vector<PluginUpdateInfo>>> check_plugin_updates(App& app, std::string folder, std::string game_version,
                                                                 std::string loader);

}  // namespace kw
