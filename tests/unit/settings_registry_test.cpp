// The settings file, the known servers and the selection, renaming and deleting server folders, and
// the application-wide settings, through the commands as the page calls them.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/command_registry.h"
#include "app/setup.h"
#include "lib/command.h"
#include "settings/credentials.h"
#include "settings/known_servers.h"
#include "settings/running_check.h"
#include "settings/server_identity.h"
#include "settings/settings_store.h"
#include "support/bind_mount.h"
#include "support/call.h"
#include "support/deep_tree.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Each test gets a data folder of its own, so the settings are read afresh from its file.
struct SettingsRegistry : ::testing::Test {
  test::TempDir dir;
  fs::path data = dir.path() / "data";
  std::unique_ptr<App> app;

  void SetUp() override { fs::create_directories(data); }

  // Writes the settings file before the first command reads it.
  void write_settings(const std::string& text) { std::ofstream(data / "kettleway-settings.json") << text; }
  Value settings_on_disk() { return Value::parse(test::read_file(data / "kettleway-settings.json")); }
  App& the_app() {
    if (!app) {
      app = std::make_unique<App>(AppOptions{data, true, 1});
      connect_subsystems(*app);
    }
    return *app;
  }
  test::Answer call(const std::string& name, Value args = Value::object()) {
    return test::call(the_app(), command_registry(), name, std::move(args));
  }
  // A server folder (it holds a server.properties).
  std::string make_folder(const std::string& name) {
    fs::create_directories(dir.path() / name);
    std::ofstream(dir.path() / name / "server.properties") << "motd=test\n";
    return (dir.path() / name).string();
  }
};

TEST_F(SettingsRegistry, KnownServersShowOnlyExistingFoldersAndTheFileKeepsAll) {
  const std::string live = make_folder("live");
  const std::string gone = (dir.path() / "gone").string();
  const std::string plain = (dir.path() / "plain.txt").string();
  std::ofstream(plain) << "x";
  Value stored = {live, gone, plain, 5};
  write_settings(Value{{"known_servers", stored}}.dump());
  auto a = call("get_known_servers");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(Value::parse(a.payload), Value::array({live}));
  EXPECT_EQ(settings_on_disk()["known_servers"], stored);
  fs::create_directories(gone);
  EXPECT_EQ(Value::parse(call("get_known_servers").payload), Value::array({live, gone}));
}

TEST_F(SettingsRegistry, KnownServersThatAreNotAListReadEmpty) {
  write_settings(R"({"known_servers": "/srv/a"})");
  EXPECT_EQ(call("get_known_servers").payload, "[]");
  const std::string f = make_folder("a");
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
  EXPECT_EQ(settings_on_disk()["known_servers"], Value::array({f}));
}

TEST_F(SettingsRegistry, RemovingKnownServers) {
  write_settings(R"({"known_servers": ["/a", 1, "/b", "/a", null], "server_folder": "/a"})");
  ASSERT_TRUE(call("remove_known_server", {{"folder", "/x"}}).ok);
  EXPECT_EQ(settings_on_disk()["known_servers"], Value::array({"/a", "/b", "/a"}));
  ASSERT_TRUE(call("remove_known_server", {{"folder", "/a"}}).ok);
  EXPECT_EQ(settings_on_disk()["known_servers"], Value::array({"/b"}));
  EXPECT_EQ(settings_on_disk()["server_folder"], "/a");  // the selection is the page's business
}

TEST_F(SettingsRegistry, SelectingAServer) {
  const std::string a = make_folder("a");
  const std::string upper = make_folder("A");
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", a}}).ok);
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", a}}).ok);
  EXPECT_EQ(settings_on_disk()["known_servers"], Value::array({a}));
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", upper}}).ok);  // another text, another entry
  EXPECT_EQ(settings_on_disk()["known_servers"], Value::array({a, upper}));
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", ""}}).ok);
  EXPECT_EQ(settings_on_disk()["server_folder"], "");
  EXPECT_EQ(settings_on_disk()["known_servers"], Value::array({a, upper}));

  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", a}}).ok);
  EXPECT_EQ(call("get_saved_server_folder").payload, Value(a).dump());
  fs::remove_all(a);
  EXPECT_EQ(call("get_saved_server_folder").payload, "null");
  EXPECT_EQ(settings_on_disk()["server_folder"], "");
}

