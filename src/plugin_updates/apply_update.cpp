/*
 * Swaps one installed jar for the file of another Modrinth version. A first blocking step finds
 * the old jar and copies it to the backup folder; the coroutine then asks Modrinth for the
 * version, picks a file and downloads it; a last blocking step writes the new jar and removes the
 * old. The steps share `found`, which carries the open server folder, the subfolder and the
 * server's details. Nothing in plugins or mods changes before the download has passed its checks,
 * so an earlier error leaves the old jar in place.
 */
#include "plugin_updates/apply_update.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "lib/app.h"
#include "lib/copy.h"
#include "lib/files.h"
#include "lib/http_status.h"
#include "lib/safe_path.h"
#include "lib/server_root.h"
#include "lib/url.h"
#include "modrinth/api.h"
#include "modrinth/paths.h"
#include "plugin_updates/update_check.h"
#include "settings/detection.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// False also when the key is missing or not an array, so a malformed version simply does not
// match; elements that are not strings are passed over.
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
  // The pointer answered points into `list`, which must outlive it; null means that nothing
  // matched.
  if (!list.is_array()) return nullptr;
  for (const auto& v : list)
    if (v.is_object() && text_is(v, "id", wanted)) return &v;
  const std::string loader = update_lookup_loader(info.platform);
  const nlohmann::json* first = nullptr;
  for (const auto& v : list) {
    if (!v.is_object() || !text_is(v, "version_number", wanted)) continue;
    // Kept as the fallback while the loop looks for a better match. With two entries numbered 2.0,
    // the first for another loader and the second for this server's loader and version, the second
    // is answered; if neither fits, the first.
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
  // What the first blocking step hands to the later ones; `root` is set only when `status` is ok.
  struct Found {
    Status status = ok();
    std::optional<ServerRoot> root;
    std::string sub;  // "plugins" or "mods", where the old jar is
    ServerInfo info;
  };
  // 1-2: find the old jar and keep a copy of it, all below the server folder's handle: a link on
  // the way or at the jar's name is refused.
  Found found = co_await app.runtime().run_blocking([&]() -> Found {
    Found f;
    // Moves `f` out, so each use must return at once.
    auto fail = [&](std::string message) {
      f.status = err(std::move(message));
      return std::move(f);
    };
    // The name is joined into paths below and reused for the backup, so it is checked before
    // anything is opened.
    if (!is_plain_name(old_filename) || !is_safe_relative_text(old_filename))
      return fail("Refusing unsafe file path: " + old_filename);
    auto root = ServerRoot::open(folder);
    if (!root) return fail(root.error());
    for (const char* sub : {"plugins", "mods"}) {
      struct stat st {};
      const int e = root->stat_at(std::string(sub) + "/" + old_filename, st);
      // Only a missing file or folder moves the search on to mods; any other error ends it, so a
      // plugins folder that cannot be examined is not taken for one without the jar. A jar present
      // in both is updated in plugins.
      if (e == ENOENT || e == ENOTDIR) continue;
      if (e == ELOOP || e == EXDEV || (e == 0 && S_ISLNK(st.st_mode)))
        return fail("Refusing unsafe file path: " + old_filename);
      if (e) return fail(os_error_text(e));
      f.sub = sub;
      break;
    }
    if (f.sub.empty()) return fail("Old plugin jar not found.");
    UniqueFd backup_dir = root->make_folders(".kettleway-backup");
    if (!backup_dir) return fail("Failed to create backup dir: " + root_error(errno, ".kettleway-backup").message);
    bool not_regular = false;
    UniqueFd old_jar(open_regular_file_beneath(root->fd(), f.sub + "/" + old_filename, not_regular));
    if (!old_jar)
      return fail("Backup failed: " + (not_regular ? not_regular_file_text(old_filename) : os_error_text(errno)));
    // Replace lets a second update of a jar with the same name overwrite the earlier backup
    // instead of failing on it.
    if (Status s = copy_open_file_at(old_jar.get(), backup_dir.get(), old_filename, CopyMode::Replace); !s)
      return fail("Backup failed: " + s.error());
    // The open handle goes along to the last step, which then works below the same folder without
    // looking up its path again.
    f.root.emplace(std::move(*root));
    f.info = get_server_info(folder);
    return f;
  });
  if (!found.status) co_return found.status;

  // 3: the version, by id or by number.
  const std::string root = modrinth_api_root(app);
  // Without a project the id names one version and the reply is that version's object; with one
  // the reply is the array of its versions, searched below.
  const std::string url = project_id.empty() ? root + "/version/" + percent_encode(new_version_id)
                                             : root + "/project/" + percent_encode(project_id) + "/version";
  Result<HttpResponse> resp = co_await update_http_client().send(update_request(app, url));
  if (!resp) co_return err("Download error: " + resp.error());
  if (!resp->success()) co_return err("Download error: Modrinth answered " + http_status_text(resp->status));
  // The `false` makes malformed JSON come back as a discarded value instead of an exception.
  auto doc = nlohmann::json::parse(resp->body, nullptr, false);
  if (doc.is_discarded()) co_return err(std::string("JSON error: ") + kDecodeErrorText);
  // `version`, and later `file`, point into `doc`, which has to stay alive and unchanged until
  // their last use.
  const nlohmann::json* version = project_id.empty() ? &doc : find_version(doc, new_version_id, found.info);
  if (!version || !version->is_object())
    co_return err("Download error: Modrinth lists no version " + new_version_id + " of this project");

  // 4: its primary file, else its first.
  auto files = version->find("files");
  if (files == version->end() || !files->is_array()) co_return err("No files in version");
  if (files->empty()) co_return err("Version has no files");
  const nlohmann::json* file = &files->front();
  // `contains` is tested before the lookup because `[]` on a const JSON object requires the key to
  // exist. The first file marked primary wins.
  for (const auto& f : *files)
    if (f.is_object() && f.contains("primary") && f["primary"] == true) {
      file = &f;
      break;
    }
  auto file_url = file->is_object() ? text_at(*file, "url") : std::nullopt;
  if (!file_url) co_return err("File URL missing");
  const std::string new_name = text_at(*file, "filename").value_or("update.jar");
  // The name comes from the reply and becomes a file name in the server's folder, so it is judged
  // before the download starts.
  if (auto problem = content_file_name_problem(new_name)) co_return std::move(*problem);

  // 5: download and check it.
  ExpectedFile expected;
  if (auto h = file->find("hashes"); h != file->end() && h->is_object()) {
    expected.sha1 = text_at(*h, "sha1");
    expected.sha512 = text_at(*h, "sha512");
  }
  // A negative, fractional or textual size is ignored and leaves `expected.size` as it was.
  if (auto s = file->find("size"); s != file->end() && s->is_number_unsigned()) expected.size = s->get<std::uint64_t>();
  Download d = co_await download_checked(app, update_http_client(), update_request(app, *file_url), expected,
                                         ContentLimits{}.max_file_bytes);
  if (!d.ok()) co_return err((d.while_reading ? "Download read error: " : "File download error: ") + d.error);

  // 6-7: the new jar in place, then the old one gone (unless the new one took its name).
  co_return co_await app.runtime().run_blocking([&]() -> Status {
    const ServerRoot& root = *found.root;
    UniqueFd dir = root.open_folder_at(found.sub);
    if (!dir) return err("Write error: " + root_error(errno, found.sub).message);
    // The write comes before the removal, so a failed write leaves the old jar installed. If the
    // removal then fails, both jars are present and the error says so.
    if (Status s = write_file_atomically_at(dir.get(), new_name, d.bytes); !s) return err("Write error: " + s.error());
    // With equal names the write has already replaced the old jar, and removing that name would
    // delete the new one.
    if (new_name == old_filename) return ok();
    if (int e = root.remove_file(found.sub + "/" + old_filename))
      return err("Failed to remove old jar: " + os_error_text(e));
    return ok();
  });
}

}  // namespace kw
