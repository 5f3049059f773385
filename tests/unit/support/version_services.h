#pragma once
// Stand-ins for the outside services of server creation on one loopback HTTP service, and the
// fixtures server creation needs: Java runtimes already in place, the fake game server acting as a
// Forge/NeoForge installer, ZIP archives built in memory, and a log of download-progress events.
//
//   kw::test::VersionServices svc;
//   svc.point(app);                                   // every creation service → the stand-in
//   svc.vanilla("1.21.1", jar_bytes, sha1_hex(jar_bytes));
//   Result<std::string> folder = run_task(app, create_server(app, "vanilla", "1.21.1", parent, "s"));
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/app.h"
#include "unit/support/stand_in_http.h"

namespace kw::test {

struct VersionServices {
  StandInHttp http;

  // Points "mojang_versions", "paper_versions", "fabric", "forge_files", "forge", "neoforge" and
  // "steam" at the stand-in.
  void point(App& app) const;

  // A file at `path` (any method), sent with its length in one piece.
  void serve(const std::string& path, std::string bytes, int status = 200);

  // Each distribution offering one version whose server file is `jar`, with the digest its service
  // publishes (none: no digest field).
  void vanilla(const std::string& version, const std::string& jar, std::optional<std::string> sha1 = std::nullopt);
  void paper(const std::string& version, const std::string& jar, std::optional<std::string> sha256 = std::nullopt);
  void fabric(const std::string& mc_version, const std::string& jar);
  void forge(const std::string& mc_version, const std::string& forge_version, const std::string& installer);
  void neoforge(const std::string& neoforge_version, const std::string& installer);
  void steamcmd(const std::string& zip);
};

// The file's bytes ("" when it cannot be read).
std::string file_bytes(const std::filesystem::path& p);
std::string sha1_hex(const std::string& bytes);
std::string sha256_hex(const std::string& bytes);

// Java runtimes 8, 17 and 21 under the data folder as links to the system's java, so that
// ensure_java_runtime finds them and downloads nothing.
void seed_java_runtimes(const std::filesystem::path& data_dir);

// The fake game server's jar with `properties` as its fake-installer.properties entry: run with
// --installServer it acts as a Forge/NeoForge installer (tests/fake-server/README.md).
std::string fake_installer(const std::string& properties = "");

// A ZIP archive of these entries (name, content), in order; a name ending in "/" is a folder.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries);

// The download-progress events an App sends, in order.
struct ProgressLog {
  explicit ProgressLog(App& app);
  std::vector<nlohmann::json> events() const;
  // "label:percent" per event ("+" after the label for an indeterminate one).
  std::vector<std::string> brief() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::vector<nlohmann::json> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kw::test
