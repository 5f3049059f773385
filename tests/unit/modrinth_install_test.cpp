// Installing Modrinth projects and versions into a server's content folders against a stand-in
// Modrinth: the version chosen for the server, where the file lands, and every way a download is
// refused (address, status, size, checksum, unsafe names) leaving nothing behind.
#include <gtest/gtest.h>

#include "modrinth/install.h"
#include "modrinth/paths.h"
#include "unit/support/modrinth.h"
#include "unit/support/outcomes.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::StandInReply;

// The entries of a folder, recursively, relative to it.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> out;
  // With an error code the walk doesn't throw: a folder that doesn't exist gives an empty list,
  // and a step that fails ends the loop with what was gathered so far.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(fs::relative(it->path(), folder).string());
  // The order of a directory walk is unspecified, so the names are sorted before a test compares
  // them with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// The table pins how a version and then its file are chosen. For fabric on 1.20.1, A is passed
// over (it lists 1.20.4) and B gives b2.jar, its primary file, although b1.jar comes first. C
// marks no file as primary, so its first, c1.jar, is taken. Without a loader the first version
// listing the game version wins, which is B again.
TEST(ModrinthInstall, PickCompatibleVersion) {
  auto v = [](std::string id, std::vector<std::string> loaders, std::vector<std::string> games,
              std::vector<ModrinthFile> files) {
    ModrinthVersion m;
    m.id = std::move(id);
    m.loaders = std::move(loaders);
    m.game_versions = std::move(games);
    m.files = std::move(files);
    return m;
  };
  // The address is a dummy, since picking downloads nothing, and the last two members stay empty
  // because the choice doesn't depend on them.
  auto f = [](std::string name, bool primary) { return ModrinthFile{"u", std::move(name), primary, {}, {}}; };
  const std::vector<ModrinthVersion> versions = {
      v("A", {"fabric"}, {"1.20.4"}, {f("a.jar", true)}),
      v("B", {"fabric", "quilt"}, {"1.20", "1.20.1"}, {f("b1.jar", false), f("b2.jar", true)}),
      v("C", {"forge"}, {"1.20.1"}, {f("c1.jar", false), f("c2.jar", false)}),
      v("D", {"Fabric"}, {"1.19"}, {f("d.jar", true)}),
      v("E", {"neoforge"}, {"1.21"}, {}),
      v("F", {"neoforge"}, {"1.21"}, {f("f.jar", true)}),
  };
  struct Case {
    std::optional<std::string> loader;
    const char* game;
    const char* file;  // null: none
  };
  // The three null rows are the edges. D spells its loader "Fabric", which doesn't match "fabric";
  // 1.20.2 is not matched by 1.20 or 1.20.1, as game versions are compared whole; and for neoforge
  // on 1.21 the first match E has no files, which ends the search with nothing, although F after
  // it has one.
  const Case cases[] = {
      {"fabric", "1.20.1", "b2.jar"}, {"forge", "1.20.1", "c1.jar"}, {std::nullopt, "1.20.1", "b2.jar"},
      {"fabric", "1.19", nullptr},    {"fabric", "1.20.2", nullptr}, {"neoforge", "1.21", nullptr},
  };
  for (const auto& c : cases) {
    const ModrinthFile* got = pick_compatible_version(versions, c.loader, c.game);
    EXPECT_EQ(got ? got->filename : std::string("<none>"), c.file ? c.file : "<none>") << c.game;
  }
  EXPECT_EQ(content_folder_for("plugin"), "plugins");
  EXPECT_EQ(content_folder_for("resourcepack"), "resourcepacks");
  EXPECT_EQ(content_folder_for("datapack"), "world/datapacks");
  // A shader shares the folder that mods use, so the type alone doesn't tell the two apart on
  // disk.
  EXPECT_EQ(content_folder_for("shader"), "mods");
}

