// The self-update as the page drives it (`plugin:updater|…` through the plugin router), against a
// stand-in update service that serves a manifest and a package signed with `minisign -S`. The
// "executable" is a file in a temporary folder; the key is a test key pair made by the tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <random>

#include "lib/app.h"
#include "lib/download_limits.h"
#include "platform/plugins.h"
#include "support/call.h"
#include "support/stand_in_http.h"
#include "support/temp_dir.h"
#include "updater/plugin_calls.h"
#include "updater/updater.h"
#include "updater_support.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class UpdaterInstallTest : public ::testing::Test {
 protected:
  // Declared first because the app, the key and both paths are built from it. Members are
  // destroyed in reverse order, so the folder also outlives them.
  test::TempDir dir;
  test::StandInHttp service;
  App app{AppOptions{dir.path() / "data"}};
  test::MinisignKey key{dir / "keys", "update"};
  const fs::path exe = dir / "bin" / "kettleway";
  const fs::path release = dir / "release" / "kettleway";
  std::string package;
  std::string signature;  // the signature file's text
  // Must stay below key and exe, since its options read both while the fixture is being
  // constructed.
  updater::Updater updater_{updater::Options{
      .current_version = "0.4.0", .platform = "linux-x86_64", .public_key = key.configured(), .executable = exe}};
  PluginHost host;

  // Guards events: the listener appends under it, and a test takes it before reading the list.
  std::mutex events_mu;
  std::vector<Json> events;

  void SetUp() override {
    // The mode set next, 0751, is unusual on purpose for the checks: finding it after an install
    // shows that the old file's mode was carried over to the new one.
    test::write_file(exe, "old program\n");
    ::chmod(exe.c_str(), 0751);
    // A fixed seed gives the same package on every run. Its 300000 bytes make five pieces of at
    // most 65536 in serve_package: four full ones and one of 37856.
    std::mt19937 gen(11);
    package.resize(300000);
    for (auto& c : package) c = char(gen());
    test::write_file(release, package);
    // Signs the file holding the same bytes as package, so a test can alter either the body or the
    // signature text and leave the other valid.
    signature = key.sign(release);
    app.endpoints().set("update", service.url());
    app.part<PluginServices>().set("updater", [this](App& a, const PluginCall& call, auto ch) {
      updater::serve_plugin_call(a, updater_, call, std::move(ch));
    });
    app.events().add_listener([this](const std::string& name, const Json& payload) {
      std::lock_guard lock(events_mu);
      // Other events are dropped here, so the first and last entries can be compared directly with
      // the start and the end of a download.
      if (name == updater::kProgressEvent) events.push_back(payload);
    });
  }

  // Publishes a manifest whose signature field is the Base64 of the whole signature text. With an
  // empty url, version 0.5.0 points to /download/kettleway-0.5.0, which the wildcard route of
  // serve_package matches.
  void offer(const std::string& version, const std::string& sig_text, const std::string& url = "") {
    Json m = {{"version", version},
              {"notes", "Faster starts"},
              {"pub_date", "2025-02-01T10:00:00Z"},
              {"platforms",
               {{"linux-x86_64",
                 {{"url", url.empty() ? service.url("/download/kettleway-" + version) : url},
                  {"signature", test::base64(sig_text)}}}}}};
    service.route("GET", "/updates/latest.json", test::StandInReply::json(m.dump()));
  }

  void serve_package(const std::string& body, int status = 200) {
    test::StandInReply r;
    r.status = status;
    r.body = body;
    r.chunk_size = 65536;  // a few pieces, so that progress comes in several events
    r.chunk_interval = std::chrono::milliseconds(5);
    service.route("GET", "/download/*", r);
  }

  // Turns the asynchronous command into a plain call. The router's return value only says that it
  // took the command; the answer comes through the channel. After 20 seconds without one, a failed
  // answer with a readable payload is returned, so the comparisons in the test report it.
  test::Answer plugin(const std::string& name, Json args = Json::object()) {
    test::PendingCall p;
    CommandRequest req{name, std::move(args), false, p.channel()};
    EXPECT_TRUE(handle_plugin_call(app, std::move(req), host));
    auto a = p.wait(std::chrono::seconds(20));
    return a ? *a : test::Answer{false, "<no answer>"};
  }

  // Checks and answers the handle of the offered update.
  uint32_t check_offer() {
    auto a = plugin("plugin:updater|check");
    EXPECT_TRUE(a.ok) << a.payload;
    // With exceptions switched off, bad JSON gives a discarded value, which fails the object check
    // below. ASSERT cannot be used here because the function returns a value, so 0 is returned
    // after the failure is recorded.
    Json j = Json::parse(a.payload, nullptr, false);
    EXPECT_TRUE(j.is_object()) << a.payload;
    return j.is_object() ? j["id"].get<uint32_t>() : 0;
  }

  // The executable is the old one, with its mode, and nothing else was left beside it.
  void expect_untouched() {
    EXPECT_EQ(test::read_file(exe), "old program\n");
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // The mask removes the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    expect_alone();
  }

  // Compares the full listing of the folder, so a temporary file or a backup left next to the
  // executable fails the test.
  void expect_alone() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(exe.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kettleway"});
  }
};

