// Creating a server from a modpack against a stand-in Modrinth, with real .mrpack archives: the
// loader detection, the overrides (hostile entry names included), the pack's files with their
// checksums, and every failure leaving no server folder behind.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/command_registry.h"
#include "lib/download_limits.h"
#include "modrinth/modpack.h"
#include "settings/server_config.h"
#include "unit/support/archives.h"
#include "unit/support/call.h"
#include "unit/support/deep_tree.h"
#include "unit/support/fake_server.h"
#include "unit/support/immutable.h"
#include "unit/support/modrinth.h"
#include "unit/support/outcomes.h"
#include "unit/support/version_services.h"
#include "unit/support/zip_tools.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::StandInReply;

// Each case holds one set of dependencies from a pack's index and the single answer expected for
// it. The table fixes the precedence: forge wins over neoforge, fabric over quilt-loader, and a
// missing minecraft entry is reported before anything is said about the loader.
TEST(Modpack, DetectsTheLoader) {
  using Deps = std::map<std::string, std::string, std::less<>>;
  // One string serves both outcomes: "platform version" when detection succeeds, the error text
  // when it fails.
  struct Case {
    Deps deps;
    std::string platform_or_error;
  };
  // The fabric and quilt-loader pair must succeed as "fabric 1.20.4", so Quilt is refused only
  // when no supported loader is listed beside it. The case with quilt-loader alone and no
  // minecraft entry gives the version error, not the Quilt one.
  const Case cases[] = {
      {{{"minecraft", "1.20.1"}, {"forge", "47.2.0"}}, "forge 1.20.1"},
      {{{"minecraft", "1.20.1"}, {"forge", "1"}, {"neoforge", "2"}}, "forge 1.20.1"},
      {{{"minecraft", "1.21"}, {"neoforge", "21.0.1"}}, "neoforge 1.21"},
      {{{"minecraft", "1.20.4"}, {"fabric-loader", "0.15"}, {"quilt-loader", "0.2"}}, "fabric 1.20.4"},
      {{{"minecraft", "1.20.1"}, {"quilt-loader", "0.2"}},
       "Quilt modpacks aren't supported yet - only Forge, NeoForge, and Fabric."},
      {{{"quilt-loader", "0.2"}}, "This modpack doesn't specify a Minecraft version."},
      {{}, "This modpack doesn't specify a Minecraft version."},
      {{{"minecraft", "1.20.1"}}, "Couldn't tell which mod loader this modpack needs."},
  };
  for (const auto& c : cases) {
    auto r = detect_modpack_loader(c.deps);
    // A success is joined with a space to match the table, so {forge, 1.20.1} is compared as
    // "forge 1.20.1". Reading r.error() is confined to the failed branch.
    EXPECT_EQ(r ? r->platform + " " + r->mc_version : r.error(), c.platform_or_error);
  }
}

struct Modpacks : test::ModrinthTest {
  // Filled only once the creator has accepted the folder, so an empty list proves that an install
  // ended before any server was made.
  std::vector<std::pair<std::string, std::string>> created;  // (platform, version)
  // Set by a test before install() and called inside the creator, which is the one moment when the
  // server folder exists but the pack's content has not yet been written.
  std::function<void(const fs::path&)> plant;                // what else the new folder holds
  // Not created here. Its absence after an install is itself checked, so a test that needs it
  // beforehand has to make it.
  fs::path parent = dir / "servers";

  // Server creation as far as these tests need it: the folder, refused when it exists.
  ServerCreator creator() {
    // The lambda is a coroutine that reaches created and plant through this, so the fixture has to
    // outlive the install. plant is read when the creator runs, not when the creator is built.
    return [this](App&, std::string platform, std::string mc, std::string parent_folder,
                  std::string name) -> Task<Result<std::string>> {
      const fs::path folder = fs::path(parent_folder) / name;
      if (fs::exists(folder)) co_return err(folder.string() + " already exists. Choose a different name or location.");
      created.emplace_back(platform, mc);
      // This write also brings the folder into being, so it has to come before plant, whose links
      // need an existing folder to stand in. It is the reason eula.txt appears in the expected
      // listings.
      test::write_file(folder / "eula.txt", "eula=true\n");
      if (plant) plant(folder);
      co_return folder.string();
    };
  }

