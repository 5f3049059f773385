// The server file browser as the page calls it, the remote relay's file operations, and unpacking
// archives from outside; a folder or file of the server folder that is, or turns into, a link.
#include <gtest/gtest.h>

#include "app/command_registry.h"
#include "config_history/config_history.h"
#include "lib/command.h"
#include "server_files/files.h"
#include "server_files/properties.h"
#include "server_files/remote.h"
#include "support/call.h"
#include "support/files.h"
#include "support/link_swapper.h"
#include "support/outcomes.h"
#include "support/server_folder.h"
#include "support/temp_dir.h"
#include "support/zip_tools.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using json::Value;

struct ServerFiles : test::ServerFolderTest {
  fs::path outside = dir.path() / "outside.txt";

  void SetUp() override {
    fs::create_directories(server / "plugins/Essentials");
    test::write_file(outside, "precious\n");
  }
};

TEST_F(ServerFiles, ListsAndCopiesFiles) {
  test::write_file(server / "mods/b.jar", "bb");
  test::write_file(server / "mods/A.jar", "a");
  fs::create_directories(server / "mods/folder.jar");
  fs::create_symlink(server / "mods/b.jar", server / "mods/link.jar");
  EXPECT_EQ(
      call("list_server_files", {{"subdir", "mods"}}).payload,
      R"({"files":[{"name":"A.jar","size_bytes":1},{"name":"b.jar","size_bytes":2},{"name":"link.jar","size_bytes":2}],"more":0})");
  EXPECT_EQ(call("list_server_files", {{"subdir", "nothing"}}).payload, R"({"files":[],"more":0})");
  EXPECT_EQ(call("list_server_files", {{"subdir", "../"}}).payload, R"({"files":[],"more":0})");
  EXPECT_EQ(list_server_folders(folder), (std::vector<std::string>{"mods", "plugins"}));

  // A folder among the sources is passed over; a file of the same name is replaced; a link of
  // that name leading out of the server folder is refused, never written through.
  test::write_file(dir.path() / "in/new.jar", "new");
  test::write_file(dir.path() / "in/A.jar", "AA");
  fs::create_directories(dir.path() / "in/dir");
  auto added = call("add_server_files", {{"subdir", "mods/sub"},
                                         {"sourcePaths",
                                          {(dir.path() / "in/dir").string(), (dir.path() / "in/new.jar").string(),
                                           (dir.path() / "in/A.jar").string(), "/nonexistent/x.jar"}}});
  ASSERT_TRUE(added.ok) << added.payload;
  EXPECT_EQ(test::read_file(server / "mods/sub/new.jar"), "new");
  EXPECT_FALSE(fs::exists(server / "mods/sub/dir"));
  fs::create_symlink(outside, server / "mods/sub/evil.jar");
  test::write_file(dir.path() / "in2/evil.jar", "pwned");
  auto refused = add_server_files(folder, "mods/sub", {(dir.path() / "in2/evil.jar").string()});
  EXPECT_EQ(refused.error(),
            "Failed to copy " + (dir.path() / "in2/evil.jar").string() + ": Refusing unsafe path: evil.jar");
  EXPECT_EQ(test::read_file(outside), "precious\n");
}

// A folder of more files than one listing holds lists the first by name, and how many more there
// are; folders and links to them are not counted.
TEST_F(ServerFiles, AListingHoldsTheFirstFilesAndCountsTheRest) {
  const size_t extra = 7;
  const fs::path big = server / "big";
  fs::create_directories(big / "zz-folder");
  fs::create_directory_symlink(big / "zz-folder", big / "a-folder-link");
  // Written in an order of their own, so that the listing has to find the first.
  for (size_t i = 0; i < kMaxListedFiles + extra; ++i) {
    const size_t n = (i * 7919) % (kMaxListedFiles + extra);
    test::write_file(big / ("f" + std::to_string(100000 + n)), std::string(n % 3, 'x'));
  }
  fs::create_symlink(big / "f100000", big / "f000-link");
  const FileListing listed = list_server_files(folder, "big");
  ASSERT_EQ(listed.files.size(), kMaxListedFiles);
  EXPECT_EQ(listed.more, extra + 1);
  EXPECT_EQ(listed.files.front(), (FileEntry{"f000-link", 0}));
  EXPECT_EQ(listed.files.at(1), (FileEntry{"f100000", 0}));
  EXPECT_EQ(listed.files.back(),
            (FileEntry{"f" + std::to_string(100000 + kMaxListedFiles - 2), (kMaxListedFiles - 2) % 3}));
  EXPECT_TRUE(std::is_sorted(listed.files.begin(), listed.files.end(),
                             [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; }));
}