// A folder joins the known servers only when it holds a server, by the test a delete makes: the
// home folder or any other folder is refused, and nothing is written into it.
TEST_F(SettingsRegistry, OnlyFoldersHoldingAServerAreAdded) {
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / "Documents");
  std::ofstream(home / "notes.txt") << "x";
  auto a = call("set_saved_server_folder", {{"folder", home.string()}});
  EXPECT_EQ(a.payload, "Refusing to add " + home.string() + ": it holds no server files.");
  EXPECT_FALSE(fs::exists(home / "kettleway-server-config.json"));
  EXPECT_EQ(call("get_known_servers").payload, "[]");

  for (const char* file :
       {"server.jar", "Paper-1.20.JAR", "server.properties", "kettleway-server-config.json", "RustDedicated"}) {
    const fs::path server = dir.path() / (std::string("s-") + file);
    fs::create_directories(server);
    std::ofstream(server / file) << "x";
    EXPECT_TRUE(call("set_saved_server_folder", {{"folder", server.string()}}).ok) << file;
  }
  // A known folder is selected again whatever it holds now.
  const std::string known = (dir.path() / "s-server.jar").string();
  fs::remove(fs::path(known) / "server.jar");
  EXPECT_TRUE(call("set_saved_server_folder", {{"folder", known}}).ok);
}

// A folder already known is not added again under another name (a link to it, its path with a
// trailing "/"): one folder listed twice would be two servers with one world, one id and one lock.
// It is refused by the folder's device and inode, and the known name may still be selected.
TEST_F(SettingsRegistry, AKnownFolderIsNotAddedAgainUnderAnotherName) {
  const std::string f = make_folder("srv");
  const std::string link = (dir.path() / "link-to-srv").string();
  fs::create_directory_symlink(f, link);
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
  for (const std::string& other : {link, f + "/", link + "/"}) {
    auto a = call("set_saved_server_folder", {{"folder", other}});
    EXPECT_EQ(a.payload, "Refusing to add " + other + ": it is the folder of the known server " + f + ".");
  }
  EXPECT_EQ(settings_on_disk()["known_servers"], Value::array({f}));
  EXPECT_EQ(settings_on_disk()["server_folder"], f);
  // Known under both names already (from an earlier version): each is selected as it is.
  ASSERT_TRUE(settings_store(the_app()).update([&](Value& v) { v["known_servers"] = Value::array({f, link}); }).ok());
  const auto selected = call("set_saved_server_folder", {{"folder", link}});
  EXPECT_TRUE(selected.ok) << selected.payload;
  EXPECT_EQ(settings_on_disk()["server_folder"], link);
}

TEST_F(SettingsRegistry, TheSettingsFileIsOneIndentedObjectWrittenWhole) {
  ASSERT_TRUE(call("set_ai_provider", {{"provider", "openrouter"}}).ok);
  ASSERT_TRUE(call("set_active_game", {{"gameType", "rust"}}).ok);
  EXPECT_EQ(test::read_file(data / "kettleway-settings.json"),
            "{\n  \"active_game\": \"rust\",\n  \"ai_provider\": \"openrouter\"\n}");
  // Keys that other subsystems keep are written back too.
  settings_store(the_app()).set("display_name", "Ada");
  ASSERT_TRUE(call("set_openrouter_model", {{"model", "m"}}).ok);
  EXPECT_EQ(settings_on_disk()["display_name"], "Ada");
}

TEST_F(SettingsRegistry, AnUnreadableSettingsFileIsSetAsideAndTheGettersAnswerDefaults) {
  write_settings("{\"ai_provider\": \"openrouter\",");
  testing::internal::CaptureStderr();
  EXPECT_EQ(call("get_ai_provider").payload, "\"anthropic\"");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("moved it aside"), std::string::npos);
  EXPECT_EQ(call("get_openrouter_model").payload, "\"anthropic/claude-sonnet-4.5\"");
  EXPECT_EQ(call("get_active_game").payload, "null");
  EXPECT_EQ(call("get_known_servers").payload, "[]");
  ASSERT_TRUE(call("set_active_game", {{"gameType", "minecraft"}}).ok);
  int aside = 0;
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().rfind("kettleway-settings.json.unreadable-", 0) == 0) {
      ++aside;
      EXPECT_EQ(test::read_file(e.path()), "{\"ai_provider\": \"openrouter\",");
    }
  EXPECT_EQ(aside, 1);
}