  // Serves each pack (id, entries) as version id's primary file; the archives are made in one run.
  void packs(const std::vector<std::pair<std::string, test::ZipEntries>>& list) {
    // Two passes: the archives are gathered and written first, then read back, because each route
    // needs the finished bytes to list their checksums.
    std::vector<std::pair<fs::path, test::ZipEntries>> archives;
    for (const auto& [id, entries] : list) archives.emplace_back(dir / (id + ".mrpack"), entries);
    test::make_zips(archives);
    for (const auto& [id, entries] : list)
      modrinth.route("GET", "/v2/version/" + id,
                     StandInReply::json(version(id, {"forge"}, {"1.20.1"},
                                                {file(id + ".mrpack", test::read_file(dir / (id + ".mrpack")))})
                                            .dump()));
  }
  // For a single pack. A test with many packs calls packs() once instead, to share one archive
  // run.
  void pack(const std::string& id, const test::ZipEntries& entries) { packs({{id, entries}}); }

  // Builds one entry of the index's files list. The URL and hashes come from file(), which is
  // given only the last part of the path, so "mods/a.jar" is listed under the name a.jar. The
  // served URL stands first and the mirror second; tests that need a failing download replace the
  // whole list.
  Json pack_file(const std::string& path, const std::string& bytes, const std::string& env_server = "required") {
    Json f = file(fs::path(path).filename().string(), bytes);
    return {{"path", path},
            {"downloads", {f["url"], "https://mirror.example/x"}},
            {"env", {{"client", "required"}, {"server", env_server}}},
            {"hashes", f["hashes"]},
            {"fileSize", bytes.size()}};
  }

  // Takes the files as a Json value. A braced list of several entries turns into an array, but a
  // braced list with one entry may be read as a plain copy of that entry, depending on the
  // compiler. Callers with a single file therefore write Json::array({...}).
  static std::string index(Json files, Json deps = {{"minecraft", "1.20.1"}, {"forge", "47.2.0"}}) {
    return Json{{"formatVersion", 1}, {"game", "minecraft"}, {"name", "Pack"}, {"dependencies", deps}, {"files", files}}
        .dump();
  }

  // The server name is always "Pack", so every outcome can be checked at parent / "Pack". It also
  // means that a folder left over from one install would make the next one in the same test fail.
  Result<std::string> install(const std::string& id, ContentLimits limits = {}) {
    return run(install_modpack(app, id, parent.string(), "Pack", creator(), limits));
  }
};

