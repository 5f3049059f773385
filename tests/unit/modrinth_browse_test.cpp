// Modrinth's reply records and the browse commands against a stand-in Modrinth: the exact search
// URLs (facets, form encoding), the reply records as the page sees them, and the failure texts.
#include <gtest/gtest.h>

#include "modrinth/browse.h"
#include "modrinth/records.h"
#include "unit/support/modrinth.h"

namespace kw {
namespace {

using Json = nlohmann::json;
using test::StandInReply;

// A complete hit with a null icon and two keys, author and gallery, that the record does not have.
// It must still be read, so unknown keys are ignored.
const char* kHit = R"({"project_id":"AANobbMI","slug":"sodium","title":"Sodium","description":"Fast",
  "icon_url":null,"downloads":12,"categories":["fabric","optimization"],"versions":["1.20.1"],
  "client_side":"required","server_side":"unsupported","author":"x","gallery":[]})";

// One faulty hit makes the whole reply fail; no shorter list of the good ones is returned.
TEST(ModrinthRecords, RepliesReadAllOrNothing) {
  struct Case {
    std::string text;
    // A fragment to look for, not the whole message, since the full text may also carry a
    // position.
    std::string error;  // empty: reads
  };
  const std::string hit = kHit;
  // Leaves icon_url out altogether, where kHit has it as null. Both forms have to read as no icon.
  const std::string no_icon = R"({"project_id":"a","slug":"a","title":"A","description":"d","downloads":1,
    "categories":[],"versions":[],"client_side":"optional","server_side":"required"})";
  // The array case gives nine values where the record has ten, so a hit written as a plain list
  // must be complete. For downloads, 12.0 is refused although it is a whole number, "5" is not
  // converted, and -1 has the right type but is out of range, hence "invalid value" and not
  // "invalid type".
  const Case cases[] = {
      {R"({"hits":[)" + hit + "," + no_icon + "]}", ""},
      {R"({"hits":[]})", ""},
      {R"({"total_hits":0})", "missing field `hits`"},
      {R"({"hits":[{"project_id":"a","slug":"a","title":"A","description":null,"downloads":1,"categories":[],
        "versions":[],"client_side":"x","server_side":"y"}]})",
       "invalid type: null, expected a string"},
      {R"({"hits":[{"project_id":"a","slug":"a","title":"A","title":"B","description":"d","downloads":1,
        "categories":[],"versions":[],"client_side":"x","server_side":"y"}]})",
       "duplicate field `title`"},
      {R"({"hits":[["a","a","A","d",null,1,[],[],"x"]]})", "struct ModrinthHit with 10 elements"},
      {R"({"hits":[{"project_id":"a","slug":"a","title":"A","description":"d","downloads":12.0,"categories":[],
        "versions":[],"client_side":"x","server_side":"y"}]})",
       "invalid type"},
      {R"({"hits":[{"project_id":"a","slug":"a","title":"A","description":"d","downloads":-1,"categories":[],
        "versions":[],"client_side":"x","server_side":"y"}]})",
       "invalid value"},
      {R"({"hits":[{"project_id":"a","slug":"a","title":"A","description":"d","downloads":"5","categories":[],
        "versions":[],"client_side":"x","server_side":"y"}]})",
       "invalid type"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<SearchResponse>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << "\n" << r.error();
    } else {
      // Stops here on an unexpected success, because the next line reads the error.
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
  auto read = json::from_text<SearchResponse>(R"({"hits":[)" + hit + "," + no_icon + "]}");
  ASSERT_TRUE(read.ok());
  // Written with the ten keys in order, an absent icon as null, nothing else.
  EXPECT_EQ(json::to_compact(read->hits[1]),
            R"({"project_id":"a","slug":"a","title":"A","description":"d","icon_url":null,"downloads":1,)"
            R"("categories":[],"versions":[],"client_side":"optional","server_side":"required"})");
  // This is 2^64 - 1, the largest unsigned 64-bit number. A detour through a double would round it
  // to 2^64, so the test shows that the digits are read as an integer.
  EXPECT_EQ(
      json::from_text<ModrinthHit>(
          R"({"project_id":"a","slug":"a","title":"A","description":"d","downloads":18446744073709551615,"categories":[],"versions":[],"client_side":"x","server_side":"y"})")
          ->downloads,
      18446744073709551615ull);
}

