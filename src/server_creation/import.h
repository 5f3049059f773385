#pragma once
// Adopting a server folder that already exists: a look at what it holds (changing nothing), and the
// import itself (eula.txt when missing, the version and game type in its configuration). Nothing is
// downloaded or copied; the page registers and selects the folder afterwards.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/server_root.h"
#include "records/replies.h"

namespace kw {

// The jar an import would name, as the folder's path joined with its name: among the entries whose
// extension is exactly ".jar" (lower case; folders count too, links never), the first in listing
// order whose name ranks first, else the first; none for a folder without one or that cannot be
// listed.
std::optional<std::filesystem::path> find_server_jar_for_import(const ServerRoot& root);
// Whether the file name, lower-cased, contains "paper" or "fabric" or is "server.jar" (a name that
// is not UTF-8 never ranks first).
bool is_preferred_server_jar_name(const std::filesystem::path& jar);
// The first run of ASCII digits and dots, trailing dots dropped, that is longer than 2 characters
// and starts with "1.": "paper-1.20.4-496.jar" → "1.20.4"; none without one.
std::optional<std::string> extract_minecraft_version(std::string_view text);

// Platform ("paper", "fabric", "neoforge", "forge", "vanilla", "unknown"), version, jar, world,
// confidence of the folder, and whether its eula.txt already accepts the EULA. A folder without a
// jar at its top that a Forge or NeoForge installer laid out is scanned by its argument file (as
// `jar_path`), its version from the loader's library folder. The folder becomes a server folder:
// it is looked at through its handle, and nothing is taken from what a link in it leads to.
// Errors: "That folder doesn't exist." when it is not a folder, the system's text when it can't be
// opened.
Result<InstallScan> scan_existing_install(const std::string& folder);

// Writes eula.txt ("eula=true\n") when no entry of that name exists, then stores `mc_version`
// unchanged as `created_mc_version` and the game type (rust exactly for `platform` "rust").
// Errors: "That folder doesn't exist.", for any platform but rust a version given that does not
// read as one ("\".2\" is not a Minecraft version. Enter one such as 1.21.1."; an empty one is let
// be), "No server jar found in that folder." (neither a jar nor a Forge or NeoForge argument file),
// the system's text.
Status import_existing_server(const std::string& folder, const std::string& platform, const std::string& mc_version);

}  // namespace kw