TEST_F(SettingsRegistry, ActiveGame) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"active_game": "rust"})", "\"rust\""},
      {R"({"active_game": "Rust"})", "null"},
      {R"({"active_game": {"rust": null}})", "\"rust\""},
      {R"({"active_game": {"rust": 1}})", "null"},
      {R"({"active_game": 3})", "null"},
      {R"({})", "null"},
  };
  for (const auto& [stored, expected] : cases) {
    test::TempDir d;
    std::ofstream(d.path() / "kettleway-settings.json") << stored;
    App a{AppOptions{d.path(), true, 1}};
    EXPECT_EQ(test::call(a, command_registry(), "get_active_game").payload, expected) << stored;
    EXPECT_EQ(test::read_file(d.path() / "kettleway-settings.json"), stored);  // nothing written
  }
  auto refused = call("set_active_game", {{"gameType", "Minecraft"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(
      refused.payload,
      "invalid args `gameType` for command `set_active_game`: unknown variant `Minecraft`, expected `minecraft` or "
      "`rust`");
  EXPECT_FALSE(fs::exists(data / "kettleway-settings.json"));
}

TEST_F(SettingsRegistry, AiProviderAndModelAreStoredExactly) {
  write_settings(R"({"ai_provider": "", "openrouter_model": 7})");
  EXPECT_EQ(call("get_ai_provider").payload, "\"\"");
  EXPECT_EQ(call("get_openrouter_model").payload, "\"anthropic/claude-sonnet-4.5\"");
  ASSERT_TRUE(call("set_openrouter_model", {{"model", " x/y "}}).ok);
  EXPECT_EQ(call("get_openrouter_model").payload, "\" x/y \"");
  ASSERT_TRUE(call("set_ai_provider", {{"provider", "something"}}).ok);
  EXPECT_EQ(call("get_ai_provider").payload, "\"something\"");
}

TEST_F(SettingsRegistry, StoreFailuresAnswerTheSystemText) {
  // The data folder's place is taken by a file: the settings cannot be saved.
  test::TempDir d;
  std::ofstream(d.path() / "data") << "x";
  App a{AppOptions{d.path() / "data", true, 1}};
  auto r = test::call(a, command_registry(), "set_ai_provider", {{"provider", "p"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "Couldn't save the AI provider: Not a directory (os error 20)");
}

// ---- renaming

TEST_F(SettingsRegistry, RenameRefusals) {
  const std::string f = make_folder("srv");
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
  make_folder("taken");
  std::ofstream(dir.path() / "file.txt") << "x";
  const std::pair<Value, std::string> cases[] = {
      {"   ", "New name can't be empty."},
      {"\xE3\x80\x80", "New name can't be empty."},
      {"a?b", "Name can't contain any of: / \\ : * ? \" < > |"},
      {"a/b", "Name can't contain any of: / \\ : * ? \" < > |"},
      {"a\"b", "Name can't contain any of: / \\ : * ? \" < > |"},
      {"srv", "A folder named \"srv\" already exists there."},
      {" taken ", "A folder named \"taken\" already exists there."},
      {"file.txt", "A folder named \"file.txt\" already exists there."},
  };
  for (const auto& [name, expected] : cases) {
    auto a = call("rename_server_folder", {{"folder", f}, {"newName", name}});
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.payload, expected) << name;
  }
  // Only a registered folder is renamed.
  EXPECT_EQ(call("rename_server_folder", {{"folder", "/"}, {"newName", "x"}}).payload,
            "Refusing to rename /: it is not a known server folder.");
  const std::string none = (dir.path() / "none").string();
  EXPECT_EQ(call("rename_server_folder", {{"folder", none}, {"newName", "x"}}).payload,
            "Refusing to rename " + none + ": it is not a known server folder.");
  EXPECT_TRUE(fs::is_directory(f));
}

TEST_F(SettingsRegistry, ARunningServerIsNotRenamedNorDeletedNorForgotten) {
  const std::string f = make_folder("srv");
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
  set_server_running_check(the_app(), [&](const std::string& folder) -> Result<bool> { return folder == f; });
  EXPECT_EQ(call("rename_server_folder", {{"folder", f}, {"newName", ""}}).payload,
            "Stop the server before renaming its folder.");
  EXPECT_EQ(call("delete_server", {{"folder", f}}).payload, "Stop the server before deleting its folder.");
  EXPECT_EQ(call("remove_known_server", {{"folder", f}}).payload, "Stop the server before forgetting it.");
  set_server_running_check(
      the_app(), [](const std::string&) -> Result<bool> { return err("poisoned lock: another task failed inside"); });
  EXPECT_EQ(call("rename_server_folder", {{"folder", f}, {"newName", "x"}}).payload,
            "poisoned lock: another task failed inside");
  EXPECT_EQ(call("remove_known_server", {{"folder", f}}).payload, "poisoned lock: another task failed inside");
  // A folder the list does not hold has nothing to forget: no check is asked.
  EXPECT_TRUE(call("remove_known_server", {{"folder", f + "-other"}}).ok);
  // An App composed without the check does not take every server for stopped.
  set_server_running_check(the_app(), {});
  EXPECT_EQ(call("rename_server_folder", {{"folder", f}, {"newName", "x"}}).payload, std::string(kNoRunningCheck));
  EXPECT_EQ(call("delete_server", {{"folder", f}}).payload, std::string(kNoRunningCheck));
  EXPECT_EQ(call("remove_known_server", {{"folder", f}}).payload, std::string(kNoRunningCheck));
  EXPECT_TRUE(fs::is_directory(f));
  EXPECT_EQ(settings_on_disk()["known_servers"], Value::array({f}));
}

TEST_F(SettingsRegistry, RenamingFollowsTheFolderInTheSettings) {
  const std::string f = make_folder("srv");
  const std::string other = make_folder("other");
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", other}}).ok);
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
  const std::string id = get_server_id(*app, f).value();
  auto a = call("rename_server_folder", {{"folder", f}, {"newName", "  New Name\t"}});
  ASSERT_TRUE(a.ok) << a.payload;
  const std::string renamed = (dir.path() / "New Name").string();
  EXPECT_EQ(a.payload, Value(renamed).dump());
  EXPECT_TRUE(fs::is_directory(renamed));
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(settings_on_disk()["known_servers"], Value::array({other, renamed}));
  EXPECT_EQ(settings_on_disk()["server_folder"], renamed);
  EXPECT_EQ(get_server_id(*app, renamed).value(), id);  // the identity moved with the folder
}

TEST_F(SettingsRegistry, RenamingAFolderWithATrailingSeparator) {
  const std::string f = make_folder("srv");
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f + "/"}}).ok);
  auto a = call("rename_server_folder", {{"folder", f + "/"}, {"newName", "next"}});
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_TRUE(fs::is_directory(dir.path() / "next"));
}

