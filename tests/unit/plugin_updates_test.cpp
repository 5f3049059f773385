// Plugin and mod updates against a stand-in Modrinth: which project a jar belongs to (real jars),
// the update check's records and requests, the weekly digest's schedule, and applying an update.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <set>

#include "lib/beneath.h"
#include "lib/download_limits.h"
#include "plugin_updates/apply_update.h"
#include "plugin_updates/digest.h"
#include "plugin_updates/jar_identity.h"
#include "plugin_updates/update_check.h"
#include "settings/known_servers.h"
#include "settings/server_settings.h"
#include "unit/support/archives.h"
#include "unit/support/modrinth.h"
#include "unit/support/outcomes.h"
#include "unit/support/run_task.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::StandInReply;

// The id the jar at `path` declares, read through a descriptor of it (-1 when it can't be opened).
std::optional<std::string> jar_declared_id(const fs::path& path) {
  // Owns the descriptor until the id has been read. A failed open is passed on as it is, and the
  // reader then reports no id, as the `absent.jar` check shows.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return read_jar_modrinth_project_id(fd.get());
}

// The sources are tried in order: manifest, `fabric.mod.json`, then `META-INF/mods.toml`. A
// manifest line with the exact key settles the matter even when its value is empty, and a manifest
// that is not UTF-8 gives no id although the Fabric file has one. An id of the wrong type, such as
// the number 5, lets the next source answer.
TEST(JarIdentity, DeclaredIds) {
  test::TempDir dir;
  struct Case {
    const char* name;
    test::ZipEntries entries;
    std::optional<std::string> id;
  };
  // The spaces inside the id are deliberate: values from the manifest are trimmed, while this one
  // is returned as ` fab `, untouched.
  const std::string fabric_id = R"({"id":"m","modrinth":{"projectId":" fab "}})";
  // The entries at positions 0 and 8 are used again below for the jars made with the JDK tool, and
  // both must declare `abc`. Inserting a case before them shifts those positions.
  const std::vector<Case> cases = {
      {"manifest", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nModrinth-Project-Id:   abc  \r\n"}}, "abc"},
      {"manifest-first",
       {{"META-INF/MANIFEST.MF", "Modrinth-Project-Id: man\n"}, {"fabric.mod.json", fabric_id}},
       "man"},
      {"empty-id", {{"META-INF/MANIFEST.MF", "Modrinth-Project-Id:\n"}, {"fabric.mod.json", fabric_id}}, ""},
      {"other-case",
       {{"META-INF/MANIFEST.MF", "modrinth-project-id: no\n Modrinth-Project-Id: no\n"},
        {"fabric.mod.json", fabric_id}},
       " fab "},
      {"not-utf8",
       {{"META-INF/MANIFEST.MF", "Modrinth-Project-Id: \xff\xfe\n"}, {"fabric.mod.json", fabric_id}},
       std::nullopt},
      {"nested", {{"fabric.mod.json", R"({"custom":{"modrinth":{"projectId":"x"}}})"}}, std::nullopt},
      {"numeric",
       {{"fabric.mod.json", R"({"modrinth":{"projectId":5}})"},
        {"META-INF/mods.toml", "modrinthProjectId = \"tom\"\n"}},
       "tom"},
      {"toml-comment", {{"META-INF/mods.toml", "[[mods]]\nmodrinthProjectId = \"abc\" # note\n"}}, "abc\" # note"},
      {"toml-apostrophes", {{"META-INF/mods.toml", "modrinthProjectId='abc'\r\n"}}, "abc"},
      {"toml-indented", {{"META-INF/mods.toml", "  modrinthProjectId = \"x\"\n"}}, std::nullopt},
      {"toml-longer-key", {{"META-INF/mods.toml", "modrinthProjectIdX = \"y\"\n"}}, "X = \"y"},
      {"neoforge-only", {{"META-INF/neoforge.mods.toml", "modrinthProjectId = \"n\"\n"}}, std::nullopt},
  };
  // Each jar is named after its case, so the case names must differ or one jar would replace
  // another.
  std::vector<std::pair<fs::path, test::ZipEntries>> zips;
  for (const auto& c : cases) zips.emplace_back(dir / (std::string(c.name) + ".jar"), c.entries);
  test::make_zips(zips);
  // Two of them again as the JDK's jar tool writes jars.
  test::make_jar(dir / "tool-manifest.jar", cases[0].entries);
  // Position 8 is `toml-apostrophes`, which covers single quotes and a carriage return at the end
  // of the line.
  test::make_jar(dir / "tool-toml.jar", cases[8].entries);
  for (const auto& c : cases) EXPECT_EQ(jar_declared_id(dir / (std::string(c.name) + ".jar")), c.id) << c.name;
  EXPECT_EQ(jar_declared_id(dir / "tool-manifest.jar"), "abc");
  EXPECT_EQ(jar_declared_id(dir / "tool-toml.jar"), "abc");
  // A file that is no archive and a file that is absent both mean "no declared id", not an error,
  // so a caller can go on to search by name.
  test::write_file(dir / "text.jar", "not a zip");
  EXPECT_EQ(jar_declared_id(dir / "text.jar"), std::nullopt);
  EXPECT_EQ(jar_declared_id(dir / "absent.jar"), std::nullopt);
}

// The results fit a cut at the first `-` or `_` that is followed by a digit, which drops both
// versions from `my_mod-fabric-1.20.1-3.2`. When the cut would leave a single character the whole
// stem is kept: `a-1b-2` would become `a`, so it stays as it is, while `ab-1` becomes `ab`.
TEST(JarIdentity, SearchNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"ExamplePlugin-2.1.0", "ExamplePlugin"},
      {"my_mod-fabric-1.20.1-3.2", "my_mod-fabric"},
      {"Plugin-beta2", "Plugin-beta2"},
      {"x-2", "x-2"},
      {"", ""},
      {"ab-1", "ab"},
      {"a-1b-2", "a-1b-2"},
      {"Essentials_2.20", "Essentials"},
  };
  for (auto [stem, name] : cases) EXPECT_EQ(plugin_search_name_from_filename(stem), name) << stem;
}

