#pragma once
// Making a new Minecraft server folder from a distribution and a game version, and the pieces that
// every command making a server folder shares (the name rule, the existence check, the clean-up
// after a failure).
//
//   Result<std::string> folder = co_await create_server(app, "paper", "1.21.1", parent, "Survival");
//
// create_server does not register or select the folder: the caller does (set_saved_server_folder).
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/runtime.h"
#include "platform/process.h"

namespace kw {

class App;

// Makes `parentFolder`/`name`: refuses a name that is not one plain folder name and a path where
// anything exists ("{} already exists. Choose a different name or location.", nothing touched);
// then install_server_files; on success records `created_mc_version` and the game type minecraft
// in the server's configuration (a failure there is ignored). Answers the folder, or the failing
// step's message after cleanup_failed_creation. Emits "download-progress" on the way.
Task<Result<std::string>> create_server(App& app, std::string platform, std::string mc_version,
                                        std::string parent_folder, std::string name);

// Everything between the existence check and the configuration: the Java runtime for the version,
// the folder (with missing parents), the server jar ("vanilla", "paper", "fabric": checked against
// the digest its service publishes) or the installer run ("forge", "neoforge"), and eula.txt.
// Other platforms: "Unknown platform: {}".
Task<Status> install_server_files(App& app, std::string platform, std::string mc_version, std::filesystem::path folder);

// "paper-{v}.jar", "fabric-server-{v}.jar", else "server.jar".
std::string server_jar_file_name(std::string_view platform, std::string_view mc_version);

// A name the user gives to a new server folder must be one plain folder name: not empty, not "."
// or "..", and without "/", "\", ":" or NUL. Errors: "The server name can't be empty." and
// "{} can't be used as a folder name: use a single name without /, \, : or NUL.".
Status check_folder_name(std::string_view name);

// "{} already exists. Choose a different name or location." when anything (a link included) is at
// `path`; a path whose status cannot be read counts as free.
Status check_target_free(const std::filesystem::path& path);

// Creates the folder with any missing parents. Error: the system's text.
Status make_server_folder(const std::filesystem::path& folder);

// After a creation step: the folder as text on success; on failure the message, once the folder
// (if anything is there) has been removed — or, when the removal fails, the message followed by
// " (additionally, failed to clean up the partially-created folder at {}: {} - you may need to
// delete it manually)". `what` is "created" or "cloned".
Result<std::string> cleanup_failed_creation(Status result, const std::filesystem::path& folder,
                                            std::string_view what = "created");

// Why a finished child failed: its standard error, else its standard output (each decoded leniently
// and trimmed), else "no output (exit code {})".
std::string describe_process_failure(const ProgramOutput& output);

}  // namespace kw
