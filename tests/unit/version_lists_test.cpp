// Version lists and download choices: version order, the list builders, the choosing operations and
// the reading rules of the service replies, on reply bodies alone (no network).
#include "version_apis/version_lists.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lib/http_client.h"
#include "platform/process.h"
#include "platform/program_run.h"
#include "unit/support/files.h"
#include "unit/support/run_task.h"
#include "unit/support/stand_in_http.h"
#include "unit/support/temp_dir.h"
#include "version_apis/download_resolution.h"

namespace kw {
namespace {

using Strings = std::vector<std::string>;

std::string list_or_error(const Result<Strings>& r) {
  if (!r) return "error: " + r.error();
  std::string out;
  // The comma is left out while nothing has been written, so an empty last element shows as a
  // trailing comma, as in the Forge row ending in "1.19.2,". An empty list and a list of one empty
  // string both give "".
  for (const auto& s : r.value()) out += (out.empty() ? "" : ",") + s;
  return out;
}

// A JarDownload is written as its address and whichever digests are present. An absent digest
// leaves no label, while an empty one still shows as " sha1=", so a case can tell the two apart.
template <class T>
std::string text_or_error(const Result<T>& r) {
  if (!r) return "error: " + r.error();
  // The branch has to be chosen at compile time: a std::string has no url member, and a
  // JarDownload cannot be returned as a string.
  if constexpr (std::is_same_v<T, JarDownload>)
    return r->url + (r->sha1 ? " sha1=" + *r->sha1 : "") + (r->sha256 ? " sha256=" + *r->sha256 : "");
  else return r.value();
}

TEST(VersionLists, VersionPartsAndOrder) {
  EXPECT_EQ(version_parts("1.20.4"), (std::vector<std::uint32_t>{1, 20, 4}));
  // A part between dots that is not wholly a number is dropped, not cut short: "21-rc1" gives
  // nothing rather than 21, so {1} is left.
  EXPECT_EQ(version_parts("1.21-rc1"), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(version_parts("1.7.10_pre4"), (std::vector<std::uint32_t>{1, 7}));
  EXPECT_EQ(version_parts("24w14a"), (std::vector<std::uint32_t>{}));
  // A leading plus is accepted, the empty part between the two dots is dropped, and so is
  // 4294967296, which is one more than 32 bits can hold.
  EXPECT_EQ(version_parts("+1..4294967295.4294967296"), (std::vector<std::uint32_t>{1, 4294967295u}));

  Strings v = {"1.2", "1.21-rc1", "1.20.6", "1.21", "1.9", "1.21.1", "1.20", "1.20.0"};
  sort_versions_desc(v);
  // 1.21-rc1 counts as 1, after 1.2; 1.20 and 1.20.0 differ, the longer first.
  EXPECT_EQ(v, (Strings{"1.21.1", "1.21", "1.20.6", "1.20.0", "1.20", "1.9", "1.2", "1.21-rc1"}));
  // "x" and "-" are dropped as parts, so all three compare as {1, 20}, and only a stable sort
  // leaves them as they were.
  Strings same = {"1.20", "1.20.x", "1.20.-"};
  sort_versions_desc(same);
  EXPECT_EQ(same, (Strings{"1.20", "1.20.x", "1.20.-"}));  // equal parts keep their order
}

TEST(VersionLists, NeoForgeToMinecraft) {
  // The first two parts get "1." in front and a second part of 0 is left off: 21.0.167 gives 1.21,
  // while 21.1.65 gives 1.21.1. They are carried over as text, which is why "+21.01.2" gives
  // "1.+21.01". Fewer than three parts, or an empty or non-numeric one among the first two, gives
  // no version.
  const std::pair<const char*, const char*> cases[] = {
      {"21.0.167", "1.21"}, {"20.4.237", "1.20.4"}, {"21.1.65", "1.21.1"}, {"+21.01.2", "1.+21.01"},
      {"21", ""},           {"21.x.1", ""},         {".1.2", ""},          {"21.0-beta", ""},
  };
  // "No version" is compared as the empty string.
  for (const auto& [neo, mc] : cases) EXPECT_EQ(neoforge_to_minecraft_version(neo).value_or(""), mc) << neo;
}

TEST(VersionLists, ListBuilders) {
  // The builders share one signature, so a row can hold any of them as a function pointer. The
  // error texts are compared whole, position included: in {"versions":{"a":"1.20"}} the string of
  // the wrong type ends at column 23. In the first Forge row "-latest" has nothing before its
  // suffix, so it yields an empty version, which sorts last. In the NeoForge row 21.1.3 and 21.1.4
  // both become 1.21.1 and sorting brings them together, so one is dropped.
  const struct {
    Result<Strings> (*build)(std::string_view);
    std::string body;
    std::string expected;
  } cases[] = {
      // Vanilla: releases in manifest order, unsorted, repeats kept.
      {&vanilla_release_versions,
       R"({"latest":{},"versions":[{"id":"1.20","type":"release","url":"u"},{"id":"24w14a","type":"snapshot","url":"u"},)"
       R"({"id":"1.21","type":"release","url":"u","extra":[{"x":[1]}]},{"id":"1.20","type":"release","url":"u"}]})",
       "1.20,1.21,1.20"},
      {&vanilla_release_versions, R"({"versions":[{"id":"a","type":"snapshot","url":"u"}]})", ""},
      {&vanilla_release_versions, R"({"versions":[{"id":"1.20","type":"release"}]})",
       "error: Failed to parse version manifest: missing field `url` at line 1 column 43"},
      {&vanilla_release_versions, "<html>Not Found</html>",
       "error: Failed to parse version manifest: expected value at line 1 column 1"},
      // Paper: every group, sorted whatever the group order.
      {&paper_versions, R"({"versions":{"1.21":["1.21","1.21.1"],"1.20":["1.20","1.20.1"]}})",
       "1.21.1,1.21,1.20.1,1.20"},
      {&paper_versions, R"({"versions":{"b":["1.20"],"a":["1.20"]}})", "1.20,1.20"},
      {&paper_versions, R"({"versions":{"a":"1.20"}})",
       "error: Failed to parse Paper project data: invalid type: string \"1.20\", expected a sequence at line 1 column "
       "23"},
      // Fabric: stable ones in reply order; the array form of an element reads.
      {&fabric_game_versions, R"([{"version":"1.21","stable":true},["1.20.1",true],{"version":"23w","stable":false}])",
       "1.21,1.20.1"},
      {&fabric_game_versions, R"([{"version":"x","stable":false}])", ""},
      {&fabric_game_versions, R"({"version":"1.21","stable":true})",
       "error: Failed to parse Fabric game versions: invalid type: map, expected a sequence at line 1 column 1"},
      // Forge: one entry per Minecraft version whichever promotion comes first; other keys skipped.
      {&forge_game_versions,
       R"({"homepage":"h","promos":{"1.20.1-recommended":"47.2.0","1.20.1-latest":"47.3.0","1.19.2-latest":"43.1.0",)"
       R"("1.20.1-beta":"x","-latest":"y","1.21-latest":"51.0.1"}})",
       "1.21,1.20.1,1.19.2,"},
      {&forge_game_versions, R"({"promos":{"1.20.1-latest":null}})",
       "error: Failed to parse Forge promotions: invalid type: null, expected a string at line 1 column 31"},
      // NeoForge: no betas, mapped, sorted, repeats next to each other dropped.
      {&neoforge_game_versions, R"({"versions":["21.0.1","21.0.2-beta","21.1.3","21.1.4","20.4.5","bad"]})",
       "1.21.1,1.21,1.20.4"},
      {&neoforge_game_versions, R"({"versions":["21.0.1-beta"]})", ""},
      {&neoforge_game_versions, R"({"versions":[]} x)",
       "error: Failed to parse NeoForge versions: trailing characters at line 1 column 17"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_or_error(c.build(c.body)), c.expected) << c.body;
}

TEST(VersionLists, ForgePromotionsPreferRecommended) {
  // The same two promotions in both orders: code that simply let the later entry win would fail on
  // the second body.
  for (const char* body : {R"({"promos":{"1.20.1-latest":"47.3.0","1.20.1-recommended":"47.2.0"}})",
                           R"({"promos":{"1.20.1-recommended":"47.2.0","1.20.1-latest":"47.3.0"}})"}) {
    auto p = parse_forge_promotions(body);
    // Stops here on a parse failure, since the next line reads the value.
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->at("1.20.1"), "47.2.0");
  }
  // Without a recommended build the latest one is taken.
  EXPECT_EQ(text_or_error(pick_forge_version(R"({"promos":{"1.20.1-latest":"47.3.0"}})", "1.20.1")), "47.3.0");
  // A key repeated inside the map keeps its later value.
  EXPECT_EQ(text_or_error(pick_forge_version(R"({"promos":{"1.20.1-latest":"1","1.20.1-latest":"2"}})", "1.20.1")),
            "2");
  EXPECT_EQ(text_or_error(pick_forge_version(R"({"promos":{}})", "1.20.1")),
            "error: No Forge build found for Minecraft 1.20.1");
}

TEST(DownloadResolution, ChoosingFromReplies) {
  // The lookup goes by id alone, so the snapshot that vanilla_release_versions leaves out is found
  // here. The id 1.21 stands twice, and its first entry must win.
  const std::string manifest =
      R"({"versions":[{"id":"24w14a","type":"snapshot","url":"http://h/snap.json"},{"id":"1.21","type":"release","url":"http://h/a.json"},)"
      R"({"id":"1.21","type":"release","url":"http://h/b.json"}]})";
  EXPECT_EQ(text_or_error(find_vanilla_version_url(manifest, "24w14a")), "http://h/snap.json");
  EXPECT_EQ(text_or_error(find_vanilla_version_url(manifest, "1.21")), "http://h/a.json");
  EXPECT_EQ(text_or_error(find_vanilla_version_url(manifest, "1.22")), "error: Version 1.22 not found in manifest");

  // A server entry that is missing or null means there is no server download, but a missing
  // "downloads" is a parse error. A sha1 that is not a string does not fail the reply: the number
  // 5 comes out as a digest that is present and empty.
  const std::pair<std::string, std::string> details[] = {
      {R"({"downloads":{"server":{"url":"http://h/server.jar","sha1":"ABC"},"client":{}}})",
       "http://h/server.jar sha1=ABC"},
      {R"({"downloads":{"server":{"url":"http://h/server.jar"}}})", "http://h/server.jar"},
      {R"({"downloads":{"server":{"url":"http://h/s.jar","sha1":5}}})", "http://h/s.jar sha1="},
      {R"({"downloads":{"client":{"url":"c"}}})", "error: This version has no server download (client-only version?)"},
      {R"({"downloads":{"server":null}})", "error: This version has no server download (client-only version?)"},
      {R"({"id":"1.21"})", "error: Failed to parse version detail: missing field `downloads` at line 1 column 13"},
  };
  for (const auto& [body, expected] : details) EXPECT_EQ(text_or_error(vanilla_server_jar_url(body)), expected) << body;

  // The highest id wins wherever it stands, here 12 between 5 and 9, and of two equal ids the
  // later one. The "server:default" download is taken if there is one, otherwise another entry of
  // the same build. Ids must fit 32 unsigned bits: 4294967295 passes, while 4294967296, -1, 12.0
  // and "12" each fail the whole reply.
  const std::pair<std::string, std::string> paper[] = {
      {R"({"builds":[{"id":5,"downloads":{"server:default":{"url":"u5"}}},{"id":12,"downloads":{"server:default":{"url":"u12","sha256":"d12"}}},)"
       R"({"id":9,"downloads":{"server:default":{"url":"u9"}}}]})",
       "u12 sha256=d12"},
      {R"({"builds":[{"id":12,"downloads":{"server:default":{"url":"first"}}},{"id":12,"downloads":{"server:default":{"url":"second"}}}]})",
       "second"},
      {R"({"builds":[{"id":3,"downloads":{"mojang-mappings":{"url":"other","sha256":"d"}}}]})", "other sha256=d"},
      {R"({"builds":[]})", "error: No Paper builds available for this version"},
      {R"({"builds":[{"id":3,"downloads":{}}]})", "error: Paper build has no downloadable server jar"},
      {R"({"builds":[{"id":4294967295,"downloads":{"server:default":{"url":"max"}}}]})", "max"},
      {R"({"builds":[{"id":4294967296,"downloads":{}}]})",
       "error: Failed to parse Paper builds: invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {R"({"builds":[{"id":-1,"downloads":{}}]})",
       "error: Failed to parse Paper builds: invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {R"({"builds":[{"id":12.0,"downloads":{}}]})",
       "error: Failed to parse Paper builds: invalid type: floating point `12.0`, expected u32 at line 1 column 21"},
      {R"({"builds":[{"id":"12","downloads":{}}]})",
       "error: Failed to parse Paper builds: invalid type: string \"12\", expected u32 at line 1 column 21"},
  };
  for (const auto& [body, expected] : paper) EXPECT_EQ(text_or_error(pick_paper_build_url(body)), expected) << body;

  // The loader's version sits inside a "loader" object, the installer's directly in the list
  // entry. The newer 0.16.1 is passed over because it is not stable.
  EXPECT_EQ(text_or_error(first_stable_fabric_loader(
                R"([{"loader":{"version":"0.16.1","stable":false}},{"loader":{"version":"0.16.0","stable":true}}])")),
            "0.16.0");
  EXPECT_EQ(text_or_error(first_stable_fabric_loader("[]")), "error: No stable Fabric loader version found");
  EXPECT_EQ(text_or_error(first_stable_fabric_installer(R"([{"version":"1.0.1","stable":true}])")), "1.0.1");
  // The text "true" is not taken for a boolean.
  EXPECT_EQ(text_or_error(first_stable_fabric_installer(R"([{"version":"1","stable":"true"}])")),
            "error: Failed to parse Fabric version list: invalid type: string \"true\", expected a boolean at line 1 "
            "column 31");

  const std::string neo = R"({"versions":["21.1.9","21.1.10","21.1.11-beta","21.0.3","21.0.12","20.4.1"]})";
  // Builds 9 and 10 compare as numbers, so 21.1.10 wins where a text comparison would pick 21.1.9.
  // The higher 21.1.11 is a beta and is left out.
  EXPECT_EQ(text_or_error(pick_neoforge_version(neo, "1.21.1")), "21.1.10");
  EXPECT_EQ(text_or_error(pick_neoforge_version(neo, "1.21")), "21.0.12");
  // The 21.0 builds map to "1.21", and the wanted version is matched as text, so "1.21.0" finds
  // none.
  EXPECT_EQ(text_or_error(pick_neoforge_version(neo, "1.21.0")), "error: No NeoForge build found for Minecraft 1.21.0");
  // "010" and "10" are the same number, and on such a tie the later entry is taken.
  EXPECT_EQ(text_or_error(pick_neoforge_version(R"({"versions":["21.1.010","21.1.10"]})", "1.21.1")), "21.1.10");
}

// The reading rules of the replies, seen through the builders that read them.
TEST(VersionServiceReplies, ReadingRules) {
  // An entry may also be an array of its fields in order, but the length must be exact: one
  // element is too few, and a third is reported as trailing characters. A repeated known field is
  // an error, whereas a repeated key in the Forge promotions map keeps its later value. Unknown
  // fields are skipped however deeply they nest, and whitespace after the reply is allowed.
  const std::pair<std::string, std::string> fabric[] = {
      {R"([["1.21",true]])", "1.21"},
      {R"([["1.21"]])",
       "error: Failed to parse Fabric game versions: invalid length 1, expected struct FabricGameVersion with 2 "
       "elements at line 1 column 9"},
      {R"([["1.21",true,1]])", "error: Failed to parse Fabric game versions: trailing characters at line 1 column 15"},
      {R"([{"version":"1.21","stable":true,"stable":true}])",
       "error: Failed to parse Fabric game versions: duplicate field `stable` at line 1 column 41"},
      {R"([{"version":"1.21","stable":1}])",
       "error: Failed to parse Fabric game versions: invalid type: integer `1`, expected a boolean at line 1 column "
       "29"},
      {R"([{"version":"1.21","stable":true,"x":{"a":[[{}],[1,{"b":null}]]}}])", "1.21"},
      {R"(["1.21"])",
       "error: Failed to parse Fabric game versions: invalid type: string \"1.21\", expected struct FabricGameVersion "
       "at line 1 column 7"},
      {"[{\"version\":\"1.21\",\"stable\":true}] \r\n\t", "1.21"},
  };
  for (const auto& [body, expected] : fabric) EXPECT_EQ(list_or_error(fabric_game_versions(body)), expected) << body;
  // A manifest entry has three fields, so its array form needs the url as well.
  EXPECT_EQ(list_or_error(vanilla_release_versions(R"({"versions":[["1.21","release"]]})")),
            "error: Failed to parse version manifest: invalid length 2, expected struct VanillaManifestEntry with 3 "
            "elements at line 1 column 31");
  // "downloads" can be an array too; its one element stands for the server entry, and null there
  // means no download.
  EXPECT_EQ(text_or_error(vanilla_server_jar_url(R"({"downloads":[null]})")),
            "error: This version has no server download (client-only version?)");
  // The map is refused at the first bracket, column 11, so neither the depth of 130 nor the
  // missing closing brackets shape the error.
  EXPECT_EQ(list_or_error(forge_game_versions(R"({"promos":)" + std::string(130, '[') + "}")),
            "error: Failed to parse Forge promotions: invalid type: sequence, expected a map at line 1 column 11");
}

TEST(VersionLists, VersionsForAddresses) {
  EXPECT_EQ(text_or_error(version_for_url("1.20.1-47.2.0_b")), "1.20.1-47.2.0_b");
  // A plus is a legal character in a version but is escaped for the address.
  EXPECT_EQ(text_or_error(version_for_url("1.0+build.3")), "1.0%2Bbuild.3");
  // These are refused rather than escaped, and so are the empty version and text that is already
  // percent-encoded. The error repeats the input unchanged, even its newline.
  for (const char* bad : {"", "1.21/../x", "1.21?v=1", "1.21&a", "1 21", "1.21#", "%2e", "1.21\n"})
    EXPECT_EQ(text_or_error(version_for_url(bad)), "error: Invalid version: " + std::string(bad)) << bad;
}

// A version service's reply past its cap fails the fetch, whichever way it is fetched.
TEST(VersionLists, RepliesPastTheirCapFail) {
  test::StandInHttp service;
  // Two brackets around a cap's worth of spaces make a well-formed empty array two bytes over the
  // cap, so only its size is wrong.
  service.route("GET", "/huge", test::StandInReply::json("[" + std::string(kMaxVersionReplyBytes, ' ') + "]"));
  Runtime rt(1);
  HttpClient client;
  Result<std::string> labelled = test::run_task(rt.executor(), fetch_text_labelled(client, service.url("/huge"), "X"));
  EXPECT_EQ(labelled.error(), "Failed to read X: Response is larger than 16777216 bytes");
  Result<std::string> unchecked =
      test::run_task(rt.executor(), fetch_text_unchecked(client, service.url("/huge"), "reach", "read"));
  // The caller's own words go before the error. The service did answer, so the phrase for reading
  // appears and not the one for reaching.
  EXPECT_EQ(unchecked.error(), "read: Response is larger than 16777216 bytes");
  rt.stop();
}

}  // namespace
}  // namespace kw

// ---- the TLS path, against a real HTTPS peer (openssl s_server) with a certificate of a test CA

namespace kw {
namespace {

namespace fs = std::filesystem;

// Runs a shell line in `dir`; true on exit code 0.
bool sh(const fs::path& dir, const std::string& line) {
  auto r = run_program("/bin/sh", {"-c", line}, dir.string());
  // A shell that could not be started and a line that failed both give false.
  return r.ok() && r->exit_code == 0;
}

// Makes an authority and a server certificate signed by it, serves one reply over TLS, and fetches
// it twice from the same address. Only the client that was given the authority may succeed.
TEST(VersionServicesTls, FetchOverHttpsTrustsOnlyItsAuthority) {
  test::TempDir dir;
  const fs::path d = dir.path();
  ASSERT_TRUE(
      sh(d,
         "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
         "-out ca.pem -subj /CN=kw-test-ca -days 2 && "
         "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr "
         "-subj /CN=127.0.0.1 && printf 'subjectAltName=IP:127.0.0.1\\n' > ext && "
         "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext"))
      << "openssl could not make the test certificates";
  // With -WWW openssl serves files relative to its working directory, so this one answers
  // /api/paper. The file holds just the body; openssl adds the status line and headers.
  test::write_file(d / "api" / "paper", R"({"versions":{"1.21":["1.21","1.21.1"]}})");

  SpawnOptions o;
  o.program = "openssl";
  // Port 0 lets the system pick a free port, which is why the test has to learn the number from
  // the output.
  o.args = {"s_server", "-accept", "127.0.0.1:0", "-cert", "srv.pem", "-key", "srv.key", "-WWW"};
  o.cwd = d.string();
  o.pipe_stdin = false;
  o.pipe_stderr = false;
  auto server = spawn_process(o);
  ASSERT_TRUE(server.ok()) << server.error();
  // It names its port on standard output: "ACCEPT 127.0.0.1:PORT".
  Fd out = (*server)->take_stdout();
  std::string line, port;
  // The server keeps running, so waiting for the end of its output would block. Reading byte by
  // byte ends the loop as soon as the port's line is complete, or when the output closes or fails.
  for (char c; port.empty() && ::read(out.get(), &c, 1) == 1;) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.starts_with("ACCEPT ")) port = line.substr(line.rfind(':') + 1);
    line.clear();
  }
  ASSERT_FALSE(port.empty()) << "openssl s_server named no port";
  const std::string url = "https://127.0.0.1:" + port + "/api/paper";

  Runtime rt(1);
  HttpClientOptions trusting;
  trusting.ca_file = d / "ca.pem";
  HttpClient with_ca(trusting);
  Result<std::string> body = test::run_task(rt.executor(), fetch_text_labelled(with_ca, url, "PaperMC API"));
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(list_or_error(paper_versions(*body)), "1.21.1,1.21");

  // Default options do not name the test authority, so the same certificate must now be refused.
  HttpClient system_cas;
  Result<std::string> refused = test::run_task(rt.executor(), fetch_text_labelled(system_cas, url, "PaperMC API"));
  ASSERT_FALSE(refused.ok());
  // Just the start of the message is compared; the rest is printed if the check fails.
  EXPECT_TRUE(refused.error().starts_with("Failed to reach PaperMC API: SSL")) << refused.error();
  (void)(*server)->kill();
  (void)(*server)->wait();
  rt.stop();
}

}  // namespace
}  // namespace kw