struct Updates : test::ModrinthTest {
  std::string folder;
  Updates() { folder = server("srv", "paper-1.20.1.jar"); }

  // Answers both requests a lookup makes, for the project's title and for its versions. Calling it
  // again with the same id replaces the earlier answers, which the digest test relies on.
  void project(const std::string& id, const std::string& title, Json versions) {
    modrinth.route("GET", "/v2/project/" + id, StandInReply::json(Json{{"title", title}}.dump()));
    modrinth.route("GET", "/v2/project/" + id + "/version", StandInReply::json(versions.dump()));
  }
  // A version list with one entry whose file has only a SHA-1. That is enough for the check, which
  // compares this hash with the installed jar's; a made-up value such as `0000` therefore means an
  // update is available.
  static Json newest(const std::string& number, const std::string& sha1) {
    Json file = {{"hashes", {{"sha1", sha1}}}};
    Json version = {{"id", "ID-" + number}, {"version_number", number}, {"files", Json::array({file})}};
    return Json::array({version});
  }
};

// Covers each way a jar can end up: declared and outdated, declared and current, found by search,
// not identified, and declared but unknown to Modrinth. All five go through one scan, so a failing
// jar must not disturb the others.
TEST_F(Updates, CheckReportsEachJarInFolderOrder) {
  const fs::path plugins = fs::path(folder) / "plugins", mods = fs::path(folder) / "mods";
  test::make_zips({{plugins / "declared.jar", {{"META-INF/MANIFEST.MF", "Modrinth-Project-Id: decl\n"}}},
                   {plugins / "current.jar", {{"META-INF/MANIFEST.MF", "Modrinth-Project-Id: same\n"}}},
                   {mods / "gone.jar", {{"fabric.mod.json", R"({"modrinth":{"projectId":"missing"}})"}}}});
  // Not an archive, so it has no declared id and must be found by its name, cut to `EssentialsX`.
  test::write_file(plugins / "EssentialsX-2.20.1.jar", "not a zip");
  test::write_file(plugins / "a.jar", "");
  // This file and `notes.txt` must not appear among the five records: the `.jar` ending is matched
  // in lower case only.
  test::write_file(plugins / "Upper.JAR", "");
  test::write_file(plugins / "notes.txt", "");
  project("decl", "Declared", newest("2.0", "0000"));
  // The listed hash is taken from the jar just written, so the newest version is the installed
  // one. This line has to follow the creation of the jars.
  project("same", "Same", newest("1.0", *digest_file_hex(DigestKind::Sha1, plugins / "current.jar")));
  // A project without versions is no failure: its record has no latest version, no update and no
  // error.
  project("ess", "EssentialsX", Json::array());
  // The first hit is taken and the second ignored. Such a match is marked `fuzzy`, unlike the
  // `exact` of a declared id.
  modrinth.route("GET", "/v2/search", StandInReply::json(R"({"hits":[{"project_id":"ess"},{"project_id":"other"}]})"));
  modrinth.route("GET", "/v2/project/missing", StandInReply::json("{}", 404));

  auto got = run(check_plugin_updates(app, folder, "1.20.1", "Paper"));
  ASSERT_TRUE(got.ok()) << got.error();
  // Records are looked up by name because the order within one folder is not fixed here; `order`
  // keeps the sequence to show where the mods come.
  std::map<std::string, std::string> by_name;
  std::vector<std::string> order;
  for (const auto& r : *got) {
    by_name[r.filename] = json::to_compact(r);
    order.push_back(r.filename);
  }
  // Stops the test before `order.back()`, which must not be called on an empty vector.
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order.back(), "gone.jar");  // the mods after every plugin
  EXPECT_EQ(by_name["declared.jar"],
            R"({"filename":"declared.jar","project_id":"decl","project_name":"Declared","installed_version":null,)"
            R"("latest_version":"2.0","update_available":true,"match_confidence":"exact","error":null})");
  EXPECT_EQ(by_name["current.jar"],
            R"({"filename":"current.jar","project_id":"same","project_name":"Same","installed_version":null,)"
            R"("latest_version":"1.0","update_available":false,"match_confidence":"exact","error":null})");
  EXPECT_EQ(
      by_name["EssentialsX-2.20.1.jar"],
      R"({"filename":"EssentialsX-2.20.1.jar","project_id":"ess","project_name":"EssentialsX","installed_version":null,)"
      R"("latest_version":null,"update_available":false,"match_confidence":"fuzzy","error":null})");
  EXPECT_EQ(
      by_name["a.jar"],
      R"({"filename":"a.jar","project_id":null,"project_name":null,"installed_version":null,)"
      R"("latest_version":null,"update_available":false,"match_confidence":"none","error":"Could not identify plugin."})");
  EXPECT_EQ(by_name["gone.jar"],
            R"({"filename":"gone.jar","project_id":"missing","project_name":null,"installed_version":null,)"
            R"("latest_version":null,"update_available":false,"match_confidence":"exact",)"
            R"j("error":"Project not found on Modrinth (status 404 Not Found)"})j");

  // The checks on the request targets run only if such a request was made. These flags make the
  // test fail when one never was.
  bool searched = false, asked_versions = false;
  for (const auto& req : modrinth.requests()) {
    EXPECT_EQ(req.header("User-Agent"), "Kettleway/0.1 (support@kettleway.app)");
    EXPECT_FALSE(req.header("Accept-Language"));
    if (req.path() == "/v2/search") {
      // Holds for every search made, so it also shows that `a.jar` was never searched for: its
      // one-letter name gives up before asking Modrinth.
      EXPECT_EQ(req.target, "/v2/search?query=EssentialsX&limit=3");
      searched = true;
    }
    if (req.path() == "/v2/project/decl/version") {
      // Decoded, the filters are the JSON arrays `["paper"]` and `["1.20.1"]`; the loader given as
      // `Paper` is sent in lower case.
      EXPECT_EQ(req.target, "/v2/project/decl/version?loaders=%5B%22paper%22%5D&game_versions=%5B%221.20.1%22%5D");
      asked_versions = true;
    }
  }
  EXPECT_TRUE(searched && asked_versions);

  // A server folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(run(check_plugin_updates(app, (dir / "nowhere").string(), "", ""))->empty());
}

