/*
 * Turns the page's browsing commands into Modrinth requests and the JSON replies into records.
 * Searches made for a server first read its platform and version, build facets from them and end
 * in one shared search routine, which the modpack search calls directly. The two version-list
 * commands reshape the same fetched list into different summaries and hand its error text on
 * unchanged. Project details take two requests, one after the other.
 */
#include "modrinth/browse.h"

#include "lib/app.h"
#include "lib/http_status.h"
#include "lib/url.h"
#include "modrinth/api.h"
#include "settings/detection.h"

namespace kw {

namespace {

// Each facet gets an inner array of its own because Modrinth joins the outer entries with AND and
// the values inside one entry with OR. The facets a:1 and b:2 become [["a:1"],["b:2"]], so a hit
// must satisfy both.
std::string facet_list(const std::vector<std::string>& facets) {
  nlohmann::json outer = nlohmann::json::array();
  for (const auto& f : facets) outer.push_back(nlohmann::json::array({f}));
  return json::write_compact(outer);
}

// GET /search with the parameters in the order given, each name and value form-encoded.
Task<Result<std::vector<ModrinthHit>>> run_search(App& app, std::vector<std::pair<std::string, std::string>> params) {
  std::string query;
  for (const auto& [k, v] : params) query += (query.empty() ? "?" : "&") + form_urlencode(k) + "=" + form_urlencode(v);
  Result<HttpResponse> resp = co_await modrinth_get(app, "/search" + query);
  if (!resp) co_return err(resp.error());
  // modrinth_get succeeds for any status, so a refusal such as 429 has to be caught here, before
  // the body is decoded as hits.
  if (!resp->success()) co_return err(modrinth_status_error("Modrinth search failed with status ", *resp));
  auto parsed = read_reply<SearchResponse>(*resp);
  if (!parsed) co_return err("Failed to parse Modrinth response: " + parsed.error());
  co_return std::move(parsed->hits);
}

}  // namespace

std::optional<std::string> modrinth_loader_for_platform(std::string_view platform) {
  auto has = [&](std::string_view w) { return platform.find(w) != std::string_view::npos; };
  if (has("undetected")) return std::nullopt;
  // Order matters: "NeoForge" contains "Forge", so it must be tried first, or a NeoForge server
  // would get the forge category. The match is case-sensitive.
  static const std::pair<std::string_view, const char*> words[] = {
      {"NeoForge", "neoforge"}, {"Forge", "forge"},   {"Fabric", "fabric"},
      {"Paper", "paper"},       {"Purpur", "purpur"}, {"Spigot", "spigot"},
  };
  for (auto [word, category] : words)
    if (has(word)) return std::string(category);
  return std::nullopt;
}

std::string search_facets(std::string_view project_type, const std::optional<std::string>& loader,
                          const std::optional<std::string>& version) {
  std::vector<std::string> facets{"project_type:" + std::string(project_type)};
  // Other types ignore the loader even when one is known: a resourcepack search for 1.20.1 yields
  // only the project_type and versions facets.
  if ((project_type == "plugin" || project_type == "mod") && loader) facets.push_back("categories:" + *loader);
  if (version) facets.push_back("versions:" + *version);
  return facet_list(facets);
}

Task<Result<std::vector<ModrinthHit>>> search_modrinth(App& app, std::string folder, std::string project_type,
                                                       std::string query, std::string index, std::string limit) {
  // Reading the server folder can block, so it runs on the blocking pool with its own copy of the
  // path. An unknown platform or version is no error here; its facet is left out and the search
  // gets wider.
  const ServerInfo info = co_await app.runtime().run_blocking([folder] { return get_server_info(folder); });
  const std::string facets = search_facets(project_type, modrinth_loader_for_platform(info.platform), info.version);
  co_return co_await run_search(app, {{"query", query}, {"facets", facets}, {"index", index}, {"limit", limit}});
}

Task<Result<std::vector<ModrinthHit>>> search_modrinth_projects(App& app, std::string folder, std::string project_type,
                                                                std::string query, std::string sort) {
  co_return co_await search_modrinth(app, std::move(folder), std::move(project_type), std::move(query), std::move(sort),
                                     "30");
}

Task<Result<std::vector<ModrinthHit>>> get_trending_modrinth_projects(App& app, std::string folder,
                                                                      std::string project_type) {
  co_return co_await search_modrinth(app, std::move(folder), std::move(project_type), "", "downloads", "60");
}

Task<Result<std::vector<ModrinthHit>>> search_modrinth_modpacks(App& app, std::string query) {
  // No server is involved, so nothing narrows by loader or version, and without an index parameter
  // the order is left to Modrinth.
  co_return co_await run_search(app,
                                {{"query", query}, {"facets", facet_list({"project_type:modpack"})}, {"limit", "20"}});
}

// The result points into version.files, so it holds only while that version lives and its list is
// unchanged.
const ModrinthFile* chosen_file(const ModrinthVersion& version) {
  for (const auto& f : version.files)
    if (f.primary) return &f;
  return version.files.empty() ? nullptr : &version.files.front();
}

// project_id is a reference read inside the coroutine, so the caller must keep the string alive
// until the task finishes. The commands below do so by holding it by value in their own frames.
Task<Result<std::vector<ModrinthVersion>>> fetch_project_versions(App& app, const std::string& project_id) {
  Result<HttpResponse> resp = co_await modrinth_get(app, "/project/" + percent_encode(project_id) + "/version");
  if (!resp) co_return err(resp.error());
  if (!resp->success()) co_return err(modrinth_status_error("Failed to fetch versions with status ", *resp));
  auto parsed = read_reply<std::vector<ModrinthVersion>>(*resp);
  if (!parsed) co_return err("Failed to parse Modrinth versions: " + parsed.error());
  co_return parsed;
}

Task<Result<ModrinthVersion>> fetch_version(App& app, const std::string& version_id, std::string status_message) {
  Result<HttpResponse> resp = co_await modrinth_get(app, "/version/" + percent_encode(version_id));
  if (!resp) co_return err(resp.error());
  if (!resp->success()) co_return err(modrinth_status_error(status_message, *resp));
  auto parsed = read_reply<ModrinthVersion>(*resp);
  if (!parsed) co_return err("Failed to parse Modrinth version: " + parsed.error());
  co_return parsed;
}

Task<Result<std::vector<VersionSummary>>> get_modrinth_project_versions(App& app, std::string project_id) {
  auto versions = co_await fetch_project_versions(app, project_id);
  if (!versions) co_return err(versions.error());
  std::vector<VersionSummary> out;
  out.reserve(versions->size());
  for (auto& v : *versions) {
    // Picked before the moves below. The files list itself is not moved from, so f stays valid
    // while its name and URL are copied. A version without files gets empty strings for both.
    const ModrinthFile* f = chosen_file(v);
    out.push_back(VersionSummary{std::move(v.id), std::move(v.name), std::move(v.version_number),
                                 std::move(v.game_versions), std::move(v.loaders), v.downloads,
                                 std::move(v.date_published), f ? f->filename : "", f ? f->url : ""});
  }
  co_return out;
}

Task<Result<std::vector<ModpackVersionSummary>>> get_modrinth_modpack_versions(App& app, std::string project_id) {
  auto versions = co_await fetch_project_versions(app, project_id);
  if (!versions) co_return err(versions.error());
  std::vector<ModpackVersionSummary> out;
  out.reserve(versions->size());
  for (auto& v : *versions)
    out.push_back(
        ModpackVersionSummary{std::move(v.id), std::move(v.name), std::move(v.game_versions), std::move(v.loaders)});
  co_return out;
}

Task<Result<ProjectDetails>> get_modrinth_project_details(App& app, std::string project_id) {
  const std::string path = "/project/" + percent_encode(project_id);
  Result<HttpResponse> resp = co_await modrinth_get(app, path);
  if (!resp) co_return err(resp.error());
  if (!resp->success()) co_return err(modrinth_status_error("Failed to fetch mod details with status ", *resp));
  auto project = read_reply<ProjectResponse>(*resp);
  if (!project) co_return err(project.error());

  Result<HttpResponse> deps_resp = co_await modrinth_get(app, path + "/dependencies");
  if (!deps_resp) co_return err(deps_resp.error());
  ProjectDetails out{std::move(project->body), {}, {}};
  for (auto& g : project->gallery) out.gallery.push_back(std::move(g.url));
  // The dependencies are an extra: a refused or undecodable reply leaves the list empty and the
  // details are still returned, whereas getting no reply at all fails the command just above.
  if (deps_resp->success())
    if (auto deps = read_reply<DependenciesResponse>(*deps_resp)) out.required_dependencies = std::move(deps->projects);
  co_return out;
}

}  // namespace kw
