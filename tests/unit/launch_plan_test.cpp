// Launch plans, server jars, Forge/NeoForge argument files and JVM presets, over real folders.
#include "server_process/launch_plan.h"

#include <gtest/gtest.h>

#include <fstream>

#include "settings/server_config.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Creates the missing parent folders first, since opening a stream makes none. Binary mode keeps
// bytes such as "\r\n" exactly as given, which the line-ending cases depend on. An existing file
// is replaced, not appended to. The default text serves tests where just the name matters.
void put(const fs::path& p, std::string_view text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Reads the raw bytes without newline translation. A file that can't be opened gives an empty
// string, so a comparison with expected text fails instead of stopping the test.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Paths ending in "/" are made as folders, others as files.
void make_tree(const fs::path& root, const std::vector<std::string>& entries) {
  // The root is made on its own because an empty entry list would otherwise leave no folder to
  // search.
  fs::create_directories(root);
  for (const auto& e : entries) {
    if (e.ends_with("/")) fs::create_directories(root / e);
    else put(root / e);
  }
}

// Copies the preset's C strings into the string vector that build_launch_plan takes, keeping their
// order. The order matters because expected arguments and file text are compared in sequence.
std::vector<std::string> vorel() { return {JVM_PRESET_FLAGS.begin(), JVM_PRESET_FLAGS.end()}; }

// Pins three rules: the extension matches in any letter case, an installer is chosen just when no
// other jar is there, and the rest compete by byte order.
TEST(FindServerJar, PicksByByteOrderSkippingInstallers) {
  struct Case {
    std::vector<std::string> entries;
    std::string expected;
  };
  // Byte order puts capitals before small letters, so "Paper.jar" (P is 0x50) beats "fabric.jar"
  // (f is 0x66), though a dictionary order would pick fabric. The installer word is matched in any
  // case too: "a-INSTALLER.jar" sorts first by byte order, yet "b.jar" is chosen.
  const std::vector<Case> cases = {
      {{"forge-1.20.1-47.2.0-installer.jar", "server.jar"}, "server.jar"},
      {{"forge-1.20.1-47.2.0-installer.jar"}, "forge-1.20.1-47.2.0-installer.jar"},
      {{"Server.JAR", "notes.txt"}, "Server.JAR"},
      {{"fabric.jar", "Paper.jar"}, "Paper.jar"},
      {{"a-INSTALLER.jar", "b.jar"}, "b.jar"},
      {{"world.jar/", "zz.txt"}, "world.jar"},  // the entry's kind is not looked at
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that jars of an earlier case can't take part in the choice.
    TempDir dir;
    make_tree(dir.path(), c.entries);
    Result<std::string> jar = find_server_jar(dir.path().string());
    ASSERT_TRUE(jar.ok()) << c.expected << ": " << jar.error();
    EXPECT_EQ(*jar, c.expected);
  }
}

TEST(FindServerJar, ErrorsNameTheFolder) {
  TempDir dir;
  const std::string folder = dir.path().string();
  Result<std::string> none = find_server_jar(folder);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(),
            "No .jar file found in " + folder + ". Make sure this folder contains your Minecraft server jar.");
  // A folder that can't be read has its own message, distinct from a readable folder without jars.
  // The text ends with the system's wording and error number, so it is tied to platforms where a
  // missing path is error 2.
  Result<std::string> missing = find_server_jar(folder + "/nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Could not read server folder: No such file or directory (os error 2)");
}

// The listing goes one level deep: "plugins/sub/c.jar" is left out. The names come back without
// the subfolder in front.
TEST(ListJarFiles, ListsJarsOfASubfolder) {
  TempDir dir;
  make_tree(dir.path(), {"plugins/a.jar", "plugins/B.JAR", "plugins/readme.md", "plugins/sub/c.jar"});
  std::vector<std::string> jars = list_jar_files(dir.path().string(), "plugins");
  // Sorted here so that the check doesn't depend on the order in which the folder is read. "B.JAR"
  // comes before "a.jar" because the sort compares bytes.
  std::sort(jars.begin(), jars.end());
  EXPECT_EQ(jars, (std::vector<std::string>{"B.JAR", "a.jar"}));
  // A subfolder that doesn't exist gives an empty list, not an error.
  EXPECT_TRUE(list_jar_files(dir.path().string(), "mods").empty());
}

