// The AI assistant's knowledge of a server: the classes found in its real jars (a jar inside the
// server jar included, read from memory), the cache file and what makes it stale, the summary for
// prompts, the prompts' texts, the log cut and the sanity check of generated Java.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "claude_client/context.h"
#include "claude_client/prompts.h"
#include "support/files.h"
#include "support/jars.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::make_jar;
using test::read_file;
using test::write_file;

// Two names joined as the folder lists them (the system's listing order).
std::string listed(const std::string& a, const std::string& b, const std::string& folder, const char* sub) {
  // Directory iteration has no fixed order, so the helper walks the folder itself and puts first
  // whichever name turns up first. It doesn't check that the second name exists. With neither
  // present it returns an empty string, and the text comparison around it fails.
  for (const auto& e : fs::directory_iterator(fs::path(folder) / sub)) {
    if (e.path().filename() == a) return a + ", " + b;
    if (e.path().filename() == b) return b + ", " + a;
  }
  return {};
}

// A Paper server whose API sits in a jar inside the server jar, with one plugin.
struct PaperServer : ::testing::Test {
  // Declared first because folder and cache are built from its path, and members are initialised
  // in the order they are declared.
  test::TempDir dir;
  std::string folder = (dir.path() / "srv").string();
  fs::path cache = fs::path(folder) / "kettleway-memory.json";

  void SetUp() override {
    // Ends up two levels down, inside paper-api.jar inside the server jar. The scan opens one
    // level of inner jars, so Deep must not appear in any result.
    const std::string deeper = test::jar_bytes({{"org/bukkit/event/Deep.class", "x"}});
    // Each entry tries one rule: three plain API classes are kept, the one with a $ is a nested
    // class and is dropped, and Odd.class.class loses both suffixes to become
    // org.bukkit.event.Odd.
    const std::string api = test::jar_bytes({{"org/bukkit/event/Listener.class", "x"},
                                             {"org/bukkit/plugin/java/JavaPlugin.class", "x"},
                                             {"org/bukkit/event/player/PlayerJoinEvent.class", "x"},
                                             {"org/bukkit/event/player/PlayerJoinEvent$1.class", "x"},
                                             {"org/bukkit/event/Odd.class.class", "x"},
                                             {"META-INF/libraries/deeper.jar", deeper}});
    // Listener is here and in the inner jar too, which gives the merge a duplicate to remove. Main
    // lies outside the API packages, so the context drops it while the raw scan still returns it.
    make_jar(fs::path(folder) / "paper-1.21.jar", {{"org/bukkit/craftbukkit/Main.class", "x"},
                                                   {"org/bukkit/event/Listener.class", "x"},
                                                   {"META-INF/libraries/paper-api.jar", api}});
    // Plugin jars pass through the same package filter: EssentialsEvent is kept because of its
    // org.bukkit.event package, and com.earth2me.Essentials is dropped.
    make_jar(fs::path(folder) / "plugins/Essentials.jar",
             {{"org/bukkit/event/EssentialsEvent.class", "x"}, {"com/earth2me/Essentials.class", "x"}});
    // The upper-case extension is treated in two ways: the dependency fingerprint leaves this jar
    // out, while the description for the AI still names it as an installed plugin.
    write_file(fs::path(folder) / "plugins/Shouty.JAR", read_file(fs::path(folder) / "plugins/Essentials.jar"));
  }
};

