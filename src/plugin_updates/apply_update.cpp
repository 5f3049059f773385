#include "plugin_updates/apply_update.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/copy.h"
#include "lib/files.h"
#include "lib/http_status.h"
#include "lib/url.h"
#include "modrinth/api.h"
#include "modrinth/paths.h"
#include "plugin_updates/update_check.h"
#include "settings/detection.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

bool lists(const nlohmann::json& v, const char* key, const std::string& want) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_array()) return false;
  for (const auto& e : *it)
    if (e.is_string() && e.get<std::string>() == want) return true;
  return false;
}

bool text_is(const nlohmann::json& v, const char* key, const std::string& want) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() && it->get<std::string>() == want;
}

// The version named by id or number among a project's versions: the one with that id; else of
// those with that number, the first for the server's loader and version, else the first.
const nlohmann::json* find_version(const nlohmann::json& list, const std::string& wanted, const ServerInfo& info) {
  if (!list.is_array()) return nullptr;
  for (const auto& v : list)
    if (v.is_object() && text_is(v, "id", wanted)) return &v;
  const std::string loader = update_lookup_loader(info.platform);
  const nlohmann::json* first = nullptr;
  for (const auto& v : list) {
    if (!v.is_object() || !text_is(v, "version_number", wanted)) continue;
    if (!first) first = &v;
    if (lists(v, "loaders", loader) && info.version && lists(v, "game_versions", *info.version)) return &v;
  }
  return first;
}

std::optional<std::string> text_at(const nlohmann::json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Task<Status> update_plugin(App& app, std::string folder, std::string project_id, std::string new_version_id,
                           std::string old_filename) {
  struct Found {
    Status status = ok();
    fs::path old_jar;
    ServerInfo info;
  };
  // 1-2: find the old jar and keep a copy of it.
  Found found = co_await app.runtime().run_blocking([&]() -> Found {
    Found f;
    for (const char* sub : {"plugins", "mods"}) {
      const fs::path dir = fs::path(folder) / sub;
      auto path = join_bare_name(dir, old_filename);
      if (!path) {
        f.status = err(path.error());
        return f;
      }
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(*path, ec))) continue;
      if (links_outside(dir, *path)) {
        f.status = err("Refusing unsafe file path: " + old_filename);
        return f;
      }
      f.old_jar = *path;
      break;
    }
    if (f.old_jar.empty()) {
      f.status = err("Old plugin jar not found.");
      return f;
    }
    const fs::path backup_dir = fs::path(folder) / ".kettleway-backup";
    std::error_code ec;
    fs::create_directories(backup_dir, ec);
    if (ec) {
      f.status = err("Failed to create backup dir: " + os_error_text(ec.value()));
      return f;
    }
    if (Status s = copy_file_whole(f.old_jar, backup_dir / old_filename, CopyMode::Replace); !s) {
      f.status = err("Backup failed: " + s.error());
      return f;
    }
    f.info = get_server_info(folder);
    return f;
  });
  if (!found.status) co_return found.status;

  // 3: the version, by id or by number.
  const std::string root = modrinth_api_root(app);
  const std::string url = project_id.empty() ? root + "/version/" + percent_encode(new_version_id)
                                             : root + "/project/" + percent_encode(project_id) + "/version";
  Result<HttpResponse> resp = co_await update_http_client().send(update_request(url));
  if (!resp) co_return err("Download error: " + resp.error());
  if (!resp->success()) co_return err("Download error: Modrinth answered " + http_status_text(resp->status));
  auto doc = nlohmann::json::parse(resp->body, nullptr, false);
  if (doc.is_discarded()) co_return err(std::string("JSON error: ") + kDecodeErrorText);
  const nlohmann::json* version = project_id.empty() ? &doc : find_version(doc, new_version_id, found.info);
  if (!version || !version->is_object())
    co_return err("Download error: Modrinth lists no version " + new_version_id + " of this project");

  // 4: its primary file, else its first.
  auto files = version->find("files");
  if (files == version->end() || !files->is_array()) co_return err("No files in version");
  if (files->empty()) co_return err("Version has no files");
  const nlohmann::json* file = &files->front();
  for (const auto& f : *files)
    if (f.is_object() && f.contains("primary") && f["primary"] == true) {
      file = &f;
      break;
    }
  auto file_url = file->is_object() ? text_at(*file, "url") : std::nullopt;
  if (!file_url) co_return err("File URL missing");
  const std::string new_name = text_at(*file, "filename").value_or("update.jar");
  const fs::path dir = found.old_jar.parent_path();
  auto new_jar = join_new_file_name(dir, new_name);
  if (!new_jar) co_return err(new_jar.error());

  // 5: download and check it.
  ExpectedFile expected;
  if (auto h = file->find("hashes"); h != file->end() && h->is_object()) {
    expected.sha1 = text_at(*h, "sha1");
    expected.sha512 = text_at(*h, "sha512");
  }
  if (auto s = file->find("size"); s != file->end() && s->is_number_unsigned()) expected.size = s->get<std::uint64_t>();
  Download d = co_await download_checked(app, update_http_client(), update_request(*file_url), expected,
                                         ContentLimits{}.max_file_bytes);
  if (!d.ok()) co_return err((d.while_reading ? "Download read error: " : "File download error: ") + d.error);

  // 6-7: the new jar in place, then the old one gone (unless the new one took its name).
  co_return co_await app.runtime().run_blocking([&]() -> Status {
    if (Status s = write_file_atomically(*new_jar, d.bytes); !s) return err("Write error: " + s.error());
    if (*new_jar == found.old_jar) return ok();
    std::error_code ec;
    fs::remove(found.old_jar, ec);
    if (ec) return err("Failed to remove old jar: " + os_error_text(ec.value()));
    return ok();
  });
}

}  // namespace kw