TEST_F(UpdaterInstallTest, InstallsASignedUpdateInPlaceOfTheExecutableWithProgress) {
  offer("0.5.0", signature);
  serve_package(package);

  auto a = plugin("plugin:updater|check");
  ASSERT_TRUE(a.ok) << a.payload;
  Json offered = Json::parse(a.payload);
  EXPECT_EQ(offered["version"], "0.5.0");
  EXPECT_EQ(offered["currentVersion"], "0.4.0");
  EXPECT_EQ(offered["date"], "2025-02-01T10:00:00Z");
  EXPECT_EQ(offered["body"], "Faster starts");
  EXPECT_EQ(service.requests().at(0).target, "/updates/latest.json");

  const uint32_t id = offered["id"].get<uint32_t>();
  a = plugin("plugin:updater|download_and_install", {{"id", id}});
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, "null");

  EXPECT_EQ(test::read_file(exe), package);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  expect_alone();

  std::lock_guard lock(events_mu);
  // At least three events are needed: a start, an end and some progress between them. This also
  // makes front and back valid.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), Json({{"id", id}, {"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back(), Json({{"id", id}, {"event", "Finished"}, {"data", nullptr}}));
  uint64_t received = 0;
  // Skips the first and last events. The chunk lengths are increments, not running totals, so
  // their sum must be the 300000 bytes of the package.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    received += events[i]["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(received, package.size());

  // The handle is used up.
  a = plugin("plugin:updater|install", {{"id", id}});
  EXPECT_FALSE(a.ok);
}

TEST_F(UpdaterInstallTest, OffersNothingWhenTheServiceHasNothingNewer) {
  // The signature is valid in both rounds, so only the version decides: equal and older both
  // answer null.
  for (const char* version : {"0.4.0", "0.3.2"}) {
    offer(version, signature);
    auto a = plugin("plugin:updater|check");
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.payload, "null") << version;
  }
  test::StandInReply none;
  none.status = 204;
  service.route("GET", "/updates/latest.json", none);
  auto a = plugin("plugin:updater|check");
  EXPECT_TRUE(a.ok && a.payload == "null") << a.payload;

  // A server error must not look like "no update": it fails with its status, while the 204 above
  // is a successful null.
  service.route("GET", "/updates/latest.json", test::StandInReply::json("{}", 500));
  a = plugin("plugin:updater|check");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "The update service answered HTTP 500");
}