TEST_F(PaperServer, ClassesComeFromTheServerJarTheJarInsideItAndPlugins) {
  // The order is by byte value, so upper case comes before lower case: Odd stands ahead of the
  // player package because 'O' is less than 'p'.
  const std::vector<std::string> want = {"org.bukkit.event.EssentialsEvent", "org.bukkit.event.Listener",
                                         "org.bukkit.event.Odd", "org.bukkit.event.player.PlayerJoinEvent",
                                         "org.bukkit.plugin.java.JavaPlugin"};
  auto ctx = load_server_context(folder);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->classes, want);  // sorted, once each; nothing from two levels down or from .JAR
  // Five classes are well below the cut at 200, so the short list and the full set are the same
  // here.
  EXPECT_EQ(ctx->all_classes, want);

  // Loading the context also wrote the cache. The jar name, the jar size and the fingerprint are
  // what a later load compares before it believes the stored classes.
  const auto j = nlohmann::json::parse(read_file(cache));
  EXPECT_EQ(j["server_jar_name"], "paper-1.21.jar");
  EXPECT_EQ(j["server_jar_size"], fs::file_size(fs::path(folder) / "paper-1.21.jar"));
  // The fingerprint is made of name:size and holds nothing about a jar's contents. The cache reuse
  // test below depends on that.
  EXPECT_EQ(j["dependency_fingerprint"],
            "Essentials.jar:" + std::to_string(fs::file_size(fs::path(folder) / "plugins/Essentials.jar")));
  EXPECT_EQ(j["classes"], want);
  // Checked on the raw text because a parsed nlohmann::json object sorts its keys and would lose
  // the written order. The 22 characters are the brace, the newline, two spaces, the 15-letter key
  // in quotes and the colon.
  EXPECT_EQ(read_file(cache).substr(0, 22), "{\n  \"server_jar_name\":");  // two-space indent, key order

  // The unfiltered scan of one jar: entry order, its inner jar's classes, no nested class.
  const auto all = scan_jar_classes(fs::path(folder) / "paper-1.21.jar");
  // Main is found here although the context leaves it out: the package filter is applied by
  // load_server_context, not by the scan.
  EXPECT_NE(std::find(all.begin(), all.end(), "org.bukkit.craftbukkit.Main"), all.end());
  // Once from the server jar itself and once from paper-api.jar. Duplicates are removed later,
  // when the context is built.
  EXPECT_EQ(std::count(all.begin(), all.end(), "org.bukkit.event.Listener"), 2);
  EXPECT_EQ(std::find(all.begin(), all.end(), "org.bukkit.event.Deep"), all.end());

  // Nothing in the fixture but the jar's file name holds 1.21, so the version has to come from
  // that name.
  EXPECT_EQ(*describe_server_for_ai(folder),
            "Detected server platform: Paper\nDetected Minecraft version: 1.21\nServer jar: paper-1.21.jar\n"
            "Installed plugins: " +
                listed("Essentials.jar", "Shouty.JAR", folder, "plugins") + "\nInstalled mods: none found");
}

// Nothing is reached through a link in the server folder: a content folder or a jar that is a link
// adds no class and is no server jar, plugin or mod, and a cache file that is a link is neither
// believed nor written through.
TEST_F(PaperServer, LinksInTheFolderAreNotFollowed) {
  const std::vector<std::string> want = {"org.bukkit.event.EssentialsEvent", "org.bukkit.event.Listener",
                                         "org.bukkit.event.Odd", "org.bukkit.event.player.PlayerJoinEvent",
                                         "org.bukkit.plugin.java.JavaPlugin"};
  // This first load writes a genuine cache, which then serves as the pattern for the planted one.
  ASSERT_TRUE(load_server_context(folder));
  auto marked = nlohmann::json::parse(read_file(cache));
  // The keys stay valid and just the class list changes, so the planted cache can be turned down
  // for no other reason than being a link. Were it believed, x.Marker would come back.
  marked["classes"] = {"x.Marker"};
  const fs::path outside = dir.path() / "outside";
  write_file(outside / "memory.json", marked.dump(2));
  // EvilEvent sits in an API package on purpose: it would pass the filter, so its absence from the
  // result shows that the jar was not opened.
  make_jar(outside / "jars/Evil.jar", {{"org/bukkit/event/EvilEvent.class", "x"}});
  // The real file has to go first, because create_symlink fails on a path that already exists.
  fs::remove(cache);
  fs::create_symlink(outside / "memory.json", cache);
  // A linked folder. The two links after it point at a single jar, one as a plugin and one in the
  // place of a server jar.
  fs::create_symlink(outside / "jars", fs::path(folder) / "mods");
  fs::create_symlink(outside / "jars/Evil.jar", fs::path(folder) / "plugins/Linked.jar");
  fs::create_symlink(outside / "jars/Evil.jar", fs::path(folder) / "aaa.jar");  // listed before the server jar

  auto ctx = load_server_context(folder);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->classes, want);
  // The file behind the link still has its old bytes, so saving the new cache did not go through
  // the link.
  EXPECT_EQ(read_file(outside / "memory.json"), marked.dump(2));
  // The link is gone from the cache path after the load, so the next load does not meet it again.
  EXPECT_FALSE(fs::is_symlink(cache));
  EXPECT_EQ(*describe_server_for_ai(folder),
            "Detected server platform: Paper\nDetected Minecraft version: 1.21\nServer jar: paper-1.21.jar\n"
            "Installed plugins: " +
                listed("Essentials.jar", "Shouty.JAR", folder, "plugins") + "\nInstalled mods: none found");
}

