#pragma once
// Installing one Modrinth project or version into a server's content folder. The file is checked
// (https only, no local or private address, a 2xx answer, its listed size and checksum), written
// to a temporary file in the content folder and renamed into place under its bare name; the
// answer is that name. Nothing else of the server is touched.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"
#include "modrinth/api.h"
#include "modrinth/records.h"

namespace kw {

class App;

// The content folder of a project type, relative to the server folder: "plugins",
// "resourcepacks", "world/datapacks", and "mods" for every other type.
std::string content_folder_for(std::string_view project_type);

// The file of the first version (in the given order) that lists the loader (when one is given)
// and exactly the game version: its first primary file, else its first; none when no version fits
// or the first fitting one has no file.
const ModrinthFile* pick_compatible_version(const std::vector<ModrinthVersion>& versions,
                                            const std::optional<std::string>& loader, const std::string& game_version);

// Installs the newest version of the project that fits the server's loader (plugins and mods) and
// Minecraft version. Also used by the recipe installer.
Task<Result<std::string>> install_project_for_server(App& app, std::string folder, std::string project_type,
                                                     std::string project_id);

// The page's commands.
Task<Result<std::string>> install_modrinth_project(App& app, std::string folder, std::string project_type,
                                                   std::string project_id);
Task<Result<std::string>> install_modrinth_project_version(App& app, std::string folder, std::string project_type,
                                                           std::string version_id);

// Downloads a Modrinth file and writes it under its bare name into `folder`/`content_folder`
// (created when missing); answers the name. The name passes content_file_name_problem
// (modrinth/paths.h) before the download, and a link on the way to the content folder refuses the
// install ("Refusing unsafe path: {content_folder}"). `what` names the download in messages:
// "Failed to download {what}: {}", "Failed to read downloaded {what}: {}", then the system's text.
Task<Result<std::string>> download_into_folder(App& app, const ModrinthFile& file, std::string folder,
                                               std::string content_folder, std::string what,
                                               const ContentLimits& limits = {});

ExpectedFile expected_of(const ModrinthFile& file);

}  // namespace kw