// The three lists are required; the other fields checked here fall back to an empty text or zero
// when absent. A default covers an absent key only, so an explicit null for name is still an
// error.
TEST(ModrinthRecords, VersionsTakeDefaultsButNeverNull) {
  auto v = json::from_text<ModrinthVersion>(R"({"game_versions":[],"loaders":[],"files":[]})");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->id, "");
  EXPECT_EQ(v->downloads, 0u);
  EXPECT_FALSE(json::from_text<ModrinthVersion>(R"({"name":null,"game_versions":[],"loaders":[],"files":[]})").ok());
  EXPECT_FALSE(json::from_text<ModrinthVersion>(R"({"game_versions":[],"loaders":[]})").ok());
  // primary has no default either, and one file without it fails the whole list of versions.
  auto no_primary = json::from_text<std::vector<ModrinthVersion>>(
      R"([{"game_versions":[],"loaders":[],"files":[{"url":"u","filename":"f"}]}])");
  ASSERT_FALSE(no_primary.ok());
  EXPECT_NE(no_primary.error().find("missing field `primary`"), std::string::npos);
}

TEST(ModrinthBrowse, LoaderCategoriesAndFacets) {
  // The names are matched as a whole: the label that begins with "Fabric/Forge" must not be taken
  // for Fabric. Where no category is given, a search is made without a loader facet.
  const std::pair<const char*, std::optional<std::string>> loaders[] = {
      {"Fabric", "fabric"},
      {"NeoForge", "neoforge"},
      {"Forge", "forge"},
      {"Paper", "paper"},
      {"Purpur", "purpur"},
      {"Spigot", "spigot"},
      {"Bukkit", {}},
      {"Vanilla", {}},
      {"Fabric/Forge (modded, exact loader undetected)", {}},
      {"Bukkit-family (exact flavor undetected)", {}},
  };
  for (const auto& [platform, category] : loaders)
    EXPECT_EQ(modrinth_loader_for_platform(platform), category) << platform;

  struct Case {
    const char* type;
    std::optional<std::string> loader, version;
    const char* facets;
  };
  // The loader counts for mods and plugins only. With fabric and 1.20.1, a resource pack search
  // keeps the version and drops the loader, and a shader search given paper keeps just its project
  // type.
  const Case cases[] = {
      {"mod", "fabric", "1.20.1", R"([["project_type:mod"],["categories:fabric"],["versions:1.20.1"]])"},
      {"plugin", "fabric", std::nullopt, R"([["project_type:plugin"],["categories:fabric"]])"},
      {"mod", std::nullopt, "1.20.1", R"([["project_type:mod"],["versions:1.20.1"]])"},
      {"resourcepack", "fabric", "1.20.1", R"([["project_type:resourcepack"],["versions:1.20.1"]])"},
      {"shader", "paper", std::nullopt, R"([["project_type:shader"]])"},
  };
  for (const auto& c : cases) EXPECT_EQ(search_facets(c.type, c.loader, c.version), c.facets) << c.type;
}

struct Browse : test::ModrinthTest {};