TEST_F(UpdaterInstallTest, RefusesTamperedOrForeignUpdatesAndFailedDownloadsAndKeepsTheExecutable) {
  test::MinisignKey stranger(dir / "keys", "stranger");
  std::string tampered = package;
  // Flips one bit and keeps the length, so only the content differs.
  tampered[1000] ^= 0x20;
  std::string edited_comment = signature;
  // The leading newline keeps the search from matching inside "untrusted comment: " on the first
  // line. The searched text is 18 characters long, so the eight characters after it are
  // overwritten, with eight others.
  edited_comment.replace(edited_comment.find("\ntrusted comment: ") + 18, 8, "version ");

  struct Case {
    const char* what;
    std::string sig;
    std::string body;
    int status;
    std::string url;  // empty: the stand-in's download
    const char* says;
  };
  const Case cases[] = {
      {"a tampered package", signature, tampered, 200, "", "The update was refused: the signature does not match"},
      {"a shortened package", signature, package.substr(0, 250000), 200, "", "The update was refused"},
      {"a tampered trusted comment", edited_comment, package, 200, "", "The update was refused: the trusted comment"},
      {"another key", stranger.sign(release), package, 200, "", "The update is not signed with the update key"},
      {"a malformed signature", "untrusted comment: x\nAAAA\n", package, 200, "", "The update's signature is invalid"},
      {"a missing package", signature, "gone", 404, "", "Failed to download the update: HTTP 404"},
      {"an unreachable download", signature, "", 200, "http://127.0.0.1:1/kettleway",
       "Failed to download the update: "},
  };
  // Each case makes a new offer and a new check, so it works with its own handle, and the
  // executable is examined after every refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    offer("0.5.0", c.sig, c.url);
    serve_package(c.body, c.status);
    const uint32_t id = check_offer();
    auto a = plugin("plugin:updater|download_and_install", {{"id", id}});
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.payload.find(c.says), std::string::npos) << a.payload;
    expect_untouched();
  }
}

// A package served without end stops at its cap, and a package or a manifest that trickles at the
// download pace: each fails with its reason and the executable stays as it was, alone.
TEST_F(UpdaterInstallTest, DownloadsStopAtTheirCapAndTheirPace) {
  app.part<updater::UpdateLimits>().max_package_bytes = 100000;
  app.part<DownloadPace>() = DownloadPace{std::chrono::seconds(1), 1024};
  test::StandInReply endless;
  endless.body = std::string(4096, 'e');
  endless.endless = true;
  test::StandInReply trickle;
  // The announced 200000 bytes exceed the cap of 100000, yet the test expects the pace error, so
  // the announced length alone must not trigger the cap. At 16 bytes every 100 ms the body would
  // take over 20 minutes.
  trickle.headers = {{"Content-Length", "200000"}};
  trickle.body = std::string(200000, 't');
  trickle.chunk_size = 16;
  trickle.chunk_interval = std::chrono::milliseconds(100);

  offer("0.5.0", signature);
  service.route("GET", "/download/*", endless);
  auto a = plugin("plugin:updater|download_and_install", {{"id", check_offer()}});
  EXPECT_EQ(a.payload, "Failed to download the update: Response is larger than 100000 bytes");
  expect_untouched();

  service.route("GET", "/download/*", trickle);
  a = plugin("plugin:updater|download_and_install", {{"id", check_offer()}});
  EXPECT_TRUE(a.payload.starts_with("Failed to download the update: The download is too slow: ")) << a.payload;
  expect_untouched();

  // Now the manifest itself trickles, so the check fails, with the prefix of the check rather than
  // that of the download.
  service.route("GET", "/updates/latest.json", trickle);
  a = plugin("plugin:updater|check");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.payload.starts_with("Could not reach the update service: The download is too slow: ")) << a.payload;
}

TEST_F(UpdaterInstallTest, DownloadsAndInstallsInTwoStepsByHandleOnly) {
  offer("0.5.0", signature);
  serve_package(package);
  const uint32_t id = check_offer();

  // Installing too early is refused but does not use up the handle: the same id is downloaded and
  // installed below.
  auto a = plugin("plugin:updater|install", {{"id", id}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "The update has not been downloaded");
  a = plugin("plugin:updater|download", {{"id", id + 1}});
  EXPECT_EQ(a.payload, "No update is pending under this handle");
  // A string is rejected while the arguments are read, with a different error from that of an
  // unknown number, so a path can never serve as a handle.
  a = plugin("plugin:updater|download", {{"id", "../../kettleway"}});
  EXPECT_EQ(a.payload, "invalid args `id` for command `plugin:updater|download`: expected a u32");

  a = plugin("plugin:updater|download", {{"id", id}});
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(test::read_file(exe), "old program\n");  // downloaded and checked, not yet installed
  a = plugin("plugin:updater|install", {{"id", id}});
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(test::read_file(exe), package);
  expect_alone();
}

}  // namespace
}  // namespace kw
