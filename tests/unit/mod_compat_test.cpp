// The mod compatibility check on real jars: client-only mods, loader mismatches and bridges, the
// Fabric, Forge and mcmod.info version rules, versions from file names, and the progress events.
#include <gtest/gtest.h>

#include "lib/app.h"
#include "mod_compatibility/compat.h"
#include "unit/support/archives.h"
#include "unit/support/files.h"
#include "unit/support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The same text can mean different things by metadata kind, so each row names the kind that reads
// it. A shorter requirement covers longer versions, 1.20 fitting 1.20.4, but not the reverse:
// 1.20.1 does not fit a server on plain 1.20.
TEST(ModCompat, VersionRequirements) {
  struct Case {
    MetadataKind kind;
    const char* requirement;
    const char* server;
    bool fits;
  };
  const auto F = MetadataKind::FabricJson, T = MetadataKind::ModsToml, M = MetadataKind::McmodInfo;
  // Some rows pin results that a reader may not expect. For FabricJson, ^1.20 and 1.20||1.21 do
  // not fit, and neither does a part too large for uint32_t. For ModsToml, [1.20.1] also accepts
  // 1.20.4, so brackets around one version are not an exact match. An empty requirement fits any
  // server version tried here.
  const Case cases[] = {
      {F, ">=1.20 <1.21", "1.20.4", true},
      {F, ">=1.20 <1.21", "1.21", false},
      {F, "~1.20.1", "1.20.4", true},
      {F, "~1.20", "1.21", false},
      {F, "1.20.x", "1.20.6", true},
      {F, "1.19.4", "1.19", false},
      {F, "1.20", "1.20.4", true},
      {F, "1.20.1", "1.20", false},
      {F, "^1.20", "1.20.1", false},
      {F, "1.20||1.21", "1.20", false},
      {F, "*", "1.8", true},
      {F, "", "1.8", true},
      {F, "=1.20.1", "1.20.1", true},
      {F, ">1.20.1", "1.20.1", false},
      {F, "<=1.20.1", "1.20.1", true},
      {F, "1.20.+1", "1.20.1", true},
      {F, "1.20.99999999999", "1.20.1", false},
      {T, "[1.20,1.21)", "1.20.1", true},
      {T, "[1.20,1.21)", "1.21", false},
      {T, "(1.20,)", "1.20", false},
      {T, "[1.20.1]", "1.20.4", true},
      {T, "1.20.1", "1.20.1", true},
      {T, "1.20.1", "1.19.2", false},
      {T, "[1.19,1.20.1]", "1.20.1", true},
      {T, "", "1.0", true},
      {M, "1.12", "1.12.2", true},
      {M, "1.12.2", "1.12", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(requirement_fits(c.kind, c.requirement, c.server), c.fits) << c.requirement << " on " << c.server;
  // The parser drops the operator and keeps only the numbers, so the caller has to look at the
  // operator separately.
  EXPECT_EQ(parse_version_requirement(">=1.20.1"), (std::vector<uint32_t>{1, 20, 1}));
  EXPECT_EQ(parse_version_requirement("1.20.x"), (std::vector<uint32_t>{1, 20}));
  // The 2 of pre2 does not become a part, but the 3 after the next point does, giving 1, 20, 3.
  EXPECT_EQ(parse_version_requirement("1.20-pre2.3"), (std::vector<uint32_t>{1, 20, 3}));

  // A game version is taken only from a name that also has a loader word; create-1.20.1-0.5.1.jar
  // has none and gives nullopt. The word alone is not enough, as 2.20.1 after fabric is refused.
  // In the jei name the 1.20.1 is chosen over the mod's own 15.2.0.27.
  const std::pair<const char*, std::optional<std::string>> names[] = {
      {"sodium-fabric-1.20.1-0.5.3.jar", "1.20.1"},
      {"jei-1.20.1-forge-15.2.0.27.jar", "1.20.1"},
      {"create-1.20.1-0.5.1.jar", std::nullopt},
      {"mymod-1.20.1-2.0.jar", std::nullopt},
      {"x+NeoForge+1.21.jar", "1.21"},
      {"x-fabric-2.20.1.jar", std::nullopt},
  };
  for (const auto& [name, v] : names) EXPECT_EQ(version_from_filename(name), v) << name;
}

struct Compat : ::testing::Test {
  test::TempDir dir;
  App app{AppOptions{dir / "data", false, 2}};
  std::vector<Json> events;
  Compat() {
    // The listener holds this fixture's address and keeps only the progress events, in the order
    // they are sent.
    app.events().add_listener([this](const std::string& e, const Json& p) {
      if (e == "mod-compat-progress") events.push_back(p);
    });
  }
  ModCompatResult single(const std::string& folder, const std::string& name) {
    return check_single_mod_compatibility(folder, name);
  }
  // The server jar is empty, so its name is the only source for the loader and the game version.
  // The jar has to lie directly in the server folder, beside mods.
  std::string server(const std::string& name, const std::string& jar) {
    test::write_file(dir / name / jar, "");
    return (dir / name).string();
  }
};

std::string fabric_json(const std::string& id, const std::string& minecraft) {
  Json j = {{"id", id}};
  // With an empty version the whole depends object is left out, which is how a case gets a mod
  // that declares no Minecraft dependency.
  if (!minecraft.empty()) j["depends"] = {{"minecraft", minecraft}};
  return j.dump();
}

// The forge dependency comes first, with a range of its own, so a reader that took the first
// versionRange would get [47,) instead of the Minecraft range. The right one has to be found by
// its modId.
std::string mods_toml(const std::string& id, const std::string& range) {
  return "[[mods]]\nmodId=\"" + id + "\"\n[[dependencies." + id + "]]\nmodId=\"forge\"\nversionRange=\"[47,)\"\n" +
         "[[dependencies." + id + "]]\nmodId=\"minecraft\"\nversionRange=\"" + range + "\"\n";
}

TEST_F(Compat, VerdictsOnRealJars) {
  struct Case {
    const char* jar;
    test::ZipEntries entries;  // empty: a file that is no ZIP archive
    const char* platform_jar;
    const char* status;
    std::string detail;
  };
  const std::string client_only =
      "This is a client-only mod (a rendering/optimization mod or shader loader). Servers don't render anything, so it "
      "will crash the server on startup - remove it and install it in your Minecraft client instead, not on the "
      "server.";
  // Several rows fix which rule wins. A client-only mod is known by file name (iris) or by the id
  // inside (continuity in smooth.jar). A wrong loader is reported even where the version would
  // match, as for lithium on Paper. With two metadata files the one for the server's loader
  // counts: both.jar passes on Forge by [1.20,1.21) despite the Fabric 1.19, and
  // neoforge.mods.toml goes before mods.toml. A fabric.mod.json that does not parse leaves the
  // file name to decide.
  const std::vector<Case> cases = {
      {"iris-mc1.20.1-1.6.4.jar", {}, "fabric-1.20.1.jar", "incompatible", client_only},
      {"smooth.jar",
       {{"fabric.mod.json", fabric_json("continuity", ">=1.20")}},
       "fabric-1.20.1.jar",
       "incompatible",
       client_only},
      {"lithium.jar",
       {{"fabric.mod.json", fabric_json("lithium", ">=1.20 <1.21")}},
       "paper-1.20.1.jar",
       "incompatible",
       "This is a Fabric mod, but the server is running Paper."},
      {"both.jar",
       {{"fabric.mod.json", fabric_json("both", "1.19")}, {"META-INF/mods.toml", mods_toml("both", "[1.20,1.21)")}},
       "forge-1.20.1.jar",
       "compatible",
       "Requires Minecraft [1.20,1.21) - matches this server (1.20.1)."},
      {"neo.jar",
       {{"META-INF/neoforge.mods.toml", mods_toml("neo", "[1.21]")}, {"META-INF/mods.toml", mods_toml("neo", "[1.0]")}},
       "neoforge-1.20.1.jar",
       "incompatible",
       "Requires Minecraft [1.21] - this server is running 1.20.1."},
      {"old.jar",
       {{"mcmod.info", R"({"modList":[{"modid":"old","mcversion":"1.12"}]})"}},
       "forge-1.12.2.jar",
       "compatible",
       "Requires Minecraft 1.12 - matches this server (1.12.2)."},
      {"lithium.jar",
       {{"fabric.mod.json", fabric_json("lithium", ">=1.20")}},
       "bukkit-1.20.1.jar",
       "incompatible",
       "This is a Fabric mod, but the server is running Bukkit."},
      {"mymod-1.20.1-2.0.jar",
       {{"fabric.mod.json", fabric_json("mymod", "")}},
       "fabric-1.20.1.jar",
       "unknown",
       "This mod doesn't declare a Minecraft version dependency."},
      {"mymod-fabric-1.20.1-2.0.jar",
       {{"fabric.mod.json", fabric_json("mymod", "")}},
       "fabric-1.20.1.jar",
       "compatible",
       "Doesn't declare a Minecraft version dependency, but the filename indicates 1.20.1 - matches this server "
       "(1.20.1)."},
      {"broken-fabric-1.19.jar",
       {{"fabric.mod.json", "{not Json"}},
       "fabric-1.20.1.jar",
       "incompatible",
       "Doesn't declare a Minecraft version dependency, but the filename indicates 1.19 - this server is running "
       "1.20.1."},
      {"xyz-forge.jar",
       {},
       "fabric-1.20.1.jar",
       "incompatible",
       "The filename suggests this is a Forge/NeoForge mod, but the server is running Fabric. (No fabric.mod.json, "
       "mods.toml, or mcmod.info found to confirm.)"},
      {"plain.jar",
       {{"readme.txt", "x"}},
       "fabric-1.20.1.jar",
       "unknown",
       "No fabric.mod.json, mods.toml, or mcmod.info found in this jar - can't verify compatibility."},
  };
  std::vector<std::pair<fs::path, test::ZipEntries>> zips;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case has a server folder of its own, numbered by its index, so the two lithium.jar rows
    // do not overwrite each other and no jar acts as a bridge for another case.
    const fs::path mods = dir / ("s" + std::to_string(i)) / "mods";
    // An entry list that is empty stands for a damaged jar, so plain text is written in place of
    // an archive.
    if (cases[i].entries.empty()) test::write_file(mods / cases[i].jar, "not a zip");
    else zips.emplace_back(mods / cases[i].jar, cases[i].entries);
  }
  // The archives are written in one call, which has to come before the loop that checks them.
  test::make_zips(zips);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string f = server("s" + std::to_string(i), cases[i].platform_jar);
    const ModCompatResult r = single(f, cases[i].jar);
    EXPECT_EQ(r.status, cases[i].status) << cases[i].jar;
    EXPECT_EQ(r.detail, cases[i].detail) << cases[i].jar;
  }
}

