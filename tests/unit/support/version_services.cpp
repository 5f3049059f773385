#include "unit/support/version_services.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "unit/support/fake_server.h"
#include "unit/support/java.h"
#include "unit/support/temp_dir.h"

namespace kw::test {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Lowercase hex, high half of each byte first: the byte 0x3a gives '3' (0x3a >> 4) and then 'a'
// (0x3a & 15). `len` is set by EVP_Digest, so SHA-1 yields 40 characters and SHA-256 64.
std::string digest(const std::string& bytes, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += hex[out[i] >> 4];
    s += hex[out[i] & 15];
  }
  return s;
}

StandInReply bytes_reply(std::string bytes, int status) {
  StandInReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/octet-stream"}};
  r.body = std::move(bytes);
  return r;
}

// `base` (an archive, or "" for none) with these entries added, replacing any of the same name. The
// archive is changed as a file of its own: libzip writing into a buffer it was given may write past
// that buffer's end.
std::string zip_with(const std::string& base, const std::vector<std::pair<std::string, std::string>>& entries) {
  // Lives until the function returns, so the edited file must be read into `out` before then.
  const TempDir scratch;
  const std::string path = (scratch / "edited.zip").string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before libzip opens it.
  std::ofstream(path, std::ios::binary) << base;
  int error = 0;
  // With no base the file just written is zero bytes long; ZIP_TRUNCATE makes libzip start an
  // empty archive instead of reading it.
  zip_t* z = zip_open(path.c_str(), base.empty() ? ZIP_TRUNCATE : 0, &error);
  EXPECT_TRUE(z) << "zip_open: " << error;
  std::string out;
  if (z) {
    for (const auto& [name, content] : entries) {
      // A folder entry has no data, so any content paired with the name is ignored.
      if (!name.empty() && name.back() == '/') {
        zip_dir_add(z, name.c_str(), ZIP_FL_ENC_RAW);
        continue;
      }
      // The last argument of zip_source_buffer (1) hands the buffer to libzip, which releases it
      // with free(), so it must come from malloc. The extra byte keeps the request above zero for
      // empty content.
      void* copy = std::malloc(content.size() + 1);
      std::memcpy(copy, content.data(), content.size());
      zip_source_t* file = zip_source_buffer(z, copy, content.size(), 1);
      EXPECT_GE(zip_file_add(z, name.c_str(), file, ZIP_FL_OVERWRITE | ZIP_FL_ENC_RAW), 0) << name;
    }
    // libzip writes the archive only here, so the file can't be read back any earlier.
    EXPECT_EQ(zip_close(z), 0);
    out = file_bytes(path);
  }
  return out;
}

}  // namespace

void VersionServices::point(App& app) const {
  for (const char* service :
       {"mojang_versions", "paper_versions", "fabric", "forge_files", "forge", "neoforge", "steam"})
    app.endpoints().set(service, http.url());
}

void VersionServices::serve(const std::string& path, std::string bytes, int status) {
  http.route("", path, bytes_reply(std::move(bytes), status));
}

// Three linked replies: the manifest gives the version document's address, that document gives the
// jar's address, size and digest, and the last is the jar. The digest is the caller's and isn't
// computed here, so a test can publish one that doesn't match.
void VersionServices::vanilla(const std::string& version, const std::string& jar, std::optional<std::string> sha1) {
  json manifest = {
      {"latest", {{"release", version}}},
      {"versions",
       json::array({{{"id", version}, {"type", "release"}, {"url", http.url("/v1/" + version + ".json")}}})}};
  http.route("GET", "/mc/game/version_manifest_v2.json", StandInReply::json(manifest.dump()));
  json server = {{"url", http.url("/jars/server-" + version + ".jar")}, {"size", jar.size()}};
  if (sha1) server["sha1"] = *sha1;
  http.route("GET", "/v1/" + version + ".json", StandInReply::json(json{{"downloads", {{"server", server}}}}.dump()));
  serve("/jars/server-" + version + ".jar", jar);
}

