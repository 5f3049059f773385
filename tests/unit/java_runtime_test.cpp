// Java majors for Minecraft versions, the LTS query, and runtime downloads from a stand-in Adoptium
// on 127.0.0.1: real tar.gz archives, checksums, failures and hostile archives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>

#include "java_manager/java_manager.h"
#include "lib/app.h"
#include "lib/digest.h"
#include "lib/download_limits.h"
#include "support/deep_tree.h"
#include "support/files.h"
#include "support/run_task.h"
#include "support/stand_in_http.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::StandInHttp;
using test::StandInReply;
using test::TempDir;

void put(const fs::path& p, std::string_view text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

std::string sha256_hex(std::string_view data) { return digest_hex(DigestKind::Sha256, data); }

// ---- small tar.gz archives written here, entry by entry (names and links exactly as given)

struct TarEntry {
  std::string name;
  char type = '0';  // '0' file, '5' folder, '2' symbolic link, '1' hard link
  std::string data;
  std::string link;
  unsigned mode = 0644;
  std::optional<size_t> size_field = std::nullopt;  // the header's size, when it is to differ from the data
};

TarEntry file(std::string name, std::string data, unsigned mode = 0644) {
  return {std::move(name), '0', std::move(data), "", mode};
}
TarEntry folder(std::string name) { return {std::move(name), '5', "", "", 0755}; }
TarEntry symlink(std::string name, std::string target) { return {std::move(name), '2', "", std::move(target), 0777}; }
TarEntry hardlink(std::string name, std::string target) { return {std::move(name), '1', "", std::move(target), 0644}; }
// A pax extended header for the next entry.
TarEntry pax(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string data;
  for (const auto& [k, v] : records) {
    const std::string body = " " + k + "=" + v + "\n";
    size_t len = body.size() + 1;
    while (std::to_string(len).size() + body.size() != len) ++len;
    data += std::to_string(len) + body;
  }
  return {"PaxHeaders/x", 'x', data, "", 0644};
}

void octal(char* field, size_t width, uint64_t v) {
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(v));
}

std::string tar_of(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    char h[512] = {};
    std::memcpy(h, e.name.data(), std::min<size_t>(e.name.size(), 100));
    octal(h + 100, 8, e.mode);
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    octal(h + 124, 12, e.size_field.value_or(e.data.size()));
    octal(h + 136, 12, 0);
    h[156] = e.type;
    std::memcpy(h + 157, e.link.data(), std::min<size_t>(e.link.size(), 100));
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    out.append(h, 512);
    out += e.data;
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

std::string gzip(std::string_view raw, const fs::path& scratch) {
  gzFile f = gzopen(scratch.c_str(), "wb");
  gzwrite(f, raw.data(), static_cast<unsigned>(raw.size()));
  gzclose(f);
  return test::read_file(scratch);
}

// A JDK-like tree made on disk and packed with the system's tar: executable bin/java, a relative
// link as the JDK's legal folder has them, and a path longer than a plain tar header holds (a GNU
// long-name header, or a pax header).
// `filler_bytes` more bytes that do not compress (lib/modules) make the package that much larger.
std::string jdk_archive_with_tar(const TempDir& scratch, const std::string& top, const std::string& format = "gnu",
                                 size_t filler_bytes = 0) {
  const fs::path src = scratch / "src";
  if (filler_bytes > 0) {
    std::mt19937 random(7);
    std::string filler(filler_bytes, '\0');
    for (char& c : filler) c = static_cast<char>(random());
    put(src / top / "lib/modules", filler);
  }
  put(src / top / "bin/java", "#!/bin/sh\necho fake-java \"$@\"\n", fs::perms(0755));
  put(src / top / "legal/java.base/LICENSE", "license text");
  fs::create_directories(src / top / "legal/java.sql");
  fs::create_symlink("../java.base/LICENSE", src / top / "legal/java.sql/LICENSE");
  const std::string deep = "lib/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/deep.txt";
  put(src / top / deep, "deep");
  const fs::path out = scratch / "jdk.tar.gz";
  const std::string cmd =
      "tar --format=" + format + " -czf '" + out.string() + "' -C '" + src.string() + "' '" + top + "'";
  if (std::system(cmd.c_str()) != 0) std::abort();
  return test::read_file(out);
}

std::string assets_reply(const std::string& checksum) {
  return R"([{"binary":{"architecture":"x64","image_type":"jdk","os":"linux","jvm_impl":"hotspot",)"
         R"("package":{"checksum":")" +
         checksum + R"(","name":"OpenJDK-jdk_x64_linux.tar.gz"}},"release_name":"jdk-21"}])";
}

