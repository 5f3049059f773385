#include "java_manager/java_manager.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>

#include "lib/app.h"
#include "lib/digest.h"
#include "lib/download_limits.h"
#include "lib/files.h"
#include "lib/http_client.h"
#include "lib/http_status.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "records/json.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

struct AvailableReleases {
  std::uint8_t most_recent_lts = 0;
};
KW_RECORD(AvailableReleases, "AvailableReleases", KW_REQUIRED(most_recent_lts));

std::string random_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device rd;
  return std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1));
}

bool is_sha256_hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
  return s;
}

// The SHA-256 that Adoptium publishes for the latest linux x64 JDK package of `major`: the package's
// `checksum` in the assets listing, else the first word of its `checksum_link` document.
Task<Result<std::string>> published_checksum(App& app, std::uint8_t major) {
  const std::string m = std::to_string(major);
  std::unique_ptr<HttpClient> client = HttpClient::plain();
  HttpRequest req("GET", app.endpoints().get("adoptium") + "/v3/assets/latest/" + m +
                             "/hotspot?architecture=x64&image_type=jdk&os=linux&vendor=eclipse");
  req.max_response_bytes = app.part<JavaDownloadLimits>().max_metadata_bytes;
  req.timeout = app.part<JavaDownloadLimits>().metadata_deadline;
  Result<HttpResponse> resp = co_await client->send(std::move(req));
  if (!resp) co_return err(resp.error());
  if (!resp->success()) co_return err("Adoptium returned " + http_status_text(resp->status));
  Result<json::Value> doc = json::parse(resp->body);
  if (!doc || !doc->is_array()) co_return err("unexpected reply from Adoptium");
  std::string link;
  for (const auto& asset : *doc) {
    if (!asset.is_object()) continue;
    auto b = asset.find("binary");
    if (b == asset.end() || !b->is_object()) continue;
    if (b->value("os", "") != "linux" || b->value("architecture", "") != "x64" || b->value("image_type", "") != "jdk")
      continue;
    auto pkg = b->find("package");
    if (pkg == b->end() || !pkg->is_object()) continue;
    if (auto c = pkg->find("checksum"); c != pkg->end() && c->is_string() && is_sha256_hex(c->get<std::string>()))
      co_return lower(c->get<std::string>());
    if (auto l = pkg->find("checksum_link"); l != pkg->end() && l->is_string()) link = l->get<std::string>();
    break;
  }
  if (link.empty()) co_return err("Adoptium lists no checksum for this package");
  HttpRequest creq("GET", link);
  creq.max_response_bytes = app.part<JavaDownloadLimits>().max_metadata_bytes;
  creq.timeout = app.part<JavaDownloadLimits>().metadata_deadline;
  Result<HttpResponse> cresp = co_await client->send(std::move(creq));
  if (!cresp) co_return err(cresp.error());
  if (!cresp->success()) co_return err("checksum link returned " + http_status_text(cresp->status));
  std::string_view text = cresp->body;
  const size_t start = text.find_first_not_of(" \t\r\n");
  std::string word(start == std::string_view::npos ? std::string_view() : text.substr(start, 64));
  if (!is_sha256_hex(word)) co_return err("checksum link holds no SHA-256");
  co_return lower(word);
}

// However deep the tree, with a few descriptors; links inside are removed, never followed.
void remove_quietly(const fs::path& p) { (void)remove_tree_at_path(p); }

// Unpacks the verified archive into a staging folder beside the runtime folder and moves it into
// place once its bin/java is there (none: unpacked, but the archive held no bin/java). Runs on the
// blocking pool.
Result<std::optional<fs::path>> install_from_archive(const fs::path& archive, const fs::path& dir) {
  const fs::path program = dir / "bin" / "java";
  const fs::path staging = dir.parent_path() / ("." + dir.filename().string() + ".unpacking-" + random_suffix());
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return err(os_error_text(ec.value()));
  if (Status s = extract_java_archive(archive, staging); !s) {
    remove_quietly(staging);
    return std::move(s).take_error();
  }
  if (!fs::exists(staging / "bin" / "java", ec)) {
    remove_quietly(staging);
    return std::optional<fs::path>();
  }
  if (fs::exists(program, ec)) {  // another download of the same major finished first
    remove_quietly(staging);
    return std::optional(program);
  }
  remove_quietly(dir);  // a leftover without bin/java
  fs::rename(staging, dir, ec);
  if (ec) {
    remove_quietly(staging);
    if (fs::exists(program, ec)) return std::optional(program);
    return err(os_error_text(ec.value()));
  }
  return std::optional(program);
}

}  // namespace