TEST_F(PaperServer, TheCacheIsReusedUntilAJarChanges) {
  ASSERT_TRUE(load_server_context(folder));
  // A cache whose keys still match is believed (with an extra key too): mark it to tell.
  auto marked = nlohmann::json::parse(read_file(cache));
  // No jar holds x.Marker. If a load returns it, the list was read from the cache; if not, the
  // jars were scanned again. The rest of this test tells the two apart in this way.
  marked["classes"] = {"x.Marker"};
  marked["note"] = "extra keys are ignored";
  const std::string marked_text = marked.dump(2);
  write_file(cache, marked_text);
  EXPECT_EQ(load_server_context(folder)->classes, std::vector<std::string>{"x.Marker"});

  // Replaced by other bytes of the same size: still the same cache.
  const fs::path plugin = fs::path(folder) / "plugins/Essentials.jar";
  std::string bytes = read_file(plugin);
  // The plugin is no longer a readable zip, but its name and size are unchanged and so is the
  // fingerprint. The marker must therefore still come back.
  write_file(plugin, std::string(bytes.size(), 'z'));
  EXPECT_EQ(load_server_context(folder)->classes, std::vector<std::string>{"x.Marker"});
  // The real bytes are put back so that the steps below start from a plugin that again supplies
  // EssentialsEvent.
  write_file(plugin, bytes);

  // The steps build on each other and must stay in this order: the second removes the jar that the
  // first one added, and each finds the cache saved by the load before it.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"a jar added to mods", [&] { write_file(fs::path(folder) / "mods/new.jar", "not a zip"); }},
      {"a jar removed", [&] { fs::remove(fs::path(folder) / "mods/new.jar"); }},
      {"a plugin of another size",
       [&] {
         // The new jar differs in size but keeps EssentialsEvent, which the check at the end of
         // each round looks for.
         make_jar(plugin, {{"org/bukkit/event/EssentialsEvent.class", "xx"}});
       }},
      {"the server jar's size",
       [&] {
         // The rebuilt server jar has no inner jar any more. From here on EssentialsEvent comes
         // from the plugin alone.
         make_jar(fs::path(folder) / "paper-1.21.jar", {{"org/bukkit/event/Listener.class", "y"}});
       }},
      {"a cache without classes",
       [&] {
         // All the keys still match, so the missing class list is the one reason left to scan
         // again.
         auto j = nlohmann::json::parse(read_file(cache));
         j.erase("classes");
         write_file(cache, j.dump());
       }},
      {"a malformed cache", [&] { write_file(cache, "{"); }},
  };
  for (const auto& [what, change] : changes) {
    // The load of the previous round saved real classes, so the marker is planted anew before each
    // change. The lambda runs before write_file is entered and thus still reads the old cache.
    write_file(cache, [&] {
      // With exceptions turned off, a text that can't be parsed gives a discarded value, which the
      // last line of the lambda handles.
      auto j = nlohmann::json::parse(read_file(cache), nullptr, false);
      if (j.is_object() && j.contains("classes")) j["classes"] = {"x.Marker"};
      return j.is_discarded() ? std::string("{") : j.dump();
    }());
    change();
    auto ctx = load_server_context(folder);
    ASSERT_TRUE(ctx) << what;
    EXPECT_NE(ctx->classes, std::vector<std::string>{"x.Marker"}) << what;
    // EssentialsEvent shows that the new list was really built from the jars and is not merely
    // empty. The binary search relies on the classes being sorted.
    EXPECT_TRUE(std::binary_search(ctx->classes.begin(), ctx->classes.end(), "org.bukkit.event.EssentialsEvent"))
        << what;
  }
}