TEST_F(Compat, BridgesAndUndetectedLoaders) {
  const std::string neo = server("neo", "neoforge-1.20.1.jar");
  test::make_zip(dir / "neo/mods/fabricmod.jar", {{"fabric.mod.json", fabric_json("fm", ">=1.20")}});
  // The file is empty, so the bridge is recognised by its name alone.
  test::write_file(dir / "neo/mods/Connector-1.0.jar", "");
  test::write_file(dir / "neo/mods/xyz-fabric.jar", "");
  EXPECT_EQ(single(neo, "fabricmod.jar").detail,
            "This is a Fabric mod, but a mod-loader bridge (Connector, Sinytra Connector, or Forgified Fabric API) is "
            "installed, which can let Fabric mods run on NeoForge. Bridges don't support every mod perfectly - test it "
            "to confirm.");
  // The bridge helps only a mod whose metadata says Fabric. Here the name is the only hint, and
  // the verdict stays incompatible although Connector is in the same folder.
  EXPECT_EQ(single(neo, "xyz-fabric.jar").status, "incompatible");

  // A folder with only mods/ and no server jar: the loader cannot be told, so any loader passes.
  const fs::path modded = dir / "modded";
  test::make_zip(modded / "mods/a.jar", {{"META-INF/mods.toml", mods_toml("a", "[1.20,1.21)")}});
  EXPECT_EQ(single(modded.string(), "a.jar").detail,
            "Requires Minecraft [1.20,1.21) - couldn't detect this server's version.");

  // A name with a path separator or no characters at all is refused, and the result repeats it
  // unchanged as the file name and at the end of the detail.
  for (const char* bad : {"../neo/mods/fabricmod.jar", "a/b.jar", ""})
    EXPECT_EQ(single(neo, bad), (ModCompatResult{bad, "unknown", std::string("Refusing unsafe file path: ") + bad}));
}