TEST_F(Modpacks, BuildsTheServerFromOverridesAndFiles) {
  // A file the server side does not support is passed over without being fetched; the request
  // check at the end of the test relies on that.
  Json client_only = pack_file("mods/client.jar", "CLIENT", "unsupported");
  Json no_download = pack_file("mods/none.jar", "NONE");
  // An empty download list is no error: the file is left out and the install goes on, which is why
  // mods/none.jar is missing from the expected listing.
  no_download["downloads"] = Json::array();
  Json no_env = pack_file("config/a.toml", "FROM-PACK");
  // Without an env block the file counts as wanted on the server. Its path is also that of an
  // override, so the test shows which of the two ends up on disk.
  no_env.erase("env");
  // Entries marked "no" must be passed over without failing the install. Of the others,
  // backslashes count as separators, so the win entry lands as win/w.txt, and a/../b.txt is
  // resolved to b.txt without leaving a folder a behind. The reserved names, such as
  // kettleway-server-config.json, are skipped here, whereas the same name in the files list ends
  // the install. The last two entries carry a text-direction control character and a line break in
  // their names.
  pack("P1", {{"modrinth.index.json", index({pack_file("mods/a.jar", "A"), client_only, no_download, no_env})},
              {"overrides/", ""},
              {"overrides/config/", ""},
              {"overrides/config/a.toml", "FROM-OVERRIDES"},
              {"overrides/x.txt", "first"},
              {"server-overrides/x.txt", "second"},
              {"server-overrides\\win\\w.txt", "W"},
              {"overrides/a/../b.txt", "B"},
              {"overrides/../../escape.txt", "no"},
              {"/overrides/rooted.txt", "no"},
              {"overrides/../up.txt", "no"},
              {"overridesX/a.txt", "no"},
              {"client-overrides/c.txt", "no"},
              {"overrides/kettleway-server-config.json", "no"},
              {"overrides/.kettleway-backup/x.jar", "no"},
              {"overrides/user_jvm_args.txt", "no"},
              {"overrides/config/b\u202e.toml", "no"},
              {"overrides/odd\n/x.txt", "no"}});
  auto r = install("P1");
  // An assert, not an expect, because the checks below dereference r and walk the folder.
  ASSERT_TRUE(r.ok()) << r.error();
  const fs::path folder = parent / "Pack";
  EXPECT_EQ(*r, folder.string());
  EXPECT_EQ(created, (std::vector<std::pair<std::string, std::string>>{{"forge", "1.20.1"}}));

  std::vector<std::string> tree;
  // Walks the whole temporary directory and not just the server: an entry that climbed one or two
  // levels above the server folder would still be inside dir and turn up here.
  for (auto& e : fs::recursive_directory_iterator(dir.path()))
    tree.push_back(fs::relative(e.path(), dir.path()).string());
  std::sort(tree.begin(), tree.end());
  EXPECT_EQ(std::count_if(tree.begin(), tree.end(),
                          [](auto& t) {
                            return t.find("escape") != std::string::npos || t.find("up.txt") != std::string::npos ||
                                   t.find("rooted") != std::string::npos;
                          }),
            0);
  std::vector<std::string> in_folder;
  for (auto& e : fs::recursive_directory_iterator(folder)) in_folder.push_back(fs::relative(e.path(), folder).string());
  // Directory iteration has no fixed order, so the names are sorted before being compared with the
  // literal list.
  std::sort(in_folder.begin(), in_folder.end());
  // The full listing, folders included, is compared. That catches each skipped entry at once,
  // along with any temporary file or empty folder an install might leave.
  EXPECT_EQ(in_folder, (std::vector<std::string>{"b.txt", "config", "config/a.toml", "eula.txt", "mods", "mods/a.jar",
                                                 "win", "win/w.txt", "x.txt"}));
  // Both override folders supply x.txt, and the server-overrides copy is the one that stays.
  EXPECT_EQ(test::read_file(folder / "x.txt"), "second");
  // The index's own file replaces the override at the same path, so the files have to be put in
  // place after the overrides.
  EXPECT_EQ(test::read_file(folder / "config/a.toml"), "FROM-PACK");
  EXPECT_EQ(test::read_file(folder / "mods/a.jar"), "A");
  for (const auto& req : modrinth.requests()) EXPECT_NE(req.target, "/files/client.jar");
}

// What stands in the new folder where an override goes (a hard link to a file outside, a link to a
// folder outside) is replaced or refused, never written through.
TEST_F(Modpacks, OverridesNeverWriteThroughWhatStandsInTheFolder) {
  const fs::path outside = dir / "outside";
  test::write_file(outside / "x.txt", "sentinel");
  pack("HARD", {{"modrinth.index.json", index(Json::array())}, {"overrides/x.txt", "pack"}});
  pack("LINK", {{"modrinth.index.json", index(Json::array())}, {"overrides/config/x.txt", "pack"}});
  // Both names lead to the same file contents. Writing into the existing x.txt would change the
  // outside copy to "pack" too; putting a new file under the name leaves the sentinel alone.
  plant = [&](const fs::path& folder) { fs::create_hard_link(outside / "x.txt", folder / "x.txt"); };
  auto r = install("HARD");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(test::read_file(parent / "Pack/x.txt"), "pack");
  EXPECT_EQ(test::read_file(outside / "x.txt"), "sentinel");

  // The first install succeeded and holds the name Pack, so it has to go before the second can
  // start.
  fs::remove_all(parent);
  // Through this link the override config/x.txt would land exactly on the outside x.txt, so the
  // sentinel shows whether the link was followed.
  plant = [&](const fs::path& folder) { fs::create_directory_symlink(outside, folder / "config"); };
  EXPECT_FALSE(install("LINK").ok());
  EXPECT_EQ(test::read_file(outside / "x.txt"), "sentinel");

  // Nor do the pack's downloaded files.
  pack("FILES", {{"modrinth.index.json", index(Json::array({pack_file("mods/a.jar", "A")}))}});
  // No removal is needed before this install, because the failed one above must already have
  // cleared its folder. If it had not, the error below would be about an existing folder.
  plant = [&](const fs::path& folder) { fs::create_directory_symlink(outside, folder / "mods"); };
  EXPECT_EQ(test::error_of(install("FILES")), "Refusing unsafe path: mods/a.jar");
  // Compares the complete content of the outside folder. That rules out a stray a.jar and also
  // shows that the clean-up removed the link without emptying the folder it points to.
  EXPECT_EQ(test::files_below(outside), (std::map<std::string, std::string>{{"x.txt", "sentinel"}}));
}