const char* kBinaryPath = "/v3/binary/latest/21/ga/linux/x64/jdk/hotspot/normal/eclipse";
const char* kAssetsPath = "/v3/assets/latest/21/hotspot";

struct Fixture {
  TempDir dir;
  StandInHttp adoptium;
  App app{AppOptions{dir.path() / "data", true, 2}};
  std::mutex mu;
  std::vector<nlohmann::json> events;

  Fixture() {
    app.endpoints().set("adoptium", adoptium.url());
    app.events().add_listener([this](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard lock(mu);
      if (name == "download-progress") events.push_back(payload);
    });
  }
  std::vector<nlohmann::json> progress() {
    std::lock_guard lock(mu);
    return events;
  }
  fs::path java_dir() const { return dir.path() / "data" / "java"; }
  void serve(const std::string& archive, const std::string& checksum) {
    adoptium.route("GET", kBinaryPath, StandInReply{200, {{"Content-Type", "application/octet-stream"}}, archive});
    adoptium.route("GET", kAssetsPath, StandInReply::json(assets_reply(checksum)));
  }
  // What the java folder holds besides finished runtimes (staging folders, downloads).
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(java_dir(), ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename());
    return out;
  }
};

TEST(JavaMajor, ForMinecraftVersions) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"1.16.5", 8},
      {"1.0", 8},
      {"1.17", 17},
      {"1.19.4", 17},
      {"1.20", 17},
      {"1.20.4", 17},
      {"1.20.5", 21},
      {"1.21.4", 21},
      {"1.21.10", 21},
      {"1.20.5-rc1", 17},
      {"+1.+20.+5", 21},
      {"1.x.20.5", 21},
      {"1.22", std::nullopt},
      {"2.0", std::nullopt},
      {"24w14a", std::nullopt},
      {"1.21-pre1", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
      {"1.20.99999999999", 17},  // an overflowing piece is dropped
  };
  for (const auto& [version, major] : cases) {
    std::optional<std::uint8_t> got = java_major_for_mc_version(version);
    EXPECT_EQ(got ? std::optional<int>(*got) : std::nullopt, major) << version;
  }
}

TEST(JavaMajor, ResolveAsksAdoptiumOnlyBeyondTheTable) {
  const std::vector<std::pair<std::string, int>> replies = {
      {R"({"available_releases":[8,11,17,21,25],"most_recent_lts":25})", 25},
      {R"({"most_recent_lts":256})", 21},
      {R"({"most_recent_lts":21.0})", 21},
      {R"({"available_lts_releases":[8,11]})", 21},
      {R"({"most_recent_lts":17,"most_recent_lts":25})", 21},
      {"not json", 21},
  };
  for (const auto& [body, expected] : replies) {
    Fixture f;
    f.adoptium.route("GET", "/v3/info/available_releases", StandInReply::json(body));
    EXPECT_EQ(test::run_task(f.app, resolve_java_major(f.app, "1.20.4")), 17);
    EXPECT_EQ(f.adoptium.request_count(), 0u);
    EXPECT_EQ(test::run_task(f.app, resolve_java_major(f.app, "24w14a")), expected) << body;
    EXPECT_EQ(f.adoptium.request_count(), 1u);
  }
  Fixture offline;
  offline.app.endpoints().set("adoptium", "http://127.0.0.1:9");  // nothing listens there
  EXPECT_EQ(test::run_task(offline.app, resolve_java_major(offline.app, "2.0")), 21);
}