// Links planted among the mods, to a jar the check would call compatible: none is read, each is
// the unsafe-path verdict, and a mods folder that is a link is no mods folder.
TEST_F(Compat, LinksAmongTheModsAreNotRead) {
  // This requirement matches the fabric-1.20.1 server used below, so a link that was followed
  // would show up as a compatible verdict.
  const test::ZipEntries good = {{"fabric.mod.json", fabric_json("good", ">=1.20")}};
  struct Case {
    const char* what;
    const char* link;   // below the server folder
    fs::path target;    // a relative one is beside the link
    const char* asked;  // the jar checked
  } cases[] = {
      {"a jar linked outside", "mods/linked.jar", dir / "outside/mods/good.jar", "linked.jar"},
      {"a jar linked to the one beside it", "mods/linked.jar", "good.jar", "linked.jar"},
      {"mods is a link", "mods", dir / "outside/mods", "good.jar"},
  };
  // The outside folder also holds a Connector jar, so that a bridge search which followed the link
  // would find one.
  std::vector<std::pair<fs::path, test::ZipEntries>> zips = {{dir / "outside/mods/good.jar", good},
                                                             {dir / "outside/mods/Connector-1.0.jar", good}};
  // A real good.jar goes into each server folder; in the second case it is the target of the link.
  for (size_t i = 0; i < std::size(cases); ++i)
    zips.emplace_back(dir / ("s" + std::to_string(i)) / "mods/good.jar", good);
  test::make_zips(zips);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string f = server("s" + std::to_string(i), "fabric-1.20.1.jar");
    // The real folder has to go first, because create_symlink fails when something already exists
    // at the link's path.
    if (std::string_view(c.link) == "mods") fs::remove_all(fs::path(f) / "mods");
    fs::create_symlink(c.target, fs::path(f) / c.link);
    // Comparing the JSON text covers the fields that are written out and makes a failure readable.
    EXPECT_EQ(
        json::to_compact(single(f, c.asked)),
        json::to_compact(ModCompatResult{c.asked, "unknown", std::string("Refusing unsafe file path: ") + c.asked}))
        << c.what;
  }
  // The last folder's mods is the link to outside: nothing is listed there, no bridge is found there.
  const std::string linked = (dir / ("s" + std::to_string(std::size(cases) - 1))).string();
  EXPECT_TRUE(check_mod_compatibility(app, linked).empty());
  EXPECT_FALSE(find_fabric_bridge(linked));
  // The counterpart to the check above: the same jars are found when mods is reached as a real
  // folder, so it was the link that hid them.
  EXPECT_TRUE(find_fabric_bridge((dir / "outside").string()));
}