// ---- deleting

// Every refusal here is of something inside the test's own folder: were a check broken, nothing
// else would be touched.
TEST_F(SettingsRegistry, DeleteRefusesFoldersThatAreNotKnownServers) {
  const std::string f = make_folder("precious");
  std::ofstream(fs::path(f) / "keep.txt") << "x";
  const std::string link = (dir.path() / "link-to-precious").string();
  fs::create_directory_symlink(f, link);
  const std::string file = (dir.path() / "notes.txt").string();
  std::ofstream(file) << "x";
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", make_folder("known")}}).ok);
  for (const std::string& target : {f, f + "/", link, link + "/", file}) {
    auto a = call("delete_server", {{"folder", target}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, "Refusing to delete " + target + ": it is not a known server folder.");
  }
  EXPECT_TRUE(fs::exists(fs::path(f) / "keep.txt"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(file));
}

// HOME for one test, put back at its end.
struct HomeFolder {
  std::optional<std::string> saved;
  explicit HomeFolder(const fs::path& home) {
    if (const char* h = std::getenv("HOME")) saved = h;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~HomeFolder() {
    if (saved) ::setenv("HOME", saved->c_str(), 1);
    else ::unsetenv("HOME");
  }
};

// The home folder, and what holds it, is never deleted, even when the known list names it (the
// home here is one inside the test's folder).
TEST_F(SettingsRegistry, DeleteNeverTakesTheHomeFolderEvenWhenKnown) {
  const fs::path home = dir.path() / "home" / "user";
  fs::create_directories(home / "world");
  std::ofstream(home / "keep.txt") << "x";
  fs::create_directory_symlink(dir.path() / "home", dir.path() / "via");
  fs::create_directory_symlink(home, dir.path() / "home-link");
  HomeFolder set_home(home);
  const struct {
    std::string folder, why;
  } cases[] = {
      {home.string(), "it is the home folder"},
      {home.string() + "/", "it is the home folder"},
      {(dir.path() / "via" / "user").string(), "it is the home folder"},
      {(dir.path() / "home-link").string() + "/", "it is the home folder"},
      {(dir.path() / "home").string(), "it holds the home folder"},
  };
  Value known = Value::array({(dir.path() / "home-link").string()});
  for (const auto& c : cases) known.push_back(c.folder);
  write_settings(Value{{"known_servers", known}}.dump());
  for (const auto& c : cases) {
    auto a = call("delete_server", {{"folder", c.folder}});
    EXPECT_FALSE(a.ok) << c.folder;
    EXPECT_EQ(a.payload, "Refusing to delete " + c.folder + ": " + c.why + ".");
  }
  EXPECT_TRUE(fs::exists(home / "keep.txt"));

  // A link to the home folder, named as the server folder, is removed as a link.
  auto a = call("delete_server", {{"folder", (dir.path() / "home-link").string()}});
  EXPECT_TRUE(a.ok) << a.payload;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "home-link")));
  EXPECT_TRUE(fs::exists(home / "keep.txt"));
}

