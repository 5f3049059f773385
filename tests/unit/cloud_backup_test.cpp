// Cloud backup: its settings and secret key, and uploads to a real S3-compatible server on
// loopback (s3rver) behind a stand-in that checks every request's signature; and the five ways an
// upload fails, each from a real cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "backup/backup.h"
#include "backup/cloud.h"
#include "backup/restore.h"
#include "backup/schedule.h"
#include "lib/command.h"
#include "lib/files.h"
#include "lib/http_client.h"
#include "settings/credentials.h"
#include "settings/known_servers.h"
#include "settings/server_config.h"
#include "support/call.h"
#include "support/files.h"
#include "support/run_task.h"
#include "support/server_folder.h"
#include "support/stand_in_http.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using json::Value;
using namespace std::chrono_literals;

// tests/s3/s3-stand-in.mjs run with node: s3rver keeping objects in `store`, the verifying stand-in
// in front of it (`fail_part`: the part number of a multipart upload it refuses, 0 for none;
// `fail_completion`: it answers every CompleteMultipartUpload with a 200 whose body is an error), and
// the server that verifies signatures itself, keeping objects in `store`/strict.
class S3StandIn {
 public:
  S3StandIn(const fs::path& store, const std::string& bucket, int fail_part = 0, bool fail_completion = false)
      : store_(store) {
    const std::string option = "FAIL_PART=" + std::to_string(fail_part);
    const std::string completion = std::string("FAIL_COMPLETION=") + (fail_completion ? "1" : "0");
    const fs::path script = fs::path(KW_SOURCE_DIR) / "tests/s3/s3-stand-in.mjs";
    if (!fs::exists(fs::path(KW_SOURCE_DIR) / "tests/s3/node_modules/s3rver"))
      throw std::runtime_error("tests/s3/node_modules is missing: run scripts/install-deps.sh");
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execlp("node", "node", script.c_str(), store.c_str(), bucket.c_str(), option.c_str(), completion.c_str(),
               nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    auto v = Value::parse(line.empty() ? "{}" : line);
    if (!v.contains("verifying")) throw std::runtime_error("the S3 stand-in did not start: " + line);
    s3_port_ = v.at("s3").get<uint16_t>();
    verifying_port_ = v.at("verifying").get<uint16_t>();
    strict_port_ = v.at("strict").get<uint16_t>();
  }
  ~S3StandIn() {
    ::close(stdin_);  // it ends when its standard input closes
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string verifying_url() const { return "http://127.0.0.1:" + std::to_string(verifying_port_); }
  std::string strict_url() const { return "http://127.0.0.1:" + std::to_string(strict_port_); }
  // The bytes stored under the key (by the strict server when `strict`), or none.
  std::optional<std::string> object(const std::string& bucket, const std::string& key, bool strict = false) const {
    const fs::path p = (strict ? store_ / "strict" : store_) / bucket / (key + "._S3rver_object");
    if (!fs::exists(p)) return std::nullopt;
    return test::read_file(p);
  }
  // How many multipart uploads of the bucket are begun and neither completed nor aborted.
  size_t open_uploads(const std::string& bucket) const {
    const fs::path uploads = store_ / bucket / "._S3rver_uploads";
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it(uploads, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }

 private:
  fs::path store_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  uint16_t s3_port_ = 0, verifying_port_ = 0, strict_port_ = 0;
};

struct CloudBackup : test::ServerFolderTest {
  CloudBackup() : ServerFolderTest("Survival") {}

  void SetUp() override {
    test::write_file(server / "world/level.dat", "level");
    // A request may wait long for its answer: on a busy machine the S3 stand-ins (node) take more
    // than a second now and then, and an upload they serve must not fail for it. The tests of the
    // time limits set their own.
    set_cloud_upload_timings({std::chrono::milliseconds(2000), std::chrono::seconds(60)});
    set_cloud_upload_sizes({});
  }
  void TearDown() override {
    set_cloud_upload_timings({});
    set_cloud_upload_sizes({});
    set_cloud_request_watch_for_tests({});
  }
  void configure(const std::string& endpoint, const std::string& secret, const std::string& f = "",
                 const std::string& region = "") {
    ASSERT_EQ(call("set_cloud_backup_settings",
                   {{"enabled", true},
                    {"endpoint", endpoint},
                    {"region", region},
                    {"bucket", "backups"},
                    {"accessKeyId", "S3RVER"}},
                   f)
                  .payload,
              "null");
    if (!secret.empty()) ASSERT_EQ(call("save_s3_secret_key", {{"key", secret}}, f).payload, "null");
  }
  Value backup(const std::string& f = "") {
    auto a = call("create_backup", Value::object(), f);
    EXPECT_TRUE(a.ok) << a.payload;
    return a.ok ? Value::parse(a.payload) : Value();
  }
  std::string upload_error() {
    test::write_file(dir.path() / "a.zip", "zip bytes");
    Status s = test::run_task(app, upload_backup_to_cloud(app, folder, dir.path() / "a.zip", "a.zip"));
    return s ? "ok" : s.error();
  }
};

TEST_F(CloudBackup, SettingsAndSecretKey) {
  EXPECT_EQ(call("get_cloud_backup_settings").payload,
            R"({"enabled":false,"endpoint":"","region":"","bucket":"","access_key_id":""})");
  // Off: no upload, no warning.
  EXPECT_TRUE(backup().at("cloud_upload_warning").is_null());

  ASSERT_EQ(call("set_cloud_backup_settings", {{"enabled", true},
                                               {"endpoint", " https://x "},
                                               {"region", "  "},
                                               {"bucket", " bkt "},
                                               {"accessKeyId", " k "}})
                .payload,
            "null");
  EXPECT_EQ(call("get_cloud_backup_settings").payload,
            R"({"enabled":true,"endpoint":"https://x","region":"","bucket":"bkt","access_key_id":"k"})");
  // The key signs every request and the archives travel in the clear: plain http only to this computer.
  for (const char* endpoint : {"http://192.168.1.10:9000", "HTTP://s3.example.com", "http://x"})
    EXPECT_EQ(call("set_cloud_backup_settings",
                   {{"enabled", true}, {"endpoint", endpoint}, {"region", ""}, {"bucket", "bkt"}, {"accessKeyId", "k"}})
                  .payload,
              "The cloud backup endpoint must be an https address (plain http only to this computer).")
        << endpoint;
  for (const char* endpoint : {"http://127.0.0.1:9000", "http://[::1]:9000", "http://localhost"})
    EXPECT_EQ(call("set_cloud_backup_settings",
                   {{"enabled", true}, {"endpoint", endpoint}, {"region", ""}, {"bucket", "bkt"}, {"accessKeyId", "k"}})
                  .payload,
              "null")
        << endpoint;
  EXPECT_EQ(
      call("set_cloud_backup_settings",
           {{"enabled", true}, {"endpoint", "https://x"}, {"region", ""}, {"bucket", "bkt"}, {"accessKeyId", "k"}})
          .payload,
      "null");
  EXPECT_FALSE(call("set_cloud_backup_settings",
                    {{"enabled", true}, {"endpoint", nullptr}, {"region", ""}, {"bucket", ""}, {"accessKeyId", ""}})
                   .ok);

  EXPECT_EQ(call("has_s3_secret_key").payload, "false");
  const auto id = load_server_config(folder).server_id;
  ASSERT_TRUE(id);
  EXPECT_EQ(call("clear_s3_secret_key").payload, "null");
  EXPECT_EQ(backup().at("cloud_upload_warning"),
            "Backup saved locally, but the cloud upload failed: Cloud backup is enabled but no secret access key has "
            "been saved.");
  EXPECT_EQ(call("save_s3_secret_key", {{"key", " s p a c e "}}).payload, "null");
  EXPECT_EQ(call("has_s3_secret_key").payload, "true");
  EXPECT_EQ(**s3_secret_key_entry(*id).get(app), " s p a c e ");
  EXPECT_EQ(call("clear_s3_secret_key").payload, "null");
  EXPECT_EQ(call("has_s3_secret_key").payload, "false");

  ASSERT_EQ(call("set_cloud_backup_settings",
                 {{"enabled", true}, {"endpoint", "https://x"}, {"region", ""}, {"bucket", ""}, {"accessKeyId", "k"}})
                .payload,
            "null");
  const Value r = backup();
  EXPECT_EQ(r.at("cloud_upload_warning"),
            "Backup saved locally, but the cloud upload failed: Cloud backup is enabled but not fully configured "
            "(endpoint/bucket/access key).");
  EXPECT_TRUE(fs::exists(server / "backups" / r.at("filename").get<std::string>()));
}

TEST_F(CloudBackup, UploadsToS3CompatibleStorage) {
  S3StandIn s3(dir.path() / "store", "backups");
  // Another server of the same folder name has archives of these very seconds in the bucket: they
  // stay, and this server's go under names of their own.
  const std::string other = (dir.path() / "elsewhere/Survival").string();
  test::write_file(fs::path(other) / "world/level.dat", "theirs");
  configure(s3.verifying_url(), "S3RVER", other);
  const uint64_t now = unix_now();
  test::write_file(dir.path() / "theirs.zip", "their archive");
  for (uint64_t t = now; t < now + 6; ++t) {
    Status up = test::run_task(
        app, upload_backup_to_cloud(app, other, dir.path() / "theirs.zip", "backup-" + std::to_string(t) + ".zip"));
    ASSERT_TRUE(up.ok()) << up.error();
  }

  configure(s3.verifying_url(), "S3RVER");
  const Value b = backup();
  ASSERT_TRUE(b.at("cloud_upload_warning").is_null()) << b.dump();
  const std::string name = b.at("filename");
  const uint64_t second = std::stoull(name.substr(7));
  const std::string key =
      second < now + 6 ? "Survival/" + name.substr(0, name.size() - 4) + "-2.zip" : "Survival/" + name;
  EXPECT_EQ(s3.object("backups", key), test::read_file(server / "backups" / name));
  for (uint64_t t = now; t < now + 6; ++t)
    EXPECT_EQ(s3.object("backups", "Survival/backup-" + std::to_string(t) + ".zip"), "their archive");

  auto snap = call("create_snapshot");
  ASSERT_TRUE(snap.ok);
  const std::string snap_name = Value::parse(snap.payload).at("filename");
  EXPECT_EQ(s3.object("backups", "Survival/" + snap_name), test::read_file(server / "backups/snapshots" / snap_name));

  // A wrong secret: the stand-in refuses the signature; the archive stays. So does the server that
  // checks signatures itself, which takes the right one.
  for (const std::string& url : {s3.verifying_url(), s3.strict_url()}) {
    configure(url, "not the secret");
    const Value refused = backup();
    EXPECT_EQ(refused.at("cloud_upload_warning"), "Backup saved locally, but the cloud upload failed: service error")
        << url;
    EXPECT_TRUE(fs::exists(server / "backups" / refused.at("filename").get<std::string>()));
  }
  configure(s3.strict_url(), "S3RVER");
  const Value checked = backup();
  ASSERT_TRUE(checked.at("cloud_upload_warning").is_null()) << checked.dump();
  const std::string checked_name = checked.at("filename");
  EXPECT_EQ(s3.object("backups", "Survival/" + checked_name, true), test::read_file(server / "backups" / checked_name));
}

// Above the threshold an archive goes in parts, each signed with its own payload hash (both
// servers check the signatures, the stand-in the hashes too); a part refused aborts the upload,
// leaving no parts behind.
TEST_F(CloudBackup, LargeArchivesGoInParts) {
  std::string world;
  for (uint32_t x = 1; world.size() < 5000; x = x * 1103515245u + 12345u) world += char(x >> 24);
  test::write_file(server / "world/region.mca", world);  // barely compressible: a ZIP of ~5 kB
  set_cloud_upload_sizes({1000, 1024});

  S3StandIn s3(dir.path() / "store", "backups");
  for (bool strict : {false, true}) {
    configure(strict ? s3.strict_url() : s3.verifying_url(), "S3RVER");
    const Value b = backup();
    ASSERT_TRUE(b.at("cloud_upload_warning").is_null()) << b.dump();
    const std::string name = b.at("filename");
    const std::string archive = test::read_file(server / "backups" / name);
    ASSERT_GT(archive.size(), 3000u);
    EXPECT_EQ(s3.object("backups", "Survival/" + name, strict), archive) << strict;
  }
  EXPECT_EQ(s3.open_uploads("backups"), 0u);

  S3StandIn failing(dir.path() / "failing", "backups", 2);
  configure(failing.verifying_url(), "S3RVER");
  const Value b = backup();
  EXPECT_EQ(b.at("cloud_upload_warning"), "Backup saved locally, but the cloud upload failed: service error");
  EXPECT_FALSE(failing.object("backups", "Survival/" + b.at("filename").get<std::string>()));
  EXPECT_EQ(failing.open_uploads("backups"), 0u);

  // A completion can fail after its 200 status was sent, the error being its body: no success.
  S3StandIn unfinished(dir.path() / "unfinished", "backups", 0, true);
  configure(unfinished.verifying_url(), "S3RVER");
  const Value u = backup();
  EXPECT_EQ(u.at("cloud_upload_warning"), "Backup saved locally, but the cloud upload failed: service error");
  EXPECT_FALSE(unfinished.object("backups", "Survival/" + u.at("filename").get<std::string>()));
  EXPECT_EQ(unfinished.open_uploads("backups"), 0u);
}

// However many names are tried and parts sent, each in its own time, the whole upload ends at its
// deadline; a multipart upload it ends is aborted. No request is given more time than is left of
// the upload's (each would have 20 s of its own).
TEST_F(CloudBackup, TheWholeUploadHasOneDeadline) {
  std::mutex mu;
  std::vector<std::pair<std::string, std::optional<std::chrono::milliseconds>>> timeouts;
  set_cloud_request_watch_for_tests([&](const HttpRequest& r) {
    std::lock_guard lock(mu);
    timeouts.emplace_back(r.method, r.timeout);
  });
  test::StandInHttp http;
  // Every name taken, each answer well within its request's time.
  http.route("HEAD", "/taken/*", test::StandInReply{.status = 200, .delay = 150ms});
  // A part never answered.
  http.route("HEAD", "/parts/*", test::StandInReply{.status = 404});
  http.route("POST", "/parts/*",
             test::StandInReply::json("<InitiateMultipartUploadResult><UploadId>u1</UploadId>"
                                      "</InitiateMultipartUploadResult>"));
  http.route("PUT", "/parts/*", test::StandInReply{.never_answer = true});
  http.route("DELETE", "/parts/*", test::StandInReply{.status = 204});
  set_cloud_upload_timings({2000ms, 20s, 20s, uint64_t(1) << 30, 1500ms});
  set_cloud_upload_sizes({4, 4});

  for (const char* bucket : {"taken", "parts"}) {
    ASSERT_EQ(
        call("set_cloud_backup_settings",
             {{"enabled", true}, {"endpoint", http.url()}, {"region", ""}, {"bucket", bucket}, {"accessKeyId", "AKID"}})
            .payload,
        "null");
    ASSERT_EQ(call("save_s3_secret_key", {{"key", "secret"}}).payload, "null");
    EXPECT_EQ(upload_error(), "the upload did not finish within its time limit") << bucket;
  }
  const auto abort = http.requests().back();
  EXPECT_EQ(abort.method, "DELETE");
  EXPECT_EQ(abort.target, "/parts/Survival/a.zip?uploadId=u1");
  std::lock_guard lock(mu);
  EXPECT_GT(timeouts.size(), 2u);
  for (const auto& [method, timeout] : timeouts) {
    ASSERT_TRUE(timeout) << method;
    EXPECT_LE(*timeout, 1500ms) << method;
  }
}

// The archive lock is given back before the upload: a restore or snapshot need not wait for a slow
// service. And the backup loop waits for no upload, so one server's slow service holds up no other
// server's scheduled backup.
TEST_F(CloudBackup, UploadsHoldNoLockAndStallNoOtherServer) {
  set_cloud_upload_timings({std::chrono::milliseconds(2000), std::chrono::seconds(60)});
  test::StandInHttp s3;
  s3.route("HEAD", "/bkt/*", test::StandInReply{.status = 404});
  s3.route("GET", "/release", test::StandInReply{.status = 200});
  // Each PUT is answered only once the test has sent one more request.
  auto release_after = std::make_shared<std::atomic<size_t>>(0);
  s3.route("PUT", "/bkt/*", [release_after](const test::RecordedRequest&) {
    return test::StandInReply{.status = 200, .after_requests = release_after->load()};
  });
  auto hold_puts = [&] { *release_after = s3.request_count() + 3; };  // HEAD, PUT, then the release
  auto release = [&] {
    ASSERT_TRUE(s3.wait_for_requests(release_after->load() - 1, 20s));
    (void)HttpClient().send_blocking(HttpRequest("GET", s3.url("/release")));
  };
  ASSERT_EQ(call("set_cloud_backup_settings",
                 {{"enabled", true}, {"endpoint", s3.url()}, {"region", ""}, {"bucket", "bkt"}, {"accessKeyId", "k"}})
                .payload,
            "null");
  ASSERT_EQ(call("save_s3_secret_key", {{"key", "secret"}}).payload, "null");

  hold_puts();
  std::thread backing_up([&] { backup(); });
  ASSERT_TRUE(s3.wait_for_requests(release_after->load() - 1, 20s));  // the PUT is in
  EXPECT_TRUE(try_lock_archives(folder).has_value());
  release();
  backing_up.join();

  // Two servers due: this one uploads (held), the other has no cloud backup.
  const std::string other = (dir.path() / "Creative").string();
  test::write_file(fs::path(other) / "world/level.dat", "creative");
  for (const std::string& f : {other, folder}) {
    ASSERT_TRUE(set_backup_settings(f, true, 24, std::nullopt).ok());
    ASSERT_TRUE(set_saved_server_folder(app, f).ok());
  }
  hold_puts();
  test::run_task(app, backup_loop(app));
  EXPECT_TRUE(load_server_config(other).last_backup_unix);
  EXPECT_TRUE(load_server_config(folder).last_backup_unix);
  EXPECT_EQ(background_uploads_running(app), 1u);
  release();
  for (int i = 0; i < 400 && background_uploads_running(app) > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(background_uploads_running(app), 0u);
  size_t puts = 0;
  for (const auto& r : s3.requests()) puts += r.method == "PUT";
  EXPECT_EQ(puts, 2u);
}

TEST_F(CloudBackup, FailuresEachFromARealCause) {
  test::StandInHttp http;
  http.route("HEAD", "/never/*", test::StandInReply{.never_answer = true});
  http.route("HEAD", "/garbage/*", test::StandInReply{.raw = std::string("this is not HTTP\r\n\r\n")});
  http.route("HEAD", "/error/*", test::StandInReply{.status = 404});
  http.route("PUT", "/error/*", test::StandInReply::json("<Error><Code>NoSuchBucket</Code></Error>", 404));
  http.route("HEAD", "/okay/*", test::StandInReply{.status = 404});
  http.route("PUT", "/okay/*", test::StandInReply{.status = 200});
  // A reply past its cap is no success however it begins.
  http.route("HEAD", "/huge/*", test::StandInReply{.status = 404});
  http.route("PUT", "/huge/*", test::StandInReply{.status = 200, .body = std::string(kMaxCloudReplyBytes + 1, 'x')});
  // A byte at a time, often enough never to look stalled: the request's deadline ends it.
  http.route("HEAD", "/slow/*", test::StandInReply{.status = 404});
  http.route(
      "PUT", "/slow/*",
      test::StandInReply{.status = 200, .body = std::string(100000, 'x'), .chunk_size = 1, .chunk_interval = 200ms});
  set_cloud_upload_timings({2000ms, 1s, 1500ms, uint64_t(1) << 30});

  // A closed port: a listener is opened and closed again to find one.
  uint16_t closed = 0;
  {
    test::StandInHttp probe;
    closed = probe.port();
  }
  struct Case {
    std::string endpoint, bucket, text;
  };
  for (const auto& c : std::vector<Case>{
           {"http://127.0.0.1:" + std::to_string(closed), "bkt", "dispatch failure"},
           {http.url(), "never", "request has timed out"},
           {http.url(), "garbage", "response error"},
           {http.url(), "error", "service error"},
           {http.url(), "huge", "response error: the reply is larger than 1048576 bytes"},
           {http.url(), "slow", "request has timed out"},
           {"not a url", "bkt", "failed to construct request"},
           {"ftp://127.0.0.1/", "bkt", "failed to construct request"},
           {http.url(), "okay", "ok"},
       }) {
    ASSERT_EQ(call("set_cloud_backup_settings", {{"enabled", true},
                                                 {"endpoint", c.endpoint},
                                                 {"region", ""},
                                                 {"bucket", c.bucket},
                                                 {"accessKeyId", "AKID"}})
                  .payload,
              "null");
    ASSERT_EQ(call("save_s3_secret_key", {{"key", "secret"}}).payload, "null");
    EXPECT_EQ(upload_error(), c.text) << c.endpoint << " " << c.bucket;
  }
  // Signed for the region "auto" when none is set, as stored otherwise; the payload's hash sent.
  auto put = http.requests().back();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.target, "/okay/Survival/a.zip");
  EXPECT_NE(put.header("Authorization")->find("/auto/s3/aws4_request"), std::string::npos);
  EXPECT_EQ(put.header("x-amz-content-sha256"),
            "5b7a2754b389130e138d57ba83f1eae7f05a41c66becacfa2dd2060143ae66db");  // of "zip bytes"
  EXPECT_EQ(put.body, "zip bytes");
  ASSERT_EQ(call("set_cloud_backup_settings", {{"enabled", true},
                                               {"endpoint", http.url()},
                                               {"region", "eu-west-1"},
                                               {"bucket", "okay"},
                                               {"accessKeyId", "AKID"}})
                .payload,
            "null");
  EXPECT_EQ(upload_error(), "ok");
  EXPECT_NE(http.requests().back().header("Authorization")->find("/eu-west-1/s3/aws4_request"), std::string::npos);
  // A missing archive.
  Status missing = test::run_task(app, upload_backup_to_cloud(app, folder, dir.path() / "gone.zip", "gone.zip"));
  EXPECT_EQ(missing.error(), "IO error");
}

TEST(CloudObjectKey, LastComponentOfTheFolder) {
  EXPECT_EQ(cloud_object_key("/srv/Survival", "backup-1.zip"), "Survival/backup-1.zip");
  EXPECT_EQ(cloud_object_key("/srv/Survival/", "backup-1.zip"), "Survival/backup-1.zip");
  EXPECT_EQ(cloud_object_key("C:\\Servers\\Survival\\", "snapshot-2.zip"), "Survival/snapshot-2.zip");
  EXPECT_EQ(cloud_object_key("/", "backup-1.zip"), "server/backup-1.zip");
  EXPECT_EQ(cloud_object_key("/srv/\xff", "backup-1.zip"), "server/backup-1.zip");
}

}  // namespace
}  // namespace kw