TEST_F(ServerFiles, NamesLeadingOutAreRefused) {
  fs::create_directory_symlink(dir.path(), server / "up");
  struct Case {
    std::string subdir, filename, refused;
  };
  // An absolute name is the sentinel beside the server folder: a fault in the rule would hit only it.
  for (const auto& c : std::vector<Case>{{"plugins", "../../outside.txt", "../../outside.txt"},
                                         {"plugins", outside.string(), outside.string()},
                                         {"plugins", "\\x", "\\x"},
                                         {"plugins", "C:\\outside.txt", "C:\\outside.txt"},
                                         {"..", "outside.txt", ".."},
                                         {"up", "outside.txt", "up"},
                                         {"", "up/outside.txt", "up/outside.txt"}}) {
    for (const char* cmd : {"remove_server_file", "read_server_file_text", "write_server_file_text"}) {
      Value args = {{"subdir", c.subdir}, {"filename", c.filename}};
      if (cmd[0] == 'w') args["contents"] = "x";
      auto a = call(cmd, args);
      EXPECT_FALSE(a.ok) << cmd << " " << c.subdir << " " << c.filename;
      EXPECT_EQ(a.payload, "Refusing unsafe path: " + c.refused) << cmd;
    }
    EXPECT_FALSE(call("rename_server_file", {{"subdir", c.subdir}, {"filename", c.filename}, {"newName", "y"}}).ok);
  }
  EXPECT_EQ(test::read_file(outside), "precious\n");
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(ServerFiles, RenameCreateRemove) {
  test::write_file(server / "mods/a.jar", "a");
  test::write_file(server / "mods/b.jar", "b");
  EXPECT_EQ(call("rename_server_file", {{"subdir", "mods"}, {"filename", "a.jar"}, {"newName", "  c.jar "}}).payload,
            "null");
  EXPECT_TRUE(fs::exists(server / "mods/c.jar"));
  EXPECT_EQ(call("rename_server_file", {{"subdir", "mods"}, {"filename", "c.jar"}, {"newName", " a/b.jar "}}).payload,
            "Enter a simple filename, with no slashes.");
  EXPECT_EQ(call("rename_server_file", {{"subdir", "mods"}, {"filename", "c.jar"}, {"newName", "b.jar"}}).payload,
            "\"b.jar\" already exists.");
  EXPECT_EQ(test::read_file(server / "mods/b.jar"), "b");

  EXPECT_EQ(call("create_server_folder", {{"name", " scripts "}}).payload, "null");
  EXPECT_TRUE(fs::is_directory(server / "scripts"));
  for (const char* bad : {"backups.old", "a/b", "a\\b", "   ", ".."})
    EXPECT_EQ(call("create_server_folder", {{"name", bad}}).payload,
              "Enter a simple folder name, with no slashes or dots.");
  EXPECT_EQ(call("create_server_folder", {{"name", "mods"}}).payload, "\"mods\" already exists.");

  EXPECT_EQ(call("remove_server_file", {{"subdir", "mods"}, {"filename", "c.jar"}}).payload, "null");
  EXPECT_FALSE(fs::exists(server / "mods/c.jar"));
  EXPECT_FALSE(call("remove_server_file", {{"subdir", ""}, {"filename", "mods"}}).ok);  // a folder stays
  EXPECT_TRUE(fs::is_directory(server / "mods"));
}

TEST_F(ServerFiles, TextFilesAndTheirRevisions) {
  test::write_file(server / "plugins/Essentials/Config.YML", "a: 1\n");
  auto w = call("write_server_file_text",
                {{"subdir", "plugins/Essentials"}, {"filename", "Config.YML"}, {"contents", "a: 2\n"}});
  ASSERT_EQ(w.payload, "null");
  EXPECT_EQ(list_config_revisions(folder, "plugins/Essentials/Config.YML").size(), 1u);
  EXPECT_EQ(call("read_server_file_text", {{"subdir", "plugins/Essentials"}, {"filename", "Config.YML"}}).payload,
            "\"a: 2\\n\"");
  test::write_file(server / "notes.md", "x");
  ASSERT_EQ(call("write_server_file_text", {{"subdir", ""}, {"filename", "notes.md"}, {"contents", "y"}}).payload,
            "null");
  EXPECT_TRUE(list_config_revisions(folder, "notes.md").empty());

  test::write_file(server / "utf16.txt", std::string("\xff\xfeh\0i\0", 6));
  EXPECT_EQ(call("read_server_file_text", {{"subdir", ""}, {"filename", "utf16.txt"}}).payload,
            "This file isn't plain text.");
  test::write_file(server / "nul.txt", std::string(3, '\0'));
  EXPECT_TRUE(call("read_server_file_text", {{"subdir", ""}, {"filename", "nul.txt"}}).ok);
}

TEST_F(ServerFiles, PluginConfigsAndIcon) {
  test::write_file(server / "plugins/Essentials/config.yml", "x");
  test::write_file(server / "plugins/Essentials/UPPER.YML", "x");
  test::write_file(server / "plugins/a.jar", "x");
  test::write_file(server / "plugins/top.properties", "xy");
  fs::create_directory_symlink(server / "plugins", server / "plugins/Essentials/loop");
  EXPECT_EQ(
      call("list_plugin_configs", Value::object()).payload,
      R"([{"relative_path":"Essentials/config.yml","size_bytes":1},{"relative_path":"top.properties","size_bytes":2}])");
  fs::remove_all(server / "plugins");
  EXPECT_EQ(call("list_plugin_configs", Value::object()).payload, "[]");

  EXPECT_EQ(call("write_server_icon", {{"bytes", Value::array()}}).payload, "null");
  EXPECT_EQ(test::read_file(server / "server-icon.png"), "");
  EXPECT_EQ(call("write_server_icon", {{"bytes", {137, 80, 78, 71}}}).payload, "null");
  EXPECT_EQ(test::read_file(server / "server-icon.png"), "\x89PNG");
  EXPECT_FALSE(call("write_server_icon", {{"bytes", {256}}}).ok);

  const fs::path saved = dir.path() / "saved.txt";
  EXPECT_EQ(
      test::call(app, command_registry(), "write_text_file", {{"path", saved.string()}, {"contents", "hi"}}).payload,
      "null");
  EXPECT_EQ(test::read_file(saved), "hi");
}

TEST_F(ServerFiles, ExtractsArchivesInsideTheirFolderOnly) {
  fs::create_directories(server / "datapacks");
  test::make_zip(server / "datapacks/pack.zip",
                 Value::array({
                     {{"name", "data/ok.json"}, {"text", "{}"}},
                     {{"name", "folder/"}},
                     {{"name", "../escape.txt"}, {"text", "bad"}},
                     {{"name", "a/../../escape2.txt"}, {"text", "bad"}},
                     {{"name", "/abs.txt"}, {"text", "bad"}},
                     {{"name", "C:\\drive.txt"}, {"text", "bad"}},
                     {{"name", "..\\escape3.txt"}, {"text", "bad"}},
                     {{"name", "sub\\win.txt"}, {"text", "win"}},
                     {{"name", "a/./b/../c.txt"}, {"text", "c"}},
                     {{"name", "link"}, {"text", "../../../outside.txt"}, {"symlink", true}},
                     {{"name", "link/through.txt"}, {"text", "bad"}},
                 }));
  ASSERT_EQ(call("extract_server_zip", {{"subdir", "datapacks"}, {"filename", "pack.zip"}}).payload, "null");
  const fs::path out = server / "datapacks/pack";
  EXPECT_EQ(test::read_file(out / "data/ok.json"), "{}");
  EXPECT_TRUE(fs::is_directory(out / "folder"));
  EXPECT_EQ(test::read_file(out / "sub/win.txt"), "win");
  EXPECT_EQ(test::read_file(out / "a/c.txt"), "c");
  EXPECT_FALSE(fs::is_symlink(out / "link"));
  EXPECT_EQ(test::read_file(out / "link/through.txt"), "bad");  // a plain folder of its own
  for (const char* p : {"escape.txt", "escape2.txt", "abs.txt", "escape3.txt"}) {
    EXPECT_FALSE(fs::exists(server / "datapacks" / p)) << p;
    EXPECT_FALSE(fs::exists(server / p)) << p;
  }
  EXPECT_EQ(test::read_file(outside), "precious\n");

  EXPECT_EQ(call("extract_server_zip", {{"subdir", "datapacks"}, {"filename", "pack.zip"}}).payload,
            "\"pack\" already exists.");
  // A bomb: one entry that claims far more than any disk holds is refused before anything is written.
  Value bomb_entries = Value::array();
  for (int i = 0; i < 250; ++i)  // 1 TB claimed
    bomb_entries.push_back({{"name", "big" + std::to_string(i)}, {"text", "x"}, {"declared", 4000000000u}});
  test::make_zip(server / "datapacks/bomb.zip", bomb_entries);
  auto bomb = call("extract_server_zip", {{"subdir", "datapacks"}, {"filename", "bomb.zip"}});
  EXPECT_TRUE(bomb.payload.starts_with("Not enough free disk space to unpack this archive")) << bomb.payload;
  EXPECT_FALSE(fs::exists(server / "datapacks/bomb"));
  // Folders cost the disk too: 200 empty files, each 98 folders of its own deep, in about 60 KB.
  Value deep_entries = Value::array();
  std::string folders;
  for (int i = 0; i < 97; ++i) folders += "d/";
  for (int i = 0; i < 200; ++i) deep_entries.push_back({{"name", "e" + std::to_string(i) + "/" + folders + "f"}});
  test::make_zip(server / "datapacks/deep.zip", deep_entries);
  auto deep = call("extract_server_zip", {{"subdir", "datapacks"}, {"filename", "deep.zip"}});
  EXPECT_TRUE(deep.payload.ends_with("times its size.")) << deep.payload;
  EXPECT_FALSE(fs::exists(server / "datapacks/deep"));
  // Headers that lie low: an entry of 3 MB recorded as 1,000 bytes is stopped at its recorded size,
  // and what was unpacked before it goes again.
  test::make_zip(server / "datapacks/lie.zip",
                 Value::array({{{"name", "first.txt"}, {"text", "first"}},
                               {{"name", "z/zeros"}, {"text", std::string(3'000'000, '0')}, {"declared", 1000}}}));
  EXPECT_EQ(call("extract_server_zip", {{"subdir", "datapacks"}, {"filename", "lie.zip"}}).payload,
            "Archive entry z/zeros holds more than the 1000 bytes its header records.");
  EXPECT_FALSE(fs::exists(server / "datapacks/lie"));
  test::write_file(server / "datapacks/not.zip", "not a zip");
  EXPECT_FALSE(call("extract_server_zip", {{"subdir", "datapacks"}, {"filename", "not.zip"}}).ok);
  EXPECT_FALSE(fs::exists(server / "datapacks/not"));
  EXPECT_EQ(call("extract_server_zip", {{"subdir", "datapacks"}, {"filename", ".."}}).payload,
            "Refusing unsafe path: ..");
}

// An archive of which nothing may be unpacked (names leading out, links) is no success: it says why
// and makes nothing. An empty one has nothing to unpack and makes no folder either.
TEST_F(ServerFiles, AnArchiveWithNothingSafeToUnpackSaysSo) {
  fs::create_directories(server / "datapacks");
  test::make_zip(server / "datapacks/evil.zip",
                 Value::array({{{"name", "../escape.txt"}, {"text", "bad"}},
                               {{"name", "/abs.txt"}, {"text", "bad"}},
                               {{"name", "link"}, {"text", "../../outside.txt"}, {"symlink", true}}}));
  test::make_zip(server / "datapacks/empty.zip", Value::array());
  EXPECT_EQ(call("extract_server_zip", {{"subdir", "datapacks"}, {"filename", "evil.zip"}}).payload,
            "Nothing was unpacked from evil.zip: each of its 3 entries is a link or has a name leading outside its "
            "folder.");
  EXPECT_EQ(call("extract_server_zip", {{"subdir", "datapacks"}, {"filename", "empty.zip"}}).payload, "null");
  EXPECT_EQ(test::names_in(server / "datapacks"), (std::vector<std::string>{"empty.zip", "evil.zip"}));
  EXPECT_FALSE(fs::exists(server / "escape.txt"));
}

TEST_F(ServerFiles, RemoteOperations) {
  fs::create_directories(server / "world");
  test::write_file(server / "b.txt", "bee");
  test::write_file(server / "A.txt", "a");
  fs::create_directory_symlink(server / "world", server / "wlink");
  auto listed = remote_list_directory(folder, "");
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> order;
  for (const auto& e : *listed) order.push_back(e.name + (e.is_dir ? "/" : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"plugins/", "world/", "A.txt", "b.txt", "wlink"}));  // a link is no folder
  EXPECT_EQ(listed->at(3).size_bytes, 3u);
  EXPECT_FALSE(remote_list_directory(folder, "nope").ok());
  EXPECT_EQ(remote_list_directory(folder, "../").error(), "Refusing unsafe path: ../");

  test::write_file(server / "exact.txt", std::string(524288, 'a'));
  test::write_file(server / "big.txt", std::string(524289, 'a'));
  EXPECT_TRUE(remote_read_file(folder, "exact.txt").ok());
  EXPECT_EQ(remote_read_file(folder, "big.txt").error(), "File is too large to open remotely (512 KB, limit 512 KB).");
  EXPECT_EQ(remote_read_file(folder, "world").error(), "That's a directory, not a file.");
  EXPECT_EQ(*remote_read_file(folder, "b.txt"), "bee");
  // A second name for a file (anywhere on the disk), or the program's own file by what it is.
  test::write_file(dir.path() / "outside/secret.txt", "secret");
  fs::create_hard_link(dir.path() / "outside/secret.txt", server / "linked.txt");
  EXPECT_EQ(remote_read_file(folder, "linked.txt").error(),
            "That file has more than one link and can't be read remotely.");
  test::write_file(dir.path() / "data/own.json", "{}");
  fs::create_hard_link(dir.path() / "data/own.json", server / "own.txt");
  EXPECT_EQ(remote_read_file(folder, "own.txt", dir.path() / "data").error(),
            "That file belongs to Kettleway and can't be read remotely.");

  EXPECT_EQ(remote_write_file(folder, "../x", std::string(524289, 'a')).error(),
            "Content is too large to write remotely (limit 512 KB).");
  EXPECT_EQ(remote_write_file(folder, "new.txt", "x").error(), "That file doesn't exist.");
  EXPECT_EQ(remote_write_file(folder, "world", "x").error(), "That's a directory, not a file.");
  EXPECT_EQ(remote_write_file(folder, "../outside.txt", "x").error(), "Refusing unsafe path: ../outside.txt");
  ASSERT_TRUE(remote_write_file(folder, "b.txt", "new").ok());
  EXPECT_EQ(test::read_file(server / "b.txt"), "new");

  // The program's own files by name; a link to one is not followed.
  test::write_file(server / "kettleway-server-config.json", "{}");
  test::write_file(server / "user_jvm_args.txt", "-Xmx1G");
  test::write_file(server / ".kettleway-history/index.json", "[]");
  fs::create_symlink(server / "kettleway-server-config.json", server / "innocent.txt");
  for (const char* own :
       {"kettleway-server-config.json", "user_jvm_args.txt", ".kettleway-history/index.json", "USER_JVM_ARGS.TXT"})
    EXPECT_EQ(test::error_of(remote_write_file(folder, own, "x")),
              "That file belongs to Kettleway and can't be changed remotely.")
        << own;
  EXPECT_EQ(test::error_of(remote_write_file(folder, "innocent.txt", "x")), "Refusing unsafe path: innocent.txt");
  EXPECT_EQ(test::read_file(server / "kettleway-server-config.json"), "{}");
}