TEST_F(Modpacks, FailuresAfterCreationRemoveTheFolder) {
  Json bad_hash = pack_file("mods/b.jar", "B");
  // SHA-512 is written as 128 hex digits, so this value has the right form and only the comparison
  // with the downloaded bytes can fail. The file itself is still served normally.
  bad_hash["hashes"]["sha512"] = std::string(128, '0');
  Json missing = pack_file("mods/c.jar", "C");
  // Replaces both URLs with one that has no route, so the 404 is the only possible answer and
  // becomes the reported reason.
  missing["downloads"] = {modrinth.url("/files/gone.jar")};
  Json private_net = pack_file("mods/d.jar", "D");
  private_net["downloads"] = {"https://192.168.1.10/d.jar"};
  // Each pair is the one bad file and the exact error it must cause. The loop below builds pack F0
  // from the first pair, F1 from the second, and so on.
  const std::pair<Json, std::string> cases[] = {
      {pack_file("../evil.jar", "E"), "Refusing unsafe file path: ../evil.jar"},
      {pack_file("kettleway-server-config.json", "{}"), "Refusing unsafe file path: kettleway-server-config.json"},
      {pack_file("mods/a\nb\u202e.jar", "E"),
       "Refusing unsafe file name: A name can't contain line breaks or other control characters."},
      {bad_hash,
       "Failed to read mods/b.jar: the downloaded file is not the one listed: its SHA-512 checksum does not match the "
       "listed one"},
      {missing, "Failed to download mods/c.jar: the server answered 404 Not Found"},
      {private_net,
       "Failed to download mods/d.jar: Refusing to download https://192.168.1.10/d.jar: it points at a private network "
       "address"},
  };
  // Every pack has an override and two good files ahead of the bad one, so the install has real
  // content to clear away when it fails.
  std::vector<std::pair<std::string, test::ZipEntries>> made;
  for (const auto& [third, error] : cases)
    made.push_back(
        {"F" + std::to_string(made.size()),
         {{"overrides/config/a.toml", "x"},
          {"modrinth.index.json", index({pack_file("mods/1.jar", "1"), pack_file("mods/2.jar", "2"), third})}}});
  // Added after the loop so that made[n] still matches cases[n]. This pack has no entry in the
  // table and is checked separately below.
  made.push_back({"BIG", {{"overrides/big.bin", std::string(64, 'x')}, {"modrinth.index.json", index(Json::array())}}});
  packs(made);
  // Bounded by cases and not by made, which leaves BIG out.
  for (size_t n = 0; n < std::size(cases); ++n) {
    EXPECT_EQ(test::error_of(install(made[n].first)), cases[n].second);
    // All the installs use the same name, so a folder that stayed behind would also spoil the
    // error of the next case.
    EXPECT_FALSE(fs::exists(parent / "Pack")) << cases[n].second;
  }
  // The 64-byte override is far below the 1 MiB allowed for one entry but above the total of 10
  // bytes, so it is the total that ends this install.
  EXPECT_EQ(install("BIG", ContentLimits{.max_entry_bytes = 1 << 20, .max_unpacked_bytes = 10}).error(),
            "The modpack unpacks to more than 10 bytes");
  EXPECT_FALSE(fs::exists(parent / "Pack"));
}