std::optional<std::uint8_t> java_major_for_mc_version(std::string_view version) {
  const std::vector<std::uint32_t> nums = version_parts(version);
  if (nums.size() < 2 || nums[0] != 1 || nums[1] >= 22) return std::nullopt;
  const std::uint32_t minor = nums[1];
  const std::uint32_t patch = nums.size() > 2 ? nums[2] : 0;
  if (minor <= 16) return 8;
  if (minor <= 19) return 17;
  if (minor == 20) return patch < 5 ? 17 : 21;
  return 21;
}

Task<std::optional<std::uint8_t>> fetch_latest_lts_java(App& app) {
  std::unique_ptr<HttpClient> client = HttpClient::plain();
  HttpRequest req("GET", app.endpoints().get("adoptium") + "/v3/info/available_releases");
  req.max_response_bytes = app.part<JavaDownloadLimits>().max_metadata_bytes;
  req.timeout = app.part<JavaDownloadLimits>().metadata_deadline;
  Result<HttpResponse> resp = co_await client->send(std::move(req));
  if (!resp) co_return std::nullopt;
  Result<AvailableReleases> r = json::from_text<AvailableReleases>(resp->body);
  if (!r) co_return std::nullopt;
  co_return r->most_recent_lts;
}

Task<std::uint8_t> resolve_java_major(App& app, std::string version) {
  if (auto m = java_major_for_mc_version(version)) co_return *m;
  if (auto lts = co_await fetch_latest_lts_java(app)) co_return *lts;
  co_return JAVA_FALLBACK_MAJOR;
}

Result<fs::path> java_install_dir(App& app, std::uint8_t major) {
  if (app.data_dir().empty()) return err("Could not resolve app data directory: no data folder is set");
  return app.data_dir() / "java" / std::to_string(major);
}

namespace {

// The share of the progress bar the download's bytes fill; checking and unpacking fill the rest.
constexpr uint64_t kDownloadShare = 90;

// The package as it arrives, in a DownloadFile beside `path` (only a successful body reaches
// `write`), and its share of the progress.
class PackageFile {
 public:
  PackageFile(fs::path path, const EventBus& events, std::string label)
      : file_(std::move(path)), events_(&events), label_(std::move(label)) {}

  // Any body at all has begun to arrive (a failure after it is a failed read, not a failed request).
  std::atomic<bool> body_started{false};

  Status write(std::string_view chunk) {
    // The length the reply stated is a claim: bytes past it are refused as they come.
    if (total_ && written_ + chunk.size() > *total_) return err(length_problem(written_ + chunk.size()));
    written_ += chunk.size();
    return worded(file_.write(chunk));
  }
  // After each piece of any body: the package's share of the progress, when it has grown by a step.
  void arrived(uint64_t received, std::optional<uint64_t> total) {
    body_started.store(true);
    if (!file_.started()) return;
    total_ = total;
    if (!total || *total == 0) return;
    const uint64_t percent = std::min(received, *total) * kDownloadShare / *total;
    if (percent <= reported_) return;
    reported_ = percent;
    emit_download_progress(*events_, label_, static_cast<double>(percent));
  }
  // Why the package is not the length its reply stated, once the transfer has ended; none when it
  // is (or when no length was stated).
  std::optional<std::string> length_mismatch() const {
    if (!total_ || written_ == *total_) return std::nullopt;
    return length_problem(written_);
  }
  // The whole package takes its name (an empty body makes an empty file).
  Status commit() { return worded(file_.commit()); }
  void abandon() { file_.abandon(); }

 private:
  Status worded(Status s) const {
    if (!s) return err("Cannot write " + file_.path().string() + ": " + s.error());
    return ok();
  }