TEST(AiContext, TheListIsCutAt200ButTheFullSetIsKept) {
  test::TempDir dir;
  const std::string folder = (dir.path() / "srv").string();
  test::JarEntries entries;
  // Starting at 1000 gives each name four digits, so sorting as text equals sorting by number:
  // E1000 to E1249.
  for (int i = 0; i < 250; ++i) entries.push_back({"org/bukkit/event/E" + std::to_string(1000 + i) + ".class", "x"});
  make_jar(fs::path(folder) / "spigot.jar", entries);
  // The second round shows that the cache stores the full set as well, since 250 classes could not
  // be recovered from a list cut to 200.
  for (int round = 0; round < 2; ++round) {  // built, then from the cache
    auto ctx = load_server_context(folder);
    ASSERT_TRUE(ctx);
    ASSERT_EQ(ctx->classes.size(), 200u);
    EXPECT_EQ(ctx->classes.front(), "org.bukkit.event.E1000");
    // The cut comes after sorting and keeps the first 200 names: 1000 + 199 = 1199.
    EXPECT_EQ(ctx->classes.back(), "org.bukkit.event.E1199");
    EXPECT_EQ(ctx->all_classes.size(), 250u);
  }
}

TEST(AiContext, NoServerJarNoListAndAModdedServerWithoutItsApiAnEmptyOne) {
  test::TempDir dir;
  const std::string folder = (dir.path() / "srv").string();
  // Jars in mods alone don't make a server: no jar lies in the server folder itself, so there is
  // nothing to build a context from.
  make_jar(fs::path(folder) / "mods/a.jar", {{"a/A.class", "x"}});
  write_file(fs::path(folder) / "mods/b.jar", "not a zip");
  EXPECT_FALSE(load_server_context(folder));
  EXPECT_FALSE(fs::exists(fs::path(folder) / "kettleway-memory.json"));
  // The description needs no server jar. The mods are enough to call the server modded, and b.jar
  // is listed although it is no zip.
  EXPECT_EQ(*describe_server_for_ai(folder),
            "Detected server platform: Fabric/Forge (modded, exact loader undetected)\nDetected Minecraft version: "
            "unknown\nServer jar: not detected\n"
            "Installed plugins: none found\nInstalled mods: " +
                listed("a.jar", "b.jar", folder, "mods"));

  // The loader class is outside net.fabricmc.fabric.api, so the scan succeeds and finds nothing to
  // list. That gives a context with an empty list, which append_verified_classes words differently
  // from no context at all.
  make_jar(fs::path(folder) / "fabric-server-launch.jar", {{"net/fabricmc/loader/Main.class", "x"}});
  auto ctx = load_server_context(folder);
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(ctx->classes.empty());

  // This folder was never created, so there is nothing to describe.
  EXPECT_FALSE(describe_server_for_ai((dir.path() / "empty").string()));
}

TEST(AiContext, PlatformPicksThePackages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Fabric", "net.fabricmc.fabric.api."},
      {"Fabric/Forge (modded, exact loader undetected)", "net.fabricmc.fabric.api."},
      {"Forge", "net.minecraftforge.event."},
      {"NeoForge", "net.minecraftforge.event."},
      {"Paper", "org.bukkit.event."},
      {"Bukkit-family (exact flavor undetected)", "org.bukkit.event."},
      {"Vanilla", "org.bukkit.event."},
  };
  // Just the first prefix is compared. Calling at(0) throws on an empty list, so a platform left
  // without packages fails the test as well.
  for (const auto& [platform, first] : cases) EXPECT_EQ(api_prefixes_for(platform).at(0), first) << platform;
  // Slashes become dots, and the suffix is removed as often as it is repeated.
  EXPECT_EQ(class_name_of_entry("a/b/C.class.class"), "a.b.C");
  EXPECT_FALSE(class_name_of_entry("a/Outer$Inner.class"));
}

// ---- prompts