TEST(JavaRuntime, DownloadsChecksAndUnpacks) {
  Fixture f;
  TempDir scratch;
  // Large enough to arrive in many pieces (the client hands over at most 16 KiB at a time).
  const std::string archive = jdk_archive_with_tar(scratch, "jdk-21.0.5+11", "gnu", 256 * 1024);
  f.serve(archive, sha256_hex(archive));

  Result<fs::path> java = test::run_task(f.app, ensure_java_runtime(f.app, 21));
  ASSERT_TRUE(java.ok()) << java.error();
  const fs::path home = f.java_dir() / "21";
  EXPECT_EQ(*java, home / "bin" / "java");
  EXPECT_EQ(fs::status(*java).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(std::system(("'" + java->string() + "' -version >/dev/null").c_str()), 0);
  EXPECT_TRUE(fs::is_symlink(home / "legal/java.sql/LICENSE"));
  EXPECT_EQ(test::read_file(home / "legal/java.sql/LICENSE"), "license text");
  EXPECT_EQ(test::read_file(home / ("lib/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/deep.txt")), "deep");
  EXPECT_EQ(f.leftovers(), std::vector<std::string>{"21"});

  // The download counts for 90 %, by its bytes, in whole steps that only go up; the unpacking for
  // the rest.
  const std::vector<nlohmann::json> events = f.progress();
  ASSERT_GE(events.size(), 10u) << "the download was not reported by its bytes";
  std::vector<double> percents;
  for (const auto& e : events) {
    EXPECT_EQ(e["label"], "Java 21");
    EXPECT_FALSE(e.contains("indeterminate"));
    percents.push_back(e["percent"].get<double>());
  }
  EXPECT_EQ(percents.front(), 0.0);
  EXPECT_EQ(percents[percents.size() - 2], 90.0);
  EXPECT_EQ(percents.back(), 100.0);
  for (size_t i = 1; i < percents.size(); ++i) {
    EXPECT_GT(percents[i], percents[i - 1]);
    EXPECT_EQ(percents[i], std::floor(percents[i]));
  }
  const auto requests = f.adoptium.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path(), kBinaryPath);
  EXPECT_EQ(requests[0].header("Accept-Language"), std::nullopt);  // not the shared client's headers
  EXPECT_EQ(requests[1].target, std::string(kAssetsPath) + "?architecture=x64&image_type=jdk&os=linux&vendor=eclipse");

  // Present: answered at once, nothing asked, nothing emitted.
  Result<fs::path> again = test::run_task(f.app, ensure_java_runtime(f.app, 21));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *java);
  EXPECT_EQ(f.adoptium.request_count(), 2u);
  EXPECT_EQ(f.progress().size(), events.size());
}

TEST(JavaRuntime, ChecksumFromTheChecksumLinkAndAPaxArchive) {
  Fixture f;
  TempDir scratch;
  const std::string archive = jdk_archive_with_tar(scratch, "jdk-17", "pax");
  f.adoptium.route("GET", "/v3/binary/latest/17/*", StandInReply{200, {}, archive});
  f.adoptium.route("GET", "/v3/assets/latest/17/hotspot",
                   StandInReply::json(R"([{"binary":{"architecture":"x64","image_type":"jdk","os":"linux","package":)"
                                      R"({"checksum_link":")" +
                                      f.adoptium.url("/sums/jdk.sha256.txt") + R"("}}}])"));
  f.adoptium.route("GET", "/sums/jdk.sha256.txt", StandInReply{200, {}, sha256_hex(archive) + "  OpenJDK17.tar.gz\n"});
  Result<fs::path> java = test::run_task(f.app, ensure_java_runtime(f.app, 17));
  ASSERT_TRUE(java.ok()) << java.error();
  EXPECT_EQ(*java, f.java_dir() / "17/bin/java");
  EXPECT_TRUE(fs::is_symlink(f.java_dir() / "17/legal/java.sql/LICENSE"));
  EXPECT_EQ(
      test::read_file(f.java_dir() / ("17/lib/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/deep.txt")),
      "deep");
}