// The version's listing, the pack and a file of the pack each trickle in: the install ends at the
// download pace with the reason, and the server made for the pack goes.
TEST_F(Modpacks, ATricklingDownloadEndsTheInstall) {
  // Lowered for the test so that a slow transfer is given up quickly. The replies below send 16
  // bytes every 100 ms, about 160 bytes a second against the 1024 set here; left to finish, one
  // body would take about 625 seconds.
  app.part<DownloadPace>() = DownloadPace{std::chrono::seconds(1), 1024};
  // The announced length matches the body, so slowness is the only thing wrong with this reply.
  StandInReply trickle{200, {{"Content-Length", "100000"}}, std::string(100000, 't')};
  trickle.chunk_size = 16;
  trickle.chunk_interval = std::chrono::milliseconds(100);
  Json slow_jar = pack_file("mods/slow.jar", "S");
  // Set after pack_file() has built the record, so the path listed in the index answers with the
  // slow reply.
  modrinth.route("GET", "/files/slow.jar", trickle);
  pack("SLOWFILE", {{"modrinth.index.json", index({pack_file("mods/1.jar", "1"), slow_jar})}});
  modrinth.route("GET", "/v2/version/SLOWPACK",
                 StandInReply::json(version("SLOWPACK", {}, {}, {file("slow.mrpack", "x")}).dump()));
  // The version's listing is served at full speed and only the archive it names is slow, which
  // separates this case from SLOWLISTING.
  modrinth.route("GET", "/files/slow.mrpack", trickle);
  modrinth.route("GET", "/v2/version/SLOWLISTING", trickle);
  // The same slow reply is met at three stages, and the start of the message has to name the
  // stage. Only that start is compared.
  const std::pair<const char*, const char*> cases[] = {
      {"SLOWLISTING", "Failed to reach Modrinth: The download is too slow: "},
      {"SLOWPACK", "Failed to download modpack: The download is too slow: "},
      {"SLOWFILE", "Failed to download mods/slow.jar: The download is too slow: "},
  };
  for (const auto& [id, says] : cases) {
    const std::string error = test::error_of(install(id));
    EXPECT_TRUE(error.starts_with(says)) << id << ": " << error;
    EXPECT_FALSE(fs::exists(parent / "Pack")) << id;
  }
  // Three installs ran but just one server was made: SLOWFILE gets as far as creation, while the
  // other two end while Modrinth's listing or the archive is still being fetched.
  EXPECT_EQ(created.size(), 1u);
}

// A failed install whose clean-up fails too says so, and where the folder it left is.
TEST_F(Modpacks, ACleanUpThatFailsNamesTheFolderLeftBehind) {
  // The bad path makes the install fail after the server exists, which is what sets the clean-up
  // going.
  pack("STUCK", {{"modrinth.index.json", index(Json::array({pack_file("../evil.jar", "E")}))}});
  // Declared outside plant so that the file is still held when the clean-up runs, after plant has
  // returned.
  std::optional<test::Immutable> stuck;
  plant = [&](const fs::path& folder) {
    test::write_file(folder / "stuck", "x");
    stuck.emplace(folder / "stuck");
  };
  const std::string error = test::error_of(install("STUCK"));
  // Shows that plant ran at all; without it the dereference on the next line would not be valid.
  ASSERT_TRUE(stuck);
  // Where the file could not be made immutable the clean-up would succeed, so there is nothing to
  // test and the reason is shown instead.
  if (!stuck->failed().empty()) GTEST_SKIP() << stuck->failed();
  // What stays is the hidden folder the install worked in, the server inside it; nothing has the name.
  const std::vector<std::string> left = test::names_in(parent);
  // Exactly one entry may remain. Its name is taken from disk, because the error must give the
  // path that is really there.
  ASSERT_EQ(left.size(), 1u);
  const fs::path folder = parent / left.front();
  // The original reason comes first and the clean-up's failure is added in brackets, so neither
  // hides the other.
  EXPECT_EQ(error,
            "Refusing unsafe file path: ../evil.jar (additionally, failed to clean up the partially-created "
            "folder at " +
                folder.string() + ": Operation not permitted (os error 1) - you may need to delete it manually)");
  EXPECT_TRUE(fs::exists(folder / "Pack" / "stuck"));
}