TEST(AiPrompts, FixedTextsAndTheirExtensions) {
  // The byte counts pin the prompt texts: an edit that changes a length fails here, and the number
  // has to be updated with it.
  EXPECT_EQ(kConfigSystemPrompt.size(), 230u);
  EXPECT_EQ(kLogSystemPrompt.size(), 186u);
  EXPECT_EQ(kPluginSystemPrompt.size(), 3009u);
  // The prompt asks for the very header line that check_generated_java looks for, so the two must
  // be changed together.
  EXPECT_NE(kPluginSystemPrompt.find("\n\nYour response MUST start with exactly this header line"), std::string::npos);
  EXPECT_NE(kPluginSystemPrompt.find(":\nFILENAME: <ClassName>.java\nThen a blank line"), std::string::npos);
  EXPECT_TRUE(kPluginSystemPrompt.ends_with("no markdown fences."));

  // Without a value the prompt comes back unchanged. An empty class list is a different case and
  // gets a text of its own further down.
  EXPECT_EQ(append_server_context("P", std::nullopt), "P");
  EXPECT_EQ(append_verified_classes("P", std::nullopt), "P");
  EXPECT_EQ(append_verified_classes("P", std::vector<std::string>{"a.B", "c.D"}),
            "P\n\nVerified real classes found by scanning this server's actual installed jars (server jar + "
            "plugins/mods folders) - use ONLY these plus extremely well-known standard Java/Minecraft classes. Do NOT "
            "invent alternatives; if nothing here fits what the user asked for, pick the closest match and simplify, "
            "noting that in a comment:\na.B\nc.D");
  const std::string none = append_verified_classes("P", std::vector<std::string>{});
  EXPECT_TRUE(none.starts_with("P\n\nNo verified classes were found scanning this server's jars - "));
  EXPECT_TRUE(none.ends_with("couldn't verify specific event class names without it."));
}

TEST(AiPrompts, LogCutKeepsTheLastCharacters) {
  const std::string notice = "...[truncated, showing last 12000 characters]...\n";
  const std::string exact(12000, 'a');
  // A text of exactly the limit gets no notice. These checks use EXPECT_TRUE with == so that a
  // failure doesn't print strings of 12000 characters.
  EXPECT_TRUE(truncate_to_last_chars(exact, 12000) == exact);
  // One character over the limit: the leading b goes and the notice is put in front, so the result
  // is longer than 12000 characters.
  EXPECT_TRUE(truncate_to_last_chars("b" + exact, 12000) == notice + exact);
  // Two-byte characters: counted as characters, never split.
  std::string wide;
  for (int i = 0; i < 12001; ++i) wide += "\xC3\xA9";
  // 12001 characters take 24002 bytes. Dropping one character removes two bytes, hence substr(2).
  EXPECT_TRUE(truncate_to_last_chars(wide, 12000) == notice + wide.substr(2));
  EXPECT_EQ(truncate_to_last_chars("x\xF0\x9F\x98\x80", 1),
            "...[truncated, showing last 1 characters]...\n\xF0\x9F\x98\x80");
}