// The root of the file system is asked about only: no delete is ever aimed at it.
TEST(NeverDelete, TheRootOfTheFileSystemHoweverItIsReached) {
  test::TempDir dir;
  fs::create_directory_symlink("/", dir.path() / "to-root");
  fs::create_directories(dir.path() / "srv");
  HomeFolder set_home(dir.path() / "nobody");
  const std::string root = "it is the root of the file system";
  // The root reached from the first folder on the way to the test's own, by its parent.
  const fs::path first = dir.path().root_path() / *dir.path().relative_path().begin();
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/", root},
      {"//", root},
      {"/.", root},
      {(first / "..").string(), root},
      {(dir.path() / "to-root").string() + "/", root},
      {(dir.path() / "to-root" / "..").string(), root},
      {(dir.path() / "to-root").string(), std::nullopt},  // the link alone is removed
      {(dir.path() / "srv").string(), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [folder, why] : cases) EXPECT_EQ(never_delete_reason(folder), why) << folder;
}

TEST_F(SettingsRegistry, DeleteRemovesTheFolderAndItsSecrets) {
  const std::string f = make_folder("srv");
  const std::string keep = make_folder("keep");
  fs::create_directories(fs::path(f) / "world/region");
  std::ofstream(fs::path(f) / "world/region/r.0.0.mca") << "data";
  fs::create_symlink(keep, fs::path(f) / "link-to-keep");
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
  const std::string id = get_server_id(*app, f).value();
  App& a = the_app();
  ASSERT_TRUE(set_rcon_password(a, id, "pw").ok());
  ASSERT_TRUE(s3_secret_key_entry(id).set(a, "s3").ok());
  ASSERT_TRUE(call("set_duckdns_settings", {{"folder", f}, {"domain", "d"}, {"token", "t"}, {"enabled", true}}).ok);
  ASSERT_TRUE(set_rcon_password(a, "other-id", "stays").ok());

  auto r = call("delete_server", {{"folder", f}});
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_FALSE(fs::exists(f));
  EXPECT_TRUE(fs::is_directory(keep));  // links inside are removed, not followed
  EXPECT_FALSE(get_rcon_password(a, id).value());
  EXPECT_FALSE(s3_secret_key_entry(id).get(a).value());
  EXPECT_FALSE(duckdns_token_entry(id).get(a).value());
  EXPECT_EQ(get_rcon_password(a, "other-id").value(), "stays");
  EXPECT_EQ(settings_on_disk()["known_servers"], Value::array({f}));  // the page forgets it itself

  auto again = call("delete_server", {{"folder", f}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.payload, "No such file or directory (os error 2)");
}

// A tree deeper than the open-file limit goes whole: the deletion holds a few descriptors whatever
// the depth. The limit is lowered for the call only, to well below the tree's depth.
TEST_F(SettingsRegistry, DeleteTakesATreeDeeperThanTheOpenFileLimit) {
  const std::string f = make_folder("deep");
  fs::create_directories(fs::path(f) / "world");
  ASSERT_TRUE(test::make_deep_tree(fs::path(f) / "world", 400, "d", "level.dat", "x"));
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  size_t open_now = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++open_now;
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, open_now + 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto r = call("delete_server", {{"folder", f}});
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_TRUE(r.ok) << r.payload;
  EXPECT_FALSE(fs::exists(fs::symlink_status(f)));
}

// What another process puts at the server folder's name while the deletion runs: the folder is
// moved aside (when still at its name) and a link to another folder, or that folder itself, takes
// its name.
struct SwapAtStep {
  int step = 0;
  bool by_link = false;
  fs::path server, aside, other;
  int swaps = 0;
};
SwapAtStep* swap_at = nullptr;

void swap_server_folder(int step) {
  SwapAtStep& s = *swap_at;
  if (step != s.step) return;
  if (fs::exists(fs::symlink_status(s.server))) fs::rename(s.server, s.aside);
  if (s.by_link) fs::create_directory_symlink(s.other, s.server);
  else fs::rename(s.other, s.server);
  ++s.swaps;
}

// The deletion empties only the folder it was asked for, checked before anything in it goes: a
// folder swapped in before it is opened keeps every file, and so does one put at the name once the
// server's folder has left it (it goes aside under a hidden name before it is emptied).
TEST_F(SettingsRegistry, DeleteNeverEmptiesAFolderSwappedInAtItsName) {
  const struct {
    int step;
    bool by_link;
  } cases[] = {{0, true}, {0, false}, {1, true}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step) + (c.by_link ? ", a link" : ", a folder"));
    const std::string tag = std::to_string(c.step) + (c.by_link ? "l" : "f");
    const std::string f = make_folder("srv-" + tag);
    test::write_file(fs::path(f) / "world/level.dat", "world");
    ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
    SwapAtStep s{c.step, c.by_link, f, dir.path() / ("aside-" + tag), dir.path() / ("other-" + tag)};
    test::write_file(s.other / "sub/sentinel.txt", "keep");
    test::write_file(s.other / "top.txt", "keep");
    const auto other_before = test::files_below(s.other);
    // Where the other folder is found afterwards: behind the link, or at the server's name.
    const fs::path other_after = c.by_link ? s.other : fs::path(f);

    swap_at = &s;
    set_server_folder_removal_hook_for_tests(&swap_server_folder);
    auto r = call("delete_server", {{"folder", f}});
    set_server_folder_removal_hook_for_tests(nullptr);
    swap_at = nullptr;

    ASSERT_EQ(s.swaps, 1);
    EXPECT_EQ(r.ok, c.step == 1) << r.payload;
    if (c.step == 0) EXPECT_EQ(r.payload, "Stale file handle (os error 116)");
    EXPECT_EQ(test::files_below(other_after), other_before);
    EXPECT_FALSE(fs::exists(s.aside) && c.step == 1);
    // Before the folder was opened, nothing of the server's own went either.
    if (c.step == 0) EXPECT_EQ(test::read_file(s.aside / "world/level.dat"), "world");
  }
}