// A failed lookup becomes the text of its jar's record while the scan itself succeeds.
// `transient_failures` separately tells whether asking again later might help: a 400 leaves it
// false, whereas a 503, a stalled reply or an unreachable server sets it. The weekly digest
// depends on that difference.
TEST_F(Updates, LookupFailuresStayInTheirRecords) {
  test::make_zip(fs::path(folder) / "plugins/x.jar", {{"META-INF/MANIFEST.MF", "Modrinth-Project-Id: x\n"}});
  modrinth.route("GET", "/v2/project/x", StandInReply::json("{}"));
  // The body is valid JSON but the status is an error, so the status has to be checked before the
  // body is parsed.
  modrinth.route("GET", "/v2/project/x/version", StandInReply::json(R"({"error":"bad"})", 400));
  auto scan = run(scan_plugin_updates(app, folder, "1.20.1", "Paper"));
  ASSERT_TRUE(scan.ok());
  EXPECT_EQ(scan->records[0].error, "Version API error: status 400 Bad Request");  // never read as a list
  EXPECT_FALSE(scan->transient_failures);
  // Replaces the route above: now the status is fine and the body is not JSON, which leads to the
  // parse error instead.
  modrinth.route("GET", "/v2/project/x/version", StandInReply::json("not a list"));
  scan = run(scan_plugin_updates(app, folder, "1.20.1", "Paper"));
  EXPECT_EQ(scan->records[0].error, "JSON parse error: error decoding response body");

  modrinth.route("GET", "/v2/project/x", StandInReply::json("{}", 503));
  scan = run(scan_plugin_updates(app, folder, "1.20.1", "Paper"));
  // Same wording as for a 404; only the flag checked next tells a temporary outage from a missing
  // project.
  EXPECT_EQ(scan->records[0].error, "Project not found on Modrinth (status 503 Service Unavailable)");
  EXPECT_TRUE(scan->transient_failures);

  // A reply that trickles ends at the download pace.
  app.part<DownloadPace>() = DownloadPace{std::chrono::seconds(1), 1024};
  // Sixteen bytes every 100 ms is about 160 bytes a second, so the announced 100000 bytes would
  // take over ten minutes. The lookup must give up on the pace and not wait for the end.
  StandInReply trickle{200, {{"Content-Length", "100000"}}, std::string(100000, ' ')};
  trickle.chunk_size = 16;
  trickle.chunk_interval = std::chrono::milliseconds(100);
  modrinth.route("GET", "/v2/project/x", trickle);
  scan = run(scan_plugin_updates(app, folder, "1.20.1", "Paper"));
  EXPECT_TRUE(scan->records[0].error->starts_with("Modrinth API error: The download is too slow: "))
      << *scan->records[0].error;
  EXPECT_TRUE(scan->transient_failures);

  // Points the app at a local port where no server is expected, so the connection itself fails. It
  // comes last because the routes set up before are out of reach afterwards.
  app.endpoints().set("modrinth", "http://127.0.0.1:1");
  scan = run(scan_plugin_updates(app, folder, "1.20.1", "Paper"));
  // Only the start of the message is fixed; the rest depends on how the connection failed.
  EXPECT_TRUE(scan->records[0].error->starts_with("Modrinth API error: ")) << *scan->records[0].error;
  EXPECT_TRUE(scan->transient_failures);
}