// The Files, Configs and Appearance views' commands, each with a link where the page names a folder
// or a file: to the outside folder (a sibling of the server folder with a sentinel), and to a folder
// inside the server folder, which a check of the path would let pass but a walk that never follows
// a link refuses as surely. Either way nothing is read, listed, written, renamed or removed through
// it, and the path rule's message names the link.
struct ServerFilesLinks : test::ServerFolderTest {
  fs::path outside = dir.path() / "outside";
  fs::path source = dir.path() / "in/added.yml";

  void SetUp() override {
    ServerFolderTest::SetUp();
    for (const fs::path& at : {server / "inner", outside}) {
      test::write_file(at / "a.yml", "sentinel: 1\n");
      test::write_file(at / "only-here.yml", "sentinel: 1\n");
      test::write_file(at / "x.conf", "sentinel\n");
      test::write_file(at / "server.properties", "motd=sentinel\n");
      test::make_zip(at / "pack.zip", json::Value::array({{{"name", "unpacked.txt"}, {"text", "sentinel"}}}));
    }
    test::write_file(source, "added: 1\n");
  }

  // Every command that takes a sub-folder, each run with `subdir`; the error or the list it answers.
  // (Adding files makes the sub-folder when it is missing: not while a swapper has it moved aside.)
  std::vector<std::pair<std::string, std::string>> run_all(const std::string& subdir, bool add = true) {
    auto status = [](const Status& s) { return s ? std::string("ok") : s.error(); };
    auto names = [](const auto& list) {
      std::string out;
      for (const auto& e : list) out += e.name + ";";
      return out;
    };
    return {
        {"list", names(list_server_files(folder, subdir).files)},
        {"read", test::error_of(read_server_file_text(folder, subdir, "a.yml"))},
        {"write", status(write_server_file_text(folder, subdir, "a.yml", "written: 1\n"))},
        {"rename", status(rename_server_file(folder, subdir, "a.yml", "renamed.yml"))},
        {"remove", status(remove_server_file(folder, subdir, "only-here.yml"))},
        {"add", add ? status(add_server_files(folder, subdir, {source.string()})) : "ok"},
        {"extract", status(extract_server_zip(app, folder, subdir, "pack.zip"))},
    };
  }
};