// A folder removed and made again at the same path is another server: it takes back no id the
// program kept for the folder that stood there, even with no configuration of its own.
TEST_F(SettingsRegistry, AFolderMadeAgainAtTheSamePathGetsANewId) {
  const std::string f = make_folder("srv");
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
  const std::string id = get_server_id(the_app(), f).value();
  fs::rename(f, dir.path() / "srv-old");  // still there while the new one is made: another inode
  make_folder("srv");
  EXPECT_NE(get_server_id(the_app(), f).value(), id);
}

// A server reached by another name of its folder (a bind mount of it) keeps the id the program
// kept for it under the first, when its configuration is lost: the id is the folder's, by its
// device and inode. Forgetting it under either name forgets it under both.
TEST(ServerIdBindMount, TheIdKeptForAFolderHoldsUnderEachOfItsNames) {
  test::TempDir dir;
  const fs::path server = dir.path() / "srv";
  test::write_file(server / "server.properties", "motd=x\n");
  const std::string said = test::in_bind_mount("ServerIdBindMountChild.Run", server, dir.path() / "mount");
  if (said.starts_with(test::kNoBindMount)) GTEST_SKIP() << said;
  EXPECT_EQ(said, "the same id; kept for 0 folders once forgotten");
}

TEST(ServerIdBindMountChild, Run) {
  const auto mount = test::bind_mount_child();
  if (!mount) GTEST_SKIP() << "run by ServerIdBindMount.TheIdKeptForAFolderHoldsUnderEachOfItsNames";
  App app{AppOptions{mount->from.parent_path() / "data", true, 1}};
  connect_subsystems(app);
  const std::string known = mount->from.string(), other = mount->at.string();
  if (!set_saved_server_folder(app, known)) test::report_to_parent("not added");
  const auto id = get_server_id(app, known);
  if (!id) test::report_to_parent("no id: " + id.error());
  fs::remove(mount->from / "kettleway-server-config.json");
  const auto again = get_server_id(app, other);
  std::string said = again && *again == *id ? "the same id" : "another id: " + (again ? *again : again.error());
  forget_server_id(app, other);
  const auto ids = settings_store(app).get("server_ids");
  said += "; kept for " + std::to_string(ids && ids->is_object() ? ids->size() : 0) + " folders once forgotten";
  test::report_to_parent(said);
}

