#pragma once
// Creating a new server from one version of a Modrinth modpack: the pack (.mrpack) is fetched and
// read, server creation builds a fresh server for the pack's loader and Minecraft version, the
// pack's "overrides" and "server-overrides" folders are unpacked into it and the pack's files are
// downloaded into place. All of it happens inside a folder under a hidden name beside the target
// (server_creation/create.h), and the server takes its name only once whole. Any failure removes
// that folder again, and when that removal fails the answer says so as a failed creation's does
// (cleanup_failed_creation). The new folder is not registered here: the wizard does that.
#include <functional>
#include <map>
#include <string>

#include "lib/result.h"
#include "lib/runtime.h"
#include "modrinth/api.h"

namespace kw {

class App;

struct ModpackTarget {
  std::string platform;    // "forge", "neoforge" or "fabric"
  std::string mc_version;  // the pack's "minecraft" dependency
};

// The platform and Minecraft version a pack's dependencies ask for. Errors: "This modpack doesn't
// specify a Minecraft version.", "Quilt modpacks aren't supported yet - only Forge, NeoForge, and
// Fabric.", "Couldn't tell which mod loader this modpack needs.".
Result<ModpackTarget> detect_modpack_loader(const std::map<std::string, std::string, std::less<>>& dependencies);

// Makes a server folder for (platform, Minecraft version, parent folder, name) and answers it, or
// fails having left nothing behind (server creation).
using ServerCreator = std::function<Task<Result<std::string>>(App&, std::string platform, std::string mc_version,
                                                              std::string parent_folder, std::string name)>;

// The install with its server creation and limits given (the command passes the real ones).
Task<Result<std::string>> install_modpack(App& app, std::string version_id, std::string parent_folder, std::string name,
                                          ServerCreator create, ContentLimits limits);

// The page's command; `project_id` is accepted and not used.
Task<Result<std::string>> install_modrinth_modpack(App& app, std::string project_id, std::string version_id,
                                                   std::string parent_folder, std::string name);

}  // namespace kw
