#include "plugin_updates/update_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <variant>

#include "lib/app.h"
#include "lib/digest.h"
#include "lib/download_limits.h"
#include "lib/files.h"
#include "lib/http_status.h"
#include "lib/server_root.h"
#include "lib/url.h"
#include "lib/utf8.h"
#include "modrinth/api.h"
#include "modrinth/browse.h"
#include "plugin_updates/jar_identity.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

struct LookupError {
  std::string message;
  bool transient = false;
};

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

bool transient_status(int status) { return status == 429 || status >= 500; }

// Modrinth's rate limit over one scan: its waits are taken while each stays within
// kRateLimitWaitBound and all of them within kRateLimitScanBound; past that the scan stops asking
// and every lookup left says when to try again.
struct Pacer {
  std::chrono::seconds waited{0};
  std::optional<LookupError> gave_up;
};

// A lookup's GET through the update client: a 429 is waited out (as Retry-After or
// X-Ratelimit-Reset ask) and the request sent again, within the pacer's bounds. No reply is
// "{what}: {client's text}"; a 429 not waited out is the rate-limit text. Both are transient.
Task<std::variant<HttpResponse, LookupError>> paced_get(App& app, Pacer& pacer, std::string url, std::string what) {
  for (;;) {
    if (pacer.gave_up) co_return *pacer.gave_up;
    Result<HttpResponse> resp = co_await update_http_client().send(update_request(app, url));
    if (!resp) co_return LookupError{what + ": " + resp.error(), true};
    if (resp->status != 429) co_return std::move(*resp);
    const std::optional<std::chrono::seconds> wait = modrinth_retry_after(*resp);
    if (!wait || *wait > kRateLimitWaitBound || pacer.waited + *wait > kRateLimitScanBound) {
      pacer.gave_up = LookupError{modrinth_rate_limit_text(wait), true};
      continue;
    }
    const std::chrono::seconds step = std::max(*wait, std::chrono::seconds(1));
    pacer.waited += step;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(step);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

Result<nlohmann::json> parse_json(const HttpResponse& resp) {
  auto doc = nlohmann::json::parse(resp.body, nullptr, false);
  if (doc.is_discarded()) return err(std::string("JSON parse error: ") + kDecodeErrorText);
  return doc;
}

// The project's newest version for the loader and game version, as the scan reports it. `sha1` is
// the installed jar's (none when it could not be read).
Task<std::variant<PluginUpdateInfo, LookupError>> lookup_modrinth_project(App& app, Pacer& pacer, std::string id,
                                                                          std::string filename,
                                                                          std::string game_version, std::string loader,
                                                                          std::optional<std::string> sha1) {
  const std::string root = modrinth_api_root(app);
  const std::string path = root + "/project/" + percent_encode(id);
  auto got_project = co_await paced_get(app, pacer, path, "Modrinth API error");
  if (auto* e = std::get_if<LookupError>(&got_project)) co_return std::move(*e);
  const HttpResponse* project = &std::get<HttpResponse>(got_project);
  if (!project->success())
    co_return LookupError{"Project not found on Modrinth (status " + http_status_text(project->status) + ")",
                          transient_status(project->status)};
  auto project_doc = parse_json(*project);
  if (!project_doc) co_return LookupError{project_doc.error()};

  PluginUpdateInfo info;
  info.filename = std::move(filename);
  info.project_id = id;
  if (auto t = project_doc->find("title"); t != project_doc->end() && t->is_string())
    info.project_name = t->get<std::string>();

  const std::string query = "?loaders=" + percent_encode("[\"" + update_lookup_loader(loader) + "\"]") +
                            "&game_versions=" + percent_encode("[\"" + game_version + "\"]");
  auto got_versions = co_await paced_get(app, pacer, path + "/version" + query, "Version API error");
  if (auto* e = std::get_if<LookupError>(&got_versions)) co_return std::move(*e);
  const HttpResponse& versions = std::get<HttpResponse>(got_versions);
  // An error reply is no list, whatever its body holds.
  if (!versions.success())
    co_return LookupError{"Version API error: status " + http_status_text(versions.status),
                          transient_status(versions.status)};
  auto list = parse_json(versions);
  if (!list || !list->is_array()) co_return LookupError{std::string("JSON parse error: ") + kDecodeErrorText};
  if (!list->empty()) {
    const nlohmann::json& newest = list->front();
    if (auto n = newest.find("version_number"); n != newest.end() && n->is_string())
      info.latest_version = n->get<std::string>();
    // Up to date when one of the newest version's files is the installed jar.
    bool installed = false;
    if (auto files = newest.find("files"); sha1 && files != newest.end() && files->is_array())
      for (const auto& f : *files) {
        const auto* h = f.is_object() && f.contains("hashes") && f["hashes"].is_object() ? &f["hashes"] : nullptr;
        if (h && h->contains("sha1") && (*h)["sha1"].is_string() &&
            lower_ascii((*h)["sha1"].get<std::string>()) == *sha1)
          installed = true;
      }
    info.update_available = !installed;
  }
  co_return info;
}

// The first hit's project id for a name search.
Task<std::variant<std::string, LookupError>> search_project_id(App& app, Pacer& pacer, const std::string& name) {
  auto got = co_await paced_get(
      app, pacer, modrinth_api_root(app) + "/search?query=" + percent_encode(name) + "&limit=3", "Search API error");
  if (auto* e = std::get_if<LookupError>(&got)) co_return std::move(*e);
  const HttpResponse& resp = std::get<HttpResponse>(got);
  // An error reply is no answer: its body is never read as an empty search.
  if (!resp.success())
    co_return LookupError{"Modrinth search failed with status " + http_status_text(resp.status),
                          transient_status(resp.status)};
  auto doc = parse_json(resp);
  if (!doc) co_return LookupError{doc.error()};
  auto hits = doc->is_object() ? doc->find("hits") : doc->end();
  if (!doc->is_object() || hits == doc->end() || !hits->is_array()) co_return LookupError{"No search results"};
  if (hits->empty()) co_return LookupError{"No matching project found on Modrinth."};
  const nlohmann::json& first = hits->front();
  auto pid = first.is_object() ? first.find("project_id") : first.end();
  if (!first.is_object() || pid == first.end() || !pid->is_string()) co_return LookupError{"Missing project_id"};
  co_return pid->get<std::string>();
}

PluginUpdateInfo error_record(std::string filename, std::optional<std::string> project_id, std::string confidence,
                              std::string message) {
  PluginUpdateInfo r;
  r.filename = std::move(filename);
  r.project_id = std::move(project_id);
  r.match_confidence = std::move(confidence);
  r.error = std::move(message);
  return r;
}

// The jars of a scan, plugins first, and the server folder's handle they are read through.
struct Listing {
  std::optional<ServerRoot> root;
  struct Jar {
    std::string relative;  // below the server folder
    std::string filename;  // as the records name it
  };
  std::vector<Jar> jars;
};

// Every entry of plugins/ and mods/ whose extension is ".jar", in listing order, but links: a link
// may lead anywhere, and what is not the server's own is neither read nor asked about. A content
// folder that is missing, no folder, or a link holds none; so does a server folder that can't be
// opened. Errors: the system's text when a content folder can't be listed.
Result<Listing> list_jars(const std::string& folder) {
  Listing out;
  auto root = ServerRoot::open(folder);
  if (!root) return out;
  for (const char* sub : {"plugins", "mods"}) {
    std::vector<ServerRoot::Entry> entries;
    if (const int e = root->list(sub, entries)) {
      if (e == ENOENT || e == ENOTDIR || e == ELOOP) continue;
      return err(os_error_text(e));
    }
    for (const auto& e : entries)
      if (!S_ISLNK(e.st.st_mode) && fs::path(e.name).extension() == ".jar")
        out.jars.push_back({std::string(sub) + "/" + e.name, decode_utf8_lenient(e.name)});
  }
  out.root.emplace(std::move(*root));
  return out;
}

struct JarFacts {
  bool link = false;  // a link stood on the way to the jar when it was opened
  std::optional<std::string> declared_id;
  std::optional<std::string> sha1;
};

// What the jar `relative` declares and its SHA-1, read from the file opened below the server folder
// (a link is not followed). Nothing for one that can't be opened as a regular file.
JarFacts jar_facts(const ServerRoot& root, const std::string& relative) {
  JarFacts f;
  bool not_regular = false;
  UniqueFd jar(open_regular_file_beneath(root.fd(), relative, not_regular));
  if (!jar) {
    f.link = !not_regular && (errno == ELOOP || errno == EXDEV);
    return f;
  }
  f.declared_id = read_jar_modrinth_project_id(jar.get());
  if (auto h = digest_file_hex(DigestKind::Sha1, path_of_open_file(jar.get()))) f.sha1 = *h;
  return f;
}

}  // namespace

HttpClient& update_http_client() {
  static HttpClient* const client = new HttpClient();
  return *client;
}

HttpRequest update_request(App& app, std::string url) {
  HttpRequest req("GET", std::move(url));
  req.headers.set("User-Agent", kUpdateUserAgent);
  limit_download(app, req, ContentLimits{}.max_api_reply_bytes);
  return req;
}

std::string update_lookup_loader(std::string_view loader) {
  if (auto category = modrinth_loader_for_platform(loader)) return *category;
  return lower_ascii(std::string(loader));
}

Task<Result<UpdateScan>> scan_plugin_updates(App& app, std::string folder, std::string game_version,
                                             std::string loader) {
  auto listed = co_await app.runtime().run_blocking([folder] { return list_jars(folder); });
  if (!listed) co_return err(listed.error());

  UpdateScan scan;
  Pacer pacer;
  for (const auto& [relative, filename] : listed->jars) {
    const JarFacts facts = co_await app.runtime().run_blocking(
        [&root = *listed->root, relative = relative] { return jar_facts(root, relative); });
    if (facts.link) continue;
    std::string confidence = "exact";
    std::string id;
    if (facts.declared_id) {
      id = *facts.declared_id;
    } else {
      std::string stem = filename;
      if (stem.ends_with(".jar")) stem.resize(stem.size() - 4);
      const std::string name = plugin_search_name_from_filename(stem);
      if (name.size() < 2) {
        scan.records.push_back(error_record(filename, std::nullopt, "none", "Could not identify plugin."));
        continue;
      }
      confidence = "fuzzy";
      auto found = co_await search_project_id(app, pacer, name);
      if (auto* e = std::get_if<LookupError>(&found)) {
        scan.transient_failures |= e->transient;
        scan.records.push_back(error_record(filename, std::nullopt, confidence, e->message));
        continue;
      }
      id = std::get<std::string>(found);
    }
    auto looked_up = co_await lookup_modrinth_project(app, pacer, id, filename, game_version, loader, facts.sha1);
    if (auto* e = std::get_if<LookupError>(&looked_up)) {
      scan.transient_failures |= e->transient;
      scan.records.push_back(error_record(
          filename, confidence == "exact" ? std::optional<std::string>(id) : std::nullopt, confidence, e->message));
      continue;
    }
    auto& info = std::get<PluginUpdateInfo>(looked_up);
    info.match_confidence = confidence;
    scan.records.push_back(std::move(info));
  }
  co_return scan;
}

Task<Result<std::vector<PluginUpdateInfo>>> check_plugin_updates(App& app, std::string folder, std::string game_version,
                                                                 std::string loader) {
  auto scan = co_await scan_plugin_updates(app, std::move(folder), std::move(game_version), std::move(loader));
  if (!scan) co_return err(scan.error());
  co_return std::move(scan->records);
}

}  // namespace kw
