#pragma once
// The known server folders (`known_servers`, in the order added) and the selected one
// (`server_folder`, "" for none), both in the settings store. A server is named by its folder path
// text everywhere, compared exactly.
//
// Other subsystems enumerate servers with get_known_servers and read the selection with
// get_saved_server_folder.
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"
#include "records/json.h"

namespace kw {

class App;

// The text entries of a stored `known_servers` value, in order; anything that is not an array reads
// as empty and elements that are not texts are skipped.
std::vector<std::string> known_servers_from_value(const std::optional<json::Value>& value);

// The known folders that exist as directories, in stored order. The stored list is not changed.
Result<std::vector<std::string>> get_known_servers(App& app);
// The same for the background loops: read on the blocking pool; none when it fails.
Task<std::optional<std::vector<std::string>>> known_servers_async(App& app);
// Drops every entry equal to `folder` and saves; the folder on disk is not touched. Refuses a listed
// server that runs ("Stop the server before forgetting it."), or whose running check fails.
Status remove_known_server(App& app, const std::string& folder);
// The selected folder when it exists as a directory; otherwise none (and a selection that names
// nothing existing is reset to "").
Result<std::optional<std::string>> get_saved_server_folder(App& app);
// Selects `folder` ("" clears the selection) and adds a non-empty folder to the known list.
Status set_saved_server_folder(App& app, const std::string& folder);

// Renames the server folder to `new_name` (trimmed) within its parent and follows the change in
// the known list and the selection; answers the new path. Refuses a running server and never
// replaces anything that exists at the target.
Result<std::string> rename_server_folder(App& app, const std::string& folder, const std::string& new_name);
// Ends a rename that a stop cut short, as the program's start runs it, by the folder the rename
// recorded (device and inode): when it is at the new path, the old entry leaves the known list and a
// selection of it moves to the new path (a folder made later at the old name is another one); when
// it is still at the old path, the new entry the rename listed goes (one listed before stays); when
// it is at neither (moved on since), the old entry goes all the same and the new one stays listed,
// unless another folder is at the new path too (then it goes as well, and the log says so).
// Errors: the settings' save.
Status finish_interrupted_rename(App& app);

// For tests: a function rename_server_folder calls at two moments, so that a test can stop the
// process exactly then: `step` 0 once the rename is recorded and before the folder moves, 1 once
// the folder has moved and before the known list follows. None in the program.
using RenameHook = void (*)(int step);
void set_rename_hook_for_tests(RenameHook hook);

// Deletes a known server folder with everything in it, through the folder's handle and with a few
// descriptors whatever the depth of its trees, and the server's secrets in the credential store
// unless another known server holds the same id (a copy not yet given its own). Refuses a folder
// that is not among the known servers and a server that runs, and whatever the known list says, a
// folder that would take the system or the user's home with it (below). The settings are not
// changed (the page forgets the folder itself).
Status delete_server(App& app, const std::string& folder);

// For tests: a function delete_server's removal calls at two moments, so that a test can put
// something else at the folder's name exactly then: `step` 0 once the name has been looked at and
// before the folder is opened, 1 once the folder has been emptied and before it goes itself. None in
// the program; set it only while no deletion runs.
using ServerFolderRemovalHook = void (*)(int step);
void set_server_folder_removal_hook_for_tests(ServerFolderRemovalHook hook);

// Why a recursive delete of `folder` must never run, or none: the folder it reaches (after `.`,
// `..` and links on the way; a link as the last part is removed as a link and reaches nothing
// more) is the root of the file system, or the home folder ($HOME, else the user's entry in the
// password database) or a folder holding it.
std::optional<std::string> never_delete_reason(const std::string& folder);

}  // namespace kw