TEST(ModrinthInstall, SafeJoinAndBareNames) {
  const fs::path base = "/srv/mc";
  struct Case {
    const char* path;
    const char* joined;  // null: refused
  };
  // Both slashes separate parts on every system, and "." and empty parts drop out, so "./a//b"
  // becomes a/b. A ".." is refused wherever it stands, even in "sub/../x.jar", which would end
  // inside the base. A leading slash or a drive letter is refused too, with or without a slash
  // after the colon, though Linux would take "C:evil.jar" as an ordinary name.
  const Case joins[] = {
      {"mods/x.jar", "/srv/mc/mods/x.jar"},
      {"config\\a.toml", "/srv/mc/config/a.toml"},
      {"./a//b", "/srv/mc/a/b"},
      {"../evil.jar", nullptr},
      {"sub/../x.jar", nullptr},
      {"/evil.jar", nullptr},
      {"\\evil.jar", nullptr},
      {"C:\\evil.jar", nullptr},
      {"C:evil.jar", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"a\\..\\..\\x", nullptr},
  };
  for (const auto& c : joins) {
    auto r = safe_join(base, c.path);
    // Result and error are folded into one string, so a wrong outcome of either kind shows its
    // text in the failure message.
    if (c.joined) EXPECT_EQ(r.ok() ? r->string() : r.error(), c.joined);
    else EXPECT_EQ(r.ok() ? r->string() : r.error(), std::string("Refusing unsafe file path: ") + c.path);
  }
  // The length is given because a string made from the bare literal would stop at the zero byte
  // and test only "a". Such a name must be refused: system calls end a path at that byte and would
  // use another file than the one checked.
  EXPECT_FALSE(safe_join(base, std::string("a\0b", 3)).ok());
  // A bare name is exactly one part, so paths that safe_join accepts, such as "a/b.jar", are
  // refused here, as are the empty name and the dots. A space is fine.
  for (const char* bad : {"", ".", "..", "a/b.jar", "a\\b.jar", "C:x.jar"})
    EXPECT_FALSE(join_bare_name(base, bad).ok()) << bad;
  EXPECT_EQ(join_bare_name(base, "x y.jar")->string(), "/srv/mc/x y.jar");
  // The spelling must not hide a program file: a leading "./", a backslash as separator and upper
  // case are all seen through. For the history and backup folders, what lies below them counts as
  // well.
  for (const char* own :
       {"kettleway-server-config.json", "./kettleway-x", ".kettleway-history/index.json", ".kettleway-backup\\a.jar",
        "user_jvm_args.txt", ".kettleway-backup-previous-1/0/attacker.txt", "KETTLEWAY-SERVER-CONFIG.JSON"})
    EXPECT_TRUE(is_program_file(own)) << own;
  // The same names one folder down are ordinary files: the match is on the first part of the path,
  // which here is config or mods.
  for (const char* other : {"config/kettleway-x", "server.properties", "mods/user_jvm_args.txt"})
    EXPECT_FALSE(is_program_file(other)) << other;
}

struct Install : test::ModrinthTest {
  // Several tests call this again with the same project name inside a loop, so they rely on the
  // newest route for a path replacing the earlier answer.
  void serve_versions(const std::string& project, Json versions) {
    modrinth.route("GET", "/v2/project/" + project + "/version", StandInReply::json(versions.dump()));
  }
};

