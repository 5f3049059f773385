/*
 * Asks the web services of five Minecraft distributions for their versions and works out where a
 * server jar or installer can be downloaded. A fetch turns a reply into UTF-8 text, a builder or
 * picker without network access reads that text into private records and chooses from it, and a
 * command joins the two. Failures travel as message texts through each step, and the first one
 * ends the chain. Resolutions may need several requests in order, since a later address can depend
 * on an earlier reply. No state is kept between calls.
 */
#include <algorithm>
#include <atomic>
#include <memory>

#include "lib/app.h"
#include "lib/download_limits.h"
#include "lib/http_client.h"
#include "lib/http_status.h"
#include "lib/url.h"
#include "lib/utf8.h"
#include "version_apis/download_resolution.h"
#include "version_apis/version_lists.h"

namespace kw {

namespace {

// ---- the replies of the version services, read into records
//
// Every key a record does not name is skipped; the three maps keep no order that anything may depend
// on, and a key repeated in one keeps its later value. Only ever read.

// ---- Mojang: /mc/game/version_manifest_v2.json and a version's detail document

struct VanillaManifestEntry {
  std::string id;    // the Minecraft version
  std::string type;  // "release", "snapshot", "old_beta", …
  std::string url;   // the version's detail document
  bool operator==(const VanillaManifestEntry&) const = default;
};
KW_RECORD(VanillaManifestEntry, "VanillaManifestEntry",
          KW_REQUIRED(id),
          KW_REQUIRED(type),
          KW_REQUIRED(url));

struct VanillaManifest {
  std::vector<VanillaManifestEntry> versions;
  bool operator==(const VanillaManifest&) const = default;
};
KW_RECORD(VanillaManifest, "VanillaManifest",
          KW_REQUIRED(versions));

struct VanillaServerDownload {
  std::string url;  // the server jar
  bool operator==(const VanillaServerDownload&) const = default;
};
KW_RECORD(VanillaServerDownload, "VanillaServerDownload",
          KW_REQUIRED(url));

struct VanillaDownloads {
  // Being optional, a missing server entry still reads as a valid document, and
  // vanilla_server_jar_url can answer with its own message instead of a parse failure.
  std::optional<VanillaServerDownload> server;  // none for client-only versions
  bool operator==(const VanillaDownloads&) const = default;
};
KW_RECORD(VanillaDownloads, "VanillaDownloads",
          KW_OPTIONAL(server));

struct VanillaVersionDetail {
  VanillaDownloads downloads;
  bool operator==(const VanillaVersionDetail&) const = default;
};
KW_RECORD(VanillaVersionDetail, "VanillaVersionDetail",
          KW_REQUIRED(downloads));

// ---- the vendor's Paper service: /api/paper and /api/paper?version={}

struct PaperProject {
  // The grouping serves only the reply's shape: paper_versions drops the group names and joins the
  // lists.
  json::TextMap<std::vector<std::string>> versions;  // version group → its versions
  bool operator==(const PaperProject&) const = default;
};
KW_RECORD(PaperProject, "PaperProject",
          KW_REQUIRED(versions));

struct PaperBuildDownload {
  std::string url;
  bool operator==(const PaperBuildDownload&) const = default;
};
KW_RECORD(PaperBuildDownload, "PaperBuildDownload",
          KW_REQUIRED(url));

struct PaperBuild {
  // Decides which build is newest in pick_paper_build_url; the order of the reply matters only
  // between equal ids.
  std::uint32_t id = 0;                         // the build number
  json::TextMap<PaperBuildDownload> downloads;  // "server:default" → the server jar
  bool operator==(const PaperBuild&) const = default;
};
KW_RECORD(PaperBuild, "PaperBuild",
          KW_REQUIRED(id),
          KW_REQUIRED(downloads));

struct PaperBuildsResponse {
  std::vector<PaperBuild> builds;
  bool operator==(const PaperBuildsResponse&) const = default;
};
KW_RECORD(PaperBuildsResponse, "PaperBuildsResponse",
          KW_REQUIRED(builds));

// ---- Fabric meta: /v2/versions/game (array of FabricGameVersion), /v2/versions/loader/{mc}
// (array of FabricLoaderEntry), /v2/versions/installer (array of FabricStableEntry)

struct FabricGameVersion {
  std::string version;
  bool stable = false;
  bool operator==(const FabricGameVersion&) const = default;
};
KW_RECORD(FabricGameVersion, "FabricGameVersion",
          KW_REQUIRED(version),
          KW_REQUIRED(stable));

struct FabricStableEntry {
  std::string version;
  bool stable = false;
  bool operator==(const FabricStableEntry&) const = default;
};
KW_RECORD(FabricStableEntry, "FabricStableEntry",
          KW_REQUIRED(version),
          KW_REQUIRED(stable));

struct FabricLoaderEntry {
  // The loader list wraps version and stability in a "loader" object, while the installer list has
  // them at the top of each entry, hence two record types.
  FabricStableEntry loader;
  bool operator==(const FabricLoaderEntry&) const = default;
};
KW_RECORD(FabricLoaderEntry, "FabricLoaderEntry",
          KW_REQUIRED(loader));

// ---- Forge: promotions_slim.json; NeoForge: /api/maven/versions/releases/net/neoforged/neoforge

struct ForgePromotions {
  json::TextMap<std::string> promos;  // "1.20.1-recommended" → "47.2.0"
  bool operator==(const ForgePromotions&) const = default;
};
KW_RECORD(ForgePromotions, "ForgePromotions",
          KW_REQUIRED(promos));

struct NeoForgeVersionsResponse {
  std::vector<std::string> versions;
  bool operator==(const NeoForgeVersionsResponse&) const = default;
};
KW_RECORD(NeoForgeVersionsResponse, "NeoForgeVersionsResponse",
          KW_REQUIRED(versions));

// ---- fetching

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Folds ASCII letters only. The length test has to come first, because this form of std::equal
// reads as many characters from b as a has.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

// The charset parameter of a content type, without quotes; empty when none is named.
std::string_view charset_of(std::string_view content_type) {
  // Walks the parameters after the media type. For `text/html; Charset="UTF-8"` the first piece is
  // ` Charset="UTF-8"`, which loses its leading space, matches without regard to case and yields
  // `UTF-8`. The result is a view into the argument, so it lives no longer than that text.
  size_t pos = 0;
  while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
    // Stepping past the semicolon makes the next search start in the following text, so a skipped
    // parameter cannot be found again and the loop ends.
    std::string_view param = content_type.substr(++pos);
    // On the last parameter find gives npos, and substr then keeps the whole rest.
    param = param.substr(0, param.find(';'));
    while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos || !iequals(param.substr(0, eq), "charset")) continue;
    std::string_view v = param.substr(eq + 1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // one.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

// The body as UTF-8 text: single-byte Western charsets are widened, everything else is read as UTF-8.
std::string body_text(const HttpResponse& resp) {
  const std::string_view cs = charset_of(resp.headers.get("Content-Type").value_or(""));
  if (iequals(cs, "iso-8859-1") || iequals(cs, "latin1") || iequals(cs, "us-ascii") || iequals(cs, "windows-1252")) {
    std::string out;
    // The body's size is just the starting capacity: each byte from 0x80 up becomes two, so the
    // text can grow to twice that.
    out.reserve(resp.body.size());
    for (unsigned char c : resp.body) {
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else {
        // A value from 0x80 to 0xFF is split into its top two and low six bits. For example 0xE9
        // gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, the UTF-8 form of é.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return out;
  }
  return decode_utf8_lenient(resp.body);
}

// The outcome of one request, with a flag by which the callers word a failure: "reach" when no
// progress was reported, "read" when some was.
struct Fetched {
  Result<HttpResponse> response;
  bool body_started;
};

Task<Fetched> get(HttpClient& client, std::string url) {
  // The callback leaves with the request, so it holds its own reference to the flag rather than
  // pointing into this coroutine. Being atomic, the flag may be set from another thread.
  auto started = std::make_shared<std::atomic<bool>>(false);
  HttpRequest req("GET", std::move(url));
  // Fetched without an App at hand: the default pace.
  limit_download(req, kMaxVersionReplyBytes);
  // The byte counts are ignored; a single progress report is enough to show that the body had
  // begun.
  req.on_progress = [started](uint64_t, std::optional<uint64_t>) { started->store(true); };
  Result<HttpResponse> resp = co_await client.send(std::move(req));
  co_return Fetched{std::move(resp), started->load()};
}

using VersionsTask = Task<Result<std::vector<std::string>>>;
using Builder = Result<std::vector<std::string>> (*)(std::string_view);

// The common path of the lists whose HTTP status is not tested. The coroutine keeps the two views
// without copying their characters, so they must outlive it; the callers here pass string
// literals.
VersionsTask fetch_list(std::string url, std::string_view reach, std::string_view read, Builder build) {
  Result<std::string> body = co_await fetch_text_unchecked(shared_http_client(), std::move(url), reach, read);
  if (!body) co_return std::move(body).take_error();
  co_return build(*body);
}

}  // namespace

Task<Result<std::string>> fetch_text_unchecked(HttpClient& client, std::string url, std::string_view reach,
                                               std::string_view read) {
  // The views are copied before the first suspension: callers may pass temporaries.
  const std::string reach_text(reach), read_text(read);
  // The status is not examined, so an HTTP error page also comes back as a success, and a caller
  // notices it only when the text does not read as the expected record.
  Fetched f = co_await get(client, std::move(url));
  if (!f.response) co_return err((f.body_started ? read_text : reach_text) + ": " + f.response.error());
  co_return body_text(*f.response);
}

// The label is taken by value because the messages need it after the suspension, when a caller's
// temporary could be gone.
Task<Result<std::string>> fetch_text_labelled(HttpClient& client, std::string url, std::string label) {
  Fetched f = co_await get(client, std::move(url));
  if (!f.response)
    co_return err((f.body_started ? "Failed to read " : "Failed to reach ") + label + ": " + f.response.error());
  // Decoded before the status is tested, since the error message for a status outside 2xx quotes
  // the body too.
  std::string text = body_text(*f.response);
  if (!f.response->success())
    co_return err(label + " returned an error (HTTP " + http_status_text(f.response->status) + "): " + text);
  co_return text;
}

// "Less" means "listed earlier" here. With "1.9" and "1.10" the second numbers differ, 9 against
// 10, so "1.10" comes first although it sorts lower as text. "1.21.1" and "1.21" agree on their
// common part, and the longer one comes first.
std::weak_ordering compare_versions_desc(std::string_view a, std::string_view b) {
  const auto pa = version_parts(a), pb = version_parts(b);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i)
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? std::weak_ordering::less : std::weak_ordering::greater;
  if (pa.size() != pb.size()) return pa.size() > pb.size() ? std::weak_ordering::less : std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

void sort_versions_desc(std::vector<std::string>& versions) {
  // Versions whose numbers are equal keep their incoming order, which an unstable sort would not
  // promise.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const std::string& a, const std::string& b) { return compare_versions_desc(a, b) < 0; });
}

Result<std::string> version_for_url(std::string_view version) {
  // Empty text needs its own test, as all_of is true for an empty range. The spelled-out ranges do
  // not depend on the locale and also refuse bytes outside ASCII, as well as "/", "?", "&" and
  // spaces, which would change the address's structure.
  const bool plain = !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == '+';
  });
  if (!plain) return err("Invalid version: " + std::string(version));
  // Of the characters let through, "+" is the one that changes: "1.0+2" becomes "1.0%2B2". Use the
  // result for addresses and the original text for comparing with replies.
  return percent_encode(version);
}

Result<std::vector<std::string>> vanilla_release_versions(std::string_view body) {
  auto m = read_reply<VanillaManifest>(body, "Failed to parse version manifest");
  if (!m) return std::move(m).take_error();
  std::vector<std::string> out;
  // Snapshots and old types are dropped by this exact match; the rest stay in the manifest's order
  // without sorting.
  for (const auto& e : m->versions)
    if (e.type == "release") out.push_back(e.id);
  return out;
}

Result<std::vector<std::string>> paper_versions(std::string_view body) {
  auto p = read_reply<PaperProject>(body, "Failed to parse Paper project data");
  if (!p) return std::move(p).take_error();
  std::vector<std::string> out;
  // The map gives its groups in no dependable order, so the list gets its order from the sort that
  // follows.
  for (const auto& [group, versions] : p->versions) out.insert(out.end(), versions.begin(), versions.end());
  sort_versions_desc(out);
  return out;
}

Result<std::vector<std::string>> fabric_game_versions(std::string_view body) {
  auto v = read_reply<std::vector<FabricGameVersion>>(body, "Failed to parse Fabric game versions");
  if (!v) return std::move(v).take_error();
  std::vector<std::string> out;
  for (const auto& e : *v)
    if (e.stable) out.push_back(e.version);
  return out;
}

Result<json::TextMap<std::string>> parse_forge_promotions(std::string_view body) {
  auto p = read_reply<ForgePromotions>(body, "Failed to parse Forge promotions");
  if (!p) return std::move(p).take_error();
  constexpr std::string_view kRecommended = "-recommended", kLatest = "-latest";
  // Remembers which kind of promotion supplied the version, because the map may yield "-latest"
  // and "-recommended" in either order. With "1.20.1-latest" → "47.4.0" and "1.20.1-recommended" →
  // "47.2.0", the result is "47.2.0" both ways.
  struct Pick {
    std::string forge;
    bool recommended;
  };
  json::TextMap<Pick> picks;
  for (const auto& [key, forge] : p->promos) {
    // A view into the map's key, so cutting the suffix copies nothing; the bare Minecraft version
    // is copied when it enters picks.
    std::string_view k = key;
    bool recommended;
    if (k.size() >= kRecommended.size() && k.ends_with(kRecommended)) {
      k.remove_suffix(kRecommended.size());
      recommended = true;
    } else if (k.size() >= kLatest.size() && k.ends_with(kLatest)) {
      k.remove_suffix(kLatest.size());
      recommended = false;
    } else {
      // A key with neither suffix names no promotion of a known kind and is left out without an
      // error.
      continue;
    }
    auto it = picks.find(k);
    // The first promotion for a version is taken whatever its kind. Later, a recommended one
    // replaces a latest one, and a latest one replaces nothing.
    if (it == picks.end()) picks.emplace(std::string(k), Pick{forge, recommended});
    else if (recommended && !it->second.recommended) it->second = Pick{forge, true};
  }
  json::TextMap<std::string> out;
  for (auto& [mc, pick] : picks) out.emplace(mc, std::move(pick.forge));
  return out;
}

Result<std::vector<std::string>> forge_game_versions(std::string_view body) {
  auto promos = parse_forge_promotions(body);
  if (!promos) return std::move(promos).take_error();
  std::vector<std::string> out;
  // Keys of a map are distinct, so no removal of repeats is needed here, unlike in the NeoForge
  // list.
  for (const auto& [mc, forge] : *promos) out.push_back(mc);
  sort_versions_desc(out);
  return out;
}

Result<std::vector<std::string>> neoforge_game_versions(std::string_view body) {
  auto r = read_reply<NeoForgeVersionsResponse>(body, "Failed to parse NeoForge versions");
  if (!r) return std::move(r).take_error();
  std::vector<std::string> out;
  for (const auto& v : r->versions) {
    // A hyphen marks a version that is not a release; pick_neoforge_version applies the same test,
    // so the list does not offer a Minecraft version that has pre-releases alone.
    if (v.find('-') != std::string::npos) continue;
    // Versions that map to no Minecraft version are passed over rather than failing the whole
    // list.
    if (auto mc = neoforge_to_minecraft_version(v)) out.push_back(std::move(*mc));
  }
  sort_versions_desc(out);
  // std::unique removes neighbours only, so it depends on the sort above. Many NeoForge releases
  // can map to one Minecraft version, which is then listed once.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Task<Result<std::vector<std::string>>> fetch_vanilla_versions(App& app) {
  // This is a plain function that returns fetch_list's task: the address is built during the call,
  // and app is not used once the task exists.
  return fetch_list(app.endpoints().get("mojang_versions") + "/mc/game/version_manifest_v2.json",
                    "Failed to reach Mojang version manifest", "Failed to read version manifest",
                    &vanilla_release_versions);
}

Task<Result<std::vector<std::string>>> fetch_paper_versions(App& app) {
  std::string url = app.endpoints().get("paper_versions") + "/api/paper";
  // The labelled fetch tests the status, so an HTTP 503 is reported as such, with its body,
  // instead of as a parse failure.
  Result<std::string> body = co_await fetch_text_labelled(shared_http_client(), std::move(url), "PaperMC API");
  if (!body) co_return std::move(body).take_error();
  co_return paper_versions(*body);
}

Task<Result<std::vector<std::string>>> fetch_fabric_game_versions(App& app) {
  return fetch_list(app.endpoints().get("fabric") + "/v2/versions/game", "Failed to reach Fabric meta API",
                    "Failed to read Fabric game versions", &fabric_game_versions);
}

Task<Result<std::vector<std::string>>> fetch_forge_game_versions(App& app) {
  return fetch_list(app.endpoints().get("forge_files") + "/net/minecraftforge/forge/promotions_slim.json",
                    "Failed to reach Forge promotions API", "Failed to read Forge promotions", &forge_game_versions);
}

Task<Result<std::vector<std::string>>> fetch_neoforge_game_versions(App& app) {
  return fetch_list(app.endpoints().get("neoforge") + "/api/maven/versions/releases/net/neoforged/neoforge",
                    "Failed to reach NeoForge maven API", "Failed to read NeoForge versions", &neoforge_game_versions);
}

// ---- download resolution

namespace {

// A digest published beside a download: the text at `path` in the reply, none when any step of
// the path is missing, "" when the value there is not a text (which then matches no file).
std::optional<std::string> published_digest(const json::Value& doc, std::initializer_list<std::string_view> path) {
  // Walks down one key at a time by moving a pointer, without copying the subtrees. The returned
  // text is a copy, so it may outlive the document.
  const json::Value* v = &doc;
  for (std::string_view key : path) {
    if (!v->is_object()) return std::nullopt;
    auto it = v->find(key);
    // A null counts as missing and gives no digest, unlike a number or another non-text value,
    // which gives the empty text.
    if (it == v->end() || it->is_null()) return std::nullopt;
    v = &*it;
  }
  return v->is_string() ? v->get<std::string>() : std::string();
}

// Narrows a full resolution to its address for the commands. The task is owned by this coroutine
// and awaited once; a failure passes through unchanged, and any digest is dropped.
Task<Result<std::string>> url_only(Task<Result<JarDownload>> jar) {
  Result<JarDownload> r = co_await std::move(jar);
  if (!r) co_return std::move(r).take_error();
  co_return std::move(r->url);
}

}  // namespace

Result<std::string> find_vanilla_version_url(std::string_view body, std::string_view version) {
  auto m = read_reply<VanillaManifest>(body, "Failed to parse version manifest");
  if (!m) return std::move(m).take_error();
  // Compares the exact id text and does not look at the type, so a snapshot can be resolved
  // although vanilla_release_versions does not list it. The address can be moved out because the
  // manifest is local.
  for (auto& e : m->versions)
    if (e.id == version) return std::move(e.url);
  return err("Version " + std::string(version) + " not found in manifest");
}

Result<JarDownload> vanilla_server_jar_url(std::string_view body) {
  auto d = read_reply<VanillaVersionDetail>(body, "Failed to parse version detail");
  if (!d) return std::move(d).take_error();
  if (!d->downloads.server) return err("This version has no server download (client-only version?)");
  // The record holds only the address, so the digest is looked up in a second, generic reading of
  // the same body. A missing digest leaves sha1 empty and does not fail the resolution.
  JarDownload out{std::move(d->downloads.server->url), std::nullopt, std::nullopt};
  // The record reading succeeded, so the text is one JSON value.
  if (auto doc = json::parse(body)) out.sha1 = published_digest(*doc, {"downloads", "server", "sha1"});
  return out;
}

Result<JarDownload> pick_paper_build_url(std::string_view body) {
  auto r = read_reply<PaperBuildsResponse>(body, "Failed to parse Paper builds");
  if (!r) return std::move(r).take_error();
  if (r->builds.empty()) return err("No Paper builds available for this version");
  // An index rather than a pointer, because the same position is used again in the generic
  // document below. The >= lets a later equal id win: ids 10, 12, 12 select index 2.
  size_t best = 0;
  for (size_t i = 1; i < r->builds.size(); ++i)
    if (r->builds[i].id >= r->builds[best].id) best = i;
  const PaperBuild& build = r->builds[best];
  if (build.downloads.empty()) return err("Paper build has no downloadable server jar");
  auto chosen = build.downloads.find("server:default");
  // With no "server:default" entry, whichever the map yields first is taken. The test for an empty
  // map above makes this dereference valid.
  if (chosen == build.downloads.end()) chosen = build.downloads.begin();
  JarDownload out{chosen->second.url, std::nullopt, std::nullopt};
  // The record reader also accepts an array form, in which there is no "builds" key to find; the
  // address is then returned without a digest. The key in chosen is reused so that digest and
  // address come from the same download.
  if (auto doc = json::parse(body); doc && doc->is_object()) {
    auto builds = doc->find("builds");
    if (builds != doc->end() && builds->is_array() && best < builds->size())
      out.sha256 = published_digest((*builds)[best], {"downloads", chosen->first, "sha256"});
  }
  return out;
}

Result<std::string> first_stable_fabric_loader(std::string_view body) {
  auto r = read_reply<std::vector<FabricLoaderEntry>>(body, "Failed to parse Fabric loader list");
  if (!r) return std::move(r).take_error();
  // Takes the reply's order as it is and compares no version numbers, so the first stable entry
  // wins even if a later one is higher.
  for (auto& e : *r)
    if (e.loader.stable) return std::move(e.loader.version);
  return err("No stable Fabric loader version found");
}

Result<std::string> first_stable_fabric_installer(std::string_view body) {
  auto r = read_reply<std::vector<FabricStableEntry>>(body, "Failed to parse Fabric version list");
  if (!r) return std::move(r).take_error();
  for (auto& e : *r)
    if (e.stable) return std::move(e.version);
  return err("No stable Fabric version found");
}

Result<std::string> pick_forge_version(std::string_view body, std::string_view mc_version) {
  auto promos = parse_forge_promotions(body);
  if (!promos) return std::move(promos).take_error();
  // The key must match exactly: asking for "1.20" does not find promotions for "1.20.1".
  auto it = promos->find(mc_version);
  if (it == promos->end()) return err("No Forge build found for Minecraft " + std::string(mc_version));
  return std::move(it->second);
}

Result<std::string> pick_neoforge_version(std::string_view body, std::string_view mc_version) {
  auto r = read_reply<NeoForgeVersionsResponse>(body, "Failed to parse NeoForge versions");
  if (!r) return std::move(r).take_error();
  // Points into r->versions, which stays unchanged until the return copies the chosen text.
  // best_parts belongs to the same entry, so the two must be updated together.
  const std::string* best = nullptr;
  std::vector<std::uint32_t> best_parts;
  for (const auto& v : r->versions) {
    // An unmapped version gives an empty optional, which is unequal to any text and is therefore
    // skipped as well.
    if (v.find('-') != std::string::npos || neoforge_to_minecraft_version(v) != mc_version) continue;
    // Numbers are compared, not text: after "21.1.9", the parts 21, 1, 10 are not less than 21, 1,
    // 9, so "21.1.10" becomes the best.
    auto parts = version_parts(v);
    // Lexicographic with the longer list greater on a common prefix; ties go to the later one.
    if (!best || !std::lexicographical_compare(parts.begin(), parts.end(), best_parts.begin(), best_parts.end())) {
      best = &v;
      best_parts = std::move(parts);
    }
  }
  if (!best) return err("No NeoForge build found for Minecraft " + std::string(mc_version));
  return *best;
}

Task<Result<JarDownload>> resolve_vanilla_jar(App& app, std::string version) {
  HttpClient& http = shared_http_client();
  Result<std::string> manifest =
      co_await fetch_text_unchecked(http, app.endpoints().get("mojang_versions") + "/mc/game/version_manifest_v2.json",
                                    "Failed to reach Mojang version manifest", "Failed to read version manifest");
  if (!manifest) co_return std::move(manifest).take_error();
  // The version is only compared with manifest ids and does not enter an address, so it is not
  // passed through version_for_url; an unknown text ends in the "not found in manifest" message.
  Result<std::string> detail_url = find_vanilla_version_url(*manifest, version);
  if (!detail_url) co_return std::move(detail_url).take_error();
  // The second request goes to the address the manifest gave, so it cannot start before the first
  // reply has been read.
  Result<std::string> detail = co_await fetch_text_unchecked(
      http, std::move(*detail_url), "Failed to fetch version detail", "Failed to read version detail");
  if (!detail) co_return std::move(detail).take_error();
  co_return vanilla_server_jar_url(*detail);
}

Task<Result<JarDownload>> resolve_paper_jar(App& app, std::string version) {
  // Checked before the request, so an unacceptable version costs no network access.
  Result<std::string> v = version_for_url(version);
  if (!v) co_return std::move(v).take_error();
  Result<std::string> body = co_await fetch_text_labelled(
      shared_http_client(), app.endpoints().get("paper_versions") + "/api/paper?version=" + *v, "PaperMC builds API");
  if (!body) co_return std::move(body).take_error();
  co_return pick_paper_build_url(*body);
}

Task<Result<JarDownload>> resolve_fabric_jar(App& app, std::string mc_version) {
  Result<std::string> mc = version_for_url(mc_version);
  if (!mc) co_return std::move(mc).take_error();
  HttpClient& http = shared_http_client();
  const std::string base = app.endpoints().get("fabric");
  Result<std::string> loaders =
      co_await fetch_text_unchecked(http, base + "/v2/versions/loader/" + *mc, "Failed to fetch Fabric loader versions",
                                    "Failed to read Fabric loader versions");
  if (!loaders) co_return std::move(loaders).take_error();
  // A failure here ends the resolution before the installer list is requested.
  Result<std::string> loader = first_stable_fabric_loader(*loaders);
  if (!loader) co_return std::move(loader).take_error();
  Result<std::string> installers =
      co_await fetch_text_unchecked(http, base + "/v2/versions/installer", "Failed to fetch Fabric installer versions",
                                    "Failed to read Fabric installer versions");
  if (!installers) co_return std::move(installers).take_error();
  Result<std::string> installer = first_stable_fabric_installer(*installers);
  if (!installer) co_return std::move(installer).take_error();
  // These two come from replies, not from the user, but they also become path segments and so pass
  // the same check.
  Result<std::string> l = version_for_url(*loader), i = version_for_url(*installer);
  if (!l) co_return std::move(l).take_error();
  if (!i) co_return std::move(i).take_error();
  // The address names all three versions, game, loader and installer, in that order. No digest is
  // read from the Fabric replies, so both stay empty.
  co_return JarDownload{base + "/v2/versions/loader/" + *mc + "/" + *l + "/" + *i + "/server/jar", std::nullopt,
                        std::nullopt};
}

Task<Result<JarDownload>> resolve_forge_installer(App& app, std::string mc_version) {
  Result<std::string> mc = version_for_url(mc_version);
  if (!mc) co_return std::move(mc).take_error();
  Result<std::string> body = co_await fetch_text_unchecked(
      shared_http_client(), app.endpoints().get("forge_files") + "/net/minecraftforge/forge/promotions_slim.json",
      "Failed to reach Forge promotions API", "Failed to read Forge promotions");
  if (!body) co_return std::move(body).take_error();
  // Looks up the version as the user gave it, because promotion keys are not percent-encoded; the
  // encoded form in mc is for the address alone.
  Result<std::string> forge = pick_forge_version(*body, mc_version);
  if (!forge) co_return std::move(forge).take_error();
  Result<std::string> f = version_for_url(*forge);
  if (!f) co_return std::move(f).take_error();
  // The pair appears twice in the address, as folder and in the file name: "1.20.1" and "47.2.0"
  // give "1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar".
  const std::string full = *mc + "-" + *f;
  co_return JarDownload{
      app.endpoints().get("forge") + "/net/minecraftforge/forge/" + full + "/forge-" + full + "-installer.jar",
      std::nullopt, std::nullopt};
}

Task<Result<JarDownload>> resolve_neoforge_installer(App& app, std::string mc_version) {
  const std::string base = app.endpoints().get("neoforge");
  Result<std::string> body =
      co_await fetch_text_unchecked(shared_http_client(), base + "/api/maven/versions/releases/net/neoforged/neoforge",
                                    "Failed to reach NeoForge maven API", "Failed to read NeoForge versions");
  if (!body) co_return std::move(body).take_error();
  // The Minecraft version only selects among the releases and is not part of the address; an
  // impossible one ends in "No NeoForge build found", after the request.
  Result<std::string> neo = pick_neoforge_version(*body, mc_version);
  if (!neo) co_return std::move(neo).take_error();
  Result<std::string> n = version_for_url(*neo);
  if (!n) co_return std::move(n).take_error();
  // The NeoForge version alone names folder and file, so "21.1.5" gives
  // "21.1.5/neoforge-21.1.5-installer.jar".
  co_return JarDownload{base + "/releases/net/neoforged/neoforge/" + *n + "/neoforge-" + *n + "-installer.jar",
                        std::nullopt, std::nullopt};
}

Task<Result<std::string>> resolve_vanilla_download(App& app, std::string version) {
  // The resolution's task is handed to url_only, which keeps it alive while awaiting it.
  return url_only(resolve_vanilla_jar(app, std::move(version)));
}
Task<Result<std::string>> resolve_paper_download(App& app, std::string version) {
  return url_only(resolve_paper_jar(app, std::move(version)));
}
Task<Result<std::string>> resolve_fabric_download(App& app, std::string mc_version) {
  return url_only(resolve_fabric_jar(app, std::move(mc_version)));
}
Task<Result<std::string>> resolve_forge_download(App& app, std::string mc_version) {
  // The address is that of an installer, which has to be run to produce a server, not of a server
  // jar.
  return url_only(resolve_forge_installer(app, std::move(mc_version)));
}
Task<Result<std::string>> resolve_neoforge_download(App& app, std::string mc_version) {
  return url_only(resolve_neoforge_installer(app, std::move(mc_version)));
}

}  // namespace kw
