/*
 * Resolves a project or a version id to one file, downloads it and writes it into the server
 * folder. The project route reads the server's Minecraft version and, for plugins and mods, its
 * loader, then takes the first listed version that fits; the version route takes the given version
 * without comparing it with the server. Both end in the same download step, which holds the whole
 * file in memory until the checks have passed, so a failed download leaves the content folder
 * untouched.
 */
#include "modrinth/install.h"

#include <filesystem>

#include "lib/app.h"
#include "lib/files.h"
#include "lib/server_root.h"
#include "modrinth/browse.h"
#include "modrinth/paths.h"
#include "settings/detection.h"

namespace kw {

namespace fs = std::filesystem;

std::string content_folder_for(std::string_view project_type) {
  if (project_type == "plugin") return "plugins";
  if (project_type == "resourcepack") return "resourcepacks";
  if (project_type == "datapack") return "world/datapacks";
  return "mods";
}

const ModrinthFile* pick_compatible_version(const std::vector<ModrinthVersion>& versions,
                                            const std::optional<std::string>& loader, const std::string& game_version) {
  auto lists = [](const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  // Game versions are compared as whole text, so a version listing only "1.20" does not fit
  // "1.20.1". The returned pointer leads into versions, which the caller must keep alive.
  for (const auto& v : versions)
    if ((!loader || lists(v.loaders, *loader)) && lists(v.game_versions, game_version)) return chosen_file(v);
  return nullptr;
}

ExpectedFile expected_of(const ModrinthFile& file) {
  ExpectedFile e;
  // A file without hashes leaves both checksums absent, and download_checked then compares the
  // size at most.
  if (file.hashes) {
    e.sha1 = file.hashes->sha1;
    e.sha512 = file.hashes->sha512;
  }
  e.size = file.size;
  return e;
}

Task<Result<std::string>> download_into_folder(App& app, const ModrinthFile& file, std::string folder,
                                               std::string content_folder, std::string what,
                                               const ContentLimits& limits) {
  // The uploader chose the name: it passes the rule of new names before anything is fetched.
  if (auto problem = content_file_name_problem(file.filename)) co_return std::move(*problem);
  // file and limits are references used across suspensions, so the caller must keep both alive
  // until the task ends. Awaiting it in the same expression, as the callers below do, is enough.
  Download d = co_await download_checked(app, shared_http_client(), HttpRequest("GET", file.url), expected_of(file),
                                         limits.max_file_bytes);
  if (!d.ok())
    co_return err((d.while_reading ? "Failed to read downloaded " : "Failed to download ") + what + ": " + d.error);
  // The lambda captures by reference, which works because this coroutine stays suspended, with its
  // locals alive, until the lambda is done.
  Status written = co_await app.runtime().run_blocking([&]() -> Status {
    // A server not made yet gets its folder; below it, nothing is reached through a link.
    std::error_code ec;
    fs::create_directories(folder, ec);
    auto root = ServerRoot::open(folder);
    if (!root) return std::move(root).take_error();
    UniqueFd dir = root->make_folders(content_folder);
    // errno holds the reason make_folders failed; a call placed in between could overwrite it.
    if (!dir) return root_error(errno, content_folder);
    // A link at the file's own name is replaced, never written through.
    return write_file_atomically_at(dir.get(), file.filename, d.bytes);
  });
  if (!written) co_return err(written.error());
  co_return file.filename;
}

Task<Result<std::string>> install_project_for_server(App& app, std::string folder, std::string project_type,
                                                     std::string project_id) {
  const ServerInfo info = co_await app.runtime().run_blocking([folder] { return get_server_info(folder); });
  if (!info.version) co_return err("This server's Minecraft version couldn't be determined.");
  // Stays empty for the other types, so pick_compatible_version then tests only the Minecraft
  // version.
  std::optional<std::string> loader;
  if (project_type == "plugin" || project_type == "mod") {
    loader = modrinth_loader_for_platform(info.platform);
    if (!loader) co_return err("This server's mod/plugin loader couldn't be determined.");
  }
  auto versions = co_await fetch_project_versions(app, project_id);
  if (!versions) co_return err(versions.error());
  const ModrinthFile* file = pick_compatible_version(*versions, loader, *info.version);
  // Also reached when the first fitting version has no file, since pick_compatible_version does
  // not go on to the next one.
  if (!file)
    co_return err("No version of this " + project_type + " supports " + *info.version +
                  (loader ? " on " + *loader : "") + ".");
  co_return co_await download_into_folder(app, *file, folder, content_folder_for(project_type), project_type);
}

Task<Result<std::string>> install_modrinth_project(App& app, std::string folder, std::string project_type,
                                                   std::string project_id) {
  co_return co_await install_project_for_server(app, std::move(folder), std::move(project_type), std::move(project_id));
}

Task<Result<std::string>> install_modrinth_project_version(App& app, std::string folder, std::string project_type,
                                                           std::string version_id) {
  auto version = co_await fetch_version(app, version_id, "Failed to fetch version with status ");
  if (!version) co_return err(version.error());
  const ModrinthFile* file = chosen_file(*version);
  if (!file) co_return err("This version has no downloadable file.");
  co_return co_await download_into_folder(app, *file, folder, content_folder_for(project_type), project_type);
}

}  // namespace kw
