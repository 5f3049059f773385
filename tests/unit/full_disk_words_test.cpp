// On a full disk, each kind of change fails saying what could not be done and for which server,
// leaves what was there whole, and works again once there is room.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/command_registry.h"
#include "app/setup.h"
#include "claude_client/assistant.h"
#include "config_history/config_history.h"
#include "lib/app.h"
#include "settings/server_config.h"
#include "unit/support/call.h"
#include "unit/support/fake_server.h"
#include "unit/support/files.h"
#include "unit/support/small_disk.h"
#include "unit/support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// Fills the disk holding `folder` with one file there, until a write finds no room.
void fill(const fs::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "w");
  if (!f) return;
  std::setvbuf(f, nullptr, _IONBF, 0);
  const std::string block(4096, 'f');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
  }
  std::fclose(f);
}

// Fills the disk holding `file` and then gives back room for `blocks` pages of 4 KiB.
void fill_leaving(const fs::path& file, int blocks) {
  fill(file);
  std::error_code ec;
  const auto held = (fs::file_size(file, ec) + 4095) / 4096;
  if (!ec && held > uintmax_t(blocks)) fs::resize_file(file, (held - blocks) * 4096, ec);
}

TEST(FullDisk, EachChangeSaysWhatFailedAndDamagesNothing) {
  test::TempDir dir;
  const fs::path disk = dir / "disk";
  const fs::path server = disk / "Alpha";
  const auto said = test::on_small_disk(disk, "size=512k", [&] {
    App app{AppOptions{dir / "data", true, 2}};
    connect_subsystems(app);
    auto call = [&](const std::string& name, nlohmann::json args = nlohmann::json::object()) {
      args["folder"] = server.string();
      const test::Answer a = test::call(app, command_registry(), name, std::move(args));
      return a.ok ? std::string("ok") : a.payload;
    };
    test::write_file(server / "world/level.dat", "level");
    test::write_file(server / "server.properties", "motd=hello\n");
    std::string out;
    auto line = [&](const std::string& what, const std::string& text) { out += what + "\t" + text + "\n"; };
    line("setup", call("set_server_ram_mb", {{"ramMb", 2048}}));
    const nlohmann::json properties = {{"subdir", ""}, {"filename", "server.properties"}};
    auto write_properties = [&](const std::string& text) {
      nlohmann::json args = properties;
      args["contents"] = text;
      return call("write_server_file_text", args);
    };
    line("setup", write_properties("motd=two\n"));
    std::string revision;
    {
      nlohmann::json args = {{"folder", server.string()}, {"filePath", "server.properties"}};
      const test::Answer listed = test::call(app, command_registry(), "list_config_revisions", args);
      const auto revisions = nlohmann::json::parse(listed.payload, nullptr, false);
      if (revisions.is_array() && !revisions.empty()) revision = revisions.back().value("id", "");
    }
    const std::string backup = call("create_backup") == "ok" ? "" : "no backup";
    line("setup", backup.empty() ? "ok" : backup);
    std::string archive;
    for (const auto& e : fs::directory_iterator(server / "backups")) archive = e.path().filename().string();

    line("archive", archive);

    fill(disk / "filler");
    line("settings", call("set_server_ram_mb", {{"ramMb", 4096}}));
    line("temp ban", call("add_temp_ban", {{"player", "Steve"}, {"unbanAtUnix", 4'000'000'000u}}));
    line("player seen", call("record_player_seen", {{"player", "Steve"}}));
    line("backup", call("create_backup"));
    line("snapshot", call("create_snapshot"));
    line("restore", call("restore_backup", {{"filename", archive}}));
    line("revert", call("revert_config_revision", {{"revisionId", revision}}));
    line("write", write_properties("motd=three\n"));
    // Nothing damaged: the settings read back as saved, the world as it was.
    line("kept", std::to_string(load_server_config(server.string()).ram_mb) + " " +
                     test::read_file(server / "world/level.dat") + " " + test::read_file(server / "server.properties"));

    fs::remove(disk / "filler");
    line("settings", call("set_server_ram_mb", {{"ramMb", 4096}}));
    line("temp ban", call("add_temp_ban", {{"player", "Steve"}, {"unbanAtUnix", 4'000'000'000u}}));
    line("backup", call("create_backup"));
    line("restore", call("restore_backup", {{"filename", archive}}));
    line("revert", call("revert_config_revision", {{"revisionId", revision}}));
    line("kept", std::to_string(load_server_config(server.string()).ram_mb) + " " +
                     test::read_file(server / "world/level.dat") + " " + test::read_file(server / "server.properties"));
    return out;
  });
  if (!said) GTEST_SKIP() << "no tmpfs in a private mount namespace here";
  const std::string full = "No space left on device (os error 28)";
  // The archive's name, from its line.
  const size_t at = said->find("archive\t");
  ASSERT_NE(at, std::string::npos) << *said;
  const std::string archive = said->substr(at + 8, said->find('\n', at) - at - 8);
  const std::string expected[] = {
      "setup\tok",
      "setup\tok",
      "setup\tok",
      "archive\t" + archive,
      "settings\tCouldn't save Alpha's settings: " + full,
      "temp ban\tCouldn't save Alpha's temporary ban of Steve: " + full,
      "player seen\tCouldn't save Alpha's list of players seen: " + full,
      "backup\tCouldn't back up Alpha: " + full,
      "snapshot\tCouldn't take a snapshot of Alpha: " + full,
      "restore\tNot enough free disk space to unpack this archive (1 MB needed, 0 MB free).",
      "revert\tCouldn't revert Alpha's server.properties: " + full,
      "write\tCouldn't save Alpha's server.properties: " + full,
      "kept\t2048 level motd=two\n",
      "settings\tok",
      "temp ban\tok",
      "backup\tok",
      "restore\tok",
      "revert\tok",
      "kept\t4096 level motd=hello\n",
  };
  std::string all;
  for (const std::string& e : expected) all += e + "\n";
  EXPECT_EQ(*said, all);
}

// A save, a revert, a change of properties or the assistant's file that fails for want of room adds no revision: the
// history holds only texts the file had before a change that was made. The room left holds a revision of the short text
// and its index, but not the long text written.
TEST(FullDisk, AChangeThatFailsAddsNoRevision) {
  test::TempDir dir;
  const fs::path disk = dir / "disk";
  const fs::path server = disk / "Alpha";
  const std::string longer = "motd=long\n#" + std::string(64 * 1024, 'x') + "\n";
  const auto said = test::on_small_disk(disk, "size=512k", [&] {
    App app{AppOptions{dir / "data", true, 2}};
    connect_subsystems(app);
    auto call = [&](const std::string& name, nlohmann::json args) {
      args["folder"] = server.string();
      const test::Answer a = test::call(app, command_registry(), name, std::move(args));
      return a.ok ? std::string("ok") : a.payload;
    };
    auto write_properties = [&](const std::string& text) {
      return call("write_server_file_text", {{"subdir", ""}, {"filename", "server.properties"}, {"contents", text}});
    };
    std::string out;
    // What the command answered, then the revisions (oldest first) and the file's text, short.
    auto line = [&](const std::string& what, const std::string& text) {
      out += what + "\t" + text + "\t";
      auto revisions = load_config_history(server.string());
      for (const ConfigRevision& r : revisions) {
        auto snapshot = read_revision_snapshot(server.string(), r.snapshot_file);
        out += (snapshot ? snapshot->substr(0, snapshot->find('\n')) : snapshot.error()) + " ";
      }
      const std::string now = test::read_file(server / "server.properties");
      out += "| " + now.substr(0, now.find('\n')) + "\n";
    };
    test::write_file(server / "server.properties", longer);
    line("setup", write_properties("motd=two\n"));
    line("setup", write_properties("motd=three\n"));
    const std::string oldest = load_config_history(server.string()).at(0).id;

    fill_leaving(disk / "filler", 2);
    line("write", write_properties(longer));
    line("revert", call("revert_config_revision", {{"revisionId", oldest}}));
    const nlohmann::json long_motd = {{{"key", "motd"}, {"value", std::string(64 * 1024, 'x')}}};
    line("set", call("set_server_properties", {{"entries", long_motd}}));
    const Status generated =
        write_generated_file(server.string(), "server.properties", "motd=" + std::string(64 * 1024, 'x') + "\n");
    line("assistant", generated ? "ok" : generated.error());

    fs::remove(disk / "filler");
    line("write", write_properties(longer));
    line("set", call("set_server_properties", {{"entries", {{{"key", "motd"}, {"value", "four"}}}}}));
    return out;
  });
  if (!said) GTEST_SKIP() << "no tmpfs in a private mount namespace here";
  const std::string full = "No space left on device (os error 28)";
  EXPECT_EQ(*said,
            "setup\tok\tmotd=long | motd=two\n"
            "setup\tok\tmotd=long motd=two | motd=three\n"
            "write\tCouldn't save Alpha's server.properties: " +
                full +
                "\tmotd=long motd=two | motd=three\n"
                "revert\tCouldn't revert Alpha's server.properties: " +
                full +
                "\tmotd=long motd=two | motd=three\n"
                "set\tCouldn't save Alpha's server.properties: " +
                full +
                "\tmotd=long motd=two | motd=three\n"
                "assistant\tCouldn't save Alpha's server.properties: " +
                full +
                "\tmotd=long motd=two | motd=three\n"
                "write\tok\tmotd=long motd=two motd=three | motd=long\n"
                "set\tok\tmotd=long motd=two motd=three motd=long | motd=four\n");
}

// A change refused for want of room leaves no folder it made: the first save of a server's
// properties no history folder, its first backup and snapshot no backups folder. Once there is
// room, each makes its folder.
TEST(FullDisk, ARefusedFirstSaveOrBackupLeavesNoFolderBehind) {
  test::TempDir dir;
  const fs::path disk = dir / "disk";
  const fs::path server = disk / "Alpha";
  const auto said = test::on_small_disk(disk, "size=512k", [&] {
    App app{AppOptions{dir / "data", true, 2}};
    connect_subsystems(app);
    auto call = [&](const std::string& name, nlohmann::json args = nlohmann::json::object()) {
      args["folder"] = server.string();
      const test::Answer a = test::call(app, command_registry(), name, std::move(args));
      return a.ok ? std::string("ok") : a.payload;
    };
    test::write_file(server / "world/level.dat", "level");
    test::write_file(server / "server.properties", "motd=hello\n");
    std::string out;
    auto line = [&](const std::string& what, const std::string& answer) {
      std::string there;
      for (const char* name : {".kettleway-history", "backups"})
        if (fs::exists(server / name)) there += std::string(" ") + name;
      out += what + "\t" + (answer == "ok" ? "ok" : "refused") + "\t" + there + "\n";
    };
    const nlohmann::json motd = {{{"key", "motd"}, {"value", "full"}}};
    fill(disk / "filler");
    line("save", call("set_server_properties", {{"entries", motd}}));
    line("backup", call("create_backup"));
    line("snapshot", call("create_snapshot"));
    fs::remove(disk / "filler");
    line("save", call("set_server_properties", {{"entries", motd}}));
    line("backup", call("create_backup"));
    return out;
  });
  if (!said) GTEST_SKIP() << "no tmpfs in a private mount namespace here";
  EXPECT_EQ(*said,
            "save\trefused\t\n"
            "backup\trefused\t\n"
            "snapshot\trefused\t\n"
            "save\tok\t .kettleway-history\n"
            "backup\tok\t .kettleway-history backups\n");
}

// With a few pages free (room for some of a save's files, not all: an index of several pages, a
// text of before longer than the new one), a save of server.properties,
// by its settings or by the Files view, either is made and keeps the text of before as a revision,
// or is refused with words that name the disk, the file and its history as they were. Each
// case has a server of its own.
TEST(FullDisk, ASaveWhoseRevisionCantBeKeptIsRefused) {
  test::TempDir dir;
  const fs::path disk = dir / "disk";
  const auto said = test::on_small_disk(disk, "size=512k", [&] {
    App app{AppOptions{dir / "data", true, 2}};
    connect_subsystems(app);
    std::string out;
    for (const std::string save : {"settings", "files"})
      for (int pages = 0; pages <= 12; ++pages) {
        const fs::path server = disk / (save + "-" + std::to_string(pages)) / "Alpha";
        const std::string folder = server.string();
        // An index of a few pages: revisions of other files too.
        for (int i = 0; i < 60; ++i) {
          const std::string other = "other-" + std::to_string(i % 3) + ".yml";
          test::write_file(server / other, "v" + std::to_string(i) + "\n");
          (void)record_config_revision(folder, other);
        }
        test::write_file(server / "server.properties", "motd=one\n");
        (void)record_config_revision(folder, "server.properties");
        // For the Files view, longer than the new text: its revision needs more room than the save.
        test::write_file(server / "server.properties",
                         "motd=before\n" + (save == "files" ? "#" + std::string(12000, 'x') + "\n" : ""));
        fill_leaving(disk / "filler", pages);
        const test::Answer a =
            save == "settings" ? test::call(app, command_registry(), "set_server_properties",
                                            {{"folder", folder}, {"entries", {{{"key", "motd"}, {"value", "after"}}}}})
                               : test::call(app, command_registry(), "write_server_file_text",
                                            {{"folder", folder},
                                             {"subdir", ""},
                                             {"filename", "server.properties"},
                                             {"contents", "motd=after\n"}});
        fs::remove(disk / "filler");
        std::string kept;
        for (const ConfigRevision& r : load_config_history(folder)) {
          if (r.file_path != "server.properties") continue;
          auto text = read_revision_snapshot(folder, r.snapshot_file);
          kept += (text ? text->substr(0, text->find('\n')) : text.error()) + " ";
        }
        std::string now = test::read_file(server / "server.properties");
        now = now.substr(0, now.find('\n') + 1);
        const std::string expected = a.ok ? "motd=one motd=before | motd=after\n" : "motd=one | motd=before\n";
        const std::string words = "Couldn't save Alpha's server.properties: No space left on device (os error 28)";
        if (kept + "| " + now != expected || (!a.ok && a.payload != words))
          out += save + " with " + std::to_string(pages) + " pages free: " + (a.ok ? "ok" : a.payload) + "; " + kept +
                 "| " + now;
        fs::remove_all(server.parent_path());
      }
    return out;
  });
  if (!said) GTEST_SKIP() << "no tmpfs in a private mount namespace here";
  EXPECT_EQ(*said, "");
}

// With the program's own data on the full disk too: an app setting, and a start (which writes the
// server's RCON settings and its launch files before anything runs).
TEST(FullDisk, AnAppSettingAndAStartSayWhatFailed) {
  test::TempDir dir;
  const fs::path disk = dir / "disk";
  const fs::path server = disk / "Alpha";
  const auto said = test::on_small_disk(disk, "size=512k", [&] {
    const std::unique_ptr<App> app = test::make_supervision_app(disk / "data");
    auto call = [&](const std::string& name, nlohmann::json args) {
      const test::Answer a = test::call(*app, command_registry(), name, std::move(args));
      return a.ok ? std::string("ok") : a.payload;
    };
    fs::create_directories(server);
    fs::copy_file(test::fake_server_jar(), server / "fake-server.jar");
    test::write_file(server / "server.properties", "server-port=" + std::to_string(test::free_port_pair()) + "\n");
    std::string out;
    auto line = [&](const std::string& what, const std::string& text) { out += what + "\t" + text + "\n"; };
    line("setup", call("set_ai_provider", {{"provider", "openrouter"}}));
    line("setup", call("set_server_ram_mb", {{"folder", server.string()}, {"ramMb", 256}}));
    // The server has its id before the disk fills (as after its first start).
    line("setup", call("get_server_id", {{"folder", server.string()}}));
    const std::string properties = test::read_file(server / "server.properties");

    fill(disk / "filler");
    line("ai provider", call("set_ai_provider", {{"provider", "claude"}}));
    line("start", call("start_server", {{"folder", server.string()}}));
    // Nothing damaged, nothing left running.
    line("kept", test::call(*app, command_registry(), "get_ai_provider", nlohmann::json::object()).payload + " " +
                     (test::read_file(server / "server.properties") == properties ? "properties" : "changed") + " " +
                     std::to_string(test::processes_in(server).size()));

    fs::remove(disk / "filler");
    line("ai provider", call("set_ai_provider", {{"provider", "claude"}}));
    return out;
  });
  if (!said) GTEST_SKIP() << "no tmpfs in a private mount namespace here";
  const std::string full = "No space left on device (os error 28)";
  const std::string expected[] = {
      "setup\tok",
      "setup\tok",
      "setup\tok",
      "ai provider\tCouldn't save the AI provider: " + full,
      "start\tCouldn't start Alpha: " + full,
      "kept\t\"openrouter\" properties 0",
      "ai provider\tok",
  };
  std::string all;
  for (const std::string& e : expected) all += e + "\n";
  EXPECT_EQ(*said, all);
}

}  // namespace
}  // namespace kw