void VersionServices::paper(const std::string& version, const std::string& jar, std::optional<std::string> sha256) {
  json download = {{"url", http.url("/jars/paper-" + version + ".jar")}};
  if (sha256) download["sha256"] = *sha256;
  json builds = {
      {"builds", json::array({{{"id", 7}, {"downloads", {{"server:default", {{"url", "http://127.0.0.1:9/old"}}}}}},
                              {{"id", 42}, {"downloads", {{"server:default", download}}}}})}};
  // One path answers two questions: with exactly this version in the query it returns the builds,
  // otherwise a fixed version list that doesn't depend on `version`. The handler runs after this
  // method has returned, hence the captures by value.
  http.route("GET", "/api/paper", [builds, version](const RecordedRequest& r) {
    if (r.target == "/api/paper?version=" + version) return StandInReply::json(builds.dump());
    return StandInReply::json(R"({"versions":{"1.21":["1.21","1.21.1"],"1.20":["1.20.4"]}})");
  });
  serve("/jars/paper-" + version + ".jar", jar);
}

// The newer loader 0.17.0 comes first but is marked unstable. The jar exists only under the stable
// 0.16.5 with installer 1.0.1, so picking the first loader leads to a path not registered here.
void VersionServices::fabric(const std::string& mc_version, const std::string& jar) {
  http.route("GET", "/v2/versions/loader/" + mc_version,
             StandInReply::json(
                 R"([{"loader":{"version":"0.17.0","stable":false}},{"loader":{"version":"0.16.5","stable":true}}])"));
  http.route("GET", "/v2/versions/installer", StandInReply::json(R"([{"version":"1.0.1","stable":true}])"));
  serve("/v2/versions/loader/" + mc_version + "/0.16.5/1.0.1/server/jar", jar);
}

void VersionServices::forge(const std::string& mc_version, const std::string& forge_version,
                            const std::string& installer) {
  http.route("GET", "/net/minecraftforge/forge/promotions_slim.json",
             StandInReply::json(json{{"promos", {{mc_version + "-recommended", forge_version}}}}.dump()));
  // For example "1.20.1" and "47.2.0" give "1.20.1-47.2.0", which appears twice in the path: as
  // the folder and inside the file name.
  const std::string full = mc_version + "-" + forge_version;
  serve("/net/minecraftforge/forge/" + full + "/forge-" + full + "-installer.jar", installer);
}

void VersionServices::neoforge(const std::string& neoforge_version, const std::string& installer) {
  http.route("GET", "/api/maven/versions/releases/net/neoforged/neoforge",
             StandInReply::json(json{{"isSnapshot", false}, {"versions", {neoforge_version}}}.dump()));
  serve("/releases/net/neoforged/neoforge/" + neoforge_version + "/neoforge-" + neoforge_version + "-installer.jar",
        installer);
}

void VersionServices::steamcmd(const std::string& zip) { serve("/client/installer/steamcmd.zip", zip); }

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha1_hex(const std::string& bytes) { return digest(bytes, EVP_sha1()); }
std::string sha256_hex(const std::string& bytes) { return digest(bytes, EVP_sha256()); }

// The three majors link to the same executable. Call it once per data folder, since create_symlink
// throws when the link exists. A failed ASSERT leaves only this function, not the calling test.
void seed_java_runtimes(const fs::path& data_dir) {
  const fs::path java = system_java();
  ASSERT_FALSE(java.empty()) << "no java on PATH";
  for (const char* major : {"8", "17", "21"}) {
    const fs::path bin = data_dir / "java" / major / "bin";
    fs::create_directories(bin);
    fs::create_symlink(java, bin / "java");
  }
}

std::string fake_installer(const std::string& properties) {
  std::string jar = file_bytes(fake_server_jar());
  if (properties.empty()) return jar;
  return zip_with(jar, {{"fake-installer.properties", properties}});
}

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) { return zip_with("", entries); }

ProgressLog::ProgressLog(App& app) {
  // The listener holds the shared state, not `this`, so it stays valid if the log is destroyed
  // before the App.
  app.events().add_listener([s = state_](const std::string& event, const json& payload) {
    if (event != "download-progress") return;
    std::lock_guard lock(s->mu);
    s->events.push_back(payload);
  });
}

std::vector<json> ProgressLog::events() const {
  std::lock_guard lock(state_->mu);
  return state_->events;
}

// An event with label "Java" and percent 50 becomes "Java:50". A missing percent shows as -1, and
// the mere presence of the "indeterminate" key adds the "+", whatever its value.
std::vector<std::string> ProgressLog::brief() const {
  std::vector<std::string> out;
  for (const auto& e : events()) {
    std::ostringstream s;
    s << e.value("label", "?") << (e.contains("indeterminate") ? "+" : "") << ":" << e.value("percent", -1.0);
    out.push_back(s.str());
  }
  return out;
}

}  // namespace kw::test