TEST_F(Browse, SearchesSendTheServersFacetsFormEncoded) {
  // One route answers all three searches, since the path is matched without its query. The queries
  // are checked afterwards from the recorded requests.
  modrinth.route("GET", "/v2/search", StandInReply::json(std::string(R"({"hits":[)") + kHit + "]}"));
  // The loader and version in the expected facets come from this jar name. The plain server.jar
  // further down tells neither, so that search carries only the project type.
  const std::string fabric = server("fab", "fabric-server-1.20.1.jar");

  // The space and the ampersand test the encoding: the query has to arrive as a+b%26c, or the part
  // after the ampersand would be read as another parameter.
  auto hits = run(search_modrinth_projects(app, fabric, "mod", "a b&c", "relevance"));
  ASSERT_TRUE(hits.ok()) << hits.error();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().title, "Sodium");
  EXPECT_FALSE(hits->front().icon_url);

  ASSERT_TRUE(run(get_trending_modrinth_projects(app, server("van", "server.jar"), "plugin")).ok());
  ASSERT_TRUE(run(search_modrinth_modpacks(app, "")).ok());

  auto reqs = modrinth.requests();
  // The checks below index into the list, so the count has to be certain first.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(
      reqs[0].target,
      "/v2/search?query=a+b%26c&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22categories%3Afabric%22%5D%2C%5B%22"
      "versions%3A1.20.1%22%5D%5D&index=relevance&limit=30");
  EXPECT_EQ(reqs[1].target,
            "/v2/search?query=&facets=%5B%5B%22project_type%3Aplugin%22%5D%5D&index=downloads&limit=60");
  // The modpack search sends no index parameter, and an empty query is still sent as query= with
  // nothing after it.
  EXPECT_EQ(reqs[2].target, "/v2/search?query=&facets=%5B%5B%22project_type%3Amodpack%22%5D%5D&limit=20");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Kettleway/1.0");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].header("Accept-Language"), "en-US,en;q=0.9");
}

TEST_F(Browse, FailuresKeepTheirTexts) {
  const std::string f = server("s", "paper-1.20.1.jar");
  // Setting a route again replaces the earlier reply, and this test depends on that to go through
  // the failures one after another on the same path.
  modrinth.route("GET", "/v2/search", StandInReply::json("{}", 503));
  EXPECT_EQ(run(search_modrinth_projects(app, f, "plugin", "x", "downloads")).error(),
            "Modrinth search failed with status 503 Service Unavailable");
  // The status is fine but project_id is a number. The message stays general and does not name the
  // field, unlike the reader's own errors in the record tests.
  modrinth.route("GET", "/v2/search", StandInReply::json(R"({"hits":[{"project_id":1}]})"));
  EXPECT_EQ(run(search_modrinth_modpacks(app, "x")).error(),
            "Failed to parse Modrinth response: error decoding response body");
  // Rate-limited: said so, with when to try again (Retry-After first, else X-Ratelimit-Reset).
  modrinth.route("GET", "/v2/project/*", StandInReply::json("[]", 429));
  EXPECT_EQ(run(get_modrinth_project_versions(app, "x")).error(),
            "Failed to fetch versions with status 429 Too Many Requests. Modrinth is rate-limiting requests - try "
            "again later.");
  StandInReply limited = StandInReply::json(R"({"error":"ratelimited"})", 429);
  // The reset value is used as a number of seconds from now, so 41 appears in the message
  // unchanged.
  limited.headers = {{"X-Ratelimit-Remaining", "0"}, {"X-Ratelimit-Reset", "41"}};
  modrinth.route("GET", "/v2/project/*", limited);
  EXPECT_EQ(run(get_modrinth_project_details(app, "x")).error(),
            "Failed to fetch mod details with status 429 Too Many Requests. Modrinth is rate-limiting requests - "
            "try again in 41 seconds.");
  // Both headers are now present, with 7 and 41, and the message must use the 7.
  limited.headers.push_back({"Retry-After", "7"});
  modrinth.route("GET", "/v2/search", limited);
  EXPECT_EQ(run(search_modrinth_modpacks(app, "x")).error(),
            "Modrinth search failed with status 429 Too Many Requests. Modrinth is rate-limiting requests - try again "
            "in 7 seconds.");

  // Nothing is expected to listen on this port, so the connection itself fails. It stays last
  // because every later call would go there too. Only the start of the message is compared, as the
  // rest depends on the system.
  app.endpoints().set("modrinth", "http://127.0.0.1:1");
  auto down = run(get_modrinth_modpack_versions(app, "x"));
  ASSERT_FALSE(down.ok());
  EXPECT_TRUE(down.error().starts_with("Failed to reach Modrinth: ")) << down.error();
}