TEST_F(ServerFilesLinks, ALinkInTheWayIsRefusedWhereverItLeads) {
  for (const fs::path& target : {outside, server / "inner"}) {
    SCOPED_TRACE(target.string());
    fs::remove(server / "cfg");
    fs::create_directory_symlink(target, server / "cfg");
    const std::string refused = "Refusing unsafe path: cfg";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"list", ""},        {"read", refused}, {"write", refused},   {"rename", refused},
        {"remove", refused}, {"add", refused},  {"extract", refused},
    };
    EXPECT_EQ(run_all("cfg"), expected);
    // The same link further down a path given as the file's name.
    EXPECT_EQ(test::error_of(read_server_file_text(folder, "", "cfg/a.yml")), "Refusing unsafe path: cfg/a.yml");
    EXPECT_EQ(remove_server_file(folder, "", "cfg/a.yml").error(), "Refusing unsafe path: cfg/a.yml");
    EXPECT_TRUE(test::read_file(target / "a.yml") == "sentinel: 1\n" && fs::exists(target / "only-here.yml"));
    EXPECT_FALSE(fs::exists(target / "renamed.yml") || fs::exists(target / "added.yml") || fs::exists(target / "pack"));
  }
  // A link at the file's own name is not read through, and the archive it leads to is not unpacked.
  fs::create_directories(server / "real");
  fs::create_symlink(outside / "a.yml", server / "real/a.yml");
  fs::create_symlink(outside / "pack.zip", server / "real/pack.zip");
  EXPECT_EQ(test::error_of(read_server_file_text(folder, "real", "a.yml")), "Refusing unsafe path: a.yml");
  EXPECT_EQ(extract_server_zip(app, folder, "real", "pack.zip").error(), "Refusing unsafe path: pack.zip");
  EXPECT_FALSE(fs::exists(server / "real/pack"));

  // The folders and files the Configs and Appearance views read by their fixed names.
  fs::create_directory_symlink(outside, server / "plugins");
  fs::create_directory_symlink(outside, server / "config");
  fs::create_symlink(outside / "server.properties", server / "server.properties");
  EXPECT_TRUE(list_plugin_configs(folder).empty());
  EXPECT_EQ(call("build_config_index").payload, "[]");
  EXPECT_TRUE(get_server_properties(folder).empty());
  EXPECT_EQ(set_server_properties(folder, {{"motd", "mine"}}).error(), "Refusing unsafe path: server.properties");
  EXPECT_EQ(test::read_file(outside / "server.properties"), "motd=sentinel\n");
  EXPECT_TRUE(fs::is_symlink(server / "server.properties"));
  // Names the views make in the server folder itself: a link there is taken, or replaced, never
  // written through.
  fs::create_directory_symlink(outside, server / "scripts");
  fs::create_symlink(outside / "a.yml", server / "server-icon.png");
  EXPECT_EQ(create_server_folder(folder, "scripts").error(), "\"scripts\" already exists.");
  ASSERT_TRUE(write_server_icon(folder, {137, 80}).ok());
  EXPECT_EQ(test::read_file(server / "server-icon.png"), "\x89P");
  EXPECT_EQ(test::read_file(outside / "a.yml"), "sentinel: 1\n");
}

