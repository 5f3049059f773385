#pragma once
// Where a new server's file comes from: the server jar of vanilla, Paper and Fabric, the installer
// of Forge and NeoForge, for one Minecraft version. Each distribution's steps ask its service
// anew; nothing is downloaded here.
//
//   Result<JarDownload> jar = co_await resolve_paper_jar(app, "1.21.1");
//   // jar->url, and jar->sha256 when the service published one: check the file before using it.
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// An address, and the digest its service published beside it (lower- or upper-case hex as
// published; an empty text when the published value was not a text, which matches no file).
struct JarDownload {
  std::string url;
  std::optional<std::string> sha1;    // Mojang's server download
  std::optional<std::string> sha256;  // the vendor's Paper build
};

// ---- choosing from one reply body

// The detail address of the first manifest entry whose id is `version` (of any type).
// Failures: "Failed to parse version manifest: {}", "Version {} not found in manifest".
Result<std::string> find_vanilla_version_url(std::string_view body, std::string_view version);
// The detail's server download. Failures: "Failed to parse version detail: {}", "This version has
// no server download (client-only version?)".
Result<JarDownload> vanilla_server_jar_url(std::string_view body);
// The download of the build with the greatest id (the later one among equals): "server:default",
// else any other. Failures: "Failed to parse Paper builds: {}", "No Paper builds available for this
// version", "Paper build has no downloadable server jar".
Result<JarDownload> pick_paper_build_url(std::string_view body);
// The version of the first entry with `stable` true. Failures: "Failed to parse Fabric loader
// list: {}" / "No stable Fabric loader version found"; "Failed to parse Fabric version list: {}" /
// "No stable Fabric version found".
Result<std::string> first_stable_fabric_loader(std::string_view body);
Result<std::string> first_stable_fabric_installer(std::string_view body);
// The Forge version promoted for `mc_version` (recommended before latest). Failures: the
// promotions' parse message, "No Forge build found for Minecraft {}".
Result<std::string> pick_forge_version(std::string_view body, std::string_view mc_version);
// The highest NeoForge release (no "-") of `mc_version` (the later one among equal parts).
// Failures: "Failed to parse NeoForge versions: {}", "No NeoForge build found for Minecraft {}".
Result<std::string> pick_neoforge_version(std::string_view body, std::string_view mc_version);

// ---- the whole resolution of each distribution (requests and messages as its command's)

Task<Result<JarDownload>> resolve_vanilla_jar(App& app, std::string version);
Task<Result<JarDownload>> resolve_paper_jar(App& app, std::string version);
Task<Result<JarDownload>> resolve_fabric_jar(App& app, std::string mc_version);
Task<Result<JarDownload>> resolve_forge_installer(App& app, std::string mc_version);
Task<Result<JarDownload>> resolve_neoforge_installer(App& app, std::string mc_version);

// ---- commands: the address alone
//
// A version goes into a service's address only through version_for_url (version_lists.h), so a
// version with any other character fails with "Invalid version: {}" before anything is sent.

Task<Result<std::string>> resolve_vanilla_download(App& app, std::string version);
Task<Result<std::string>> resolve_paper_download(App& app, std::string version);
Task<Result<std::string>> resolve_fabric_download(App& app, std::string mc_version);
Task<Result<std::string>> resolve_forge_download(App& app, std::string mc_version);
Task<Result<std::string>> resolve_neoforge_download(App& app, std::string mc_version);

}  // namespace kw
