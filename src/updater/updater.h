#pragma once
// The program's signed self-update: the manifest at "/updates/latest.json" of the update service,
// the package for this platform downloaded next to the executable and checked with the built-in
// minisign public key, the executable replaced in one rename, and the program re-executed.
//
// The manifest:
//   { "version": "0.5.0", "notes": "…", "pub_date": "2025-01-31T12:00:00Z",
//     "platforms": { "linux-x86_64": { "url": "https://…/kettleway", "signature": "<Base64 of the
//     minisign signature file of the package>" } } }
// `notes` and `pub_date` may be left out. The package is the new executable itself.
//
// Publishing a release: sign the executable with the update key's secret half (kept outside the
// repository) and put the Base64 of the signature file into the manifest:
//   minisign -S -s kettleway-update.key -m kettleway -t "kettleway 0.5.0 linux-x86_64"
//   base64 -w0 kettleway.minisig
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {
class App;
}

namespace kw::updater {

// The manifest's key for the builds this program is: Linux on x86-64.
inline constexpr std::string_view kPlatform = "linux-x86_64";
// Where the manifest lives on the update service (endpoint "update").
inline constexpr std::string_view kManifestPath = "/updates/latest.json";
// The event that carries a download's progress to the page.
inline constexpr std::string_view kProgressEvent = "kettleway://update-progress";
// The public key that checks every update: Base64 of our minisign public key file.
extern const std::string_view kPublicKey;

// ---- versions (semantic versioning; a leading "v" is allowed)

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // empty: a release
};
std::optional<Version> parse_version(std::string_view text);
// Negative, zero or positive as a is older than, as old as or newer than b (build metadata ignored).
int compare_versions(const Version& a, const Version& b);

// ---- the manifest

struct Update {
  std::string version;
  std::string current_version;
  std::string notes;     // empty when the manifest has none
  std::string pub_date;  // empty when the manifest has none
  std::string url;
  std::string signature;  // the minisign signature file's text
};

// The update the manifest offers, or none when its version is not newer than `current_version`.
Result<std::optional<Update>> parse_manifest(std::string_view body, std::string_view current_version,
                                             std::string_view platform);

// ---- downloading

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<uint64_t> content_length;  // Started: the size, when the service announced it
  uint64_t chunk_length = 0;               // Progress: the bytes that just arrived
};
using DownloadEventFn = std::function<void(const DownloadEvent&)>;

// The event's payload for the page: { id, event: "Started" | "Progress" | "Finished", data }.
nlohmann::json progress_payload(uint32_t id, const DownloadEvent& e);

// ---- the executable

// The running program's file (the target of /proc/self/exe, also after it was replaced).
Result<std::filesystem::path> running_executable();
// Puts a verified download in place of `target` in one rename, with the target's permissions.
Status replace_executable(const std::filesystem::path& verified, const std::filesystem::path& target);
// Re-executes the running program's file with `argv`; returns only on failure.
Status reexec(const std::vector<std::string>& argv);

// ---- the updater the page drives

// The largest manifest and package read (a package is some tens of MB today); both downloads keep
// the App's download pace (lib/download_limits.h). An App part; tests lower them.
struct UpdateLimits {
  uint64_t max_manifest_bytes = uint64_t(1) << 20;
  uint64_t max_package_bytes = uint64_t(256) << 20;
};

struct Options {
  std::string current_version = KW_VERSION;
  std::string platform = std::string(kPlatform);
  std::string public_key = std::string(kPublicKey);  // Base64 of a minisign public key file
  std::filesystem::path executable;                  // the file to replace; empty: the running program
};

// An update the page may download and install, by its handle.
struct Pending {
  uint32_t id = 0;
  Update update;
};
nlohmann::json pending_json(const Pending& p);  // { id, version, currentVersion, date, body }

class Updater {
 public:
  explicit Updater(Options options = {});
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const Options& options() const { return options_; }

  // Asks the update service. A newer version becomes a pending update (replacing any earlier one
  // that is not being downloaded); none when the service offers nothing newer.
  Task<Result<std::optional<Pending>>> check(App& app);
  // Downloads the pending update next to the executable and checks its signature.
  Task<Status> download(App& app, uint32_t id, DownloadEventFn on_event);
  // Puts a downloaded and checked update in place of the executable. Blocking.
  Status install(uint32_t id);

 private:
  struct Entry {
    Update update;
    std::filesystem::path downloaded;  // empty until a download was checked
    bool busy = false;
  };
  Result<std::filesystem::path> target() const;
  void forget_download(Entry& e);

  Options options_;
  std::mutex mu_;
  std::map<uint32_t, Entry> pending_;
  uint32_t next_id_ = 1;
};

// The program's own updater: the built-in key, this build's version, the running executable.
Updater& program_updater();

}  // namespace kw::updater