TEST(JavaRuntime, FailuresLeaveNothingBehind) {
  TempDir scratch;
  const std::string good = jdk_archive_with_tar(scratch, "jdk-21");
  const std::string no_top = gzip(tar_of({folder("bin/"), file("bin/java", "x", 0755)}), scratch / "flat.gz");
  // A name deeper than the open-file limit (lowered below), and no bin/java: its staging folder goes.
  std::string deep_name = "jdk-21/";
  for (int i = 0; i < 400; ++i) deep_name += "d/";
  const std::string deep = gzip(tar_of({pax({{"path", deep_name + "x"}}), file("x", "x")}), scratch / "deep.gz");
  struct Case {
    std::string name;
    std::function<void(Fixture&)> setup;
    std::string error;      // the error begins with this
    size_t events;          // progress events: the start, the whole download (90), the unpacking (100)
    std::string says = "";  // and holds this
  };
  const std::vector<Case> cases = {
      {"404",
       [](Fixture& f) {
         f.adoptium.route("GET", kBinaryPath, StandInReply{404, {}, "no such release"});
       },
       "Adoptium returned 404 Not Found for Java 21", 1},
      {"unreachable", [](Fixture& f) { f.app.endpoints().set("adoptium", "http://127.0.0.1:9"); },
       "Failed to download Java 21: ", 1},
      {"checksum mismatch", [&](Fixture& f) { f.serve(good, sha256_hex("something else")); },
       "Java 21 download does not match its published SHA-256 checksum", 2},
      {"no checksum published",
       [&](Fixture& f) {
         f.adoptium.route("GET", kBinaryPath, StandInReply{200, {}, good});
         f.adoptium.route("GET", kAssetsPath, StandInReply::json("[]"));
       },
       "Could not get the checksum of Java 21: Adoptium lists no checksum for this package", 2},
      {"not an archive", [](Fixture& f) { f.serve("plain bytes", sha256_hex("plain bytes")); },
       "Invalid Java archive: not a gzip stream", 2},
      {"no top folder", [&](Fixture& f) { f.serve(no_top, sha256_hex(no_top)); },
       "Java 21 extraction completed but the java binary was not found at the expected path", 3},
      {"deep tree, no java", [&](Fixture& f) { f.serve(deep, sha256_hex(deep)); },
       "Java 21 extraction completed but the java binary was not found at the expected path", 3},
      // Replies past their caps: the package written to disk, and the metadata.
      {"package too large",
       [&](Fixture& f) {
         f.serve(good, sha256_hex(good));
         f.app.part<JavaDownloadLimits>().max_package_bytes = good.size() - 1;
       },
       "Failed to ", 1, "Response is larger than " + std::to_string(good.size() - 1) + " bytes"},
      {"metadata too large",
       [&](Fixture& f) {
         f.serve(good, sha256_hex(good));
         f.app.part<JavaDownloadLimits>().max_metadata_bytes = 10;
       },
       "Could not get the checksum of Java 21: Response is larger than 10 bytes", 2},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.setup(f);
    test::FewOpenFiles few;
    ASSERT_TRUE(few.lowered());
    Result<fs::path> java = test::run_task(f.app, ensure_java_runtime(f.app, 21));
    ASSERT_FALSE(java.ok()) << c.name;
    EXPECT_TRUE(java.error().starts_with(c.error)) << c.name << ": " << java.error();
    EXPECT_NE(java.error().find(c.says), std::string::npos) << c.name << ": " << java.error();
    const auto events = f.progress();
    ASSERT_EQ(events.size(), c.events) << c.name;
    EXPECT_EQ(events[0], (nlohmann::json{{"label", "Java 21"}, {"percent", 0.0}}));
    EXPECT_EQ(f.leftovers(), std::vector<std::string>{}) << c.name;
  }
}

// A package that does not match the length its reply states ends the download as a failure that
// says so (the answer the page shows, ending its progress line), leaving nothing behind.
TEST(JavaRuntime, APackageShorterOrLongerThanStatedFails) {
  TempDir scratch;
  const std::string good = jdk_archive_with_tar(scratch, "jdk-21", "gnu", 64 * 1024);
  const std::string n = std::to_string(good.size());
  auto stating = [&](size_t length) {
    StandInReply r;
    r.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + good;
    return r;
  };
  struct Case {
    std::string name;
    StandInReply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"short", stating(good.size() + 1000),
       "Failed to read Java 21 download: the download ended after " + n + " of the " +
           std::to_string(good.size() + 1000) + " bytes its reply stated"},
      // The client reads no byte past the stated length: what it kept fails the checksum.
      {"long", stating(good.size() - 1000), "Java 21 download does not match its published SHA-256 checksum"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.adoptium.route("GET", kBinaryPath, c.reply);
    f.adoptium.route("GET", kAssetsPath, StandInReply::json(assets_reply(sha256_hex(good))));
    Result<fs::path> java = test::run_task(f.app, ensure_java_runtime(f.app, 21));
    ASSERT_FALSE(java.ok()) << c.name;
    EXPECT_EQ(java.error(), c.error) << c.name;
    const auto events = f.progress();
    ASSERT_FALSE(events.empty());
    EXPECT_LT(events.back()["percent"].get<double>(), 100.0) << c.name;
    EXPECT_EQ(f.leftovers(), std::vector<std::string>{}) << c.name;
  }
}

