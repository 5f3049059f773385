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

#include "lib/pending_work.h"
#include "lib/result.h"
#include "lib/runtime.h"
#include "platform/program_run.h"

namespace kw {

class App;

// Makes `parentFolder`/`name`: refuses a name that is not one plain folder name and a path where
// anything exists ("{} already exists. Choose a different name or location.", nothing touched);
// then makes the parent folder where missing and the new folder under a hidden name in it
// (make_new_server_folder), runs install_server_files there and, on success, records
// `created_mc_version` and the game type minecraft in the server's configuration (a failure there
// is ignored). Answers the folder once it has its name, or the failing step's message after
// cleanup_failed_creation (a name taken meanwhile: the same "already exists" text). Emits
// "download-progress" on the way.
Task<Result<std::string>> create_server(App& app, std::string platform, std::string mc_version,
                                        std::string parent_folder, std::string name);

// Everything between the folder and the configuration, into the folder `folder` that exists: the
// Java runtime for the version, the server jar ("vanilla", "paper", "fabric": checked against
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

// A new server folder for the target `folder`: its parent made where missing (it stays whatever
// follows), then an empty folder under a hidden name in it, made exclusively and recorded as the
// program's own (lib/pending_work.h). `purpose` goes into the hidden name ("new", "copy"). Errors:
// the system's text.
Result<PendingFolder> make_new_server_folder(App& app, const std::filesystem::path& folder,
                                             std::string_view purpose = "new");

// After a creation's steps in `staged`: on success the folder takes the name of `folder` (never
// replacing anything there) and its path is the answer; on failure, or when the name was taken
// meanwhile ("{} already exists. Choose a different name or location."), the message, once the
// staged folder, and nothing else, has been removed — or, when the removal fails, the message
// followed by " (additionally, failed to clean up the partially-created folder at {}: {} - you may
// need to delete it manually)" with the staged folder's path. `what` is "created" or "cloned".
// Blocking.
Result<std::string> cleanup_failed_creation(Status result, PendingFolder& staged, const std::filesystem::path& folder,
                                            std::string_view what = "created");

// Why a finished child failed: its standard error, else its standard output (each decoded leniently
// and trimmed), else "no output (exit code {})".
std::string describe_process_failure(const ProgramOutput& output);

}  // namespace kw