// A thread swaps the sub-folder for a link to the outside folder and back while every command runs
// in it again and again: none ever reaches the outside folder.
TEST_F(ServerFilesLinks, AFolderSwappedForALinkIsNeverFollowed) {
  test::write_file(server / "cfg/a.yml", "inside: 1\n");
  test::write_file(server / "cfg/only-here.yml", "inside: 1\n");
  fs::copy_file(outside / "pack.zip", server / "cfg/pack.zip");
  int outside_read = 0, outside_listed = 0;
  {
    test::LinkSwapper swapper(server / "cfg", outside);
    for (int round = 0; round < 250; ++round) {
      const auto answers = run_all("cfg", false);
      if (answers[0].second.find("x.conf") != std::string::npos) ++outside_listed;
      auto read = read_server_file_text(folder, "cfg", "a.yml");
      if (read && read->starts_with("sentinel")) ++outside_read;
    }
  }
  EXPECT_EQ(outside_read, 0);
  EXPECT_EQ(outside_listed, 0);
  EXPECT_EQ(test::read_file(outside / "a.yml"), "sentinel: 1\n");
  EXPECT_TRUE(fs::exists(outside / "only-here.yml"));
  EXPECT_FALSE(fs::exists(outside / "renamed.yml") || fs::exists(outside / "added.yml") ||
               fs::exists(outside / "pack"));
}

}  // namespace
}  // namespace kw