// A server folder copied by hand (its configuration with it, or a link to the original's) and added
// is a new server: it gets an id of its own, whichever of the two asks first, and none of the
// original's secrets; deleting the copy, before or after it asked, leaves the original's secrets.
TEST_F(SettingsRegistry, ACopiedServerFolderIsANewServer) {
  for (const bool record_lost : {false, true}) {
    SCOPED_TRACE(record_lost ? "the program's record of the ids lost" : "the ids recorded");
    const std::string tag = record_lost ? "b" : "a";
    const std::string orig = make_folder("orig-" + tag);
    ASSERT_TRUE(call("set_saved_server_folder", {{"folder", orig}}).ok);
    App& a = the_app();
    const std::string id = get_server_id(a, orig).value();
    ASSERT_TRUE(set_rcon_password(a, id, "pw").ok());
    ASSERT_TRUE(s3_secret_key_entry(id).set(a, "s3").ok());
    ASSERT_TRUE(
        call("set_duckdns_settings", {{"folder", orig}, {"domain", "d"}, {"token", "t"}, {"enabled", true}}).ok);

    const std::string copy = (dir.path() / ("copy-" + tag)).string(),
                      unasked = (dir.path() / ("unasked-" + tag)).string();
    const std::string linked = make_folder("linked-" + tag);
    for (const std::string& c : {copy, unasked}) fs::copy(orig, c, fs::copy_options::recursive);
    fs::create_symlink(fs::path(orig) / "kettleway-server-config.json",
                       fs::path(linked) / "kettleway-server-config.json");
    for (const std::string& c : {copy, unasked, linked})
      ASSERT_TRUE(call("set_saved_server_folder", {{"folder", c}}).ok);
    if (record_lost) {
      SettingsStore& store = settings_store(a);
      store.remove("server_ids");
      ASSERT_TRUE(store.save().ok());
    }
    // Not read through the link: the original's memory size is not the linked folder's.
    ASSERT_TRUE(call("set_server_ram_mb", {{"folder", orig}, {"ramMb", 4096}}).ok);
    EXPECT_EQ(call("get_server_ram_mb", {{"folder", linked}}).payload, "2048");

    for (const std::string& c : {copy, linked}) {
      const std::string own = get_server_id(a, c).value();
      EXPECT_NE(own, id) << c;
      EXPECT_EQ(get_server_id(a, c).value(), own) << c;
      EXPECT_EQ(call("get_duckdns_settings", {{"folder", c}}).payload.find("\"t\""), std::string::npos) << c;
      EXPECT_EQ(call("has_s3_secret_key", {{"folder", c}}).payload, "false") << c;
    }
    EXPECT_EQ(get_server_id(a, orig).value(), id);
    EXPECT_FALSE(fs::is_symlink(fs::path(linked) / "kettleway-server-config.json"));  // set aside, as a link
    EXPECT_NE(test::read_file(fs::path(orig) / "kettleway-server-config.json").find(id), std::string::npos);

    ASSERT_TRUE(set_rcon_password(a, get_server_id(a, copy).value(), "copy's").ok());
    const std::string copy_id = get_server_id(a, copy).value();
    for (const std::string& c : {unasked, copy}) ASSERT_EQ(call("delete_server", {{"folder", c}}).payload, "null") << c;
    EXPECT_FALSE(get_rcon_password(a, copy_id).value());
    EXPECT_EQ(get_rcon_password(a, id).value(), "pw");
    EXPECT_EQ(s3_secret_key_entry(id).get(a).value(), "s3");
    EXPECT_EQ(duckdns_token_entry(id).get(a).value(), "t");
    EXPECT_NE(call("get_duckdns_settings", {{"folder", orig}}).payload.find("\"t\""), std::string::npos);
  }
}

}  // namespace
}  // namespace kw