TEST_F(Browse, VersionSummariesShowTheChosenFile) {
  auto f = [](const char* name, bool primary) {
    return Json{{"url", std::string("https://cdn/") + name}, {"filename", name}, {"primary", primary}};
  };
  // Three ways of choosing the file to show. The first version has two files marked primary and
  // the earlier one, b.jar, is taken; the second has none marked, so its first file, x.jar, is
  // used; the third has no files and leaves both file fields empty.
  Json versions = Json::array({
      {{"id", "v1"},
       {"game_versions", {"1.20.1"}},
       {"loaders", {"fabric"}},
       {"downloads", 7},
       {"date_published", "2024-01-02T00:00:00Z"},
       {"files", {f("a.jar", false), f("b.jar", true), f("c.jar", true)}}},
      {{"game_versions", Json::array()}, {"loaders", Json::array()}, {"files", {f("x.jar", false), f("y.jar", false)}}},
      {{"id", "v3"},
       {"name", "Three"},
       {"game_versions", Json::array()},
       {"loaders", {"forge"}},
       {"files", Json::array()}},
  });
  // In a path the space becomes %20, while the search query above writes it as a plus sign.
  modrinth.route("GET", "/v2/project/p%201/version", StandInReply::json(versions.dump()));
  auto got = run(get_modrinth_project_versions(app, "p 1"));
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->size(), 3u);
  // The summary replaces the files list with the name and URL of the chosen file. The name and
  // version number that the reply left out are written as empty texts, not dropped.
  EXPECT_EQ(json::to_compact((*got)[0]),
            R"({"id":"v1","name":"","version_number":"","game_versions":["1.20.1"],"loaders":["fabric"],"downloads":7,)"
            R"("date_published":"2024-01-02T00:00:00Z","filename":"b.jar","file_url":"https://cdn/b.jar"})");
  EXPECT_EQ((*got)[1].filename, "x.jar");
  EXPECT_EQ((*got)[2].filename, "");
  EXPECT_EQ((*got)[2].file_url, "");

  // The same path serves modpacks, but their summary is shorter: the third version is written with
  // just four keys, and no file is mentioned.
  auto packs = run(get_modrinth_modpack_versions(app, "p 1"));
  ASSERT_TRUE(packs.ok());
  EXPECT_EQ(json::to_compact((*packs)[2]), R"({"id":"v3","name":"Three","game_versions":[],"loaders":["forge"]})");
}

TEST_F(Browse, DetailsKeepTheBodyWhenDependenciesFail) {
  // The second image has no featured key and still counts. Only the URLs are kept, in the order
  // given, and the body is passed on exactly as received, markup included.
  modrinth.route(
      "GET", "/v2/project/p",
      StandInReply::json(
          R"({"body":"# Hi <script>x</script>","gallery":[{"url":"https://g/1.png","featured":true},{"url":"https://g/2.png"}]})"));
  // Dependencies come from a second request. When it fails the details still succeed, with an
  // empty list in place of the names.
  modrinth.route("GET", "/v2/project/p/dependencies", StandInReply::json("{}", 404));
  auto d = run(get_modrinth_project_details(app, "p"));
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(
      json::to_compact(*d),
      R"({"body":"# Hi <script>x</script>","gallery":["https://g/1.png","https://g/2.png"],"required_dependencies":[]})");

  // Replaces the 404 while the project's own route stays as it was, so the second call differs
  // only in its dependencies.
  modrinth.route("GET", "/v2/project/p/dependencies",
                 StandInReply::json(R"({"projects":[{"id":"P1","title":"Fabric API","slug":"x"}],"versions":[]})"));
  d = run(get_modrinth_project_details(app, "p"));
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->required_dependencies.size(), 1u);
  // Just the id and the title are kept from each project in the reply; the slug is read past.
  EXPECT_EQ(d->required_dependencies[0], (DependencyProject{"P1", "Fabric API"}));
}

}  // namespace
}  // namespace kw