TEST_F(Install, ModLandsInModsForTheServersLoaderAndVersion) {
  // The jar's file name is what tells the loader and the game version: this one reads as fabric on
  // 1.20.1. Of the three versions served, "a" then fails on the game version and "c" on the
  // loader, which leaves "b".
  const std::string f = server("fab", "fabric-1.20.1.jar");
  serve_versions("sodium",
                 Json::array({version("a", {"fabric"}, {"1.20.4"}, {file("new.jar", "NEW")}),
                              version("b", {"fabric", "quilt"}, {"1.20", "1.20.1"}, {file("right.jar", "RIGHT")}),
                              version("c", {"forge"}, {"1.20.1"}, {file("forge.jar", "FORGE")})}));
  auto r = run(install_modrinth_project(app, f, "mod", "sodium"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "right.jar");
  EXPECT_EQ(test::read_file(fs::path(f) / "mods/right.jar"), "RIGHT");
  EXPECT_EQ(tree(fs::path(f) / "mods"), std::vector<std::string>{"right.jar"});  // no temporary file left

  // Installed again: the same name, replaced. A data pack of a vanilla server needs no loader.
  ASSERT_TRUE(run(install_modrinth_project(app, f, "mod", "sodium")).ok());
  // This jar name gives a game version but no loader. That would stop a mod, but a data pack needs
  // just the version, and the one served lists no loaders at all.
  const std::string vanilla = server("van", "server-1.20.1.jar");
  serve_versions("dp", Json::array({version("d", {}, {"1.20.1"}, {file("pack.zip", "ZIP")})}));
  EXPECT_EQ(*run(install_modrinth_project(app, vanilla, "datapack", "dp")), "pack.zip");
  EXPECT_TRUE(fs::exists(fs::path(vanilla) / "world/datapacks/pack.zip"));

  // A joiner between two visible characters (an emoji sequence) is part of the name.
  const std::string rainbow = "\U0001F3F3\uFE0F\u200D\U0001F308.jar";
  // The entry is built under a plain name and only its listed file name is changed afterwards, so
  // the download address stays simple and the test is about the name on disk.
  Json flag = file("flag.jar", "FLAG");
  flag["filename"] = rainbow;
  serve_versions("flag", Json::array({version("f", {"fabric"}, {"1.20.1"}, {flag})}));
  EXPECT_EQ(*run(install_modrinth_project(app, f, "mod", "flag")), rainbow);
  EXPECT_EQ(test::read_file(fs::path(f) / "mods" / rainbow), "FLAG");
}

TEST_F(Install, TheServerMustBeKnownBeforeAnythingIsAsked) {
  struct Case {
    const char* jar;
    const char* type;
    const char* error;
  };
  // A plugin or mod needs both facts, and the first two jars give a version but no loader. A
  // resource pack needs only the game version, which "server.jar" lacks.
  const Case cases[] = {
      {"bukkit-1.20.1.jar", "plugin", "This server's mod/plugin loader couldn't be determined."},
      {"server-1.20.1.jar", "mod", "This server's mod/plugin loader couldn't be determined."},
      {"server.jar", "resourcepack", "This server's Minecraft version couldn't be determined."},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string f = server("s" + std::to_string(n++), c.jar);
    EXPECT_EQ(test::error_of(run(install_modrinth_project(app, f, c.type, "x"))), c.error) << c.jar;
  }
  EXPECT_EQ(modrinth.request_count(), 0u);

  const std::string fabric = server("fab", "fabric-1.20.1.jar");
  // Version "a" fails on its loader and "b" matches but has no file. Both end in the same message,
  // so a match without files is reported as no supporting version.
  serve_versions("p", Json::array({version("a", {"paper"}, {"1.20.1"}, {file("p.jar", "P")}),
                                   version("b", {"fabric"}, {"1.20.1"}, {})}));
  EXPECT_EQ(run(install_modrinth_project(app, fabric, "plugin", "p")).error(),
            "No version of this plugin supports 1.20.1 on fabric.");
  // Other types take no loader, and say so.
  serve_versions("q", Json::array({version("a", {"fabric"}, {"1.19"}, {file("q.jar", "Q")})}));
  EXPECT_EQ(run(install_modrinth_project(app, fabric, "shader", "q")).error(),
            "No version of this shader supports 1.20.1.");
  EXPECT_EQ(run(install_modrinth_project(app, fabric, "resourcepack", "q")).error(),
            "No version of this resourcepack supports 1.20.1.");
}

TEST_F(Install, ChosenVersionGoesIntoAFolderThatDoesNotExistYet) {
  modrinth.route("GET", "/v2/version/V1",
                 StandInReply::json(version("V1", {"forge"}, {"1.7.10"},
                                            {file("old.jar", "OLD", false), file("main.jar", "MAIN", true)})
                                        .dump()));
  const fs::path folder = dir / "new/server";
  auto r = run(install_modrinth_project_version(app, folder.string(), "resourcepack", "V1"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "main.jar");
  EXPECT_EQ(test::read_file(folder / "resourcepacks/main.jar"), "MAIN");

  modrinth.route("GET", "/v2/version/V2", StandInReply::json(version("V2", {"x"}, {"y"}, {}).dump()));
  EXPECT_EQ(run(install_modrinth_project_version(app, folder.string(), "mod", "V2")).error(),
            "This version has no downloadable file.");
  modrinth.route("GET", "/v2/version/V3", StandInReply::json("{}", 404));
  EXPECT_EQ(run(install_modrinth_project_version(app, folder.string(), "mod", "V3")).error(),
            "Failed to fetch version with status 404 Not Found");
  // An empty file list alone doesn't lead to the "no downloadable file" answer of V2: this reply
  // lacks the other fields of a version, so reading it fails first.
  modrinth.route("GET", "/v2/version/V4", StandInReply::json(R"({"files":[]})"));
  EXPECT_EQ(run(install_modrinth_project_version(app, folder.string(), "mod", "V4")).error(),
            "Failed to parse Modrinth version: error decoding response body");
}

TEST_F(Install, RefusedDownloadsWriteNothing) {
  const std::string f = server("fab", "fabric-1.20.1.jar");
  // Each case below copies this entry and changes one field, so a refusal can only come from that
  // field.
  Json good = file("good.jar", "GOOD");
  struct Case {
    std::string name;
    Json file;
    std::string error;
  };
  Json wrong_hash = good;
  // A SHA-512 digest is 512 bits, so 128 hexadecimal digits: the value is well formed and fails on
  // the comparison, not on its shape.
  wrong_hash["hashes"]["sha512"] = std::string(128, 'a');
  Json wrong_size = good;
  // The body "GOOD" has 4 bytes, so a listed size of 5 gives the "received 4 bytes where 5 were
  // listed" error.
  wrong_size["size"] = 5;
  Json missing = good;
  missing["url"] = modrinth.url("/files/none.jar");
  Json outside = good;
  // The address uses https, so that the private network rule is what refuses it and not the rule
  // on plain http, which the next case covers.
  outside["url"] = "https://10.0.0.1/good.jar";
  Json plain = good;
  plain["url"] = "http://example.com/good.jar";
  const Case cases[] = {
      {"status", missing, "Failed to download mod: the server answered 404 Not Found"},
      {"hash", wrong_hash,
       "Failed to read downloaded mod: the downloaded file is not the one listed: its SHA-512 checksum does not match "
       "the listed one"},
      {"size", wrong_size,
       "Failed to read downloaded mod: the downloaded file is not the one listed: received 4 bytes where 5 were "
       "listed"},
      {"private", outside,
       "Failed to download mod: Refusing to download https://10.0.0.1/good.jar: it points at a private network "
       "address"},
      {"http", plain,
       "Failed to download mod: Refusing to download http://example.com/good.jar: only https addresses are allowed"},
  };
  for (const auto& c : cases) {
    serve_versions(c.name, Json::array({version("v", {"fabric"}, {"1.20.1"}, {c.file})}));
    EXPECT_EQ(test::error_of(run(install_modrinth_project(app, f, "mod", c.name))), c.error) << c.name;
  }
  // Not even the empty content folder may remain after a refusal, whether it came before the
  // download or after the bytes had arrived.
  EXPECT_FALSE(fs::exists(fs::path(f) / "mods"));

  // Names that would leave the content folder are refused.
  for (const char* bad : {"../evil.jar", "sub/x.jar", "..\\evil.jar", "C:evil.jar"}) {
    Json named = good;
    named["filename"] = bad;
    serve_versions("bad", Json::array({version("v", {"fabric"}, {"1.20.1"}, {named})}));
    EXPECT_EQ(test::error_of(run(install_modrinth_project(app, f, "mod", "bad"))),
              std::string("Refusing unsafe file path: ") + bad);
  }
  // Names that read otherwise than they are pass the rule of names the user types.
  const std::pair<const char*, const char*> unreadable[] = {
      {"a\nb\u202e.jar", "Refusing unsafe file name: A name can't contain line breaks or other control characters."},
      {"ab\u202e.jar", "Refusing unsafe file name: A name can't contain bidirectional text controls."},
      {"a\u2028b.jar", "Refusing unsafe file name: A name can't contain line breaks or other control characters."},
      {"a\u200bb.jar", "Refusing unsafe file name: A name can't contain invisible formatting characters."},
      {"\u200d\U0001F308.jar", "Refusing unsafe file name: A name can't contain invisible formatting characters."},
  };
  // Names of the program's own files and of those that decide what runs are no content; a jar is.
  for (const char* kept : {"kettleway-server-config.json", "user_jvm_args.txt", ".kettleway-history", "start.sh",
                           "run.BAT", "unix_args.txt", "libraries"}) {
    // A mod would land in mods, where these names do no harm to the server's own files, yet they
    // are refused by name whatever the folder. "run.BAT" shows that letter case doesn't matter.
    Json named = good;
    named["filename"] = kept;
    serve_versions("kept", Json::array({version("v", {"fabric"}, {"1.20.1"}, {named})}));
    EXPECT_EQ(test::error_of(run(install_modrinth_project(app, f, "mod", "kept"))),
              std::string("Refusing unsafe file path: ") + kept);
  }
  // The first row holds both a line break and a bidirectional control and gets the line break's
  // message, so control characters are checked first. The last row has a joiner with nothing
  // visible before it, unlike the emoji name that installs.
  for (const auto& [name, error] : unreadable) {
    Json named = good;
    named["filename"] = name;
    serve_versions("odd", Json::array({version("v", {"fabric"}, {"1.20.1"}, {named})}));
    EXPECT_EQ(run(install_modrinth_project(app, f, "mod", "odd")).error(), error) << name;
  }
  // The whole server folder is listed, not just mods, so a stray or temporary file from any
  // refusal above would show.
  EXPECT_EQ(tree(dir.path() / "fab"), std::vector<std::string>{"fabric-1.20.1.jar"});

  // Over the size limit: refused while it downloads.
  auto big = run(download_into_folder(app, ModrinthFile{good["url"], "good.jar", true, {}, {}}, f, "mods", "mod",
                                      ContentLimits{.max_file_bytes = 3}));
  // No size or checksum is listed for this file, so nothing but the limit can refuse it: the body
  // is 4 bytes and 3 are allowed.
  EXPECT_EQ(big.error(), "Failed to download mod: Response is larger than 3 bytes");
}

// A link on the way to the content folder refuses the install, wherever it leads (the server folder
// itself among them): nothing lands through it.
TEST_F(Install, ALinkOnTheWayToTheContentFolderRefusesTheInstall) {
  const fs::path outside = dir / "outside";
  test::write_file(outside / "sentinel", "KEEP");
  // The target "." is relative to the link's own folder, so that plugins link leads back to the
  // server folder. In the datapack case the link is the parent, world, so checking just the last
  // part of world/datapacks would miss it.
  const struct Case {
    const char* type;
    const char* link;  // below the server folder
    fs::path to;
  } cases[] = {
      {"plugin", "plugins", outside},
      {"plugin", "plugins", "."},
      {"mod", "mods", outside},
      {"datapack", "world", outside},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path f = server("s" + std::to_string(n++), "paper-1.20.1.jar");
    fs::create_directories((f / c.link).parent_path());
    fs::create_symlink(c.to, f / c.link);
    serve_versions("x", Json::array({version("v", {"paper"}, {"1.20.1"}, {file("x.jar", "NEW")})}));
    // The error names the content folder and not the link, hence world/datapacks for a link at
    // world. One side of the type comparison is made a string because two character pointers would
    // compare addresses.
    EXPECT_EQ(test::error_of(run(install_modrinth_project(app, f.string(), c.type, "x"))),
              std::string("Refusing unsafe path: ") + (c.type == std::string("datapack") ? "world/datapacks" : c.link))
        << c.link << " -> " << c.to;
    std::vector<std::string> left = {c.link, "paper-1.20.1.jar"};
    std::sort(left.begin(), left.end());
    std::vector<std::string> entries;
    // This lists one level only, so the link counts as an entry and what it leads to is not mixed
    // in. The link itself must still be there after the refusal.
    for (const auto& e : fs::directory_iterator(f)) entries.push_back(e.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, left) << c.link << " -> " << c.to;
  }
  // Three of the cases lead here, and one look at the end covers them all.
  EXPECT_EQ(tree(outside), std::vector<std::string>{"sentinel"});
}

// A link at the file's own name is treated differently from one on the way to it: the install
// succeeds and the link gives way to a real file.
TEST_F(Install, ALinkInTheWayIsReplacedNotWrittenThrough) {
  const std::string f = server("fab", "fabric-1.20.1.jar");
  const fs::path outside = dir / "outside.jar";
  test::write_file(outside, "KEEP");
  fs::create_directories(fs::path(f) / "mods");
  fs::create_symlink(outside, fs::path(f) / "mods/x.jar");
  serve_versions("x", Json::array({version("v", {"fabric"}, {"1.20.1"}, {file("x.jar", "NEW")})}));
  ASSERT_TRUE(run(install_modrinth_project(app, f, "mod", "x")).ok());
  EXPECT_EQ(test::read_file(outside), "KEEP");
  // Reading x.jar follows links, so the content alone couldn't tell a new file from a write
  // through the old link. This check and the untouched "KEEP" settle it.
  EXPECT_FALSE(fs::is_symlink(fs::path(f) / "mods/x.jar"));
  EXPECT_EQ(test::read_file(fs::path(f) / "mods/x.jar"), "NEW");
}

}  // namespace
}  // namespace kw