// Modrinth's rate limit: a wait it asks for within the bound is taken and the scan goes on; a
// longer one ends the scan's requests, every jar left saying when to try again.
TEST_F(Updates, RateLimitsAreWaitedOutOrReported) {
  // One jar declares its project and the other has to be searched for, so the limit is met on a
  // project, a search and a version request.
  const fs::path plugins = fs::path(folder) / "plugins";
  test::make_zip(plugins / "x.jar", {{"META-INF/MANIFEST.MF", "Modrinth-Project-Id: x\n"}});
  test::write_file(plugins / "Foo-1.0.jar", "not a zip");
  project("x", "X", newest("2.0", "0000"));
  project("foo", "Foo", newest("3.0", "0000"));
  // Builds the 429 reply, giving the same wait in seconds in both the reset and the retry header.
  auto limited = [](const std::string& wait) {
    StandInReply r = StandInReply::json(R"({"error":"ratelimited","description":"You are being rate-limited."})", 429);
    r.headers = {{"X-Ratelimit-Limit", "300"},
                 {"X-Ratelimit-Remaining", "0"},
                 {"X-Ratelimit-Reset", wait},
                 {"Retry-After", wait}};
    return r;
  };
  // Each path is refused once (wait a second), then answered.
  auto seen = std::make_shared<std::set<std::string>>();
  // `insert` reports true only for a target not seen before, so the first request to it is refused
  // and a repeat gets the real answer. The set is shared by pointer because the three routes hold
  // copies of the handler and the test reads the set at the end.
  auto once = [seen, limited](StandInReply answer) {
    return [seen, limited, answer](const test::RecordedRequest& req) {
      return seen->insert(req.target).second ? limited("1") : answer;
    };
  };
  // These three routes replace the plain ones. The version list of `x` and the other paths keep
  // answering at once.
  modrinth.route("GET", "/v2/search", once(StandInReply::json(R"({"hits":[{"project_id":"foo"}]})")));
  modrinth.route("GET", "/v2/project/x", once(StandInReply::json(Json{{"title", "X"}}.dump())));
  modrinth.route("GET", "/v2/project/foo/version", once(StandInReply::json(newest("3.0", "0000").dump())));
  auto scan = run(scan_plugin_updates(app, folder, "1.20.1", "Paper"));
  ASSERT_TRUE(scan.ok());
  ASSERT_EQ(scan->records.size(), 2u);
  for (const auto& r : scan->records) {
    // The message is only evaluated when the check fails, which is when `error` holds a value, so
    // the dereference is valid.
    EXPECT_FALSE(r.error) << r.filename << ": " << *r.error;
    EXPECT_TRUE(r.update_available) << r.filename;
  }
  // A limit that was waited out leaves no trace: the scan counts as complete.
  EXPECT_FALSE(scan->transient_failures);
  // Three different targets were refused once, and since no record has an error, each was asked
  // again and answered.
  EXPECT_EQ(seen->size(), 3u);

  // An hour's wait is past the bound: one request, then no more.
  modrinth.route("GET", "/v2/*", limited("3600"));
  const size_t before = modrinth.request_count();
  scan = run(scan_plugin_updates(app, folder, "1.20.1", "Paper"));
  ASSERT_TRUE(scan.ok());
  for (const auto& r : scan->records)
    EXPECT_EQ(r.error, "Modrinth is rate-limiting requests - try again in 3600 seconds.") << r.filename;
  EXPECT_TRUE(scan->transient_failures);
  // The first jar's request meets the limit. The second jar gets the same message without a
  // request of its own, hence exactly one more.
  EXPECT_EQ(modrinth.request_count(), before + 1);

  // Two minutes is within what a whole scan may wait but past what one wait may be: it is not
  // waited out either. (Were it waited, the scan would not end within the task's limit.)
  modrinth.route("GET", "/v2/*", limited("120"));
  const size_t before_two_minutes = modrinth.request_count();
  // The 30-second limit is shorter than the 120 seconds asked for, so a scan that waited would
  // fail here.
  scan = test::run_task(app, scan_plugin_updates(app, folder, "1.20.1", "Paper"), std::chrono::seconds(30));
  ASSERT_TRUE(scan.ok());
  for (const auto& r : scan->records)
    EXPECT_EQ(r.error, "Modrinth is rate-limiting requests - try again in 120 seconds.") << r.filename;
  EXPECT_EQ(modrinth.request_count(), before_two_minutes + 1);
}