// Replies that trickle end in a bounded time, leaving nothing behind: the package (stated as 1 GB,
// 64 bytes every 100 ms) once it falls behind the pace its limits allow, a checksum reply at its
// deadline. Left alone, either would take minutes.
TEST(JavaRuntime, ADownloadThatTricklesEndsInTime) {
  using namespace std::chrono_literals;
  TempDir scratch;
  const std::string good = jdk_archive_with_tar(scratch, "jdk-21");
  StandInReply trickle{200, {{"Content-Length", "1000000000"}}, std::string(64 * 1024, 'x')};
  trickle.chunk_size = 64;
  trickle.chunk_interval = 100ms;
  StandInReply slow_checksum = StandInReply::json(assets_reply(sha256_hex(good)) + std::string(4096, ' '));
  slow_checksum.chunk_size = 16;
  slow_checksum.chunk_interval = 100ms;
  struct Case {
    std::string name;
    StandInReply package;
    StandInReply assets;
    std::string error;  // the error begins with this
    std::string says;   // and holds this
  };
  const std::vector<Case> cases = {
      {"package", trickle, StandInReply::json(assets_reply(sha256_hex(good))),
       "Failed to read Java 21 download: The download is too slow: ",
       " s (it may take 1 s and one more for every "
       "1024 bytes)"},
      {"checksum", StandInReply{200, {}, good}, slow_checksum,
       "Could not get the checksum of Java 21: ", "did not answer in time"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.app.part<DownloadPace>() = DownloadPace{1s, 1024};
    f.app.part<JavaDownloadLimits>().metadata_deadline = 1s;
    f.adoptium.route("GET", kBinaryPath, c.package);
    f.adoptium.route("GET", kAssetsPath, c.assets);
    Result<fs::path> java = test::run_task(f.app, ensure_java_runtime(f.app, 21), std::chrono::seconds(40));
    ASSERT_FALSE(java.ok()) << c.name;
    EXPECT_TRUE(java.error().starts_with(c.error)) << c.name << ": " << java.error();
    EXPECT_NE(java.error().find(c.says), std::string::npos) << c.name << ": " << java.error();
    EXPECT_EQ(f.leftovers(), std::vector<std::string>{}) << c.name;
  }
}

TEST(JavaArchive, HostileEntriesNeverWriteOutside) {
  TempDir scratch;
  const fs::path root = scratch / "runtime";
  fs::create_directories(root);
  // What the hostile entries aim at: a folder beside the runtime's, with a sentinel in it.
  const fs::path outside = scratch / "outside";
  test::write_file(outside / "sentinel", "precious\n");
  const std::string raw = tar_of({
      folder("top/"),
      file("top/bin/java", "#!/bin/sh\n", 04755),
      file("top/../evil1", "x"),
      file("top/sub/../../evil2", "x"),
      file((outside / "evil3").string(), "x"),
      symlink("top/link-up", "../outside"),
      symlink("top/link-abs", outside.string()),
      symlink("top/here", "."),
      symlink("top/later", "here/.."),  // inside by its words, outside once "here" is followed
      file("top/legal/b/NOTICE", "notice"),
      symlink("top/legal/a/NOTICE", "../b/NOTICE"),
      symlink("top/dirlink", "legal"),
      file("top/dirlink/through", "x"),  // would be written through a link
      hardlink("top/hard", "top/legal/b/NOTICE"),
      hardlink("top/hard-out", "top/../outside/sentinel"),
  });
  const fs::path archive = scratch / "hostile.tar.gz";
  gzip(raw, archive);
  Status s = extract_java_archive(archive, root);
  ASSERT_TRUE(s.ok()) << s.error();

  EXPECT_FALSE(fs::exists(scratch / "evil1"));
  EXPECT_FALSE(fs::exists(scratch / "evil2"));
  EXPECT_FALSE(fs::exists(root / "evil1"));
  EXPECT_EQ(test::read_file(outside / "sentinel"), "precious\n");
  EXPECT_EQ(fs::hard_link_count(outside / "sentinel"), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);  // no evil3
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link-up")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link-abs")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "later")));
  EXPECT_FALSE(fs::exists(root / "legal/through"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "hard-out")));
  // The harmless ones are kept.
  EXPECT_TRUE(fs::is_symlink(root / "here"));
  EXPECT_EQ(test::read_file(root / "legal/a/NOTICE"), "notice");
  EXPECT_EQ(test::read_file(root / "hard"), "notice");
  EXPECT_FALSE(fs::is_symlink(root / "hard"));
  EXPECT_TRUE(fs::is_symlink(root / "dirlink"));
  // Permission bits kept, set-id bits not.
  struct stat st {};
  ASSERT_EQ(::stat((root / "bin/java").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Nothing but the runtime folder and the archive in the scratch folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(scratch.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"hostile.tar.gz", "outside", "runtime"}));
}

