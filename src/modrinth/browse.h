#pragma once
// Browsing Modrinth for the page: text search and the popular list of one content type narrowed to
// a server's loader and Minecraft version, modpack search, version lists and project details.
// Nothing is cached or written; every command asks Modrinth afresh.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"
#include "modrinth/records.h"

namespace kw {

class App;

// The Modrinth loader category of a server platform text (as get_server_info reports it), by the
// first word it contains: "undetected" none, "NeoForge" neoforge, "Forge" forge, "Fabric" fabric,
// "Paper" paper, "Purpur" purpur, "Spigot" spigot; none otherwise (Bukkit, Vanilla).
std::optional<std::string> modrinth_loader_for_platform(std::string_view platform);

// The search's facets: [["project_type:T"],["categories:L"],["versions:V"]], compact; the
// categories facet only for "plugin" and "mod" with a loader, the versions facet with a version.
std::string search_facets(std::string_view project_type, const std::optional<std::string>& loader,
                          const std::optional<std::string>& version);

// One search for a server: its platform and version read afresh, the facets built from them.
Task<Result<std::vector<ModrinthHit>>> search_modrinth(App& app, std::string folder, std::string project_type,
                                                       std::string query, std::string index, std::string limit);

// The page's commands.
Task<Result<std::vector<ModrinthHit>>> search_modrinth_projects(App& app, std::string folder, std::string project_type,
                                                                std::string query, std::string sort);
Task<Result<std::vector<ModrinthHit>>> get_trending_modrinth_projects(App& app, std::string folder,
                                                                      std::string project_type);
Task<Result<std::vector<ModrinthHit>>> search_modrinth_modpacks(App& app, std::string query);
Task<Result<std::vector<VersionSummary>>> get_modrinth_project_versions(App& app, std::string project_id);
Task<Result<std::vector<ModpackVersionSummary>>> get_modrinth_modpack_versions(App& app, std::string project_id);
Task<Result<ProjectDetails>> get_modrinth_project_details(App& app, std::string project_id);

// The project's versions in Modrinth's order: "Failed to reach Modrinth: {}",
// "Failed to fetch versions with status {}", "Failed to parse Modrinth versions: {}".
Task<Result<std::vector<ModrinthVersion>>> fetch_project_versions(App& app, const std::string& project_id);

// One version by its id: "Failed to reach Modrinth: {}", `status_message` followed by the status,
// "Failed to parse Modrinth version: {}".
Task<Result<ModrinthVersion>> fetch_version(App& app, const std::string& version_id, std::string status_message);

// The file a version offers: its first primary file, else its first; none without files.
const ModrinthFile* chosen_file(const ModrinthVersion& version);

}  // namespace kw