// Links planted among the jars and at a content folder lead to a sibling folder: none of the jars
// there is read, hashed or asked about; only the server's own jar is.
TEST_F(Updates, LinksAmongTheJarsAreSkipped) {
  // Three kinds of link are planted: to a jar with a declared id, to a jar that would be searched
  // for by name, and from `mods` to a whole folder.
  const fs::path plugins = fs::path(folder) / "plugins", outside = dir / "outside";
  test::make_zips({{plugins / "real.jar", {{"META-INF/MANIFEST.MF", "Modrinth-Project-Id: real\n"}}},
                   {outside / "secret.jar", {{"META-INF/MANIFEST.MF", "Modrinth-Project-Id: secret\n"}}},
                   {outside / "mods/outer.jar", {{"META-INF/MANIFEST.MF", "Modrinth-Project-Id: outer\n"}}}});
  test::write_file(outside / "Named-2.0.jar", "not a zip");
  fs::create_symlink(outside / "secret.jar", plugins / "linked.jar");
  fs::create_symlink(outside / "Named-2.0.jar", plugins / "Named-2.0.jar");
  fs::create_symlink(outside / "mods", fs::path(folder) / "mods");
  project("real", "Real", newest("1.0", "0000"));
  // The search is given a usable answer so that a linked `Named-2.0.jar` taken for a real one
  // would be matched, and so show up as an extra record.
  modrinth.route("GET", "/v2/search", StandInReply::json(R"({"hits":[{"project_id":"real"}]})"));

  auto scan = run(scan_plugin_updates(app, folder, "1.20.1", "Paper"));
  ASSERT_TRUE(scan.ok()) << scan.error();
  // The size is asserted first because the next line reads `records[0]`.
  ASSERT_EQ(scan->records.size(), 1u);
  EXPECT_EQ(scan->records[0].filename, "real.jar");
  // The records alone would not show a linked jar that was looked up and then dropped. The request
  // log does: any path outside the real project's fails.
  for (const auto& req : modrinth.requests()) EXPECT_TRUE(req.path().starts_with("/v2/project/real")) << req.target;
}