TEST_F(Compat, FullCheckReportsProgressInListingOrder) {
  const std::string f = server("s", "fabric-1.20.1.jar");
  EXPECT_TRUE(check_mod_compatibility(app, f).empty());  // no mods folder
  fs::create_directories(dir / "s/mods");
  EXPECT_TRUE(check_mod_compatibility(app, f).empty());
  // Neither a missing nor an empty mods folder may send progress, so no event with a total of 0 is
  // expected.
  EXPECT_TRUE(events.empty());
  for (const char* name : {"a.jar", "b.jar", "c.jar"}) test::write_file(dir / "s/mods" / name, "");
  // The extension is matched with its case, so this file is neither checked nor counted: the total
  // stays 3.
  test::write_file(dir / "s/mods/D.JAR", "");
  const auto results = check_mod_compatibility(app, f);
  // These two are ASSERTs because the lines below index into both vectors.
  ASSERT_EQ(results.size(), 3u);
  ASSERT_EQ(events.size(), 3u);
  // checked counts from 1 and includes the jar just done, so the last event has checked equal to
  // total.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(events[i], (Json{{"checked", i + 1}, {"total", 3}}));
  // The first 12 characters are exactly the opening brace, the quoted key and the colon, which
  // pins filename as the first key in the written form.
  EXPECT_EQ(json::to_compact(results[0]).substr(0, 12), R"({"filename":)");
}

}  // namespace
}  // namespace kw