TEST(JavaArchive, PaxHeadersNameAndSizeTheNextEntry) {
  TempDir scratch;
  const std::string long_name = "top/" + std::string(150, 'p') + "/file.txt";
  TarEntry big = file("short-name", "0123456789");
  big.size_field = 0;  // the pax size wins, as for members too large for the header
  const fs::path archive = scratch / "pax.tar.gz";
  gzip(tar_of({pax({{"path", long_name}, {"size", "10"}}), big, file("top/after", "next")}), archive);
  const fs::path root = scratch / "rt";
  fs::create_directories(root);
  ASSERT_TRUE(extract_java_archive(archive, root).ok());
  EXPECT_EQ(test::read_file(root / std::string(150, 'p') / "file.txt"), "0123456789");
  EXPECT_EQ(test::read_file(root / "after"), "next");
}

// A runtime's archive passes the checks of every unpacking before anything is written: one that
// inflates far past its size, hard links that copy one file over and over, and files, links and
// folders that hold nothing but each take a block of the disk.
TEST(JavaArchive, WhatItUnpacksToIsCheckedAsEveryUnpackingIs) {
  TempDir scratch;
  std::vector<TarEntry> copies = {file("top/one", std::string(1 << 20, '\0'))};
  for (int i = 0; i < 80; ++i) copies.push_back(hardlink("top/copy" + std::to_string(i), "top/one"));
  std::vector<TarEntry> empties;
  for (int i = 0; i < 300; ++i) empties.push_back(file("top/e" + std::to_string(i), ""));
  std::vector<TarEntry> links;
  for (int i = 0; i < 300; ++i) links.push_back(symlink("top/l" + std::to_string(i), "e"));
  std::vector<TarEntry> fifos;  // not made, but each in a folder of its own that is
  for (int i = 0; i < 300; ++i) fifos.push_back({"top/f" + std::to_string(i) + "/pipe", '6', "", "", 0644});
  std::string deep = "top";
  for (int i = 0; i < 300; ++i) deep += "/d";
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    ZipLimits limits;
    const char* error;  // how the refusal ends
  };
  const Case cases[] = {
      {"zeros", {file("top/first", "first"), file("top/zeros", std::string(70 << 20, '\0'))}, {}, "times its size."},
      {"copies", copies, {.max_total_bytes = 64 << 20}, "The archive unpacks to more than 64 MB."},
      {"copies", copies, {}, "times its size."},
      {"empties", empties, {.max_total_bytes = 1 << 20}, "The archive unpacks to more than 1 MB."},
      {"links", links, {.max_total_bytes = 1 << 20}, "The archive unpacks to more than 1 MB."},
      {"fifos", fifos, {.max_total_bytes = 1 << 20}, "The archive unpacks to more than 1 MB."},
      {"folders", {pax({{"path", deep + "/f"}}), file("x", "")}, {.max_total_bytes = 1 << 20}, "more than 1 MB."},
      {"entries", empties, {.max_entries = 299}, "The archive has too many entries (300 > 299)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = scratch / (std::string(c.name) + ".tar.gz");
    gzip(tar_of(c.entries), archive);
    const fs::path root = scratch / c.name;
    fs::create_directories(root);
    Status s = extract_java_archive(archive, root, c.limits);
    EXPECT_TRUE(!s.ok() && s.error().ends_with(c.error)) << (s.ok() ? "unpacked" : s.error());
    EXPECT_TRUE(fs::is_empty(root));  // refused before the first write
    fs::remove_all(root);
  }
}

TEST(JavaArchive, BrokenArchivesAreRefused) {
  TempDir scratch;
  const std::string raw = tar_of({file("top/bin/java", std::string(2000, 'j'))});
  std::string bad_sum = raw;
  bad_sum[0] = 'X';
  const std::vector<std::pair<std::string, std::string>> cases = {
      {raw.substr(0, 512 + 700), "Invalid Java archive: unexpected end of archive"},
      {bad_sum, "Invalid Java archive: invalid tar header checksum"},
  };
  for (const auto& [tar, message] : cases) {
    const fs::path archive = scratch / "a.tar.gz";
    gzip(tar, archive);
    const fs::path root = scratch / "rt";
    fs::create_directories(root);
    Status s = extract_java_archive(archive, root);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), message);
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace kw
