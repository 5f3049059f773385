#pragma once
// Replacing an installed plugin or mod jar with the file of a newer Modrinth version, keeping a copy
// of the old jar in the server's ".kettleway-backup" folder.
#include <string>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// The page's command. `old_filename` is a bare name looked for in plugins/, then mods/.
// `new_version_id` names the version to install by its Modrinth id or by its version number (as
// the update check reports it in `latest_version`); a number is resolved through the project's
// versions, preferring one for the server's loader and Minecraft version. The version's primary
// file (else its first) is downloaded and checked, written next to the old jar, and the old jar is
// removed unless the new file has the same name.
Task<Status> update_plugin(App& app, std::string folder, std::string project_id, std::string new_version_id,
                           std::string old_filename);

}  // namespace kw