// The time is passed to each tick, so the weekly boundary can be tested to the second without
// waiting. A scan is stored only if it had no transient failure; otherwise the last check stays as
// it was and the server remains due.
TEST_F(Updates, DigestScansWeeklyAndKeepsOnlyCompleteScans) {
  test::make_zip(fs::path(folder) / "plugins/x.jar", {{"META-INF/MANIFEST.MF", "Modrinth-Project-Id: x\n"}});
  project("x", "X", newest("9.9", "ffff"));
  // Its jar is plainly `server.jar`, without a type or version in the name. The digest is enabled
  // for it as well, but no check is ever stored.
  const std::string unknown = server("unknown", "server.jar");
  // Both steps are needed for the tick to cover a server: the folder must be among the saved ones
  // and its digest switched on.
  for (const auto& f : {folder, unknown}) {
    ASSERT_TRUE(set_saved_server_folder(app, f).ok());
    ASSERT_TRUE(set_update_digest_enabled(f, true).ok());
  }
  const uint64_t t0 = 1'700'000'000;
  run(run_update_digest_tick(app, t0));
  auto status = get_update_digest_status(folder);
  EXPECT_EQ(json::to_compact(status), R"({"enabled":true,"last_check_unix":1700000000,"cached_updates":[)"
                                      R"({"filename":"x.jar","project_name":"X","latest_version":"9.9"}]})");
  // The tick at `t0` passed this server by: a null last check means "never", which differs from a
  // check that found nothing.
  EXPECT_EQ(json::to_compact(get_update_digest_status(unknown)),
            R"({"enabled":true,"last_check_unix":null,"cached_updates":[]})");

  const size_t asked = modrinth.request_count();
  // 604799 is seven days of 86400 seconds less one second, so the scan is not yet due and Modrinth
  // must not be asked.
  run(run_update_digest_tick(app, t0 + 604799));
  EXPECT_EQ(modrinth.request_count(), asked);

  // Modrinth down a week later: nothing stored, tried again at the next tick.
  app.endpoints().set("modrinth", "http://127.0.0.1:1");
  run(run_update_digest_tick(app, t0 + 604800));
  // Still the first time stamp: had the failed scan been recorded, the next attempt would be a
  // week away.
  EXPECT_EQ(get_update_digest_status(folder).last_check_unix, t0);
  app.endpoints().set("modrinth", modrinth.url());
  project("x", "X", Json::array());
  // 21600 seconds is the digest task's period in the background table, so this is the next tick
  // after the failed one. It scans at once, without a new week's wait.
  run(run_update_digest_tick(app, t0 + 604800 + 21600));
  status = get_update_digest_status(folder);
  EXPECT_EQ(status.last_check_unix, t0 + 604800 + 21600);
  // A complete scan replaces the cached list even when it finds nothing, so the old 9.9 entry goes
  // away.
  EXPECT_TRUE(status.cached_updates.empty());
}

// A Fabric 1.20.1 server with one mod. The jar holds plain text, since applying an update works by
// file name and a project id passed in, and each text shows which file ended up where.
struct Apply : test::ModrinthTest {
  std::string folder;
  Apply() {
    folder = server("srv", "fabric-1.20.1.jar");
    test::write_file(fs::path(folder) / "mods/old-1.0.jar", "OLD");
  }
  // Every listed version is for game version 1.20.1, which fits the server, so the tests choose
  // between versions by loader, number or id alone.
  static Json listed(const std::string& id, const std::string& number, std::vector<std::string> loaders,
                     std::vector<Json> files) {
    return {{"id", id},
            {"version_number", number},
            {"loaders", loaders},
            {"game_versions", Json::array({"1.20.1"})},
            {"files", files}};
  }
};