// An override deeper than the open-file limit, then one whose bytes fail their check: the half-made
// folder goes whole.
TEST_F(Modpacks, AFailureAfterADeepOverrideRemovesTheWholeFolder) {
  // 400 nested folders make a path of roughly 800 characters. A clean-up that kept one folder open
  // per level would run out of file handles halfway.
  std::string deep = "overrides/";
  for (int i = 0; i < 400; ++i) deep += "d/";
  // The entries are described one by one so that z.txt can carry a checksum that does not fit its
  // text. It stands after the deep entry, so the deep tree is already on disk when the check
  // fails.
  test::make_zip(dir / "DEEP.mrpack", Json::array({{{"name", "modrinth.index.json"}, {"text", index(Json::array())}},
                                                   {{"name", deep + "x.txt"}, {"text", "x"}},
                                                   {{"name", "overrides/z.txt"}, {"text", "zzz"}, {"crc", 1}}}));
  modrinth.route(
      "GET", "/v2/version/DEEP",
      StandInReply::json(
          version("DEEP", {"forge"}, {"1.20.1"}, {file("DEEP.mrpack", test::read_file(dir / "DEEP.mrpack"))}).dump()));
  // Taken only once the archive is built and routed, so the lowered limit applies to the install
  // and not to the preparation.
  test::FewOpenFiles few;
  ASSERT_TRUE(few.lowered());
  // The checksum failure has to be the error reported; running out of file handles, in unpacking
  // or in clean-up, would change this text.
  EXPECT_EQ(test::error_of(install("DEEP")), "CRC error");
  // symlink_status looks at the name itself, so even a dangling link left there would count as a
  // remnant.
  EXPECT_FALSE(fs::exists(fs::symlink_status(parent / "Pack")));
}