TEST(AiPrompts, GeneratedJavaIsSplitAndChecked) {
  // Braces and parentheses balance, the class matches Heal.java and the import is in the known
  // list, so no row below has a reason for a warning.
  const std::string code = "import org.bukkit.event.Listener;\npublic class Heal { void f() {} }\n";
  const std::string kFallback = "GeneratedPlugin.java";
  struct Case {
    std::string answer, filename, code;
  };
  // An accepted header is taken off along with the blanks after it, and the name is trimmed. A
  // refused one stays in the code, so nothing of the answer is lost, and the file gets the
  // fallback name.
  const std::vector<Case> cases = {
      {"FILENAME: Heal.java\n\n" + code, "Heal.java", code},
      {"FILENAME:  Heal.java \r\n  " + code, "Heal.java", code},
      {"FILENAME: src/Main.java\n" + code, kFallback, "FILENAME: src/Main.java\n" + code},
      {"FILENAME: Main.txt\n" + code, kFallback, "FILENAME: Main.txt\n" + code},
      {"FILENAME: Main.JAVA\n" + code, kFallback, "FILENAME: Main.JAVA\n" + code},
      {"FILENAME: ../Heal.java\n" + code, kFallback, "FILENAME: ../Heal.java\n" + code},
      {"FILENAME: My Heal.java\n" + code, kFallback, "FILENAME: My Heal.java\n" + code},
      {"FILENAME: 1Heal.java\n" + code, kFallback, "FILENAME: 1Heal.java\n" + code},
      // A package spelled into the name, or the extension twice: not a plain Java name.
      {"FILENAME: com.example.Heal.java\n" + code, kFallback, "FILENAME: com.example.Heal.java\n" + code},
      {"FILENAME: Heal.java.java\n" + code, kFallback, "FILENAME: Heal.java.java\n" + code},
      {"FILENAME: .java\n" + code, kFallback, "FILENAME: .java\n" + code},
      {"FILENAME: Heal.java", kFallback, "FILENAME: Heal.java"},
      {"filename: Heal.java\n" + code, kFallback, "filename: Heal.java\n" + code},
      {" FILENAME: Heal.java\n" + code, kFallback, " FILENAME: Heal.java\n" + code},
  };
  for (const auto& c : cases) {
    const auto r = check_generated_java(c.answer, {"org.bukkit.event.Listener"});
    EXPECT_EQ(r.filename, c.filename) << c.answer;
    EXPECT_EQ(r.code, c.code) << c.answer;
    // The streamed part is evaluated only when the check fails, which is when a warning exists, so
    // the dereference is valid.
    EXPECT_FALSE(r.warning) << c.answer << ": " << *r.warning;
  }
}

TEST(AiPrompts, SanityCheckWarnings) {
  const std::string head = "Automated sanity check found possible problems: ";
  const std::string tail = ". Review the code carefully before using it.";
  const std::string missing =
      "imported class \"org.bukkit.event.Made\" was not found when scanning this server's "
      "actual installed jars - it may not exist; verify it before using this code";
  const std::vector<std::string> known = {"org.bukkit.event.Listener", "org.bukkit.plugin.java.JavaPlugin"};
  struct Case {
    std::string answer;
    std::vector<std::string> known;
    std::optional<std::string> problems;
  };
  // Imports are checked just in the server API packages: java.util, com.example and static imports
  // pass. A wildcard is compared as written and is therefore reported. Several problems are joined
  // with "; ", the import first and the braces after it.
  const std::vector<Case> cases = {
      {"FILENAME: A.java\nimport org.bukkit.event.Listener;;\nimport static org.bukkit.event.Made.X;\n"
       "import java.util.Made;\nimport com.example.Made;\nclass A {}",
       known, std::nullopt},
      {"FILENAME: A.java\nimport org.bukkit.event.Made;\nclass A { {}", known,
       missing + "; mismatched braces ({ x2 vs } x1) - the code is likely truncated or malformed"},
      {"FILENAME: A.java\n  import   org.bukkit.event.* ;\nclass A {}", known,
       "imported class \"org.bukkit.event.*\" was not found when scanning this server's actual installed jars - it "
       "may not exist; verify it before using this code"},
      {"FILENAME: A.java\nimport org.bukkit.event.Made;\nclass A {}", {}, std::nullopt},  // no list, no check
      {"FILENAME: A.java\nclass A { f(( }", known, "mismatched parentheses (( x2 vs ) x0)"},
      {"FILENAME: A.java\nclass B {}", known,
       "no \"class A\" declaration found matching the filename - this will fail to compile"},
      {"class B {}", known, std::nullopt},  // the default name is never checked against a class
      {"FILENAME: Big.java\nimport net.minecraftforge.eventbus.api.Made;\nclass Big {}", known,
       "imported class \"net.minecraftforge.eventbus.api.Made\" was not found when scanning this server's actual "
       "installed jars - it may not exist; verify it before using this code"},
  };
  for (const auto& c : cases) {
    const auto r = check_generated_java(c.answer, c.known);
    if (!c.problems) {
      EXPECT_FALSE(r.warning) << c.answer << ": " << r.warning.value_or("");
    } else {
      // With value_or a missing warning shows up as an empty string in the failure text instead of
      // dereferencing an empty optional.
      EXPECT_EQ(r.warning.value_or(""), head + *c.problems + tail) << c.answer;
    }
  }
}

}  // namespace
}  // namespace kw