// Two versions share the number 2.0 and the Forge one is listed first, so taking the first match
// would install the wrong loader's file. Within the Fabric version `extra.jar` comes first but is
// made with `false`, and `new-2.0.jar` must be taken instead.
TEST_F(Apply, ResolvesTheNumberForTheServerAndKeepsTheOldJarAside) {
  modrinth.route(
      "GET", "/v2/project/P/version",
      StandInReply::json(Json::array({
                                         listed("f1", "2.0", {"forge"}, {file("forge-2.0.jar", "FORGE")}),
                                         listed("f2", "2.0", {"fabric"},
                                                {file("extra.jar", "EXTRA", false), file("new-2.0.jar", "NEW")}),
                                     })
                             .dump()));
  ASSERT_TRUE(run(update_plugin(app, folder, "P", "2.0", "old-1.0.jar")).ok());
  EXPECT_EQ(test::read_file(fs::path(folder) / "mods/new-2.0.jar"), "NEW");
  EXPECT_FALSE(fs::exists(fs::path(folder) / "mods/old-1.0.jar"));
  // The old jar is moved into the backup folder under its own name, with its contents unchanged.
  EXPECT_EQ(test::read_file(fs::path(folder) / ".kettleway-backup/old-1.0.jar"), "OLD");
  EXPECT_EQ(modrinth.requests().front().header("User-Agent"), "Kettleway/0.1 (support@kettleway.app)");

  // By version id; a plugins jar of the same name goes first.
  test::write_file(fs::path(folder) / "plugins/new-2.0.jar", "PLUGIN");
  // An id names one version outright, so `f1` installs the Forge file although the server runs
  // Fabric. The new file goes where the old one was found, here `plugins`, and the jar of the same
  // name in `mods` is left alone.
  ASSERT_TRUE(run(update_plugin(app, folder, "P", "f1", "new-2.0.jar")).ok());
  EXPECT_EQ(test::read_file(fs::path(folder) / "plugins/forge-2.0.jar"), "FORGE");
  EXPECT_EQ(test::read_file(fs::path(folder) / "mods/new-2.0.jar"), "NEW");
  EXPECT_EQ(test::read_file(fs::path(folder) / ".kettleway-backup/new-2.0.jar"), "PLUGIN");
}

// Old and new share one path here. Removing the old jar by name after the new one is in place
// would delete the update, so the order of backup, removal and placement matters.
TEST_F(Apply, ANewFileOfTheSameNameIsKept) {
  modrinth.route(
      "GET", "/v2/project/P/version",
      StandInReply::json(Json::array({listed("v", "1.1", {"fabric"}, {file("old-1.0.jar", "FIXED")})}).dump()));
  ASSERT_TRUE(run(update_plugin(app, folder, "P", "1.1", "old-1.0.jar")).ok());
  EXPECT_EQ(test::read_file(fs::path(folder) / "mods/old-1.0.jar"), "FIXED");
  EXPECT_EQ(test::read_file(fs::path(folder) / ".kettleway-backup/old-1.0.jar"), "OLD");
}