// The overrides pass the checks of every unpacking before the first is written: a pack whose
// entries claim more than any disk holds is refused with the restore's words, its folder gone.
TEST_F(Modpacks, OverridesClaimingMoreThanTheDiskHoldsAreRefusedBeforeAnyWrite) {
  Json entries = Json::array({{{"name", "modrinth.index.json"}, {"text", index(Json::array())}},
                              {{"name", "overrides/first.txt"}, {"text", "first"}}});
  // Each entry holds one byte but declares 4,000,000,000, which still fits a 32-bit size field.
  // Forty of them claim 160,000,000,000 bytes, and divided by 1,048,576 that rounds to the 152588
  // MB in the message below.
  for (int i = 0; i < 40; ++i)
    entries.push_back({{"name", "overrides/big" + std::to_string(i)}, {"text", "x"}, {"declared", 4'000'000'000u}});
  test::make_zip(dir / "BOMB.mrpack", entries);
  modrinth.route(
      "GET", "/v2/version/BOMB",
      StandInReply::json(
          version("BOMB", {"forge"}, {"1.20.1"}, {file("BOMB.mrpack", test::read_file(dir / "BOMB.mrpack"))}).dump()));
  const std::string error = test::error_of(install("BOMB"));
  // Which refusal comes depends on the machine: with less free space than claimed it is the disk
  // message, otherwise the fixed ceiling of 65536 MB, which the claim also exceeds.
  EXPECT_TRUE(error.starts_with("Not enough free disk space to unpack this archive (152588 MB needed") ||
              error == "The archive unpacks to more than 65536 MB.")
      << error;
  EXPECT_FALSE(fs::exists(parent / "Pack"));
}

// The page's command end to end: server creation proper fetches the loader's server jar from the
// version service, then the pack's files and overrides land in the new folder.
TEST_F(Modpacks, TheCommandCreatesTheServerThroughServerCreation) {
  test::VersionServices svc;
  svc.point(app);
  test::seed_java_runtimes(app.data_dir());
  const std::string jar = test::file_bytes(test::fake_server_jar());
  svc.fabric("1.20.4", jar);
  // The fabric-loader entry makes detection answer fabric 1.20.4, the same version the service
  // above was given a jar for.
  pack("FAB", {{"modrinth.index.json", index(Json::array({pack_file("mods/a.jar", "A")}),
                                             {{"minecraft", "1.20.4"}, {"fabric-loader", "0.16.5"}})},
               {"overrides/config/a.toml", "x"}});
  const auto answer =
      test::call(app, command_registry(), "install_modrinth_modpack",
                 {{"projectId", "p"}, {"versionId", "FAB"}, {"parentFolder", parent.string()}, {"name", "Pack"}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  // A successful answer is JSON, so the path is compared in its quoted form. The refusal further
  // down is compared as plain text.
  EXPECT_EQ(answer.payload, Json((parent / "Pack").string()).dump());
  EXPECT_EQ(test::file_bytes(parent / "Pack/fabric-server-1.20.4.jar"), jar);
  EXPECT_EQ(test::read_file(parent / "Pack/mods/a.jar"), "A");
  EXPECT_EQ(test::read_file(parent / "Pack/config/a.toml"), "x");
  // The version detected from the pack must also reach the new server's saved settings.
  EXPECT_EQ(load_server_config((parent / "Pack").string()).created_mc_version, "1.20.4");

  // A second install under the same name is refused by server creation and touches nothing.
  const auto again =
      test::call(app, command_registry(), "install_modrinth_modpack",
                 {{"projectId", "p"}, {"versionId", "FAB"}, {"parentFolder", parent.string()}, {"name", "Pack"}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.payload, (parent / "Pack").string() + " already exists. Choose a different name or location.");
  EXPECT_EQ(test::read_file(parent / "Pack/mods/a.jar"), "A");
}

TEST_F(Modpacks, FailuresBeforeCreationMakeNoFolder) {
  // One pack per reason to stop early. NOFILES is written by hand because index() always adds a
  // files list; its text is 51 characters long, and the parser reports the missing field at the
  // closing brace, hence column 51 below.
  packs({{"NOINDEX", {{"overrides/a.txt", "a"}}},
         {"NOFILES", {{"modrinth.index.json", R"({"dependencies":{"minecraft":"1.20.1","forge":"1"}})"}}},
         {"QUILT", {{"modrinth.index.json", index(Json::array(), {{"minecraft", "1.20.1"}, {"quilt-loader", "1"}})}}},
         {"OK", {{"modrinth.index.json", index(Json::array())}}}});
  // This version lists no loaders or game versions, yet the install still goes on to open the
  // archive: the loader is read from the pack's index and not from the listing.
  modrinth.route("GET", "/v2/version/TEXT",
                 StandInReply::json(version("TEXT", {}, {}, {file("t.mrpack", "not a zip")}).dump()));
  modrinth.route("GET", "/v2/version/EMPTY", StandInReply::json(version("EMPTY", {}, {}, {}).dump()));
  modrinth.route("GET", "/v2/version/GONE", StandInReply::json("{}", 404));
  Json unserved = file("u.mrpack", "x");
  // Points the record at a path without a route, so the listing is fine and the archive's download
  // is what fails.
  unserved["url"] = modrinth.url("/files/unserved.mrpack");
  modrinth.route("GET", "/v2/version/UNSERVED", StandInReply::json(version("UNSERVED", {}, {}, {unserved}).dump()));
  const std::pair<const char*, std::string> cases[] = {
      {"GONE", "Failed to fetch modpack version with status 404 Not Found"},
      {"EMPTY", "This modpack version has no downloadable file."},
      {"UNSERVED", "Failed to download modpack: the server answered 404 Not Found"},
      {"TEXT", "Modpack file isn't a valid archive: Not a zip archive"},
      {"NOINDEX", "Modpack is missing modrinth.index.json - not a valid .mrpack file."},
      {"NOFILES", "Couldn't parse modpack index: missing field `files` at line 1 column 51"},
      {"QUILT", "Quilt modpacks aren't supported yet - only Forge, NeoForge, and Fabric."},
  };
  for (const auto& [id, error] : cases) EXPECT_EQ(test::error_of(install(id)), error) << id;
  EXPECT_TRUE(created.empty());
  // Not even the parent folder may appear, so an install must not prepare any place on disk before
  // these checks have passed. This has to be checked before the write below creates the folder.
  EXPECT_FALSE(fs::exists(parent));

  // An existing folder: server creation's refusal, the folder untouched.
  test::write_file(parent / "Pack/world/level.dat", "mine");
  // OK is a valid pack, so the existing folder is the only thing that can stop it. The clean-up
  // that follows a failure must not touch a folder the install did not make.
  EXPECT_EQ(install("OK").error(),
            (parent / "Pack").string() + " already exists. Choose a different name or location.");
  EXPECT_EQ(test::read_file(parent / "Pack/world/level.dat"), "mine");
}

}  // namespace
}  // namespace kw