// A link named like a jar, in the server folder or at its plugins folder, leads to a jar in a
// sibling folder: it is no jar of the server, to launch or to list.
TEST(FindServerJar, ALinkNamedLikeAJarIsNoJar) {
  struct Case {
    std::string name;
    std::vector<std::string> entries;                        // made in the server folder
    std::vector<std::pair<std::string, std::string>> links;  // in the server folder → in `outside`
    std::optional<std::string> jar;                          // none: no jar found
    std::vector<std::string> plugins;
  };
  // In the first case "server.jar" sorts before "zz.jar", so a choice by name alone would pick the
  // link. The result "zz.jar" shows that links are dropped before the order decides.
  const std::vector<Case> cases = {
      {"a linked jar listed before a real one", {"zz.jar"}, {{"server.jar", "jars/a.jar"}}, "zz.jar", {}},
      {"only a linked jar", {"notes.txt"}, {{"server.jar", "jars/a.jar"}}, std::nullopt, {}},
      {"a linked plugin",
       {"zz.jar", "plugins/real.jar"},
       {{"plugins/linked.jar", "jars/a.jar"}},
       "zz.jar",
       {"real.jar"}},
      {"a linked plugins folder", {"zz.jar"}, {{"plugins", "jars"}}, "zz.jar", {}},
      // A link among the libraries is no argument file: the server's jar launches.
      {"a linked libraries folder", {"paper-1.21.1.jar"}, {{"libraries", "libs"}}, "paper-1.21.1.jar", {}},
      {"a linked loader version folder",
       {"paper-1.21.1.jar", "libraries/net/neoforged/neoforge/"},
       {{"libraries/net/neoforged/neoforge/21.1.77", "libs/net/neoforged/neoforge/21.1.77"}},
       "paper-1.21.1.jar",
       {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Both folders share one temporary parent, so the link targets really exist but lie outside
    // the folder under test.
    const fs::path server = dir / "server";
    const fs::path outside = dir / "outside";
    make_tree(server, c.entries);
    put(outside / "jars/a.jar", "sentinel");
    // A usable argument file waits behind the links. A search that followed them would find it and
    // launch with "@..." arguments in place of the server's jar.
    put(outside / "libs/net/neoforged/neoforge/21.1.77/unix_args.txt", "-p a.jar:b.jar\n");
    for (const auto& [at, target] : c.links) {
      // Making a link doesn't create its parent folders, so they must be there first, as with
      // "plugins/linked.jar".
      fs::create_directories((server / at).parent_path());
      fs::create_symlink(outside / target, server / at);
    }
    const std::string folder = server.string();
    Result<std::string> jar = find_server_jar(folder);
    // The plan is built from the same folder to show that it agrees with find_server_jar: the same
    // jar, or the same error text.
    Result<LaunchPlan> plan = build_launch_plan(folder, 1024, {}, "java");
    if (c.jar) {
      ASSERT_TRUE(jar.ok()) << c.name << ": " << jar.error();
      EXPECT_EQ(*jar, *c.jar) << c.name;
      ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error();
      EXPECT_EQ(plan->args,
                (std::vector<std::string>{"-Xmx1024M", "-Xms1024M", "-jar", (server / *c.jar).string(), "nogui"}))
          << c.name;
    } else {
      const std::string none =
          "No .jar file found in " + folder + ". Make sure this folder contains your Minecraft server jar.";
      // Takes the jar's name when one was wrongly found, so the comparison fails and shows that
      // name, and no error is read from a successful result.
      EXPECT_EQ(jar.ok() ? *jar : jar.error(), none) << c.name;
      EXPECT_EQ(plan.ok() ? "a plan" : plan.error(), none) << c.name;
    }
    // Checked whether or not a server jar was found. With a linked plugins folder the list must be
    // empty, even though "a.jar" can be reached through it.
    EXPECT_EQ(list_jar_files(folder, "plugins"), c.plugins) << c.name;
  }
}

TEST(ArgsFileSearch, DepthAndPreference) {
  const std::string forge = "libraries/net/minecraftforge/forge/";
  struct Case {
    std::vector<std::string> entries;
    std::optional<std::string> expected;  // relative to the folder
  };
  // Depth counts the folders between "forge/" and the file: "a/b/c" is three and is found,
  // "a/b/c/d" is four and is not. Where both names exist, unix_args.txt is taken over
  // win_args.txt, in the same folder or one level higher.
  const std::vector<Case> cases = {
      {{forge + "1.20.1-47.2.0/unix_args.txt"}, forge + "1.20.1-47.2.0/unix_args.txt"},
      {{forge + "a/b/c/unix_args.txt"}, forge + "a/b/c/unix_args.txt"},  // three levels below: found
      {{forge + "a/b/c/d/unix_args.txt"}, std::nullopt},                 // four: not
      {{forge + "v/win_args.txt", forge + "v/unix_args.txt"}, forge + "v/unix_args.txt"},
      {{forge + "unix_args.txt", forge + "v/win_args.txt"}, forge + "unix_args.txt"},
      {{forge + "v/unix_args.txt/"}, std::nullopt},  // a folder of that name is no file
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    make_tree(dir.path(), c.entries);
    std::optional<fs::path> found = find_forge_args_file(dir.path().string());
    if (!c.expected) {
      // The message dereferences the result just when the check fails, which is when it holds a
      // path.
      EXPECT_FALSE(found) << *found;
    } else {
      ASSERT_TRUE(found) << *c.expected;
      EXPECT_EQ(*found, dir.path() / *c.expected);
    }
  }
}

TEST(JvmPreset, OnlyExactlyVorelAddsFlags) {
  // The count and both ends of the list are pinned, so adding or removing a flag means changing
  // this test as well.
  EXPECT_EQ(JVM_PRESET_FLAGS.size(), 17u);
  EXPECT_STREQ(JVM_PRESET_FLAGS.front(), "-XX:+UseG1GC");
  EXPECT_STREQ(JVM_PRESET_FLAGS.back(), "-XX:MaxTenuringThreshold=1");
  // The name is compared exactly: another capital or a leading space gives no flags, and so does
  // an unknown name, without an error.
  for (const std::string preset : {"vorel", "Vorel", " vorel", "default", "aikar"}) {
    ServerConfig c = default_server_config();
    c.jvm_flag_preset = preset;
    EXPECT_EQ(jvm_preset_flags(c).size(), preset == "vorel" ? 17u : 0u) << preset;
  }
  // A folder without a configuration: the defaults, no flags.
  TempDir none;
  EXPECT_TRUE(jvm_preset_flags(load_server_config(none.path().string())).empty());
}

TEST(BuildLaunchPlan, PlainAndArgsFileForms) {
  const std::string forge = "libraries/net/minecraftforge/forge/1.20.1-47.2.0/";
  const std::string neo = "libraries/net/neoforged/neoforge/21.1.77/";
  struct Case {
    std::string name;
    std::vector<std::string> entries;
    std::vector<std::string> flags;
    std::vector<std::string> args;        // "{F}" stands for the folder
    std::optional<std::string> jvm_args;  // user_jvm_args.txt, when the plan writes it
  };
  // In the plain form memory and flags go on the command line. In the argument-file form they move
  // into user_jvm_args.txt, so "forge" and "forge vorel" have equal arguments and differ in that
  // file's text. An argument file also wins over a jar, as the "server.jar" beside it shows. The
  // "@" paths are relative, so java finds them just when it runs in the server folder.
  const std::vector<Case> cases = {
      {"plain",
       {"paper-1.21.jar"},
       {},
       {"-Xmx4096M", "-Xms4096M", "-jar", "{F}/paper-1.21.jar", "nogui"},
       std::nullopt},
      {"plain vorel", {"paper-1.21.jar"}, vorel(), {}, std::nullopt},
      {"forge",
       {"server.jar", forge + "unix_args.txt"},
       {},
       {"@user_jvm_args.txt", "@" + forge + "unix_args.txt", "nogui"},
       "-Xmx4096M\n-Xms4096M\n"},
      {"forge vorel",
       {forge + "unix_args.txt"},
       {"-XX:+UseG1GC", "-XX:SurvivorRatio=32"},
       {"@user_jvm_args.txt", "@" + forge + "unix_args.txt", "nogui"},
       "-Xmx4096M\n-Xms4096M\n-XX:+UseG1GC\n-XX:SurvivorRatio=32\n"},
      {"forge wins over neoforge",
       {forge + "unix_args.txt", neo + "unix_args.txt"},
       {},
       {"@user_jvm_args.txt", "@" + forge + "unix_args.txt", "nogui"},
       "-Xmx4096M\n-Xms4096M\n"},
      {"neoforge",
       {neo + "unix_args.txt"},
       {},
       {"@user_jvm_args.txt", "@" + neo + "unix_args.txt", "nogui"},
       "-Xmx4096M\n-Xms4096M\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    make_tree(dir.path(), c.entries);
    const std::string folder = dir.path().string();
    Result<LaunchPlan> plan = build_launch_plan(folder, 4096, c.flags, "/opt/java/bin/java");
    ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error();
    EXPECT_EQ(plan->program, "/opt/java/bin/java");
    std::vector<std::string> expected = c.args;
    // The table leaves this case's arguments empty because the full flag list is long. They are
    // built here, with the flags between the memory settings and "-jar".
    if (c.name == "plain vorel") {
      expected = {"-Xmx4096M", "-Xms4096M"};
      expected.insert(expected.end(), JVM_PRESET_FLAGS.begin(), JVM_PRESET_FLAGS.end());
      expected.insert(expected.end(), {"-jar", folder + "/paper-1.21.jar", "nogui"});
    }
    // Drops the three characters of "{F}" and puts the real folder in front, which isn't known
    // until the case runs: "{F}/paper-1.21.jar" becomes the folder plus "/paper-1.21.jar".
    for (auto& a : expected)
      if (a.starts_with("{F}")) a = folder + a.substr(3);
    EXPECT_EQ(plan->args, expected) << c.name;
    // The plan hands the file back as a pair of path and text. A plain launch must hand back none.
    if (c.jvm_args) {
      ASSERT_EQ(plan->files.size(), 1u) << c.name;
      EXPECT_EQ(plan->files[0].first, dir.path() / "user_jvm_args.txt");
      EXPECT_EQ(plan->files[0].second, *c.jvm_args);
      EXPECT_FALSE(fs::exists(dir.path() / "user_jvm_args.txt")) << "the starter writes it, not the plan";
    } else {
      EXPECT_TRUE(plan->files.empty()) << c.name;
    }
  }
}

// Unlike user_jvm_args.txt, the converted file is written to disk while the plan is being built.
// The ";" between jar paths becomes ":", the rest of the text stays, and win_args.txt itself is
// left as it was.
TEST(BuildLaunchPlan, WinArgsAloneIsConvertedForThisSystem) {
  TempDir dir;
  const fs::path version = dir.path() / "libraries/net/minecraftforge/forge/1.20.1-47.2.0";
  put(version / "win_args.txt", "-p libraries/a.jar;libraries/b.jar --add-modules ALL-MODULE-PATH\n");
  Result<LaunchPlan> plan = build_launch_plan(dir.path().string(), 1024, {}, "java");
  ASSERT_TRUE(plan.ok()) << plan.error();
  // The first argument is "@user_jvm_args.txt", so the argument file is the second. It names the
  // converted file, not the one that was there.
  EXPECT_EQ(plan->args[1], "@libraries/net/minecraftforge/forge/1.20.1-47.2.0/unix_args.txt");
  EXPECT_EQ(slurp(version / "unix_args.txt"), "-p libraries/a.jar:libraries/b.jar --add-modules ALL-MODULE-PATH\n");
  EXPECT_EQ(slurp(version / "win_args.txt"), "-p libraries/a.jar;libraries/b.jar --add-modules ALL-MODULE-PATH\n");

  TempDir bad;
  const fs::path bad_file = bad.path() / "libraries/net/minecraftforge/forge/v/win_args.txt";
  // The byte 0xff can't occur in valid UTF-8. The plan must then fail, naming the file it read,
  // and leave no partly converted unix_args.txt behind.
  put(bad_file, "a;\xff;b");
  Result<LaunchPlan> failed = build_launch_plan(bad.path().string(), 1024, {}, "java");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Could not read " + bad_file.string() + ": stream did not contain valid UTF-8");
  EXPECT_FALSE(fs::exists(bad_file.parent_path() / "unix_args.txt"));
}

// A server folder and a sibling outside it; what the start may never read or write through a link
// lives outside, beside a sentinel.
TEST(BuildLaunchPlan, ALinkAmongTheLaunchFilesRefusesTheStart) {
  const std::string forge = "libraries/net/minecraftforge/forge/";
  const std::string neo = "libraries/net/neoforged/neoforge/";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // in the server folder → in `outside`
    std::vector<std::string> entries;                        // made in the server folder first
    std::string refused;                                     // the link named; empty: no refusal
  };
  // No case has a jar in the server folder. That is the difference from the earlier table, where
  // the same "libraries" link stands beside a real jar and the jar launches. The user_jvm_args.txt
  // case has a real argument file, so the search succeeds and the link at the user's file is what
  // refuses.
  const std::vector<Case> cases = {
      {"version folder", {{forge + "1.20.1", "version"}}, {forge}, forge + "1.20.1"},
      {"neoforge version folder", {{neo + "21.1.77", "version"}}, {neo}, neo + "21.1.77"},
      {"win_args.txt", {{forge + "v/win_args.txt", "win_args.txt"}}, {forge + "v/"}, forge + "v/win_args.txt"},
      {"unix_args.txt", {{forge + "v/unix_args.txt", "unix_args.txt"}}, {forge + "v/"}, forge + "v/unix_args.txt"},
      {"libraries", {{"libraries", "libs"}}, {}, "libraries"},
      {"user_jvm_args.txt",
       {{"user_jvm_args.txt", "user_jvm_args.txt"}},
       {forge + "v/unix_args.txt"},
       "user_jvm_args.txt"},
      // A link is never looked through to tell what it leads to: among the folders searched, even
      // one to a file is named.
      {"link to a file", {{forge + "notes", "sentinel"}}, {forge + "v/"}, forge + "notes"},
      // A link outside the search refuses nothing: no argument file, the usual message.
      {"link beside the search", {{"libraries/net/minecraftforge/notes", "sentinel"}}, {forge + "v/"}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path server = dir / "server";
    const fs::path outside = dir / "outside";
    make_tree(server, c.entries);
    put(outside / "sentinel", "keep");
    put(outside / "win_args.txt", "-p a.jar;b.jar\n");
    put(outside / "unix_args.txt", "-p a.jar:b.jar\n");
    put(outside / "user_jvm_args.txt", "-Dsecret=1\n");
    // This folder holds just win_args.txt, so a plan that followed the link would convert it and
    // leave a unix_args.txt here, which the checks at the end look for. The "libs" tree below
    // serves the same purpose.
    put(outside / "version/win_args.txt", "-p a.jar;b.jar\n");
    put(outside / "libs/net/minecraftforge/forge/v/win_args.txt", "-p a.jar;b.jar\n");
    for (const auto& [at, target] : c.links) {
      fs::create_directories((server / at).parent_path());
      fs::create_symlink(outside / target, server / at);
    }
    Result<LaunchPlan> plan = build_launch_plan(server.string(), 1024, vorel(), "java");
    ASSERT_FALSE(plan.ok()) << c.name;
    if (c.refused.empty()) {
      EXPECT_TRUE(plan.error().starts_with("This looks like a Forge/NeoForge server"))
          << c.name << ": " << plan.error();
    } else {
      // The message names the link's own path in the server folder, not the place it leads to.
      EXPECT_TRUE(plan.error().starts_with("Refusing to start: " + (server / c.refused).string() + " is a link."))
          << c.name << ": " << plan.error();
    }
    // Nothing outside was made or changed.
    EXPECT_FALSE(fs::exists(outside / "version/unix_args.txt")) << c.name;
    EXPECT_FALSE(fs::exists(outside / "libs/net/minecraftforge/forge/v/unix_args.txt")) << c.name;
    EXPECT_EQ(slurp(outside / "sentinel"), "keep") << c.name;
    EXPECT_EQ(slurp(outside / "user_jvm_args.txt"), "-Dsecret=1\n") << c.name;
    EXPECT_EQ(slurp(outside / "unix_args.txt"), "-p a.jar:b.jar\n") << c.name;
    // Here the link is the file and its folder is real, so a conversion would put its result
    // inside the server folder. That has to be checked separately from the outside files.
    if (c.name == "win_args.txt") EXPECT_FALSE(fs::exists(server / forge / "v/unix_args.txt")) << "copied from outside";
  }
}

// What the plan writes to user_jvm_args.txt, given what the file holds: the memory lines and the
// preset's flags are the program's, every other line the user's. A second start writes the same.
TEST(BuildLaunchPlan, UserJvmArgsKeepTheUsersOwnLines) {
  // Matches the 4096 passed to build_launch_plan below; the two must be changed together.
  const std::string mem = "-Xmx4096M\n-Xms4096M\n";
  std::string vorel_lines;
  for (const char* f : JVM_PRESET_FLAGS) vorel_lines += std::string(f) + "\n";
  struct Case {
    std::string name;
    std::string existing;
    std::vector<std::string> flags;
    std::string expected;
  };
  // A full set of preset flags after the memory lines is taken out, but a single flag that is also
  // in the preset stays. So in "vorel again" the 17 flags are written once and the extra
  // "-XX:+UseG1GC" after them is kept. An indented "-Xmx8G" is dropped, while "# -Xmx4G" is a
  // comment and stays. A kept line keeps its "\r", and a last line without an end gains "\n".
  const std::vector<Case> cases = {
      {"the installer's comments",
       "# Xmx and Xms set the memory\n# -Xmx4G\n",
       {},
       mem + "# Xmx and Xms set the memory\n# -Xmx4G\n"},
      {"the user's flags, one of them also a preset's",
       "-Xmx1024M\n-Xms1024M\n-XX:+UseG1GC\n-Dmy.custom=1\n",
       {},
       mem + "-XX:+UseG1GC\n-Dmy.custom=1\n"},
      {"vorel to default", mem + vorel_lines + "-Dmy.custom=1\n", {}, mem + "-Dmy.custom=1\n"},
      {"default to vorel", "-Xmx2G\n-Xms2G\n-Dmy.custom=1\n", vorel(), mem + vorel_lines + "-Dmy.custom=1\n"},
      {"vorel again, the user's own copy of a flag kept", "-Xmx1M\n-Xms1M\n" + vorel_lines + "-XX:+UseG1GC\n", vorel(),
       mem + vorel_lines + "-XX:+UseG1GC\n"},
      {"a memory line anywhere is the program's; CRLF lines and a last line without its end",
       "# mine\r\n  -Xmx8G\r\n-Dx=1",
       {},
       mem + "# mine\r\n-Dx=1\n"},
      {"blank lines first", "\n\n-Dx=1\n", {}, mem + "\n\n-Dx=1\n"},
      {"an empty file", "", vorel(), mem + vorel_lines},
  };
  const std::string forge = "libraries/net/minecraftforge/forge/1.20.1-47.2.0/unix_args.txt";
  for (const auto& c : cases) {
    TempDir dir;
    // The argument file puts the plan in the form that uses user_jvm_args.txt; a plain jar launch
    // hands back no files to compare.
    make_tree(dir.path(), {forge});
    put(dir / "user_jvm_args.txt", c.existing);
    Result<LaunchPlan> plan = build_launch_plan(dir.path().string(), 4096, c.flags, "java");
    ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error();
    ASSERT_EQ(plan->files.size(), 1u) << c.name;
    EXPECT_EQ(plan->files[0].second, c.expected) << c.name;
    // As the starter writes it; the next start changes nothing.
    put(dir / "user_jvm_args.txt", plan->files[0].second);
    // The file now starts with the plan's own lines, which must be replaced and not added again.
    // For the empty file that means 19 lines both times: two for memory and 17 flags.
    Result<LaunchPlan> again = build_launch_plan(dir.path().string(), 4096, c.flags, "java");
    ASSERT_TRUE(again.ok()) << c.name;
    EXPECT_EQ(again->files[0].second, c.expected) << c.name << " (second start)";
  }
}

TEST(BuildLaunchPlan, MissingLaunchFileMessages) {
  TempDir neo;
  // Empty loader folders, with no argument file and no jar, stand for an install that stopped
  // early. The error then speaks of the loader's launch file, not of a missing jar.
  make_tree(neo.path(), {"libraries/net/neoforged/", "mods/"});
  Result<LaunchPlan> plan = build_launch_plan(neo.path().string(), 2048, {}, "java");
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error(),
            "This looks like a Forge/NeoForge server, but Kettleway couldn't find its win_args.txt launch file under " +
                neo.path().string() +
                "/libraries. The installer may not have finished, or its output layout has changed - try reinstalling "
                "from the Setup Wizard, or launch run.bat once by hand.");

  // With no trace of a loader, the same lack of a jar gives the general message, word for word the
  // one find_server_jar returns.
  TempDir empty;
  Result<LaunchPlan> none = build_launch_plan(empty.path().string(), 2048, {}, "java");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "No .jar file found in " + empty.path().string() +
                              ". Make sure this folder contains your Minecraft server jar.");
}

}  // namespace
}  // namespace kw