// Each case fails at a different step, from finding the old jar to checking the download, and the
// old jar must survive all of them. The second case names the real jar by a roundabout path and is
// still refused, because the argument has to be a plain name.
TEST_F(Apply, FailuresLeaveTheOldJar) {
  struct Case {
    std::string old_name;
    StandInReply versions;
    std::string error;
  };
  // Only the SHA-1 is left to check the download by, and it is wrong. With the size and SHA-512
  // removed, the error can come from nothing but the SHA-1 comparison.
  Json bad_file = file("new.jar", "NEW");
  bad_file["hashes"]["sha1"] = "00";
  bad_file.erase("size");
  bad_file["hashes"].erase("sha512");
  const Case cases[] = {
      {"missing.jar", StandInReply::json("[]"), "Old plugin jar not found."},
      {"../srv/mods/old-1.0.jar", StandInReply::json("[]"), "Refusing unsafe file path: ../srv/mods/old-1.0.jar"},
      {"old-1.0.jar", StandInReply::json("{}", 500), "Download error: Modrinth answered 500 Internal Server Error"},
      {"old-1.0.jar", StandInReply::json("[", 200), "JSON error: error decoding response body"},
      {"old-1.0.jar", StandInReply::json("[]"), "Download error: Modrinth lists no version 2.0 of this project"},
      {"old-1.0.jar", StandInReply::json(Json::array({listed("v", "2.0", {"fabric"}, {})}).dump()),
       "Version has no files"},
      {"old-1.0.jar",
       StandInReply::json(Json::array({listed("v", "2.0", {"fabric"}, {Json{{"filename", "x"}}})}).dump()),
       "File URL missing"},
      {"old-1.0.jar", StandInReply::json(Json::array({listed("v", "2.0", {"fabric"}, {bad_file})}).dump()),
       "Download read error: the downloaded file is not the one listed: its SHA-1 checksum does not match the listed "
       "one"},
  };
  // All cases share one folder, so each relies on the one before having left `old-1.0.jar` in
  // place.
  for (const auto& c : cases) {
    modrinth.route("GET", "/v2/project/P/version", c.versions);
    EXPECT_EQ(test::error_of(run(update_plugin(app, folder, "P", "2.0", c.old_name))), c.error) << c.old_name;
    EXPECT_EQ(test::read_file(fs::path(folder) / "mods/old-1.0.jar"), "OLD");
  }
  // The file with the wrong checksum was downloaded, but it must not be left under its final name.
  EXPECT_FALSE(fs::exists(fs::path(folder) / "mods/new.jar"));

  // The new file's name passes the rule of new names in a content folder.
  for (const char* kept : {"start.sh", "kettleway-server-config.json", "unix_args.txt", "a\u200Bb.jar"}) {
    // `file` supplies a correct listing for the contents, so the name is the only thing wrong with
    // these downloads. The last name hides a zero-width space.
    modrinth.route("GET", "/v2/project/P/version",
                   StandInReply::json(Json::array({listed("v", "2.0", {"fabric"}, {file(kept, "NEW")})}).dump()));
    // Only the failure is required, not its wording.
    EXPECT_NE(test::error_of(run(update_plugin(app, folder, "P", "2.0", "old-1.0.jar"))), test::kNoError) << kept;
    EXPECT_FALSE(fs::exists(fs::path(folder) / "mods" / kept)) << kept;
    EXPECT_EQ(test::read_file(fs::path(folder) / "mods/old-1.0.jar"), "OLD");
  }
}

// A link at the content folder or at the old jar is never followed: neither the old jar there nor
// anything beside it is copied, replaced or removed.
TEST_F(Apply, ALinkAtTheFolderOrTheJarRefusesTheUpdate) {
  // The listing is valid throughout, so a refusal can only come from the links.
  modrinth.route(
      "GET", "/v2/project/P/version",
      StandInReply::json(Json::array({listed("v", "2.0", {"fabric"}, {file("new-2.0.jar", "NEW")})}).dump()));
  const fs::path outside = dir / "outside";
  // Has the very name being updated, so following the folder link would find a jar to replace.
  test::write_file(outside / "old-1.0.jar", "OUTSIDE");
  const fs::path mods = fs::path(folder) / "mods";
  // The real folder has to go first, as a link cannot be created over an existing one.
  fs::remove_all(mods);
  fs::create_symlink(outside, mods);
  EXPECT_EQ(test::error_of(run(update_plugin(app, folder, "P", "2.0", "old-1.0.jar"))),
            "Refusing unsafe file path: old-1.0.jar");
  // Removes the link itself and not the folder it leads to. `mods` then becomes a real folder,
  // leaving the jar as the only link.
  fs::remove(mods);
  fs::create_directories(mods);
  fs::create_symlink(outside / "old-1.0.jar", mods / "old-1.0.jar");
  EXPECT_EQ(test::error_of(run(update_plugin(app, folder, "P", "2.0", "old-1.0.jar"))),
            "Refusing unsafe file path: old-1.0.jar");
  // Compares names and contents of everything in the outside folder, so an added file would be
  // noticed as well as a changed or removed one.
  EXPECT_EQ(test::files_below(outside), (std::map<std::string, std::string>{{"old-1.0.jar", "OUTSIDE"}}));
  // The refusal comes before the backup step: not even a copy of the outside jar is made.
  EXPECT_FALSE(fs::exists(fs::path(folder) / ".kettleway-backup/old-1.0.jar"));
  EXPECT_FALSE(fs::exists(mods / "new-2.0.jar"));
}

}  // namespace
}  // namespace kw