  std::string length_problem(uint64_t bytes) const {
    if (bytes < *total_)
      return "the download ended after " + std::to_string(bytes) + " of the " + std::to_string(*total_) +
             " bytes its reply stated";
    return "the download is longer than the " + std::to_string(*total_) + " bytes its reply stated";
  }

  DownloadFile file_;
  const EventBus* events_;
  std::string label_;
  uint64_t reported_ = 0;  // the start's 0
  uint64_t written_ = 0;   // of the package
  std::optional<uint64_t> total_;
};

}  // namespace

Task<Result<fs::path>> ensure_java_runtime(App& app, std::uint8_t major) {
  Result<fs::path> dir = java_install_dir(app, major);
  if (!dir) co_return std::move(dir).take_error();
  const fs::path program = *dir / "bin" / "java";
  std::error_code ec;
  if (fs::exists(program, ec)) co_return program;

  const std::string m = std::to_string(major);
  const std::string label = "Java " + m;
  emit_download_progress(app.events(), label, 0.0);

  fs::create_directories(dir->parent_path(), ec);
  if (ec) co_return err(os_error_text(ec.value()));
  const fs::path archive = dir->parent_path() / ("." + m + ".download-" + random_suffix() + ".tar.gz");

  // Download to a file beside the runtime folder. The package is the only body written to it, and
  // its bytes are the progress: they fill the first kDownloadShare percent, in whole steps.
  auto package = std::make_shared<PackageFile>(archive, app.events(), label);
  std::unique_ptr<HttpClient> client = HttpClient::plain();
  HttpRequest req(
      "GET", app.endpoints().get("adoptium") + "/v3/binary/latest/" + m + "/ga/linux/x64/jdk/hotspot/normal/eclipse");
  limit_download(app, req, app.part<JavaDownloadLimits>().max_package_bytes);
  req.on_body = [package](std::string_view chunk) { return package->write(chunk); };
  req.on_progress = [package](uint64_t received, std::optional<uint64_t> total) { package->arrived(received, total); };
  HttpOutcome outcome = co_await client->exchange(std::move(req));
  Result<HttpResponse>& resp = outcome.result;
  if (!resp) {
    package->abandon();
    // A body cut short says so in its lengths, rather than in the transfer's words; one that took
    // too long says that.
    if (auto mismatch = package->length_mismatch(); mismatch && outcome.failure != HttpFailure::Timeout)
      co_return err("Failed to read Java " + m + " download: " + *mismatch);
    if (package->body_started) co_return err("Failed to read Java " + m + " download: " + resp.error());
    co_return err("Failed to download Java " + m + ": " + resp.error());
  }
  if (!resp->success()) {
    package->abandon();
    co_return err("Adoptium returned " + http_status_text(resp->status) + " for Java " + m);
  }
  if (auto mismatch = package->length_mismatch()) {
    package->abandon();
    co_return err("Failed to read Java " + m + " download: " + *mismatch);
  }
  if (Status kept = package->commit(); !kept) co_return err("Failed to read Java " + m + " download: " + kept.error());

  // Nothing downloaded is unpacked unless it is the package Adoptium published.
  Result<std::string> expected = co_await published_checksum(app, major);
  if (!expected) {
    remove_quietly(archive);
    co_return err("Could not get the checksum of Java " + m + ": " + expected.error());
  }
  Result<std::string> actual =
      co_await app.runtime().run_blocking([archive] { return digest_file_hex(DigestKind::Sha256, archive); });
  if (!actual) {
    remove_quietly(archive);
    co_return err("Failed to read Java " + m + " download: " + actual.error());
  }
  if (*actual != *expected) {
    remove_quietly(archive);
    co_return err("Java " + m + " download does not match its published SHA-256 checksum");
  }

  const fs::path target = *dir;
  using Installed = Result<std::optional<fs::path>>;
  Installed installed =
      co_await app.runtime().run_blocking([archive, target] { return install_from_archive(archive, target); });
  remove_quietly(archive);
  if (!installed) co_return std::move(installed).take_error();
  emit_download_progress(app.events(), label, 100.0);
  if (!*installed)
    co_return err("Java " + m + " extraction completed but the java binary was not found at the expected path");
  co_return **installed;
}

}  // namespace kw
