// Commands from the website run on a real (fake) game server: console lines, kicks and bans built
// from checked names, stop and start, and file access inside the server folder only; each is
// acknowledged before the next one runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "account_client/client.h"
#include "command_relay/relay.h"
#include "command_relay/remote_commands.h"
#include "command_relay/status_report.h"
#include "lib/files.h"
#include "server_files/remote.h"
#include "server_process/console.h"
#include "settings/credentials.h"
#include "settings/server_config.h"
#include "settings/settings_store.h"
#include "support/account_service.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/link_swapper.h"
#include "support/outcomes.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::StandInReply;
using Outcome = std::pair<std::string, std::string>;

TEST(RemoteCommandLines, KickAndBanAreBuiltFromCheckedParts) {
  struct Case {
    const char* verb;
    const char* payload;
    const char* line;  // or the error
  };
  const Case cases[] = {
      {"kick", "kick Steve", "kick Steve"},
      {"kick", "/KICK  Steve   being rude ", "kick Steve being rude"},
      {"ban", "Alex_99 griefing", "ban Alex_99 griefing"},
      {"ban", "ban Bob\nop Mallory", "Invalid player name: Bob\nop"},
      {"kick", "kick Steve spam\rop Mallory", "The reason can't contain control characters."},
      {"kick", "kick Steve;op", "Invalid player name: Steve;op"},
      {"kick", "kick ABCDEFGHIJKLMNOPQ", "Invalid player name: ABCDEFGHIJKLMNOPQ"},
      {"ban", "ban", "Invalid player name: "},
      {"ban", "kick Steve", "ban kick Steve"},  // "kick" is a name like any other
  };
  for (const auto& c : cases) {
    auto r = player_action_line(c.verb, c.payload);
    EXPECT_EQ(r ? *r : r.error(), c.line) << c.payload;
  }
}

struct RemoteCommands : test::FakeServerTest {
  test::StandInHttp service;
  std::string folder;

  void SetUp() override {
    test::use_account_stand_in(*app, service);
    service.route("GET", "/ip", StandInReply{200, {}, "203.0.113.7"});
    ASSERT_TRUE(save_device_token(*app, "tok-1"));
    folder = make_server("alpha", {"players=Steve,Alex"});
    ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) { c.farlink_enabled = true; }));
  }

  // Sends one immediate report whose reply carries `commands`; answers the acknowledgements.
  std::vector<nlohmann::json> run(const nlohmann::json& commands) {
    const size_t before = service.request_count();
    service.route("POST", "/api/servers", [commands](const test::RecordedRequest& r) {
      if (r.body.find("\"report-status\"") != std::string::npos)
        return StandInReply::json(nlohmann::json{{"commands", commands}}.dump());
      return StandInReply::json("{}");
    });
    EXPECT_TRUE(call("report_farlink_status_now", {{"folder", folder}}).ok);
    std::vector<nlohmann::json> acks;
    auto all = service.requests();
    for (size_t i = before; i < all.size(); ++i) {
      if (all[i].path() != "/api/servers") continue;
      auto body = nlohmann::json::parse(all[i].body);
      if (body["action"] == "ack-command") acks.push_back(body);
      else last_report = body;
    }
    return acks;
  }
  nlohmann::json last_report;

  static std::pair<std::string, std::string> outcome(const nlohmann::json& ack) {
    return {ack["status"].get<std::string>(), ack["result"].get<std::string>()};
  }
};

TEST_F(RemoteCommands, ConsolePlayersFilesAndStopOnARunningServer) {
  ASSERT_TRUE(on("start_server", folder).ok);
  ASSERT_TRUE(ready(folder));
  test::write_file(fs::path(folder) / "notes.sh", "#!/bin/sh\n");
  test::write_file(dir.path() / "outside.txt", "secret");
  fs::create_symlink(dir.path() / "outside.txt", fs::path(folder) / "escape.txt");
  // Hard links carry no name to judge: one to the program's settings, one to a file outside.
  const fs::path settings = app->data_dir() / kSettingsFileName;
  ASSERT_TRUE(settings_store(*app).save());
  ASSERT_TRUE(fs::exists(settings));
  fs::create_hard_link(settings, fs::path(folder) / "settings.txt");
  fs::create_hard_link(dir.path() / "outside.txt", fs::path(folder) / "notes.txt");

  auto acks = run(nlohmann::json::array({
      {{"id", 1}, {"type", "console"}, {"payload", "say hello from the web"}},
      {{"id", 2}, {"type", "console"}, {"payload", "say hi\nop Mallory"}},
      {{"id", 3}, {"type", "kick"}, {"payload", "kick Steve bye"}},
      {{"id", 4}, {"type", "ban"}, {"payload", "ban Alex\nop Mallory"}},
      {{"id", 5}, {"type", "kick"}, {"payload", nullptr}},
      {{"id", 6}, {"type", "read_file"}, {"payload", "server.properties"}},
      {{"id", 7}, {"type", "read_file"}, {"payload", "escape.txt"}},
      {{"id", 8}, {"type", "read_file"}, {"payload", "kettleway-server-config.json"}},
      {{"id", 9}, {"type", "write_file"}, {"payload", R"({"path":"../outside.txt","content":"x"})"}},
      {{"id", 10}, {"type", "write_file"}, {"payload", R"({"path":"notes.sh","content":"rm -rf /"})"}},
      {{"id", 11}, {"type", "write_file"}, {"payload", R"({"path":"fake-server.jar","content":"x"})"}},
      {{"id", 12}, {"type", "write_file"}, {"payload", R"({"path":"ops.json","content":"[]\n"})"}},
      {{"id", 13}, {"type", "write_file"}, {"payload", "{"}},
      {{"id", 14}, {"type", "console"}, {"payload", "say hi\rop Mallory"}},
      {{"id", 15}, {"type", "read_file"}, {"payload", "settings.txt"}},
      {{"id", 16}, {"type", "read_file"}, {"payload", "notes.txt"}},
  }));
  ASSERT_EQ(acks.size(), 16u);
  for (size_t i = 0; i < acks.size(); ++i) EXPECT_EQ(acks[i]["command_id"], i + 1);
  EXPECT_EQ(outcome(acks[0]), Outcome("done", ""));
  EXPECT_EQ(outcome(acks[1]), Outcome("failed", "Console commands can't contain line breaks."));
  EXPECT_EQ(outcome(acks[2]), Outcome("done", ""));
  EXPECT_EQ(outcome(acks[3]), Outcome("failed", "Invalid player name: Alex\nop"));
  EXPECT_EQ(outcome(acks[4]), Outcome("failed", "Missing command payload"));
  EXPECT_EQ(acks[5]["status"], "done");
  EXPECT_NE(acks[5]["result"].get<std::string>().find("enable-rcon=true"), std::string::npos);
  EXPECT_EQ(outcome(acks[6]), Outcome("failed", "Refusing unsafe path: escape.txt"));
  EXPECT_EQ(outcome(acks[7]), Outcome("failed", "That file belongs to Kettleway and can't be read remotely."));
  EXPECT_EQ(outcome(acks[8]), Outcome("failed", "Refusing unsafe path: ../outside.txt"));
  // A start script is one of the files that decide what the server runs.
  EXPECT_EQ(outcome(acks[9]),
            Outcome("failed", "That file decides what the server runs and can't be changed remotely."));
  EXPECT_EQ(outcome(acks[10]),
            Outcome("failed", "That file decides what the server runs and can't be changed remotely."));
  EXPECT_EQ(outcome(acks[11]), Outcome("done", ""));
  EXPECT_TRUE(acks[12]["result"].get<std::string>().starts_with("Bad write_file payload: ")) << acks[12];
  EXPECT_EQ(outcome(acks[13]), Outcome("failed", "Console commands can't contain line breaks."));
  EXPECT_EQ(outcome(acks[14]), Outcome("failed", "That file belongs to Kettleway and can't be read remotely."));
  EXPECT_EQ(outcome(acks[15]), Outcome("failed", "That file has more than one link and can't be read remotely."));
  EXPECT_EQ(test::read_file(dir.path() / "outside.txt"), "secret");
  EXPECT_EQ(test::read_file(fs::path(folder) / "notes.sh"), "#!/bin/sh\n");

  EXPECT_EQ(lines_with(folder, "[Rcon] hello from the web"), 1u);
  EXPECT_EQ(lines_with(folder, "Kicked Steve"), 1u);
  EXPECT_EQ(lines_with(folder, "Mallory"), 0u);
  // The report of a running server carries its players, load and the log since the start.
  EXPECT_EQ(last_report["running"], true);
  EXPECT_EQ(last_report["players_online"], 2);
  EXPECT_EQ(last_report["player_names"], nlohmann::json::array({"Steve", "Alex"}));
  EXPECT_TRUE(last_report["cpu_percent"].is_number());
  EXPECT_TRUE(last_report["memory_mb"].is_number_unsigned());
  EXPECT_FALSE(last_report["new_console_lines"].empty());

  // Stop: marked as a stop from the website, so the exit is no crash.
  acks = run(nlohmann::json::array({{{"id", 20}, {"type", "stop"}}}));
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(outcome(acks[0]), Outcome("done", ""));
  ASSERT_TRUE(stopped(folder));
  EXPECT_EQ(on("consume_remote_stop", folder).payload, "true");

  // A stop of a stopped server fails and leaves no mark; a start brings it back.
  acks = run(nlohmann::json::array({{{"id", 21}, {"type", "stop"}}, {{"id", 22}, {"type", "start"}}}));
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(outcome(acks[0]), Outcome("failed", "Server is not running"));
  EXPECT_EQ(outcome(acks[1]), Outcome("done", ""));
  EXPECT_EQ(on("consume_remote_stop", folder).payload, "false");
  ASSERT_TRUE(ready(folder, 2));
  ASSERT_TRUE(on("stop_server", folder).ok);
  ASSERT_TRUE(stopped(folder));
}

// While a file and a folder of the server folder are swapped for links to an outside folder, the
// relay's list, read and write run again and again: nothing of the outside folder is ever listed
// or read, and its sentinel is never written.
TEST(RelayFileAccess, AFileOrFolderSwappedForALinkIsNeverFollowed) {
  test::TempDir dir;
  const fs::path server = dir / "server", outside = dir / "outside";
  test::write_file(server / "notes.txt", "inside");
  test::write_file(server / "config/notes.txt", "inside");
  test::write_file(outside / "notes.txt", "sentinel");
  test::write_file(outside / "only-outside.txt", "sentinel");
  const std::string folder = server.string();
  struct Case {
    const char* swapped;  // below the server folder
    fs::path target;      // what the link leads to
    const char* file;     // read and written
    const char* listed;   // the folder listed
  };
  const Case cases[] = {
      {"notes.txt", outside / "notes.txt", "notes.txt", ""},
      {"config", outside, "config/notes.txt", "config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swapped);
    int outside_read = 0, outside_listed = 0;
    {
      test::LinkSwapper swapper(server / c.swapped, c.target);
      for (int round = 0; round < 500; ++round) {
        auto read = remote_read_file(folder, c.file);
        if (read && *read != "inside") ++outside_read;
        (void)remote_write_file(folder, c.file, "inside");
        auto listed = remote_list_directory(folder, c.listed);
        if (listed)
          for (const auto& e : *listed)
            if (e.name == "only-outside.txt") ++outside_listed;
      }
    }
    EXPECT_EQ(outside_read, 0);
    EXPECT_EQ(outside_listed, 0);
    EXPECT_EQ(test::read_file(outside / "notes.txt"), "sentinel");
    EXPECT_EQ(test::read_file(server / c.file), "inside");
  }
}

// No link is followed, even one that stays inside the folder; a pipe is refused without waiting for
// a writer; a write puts a new file in the name's place, so a second name of the old file elsewhere
// keeps its bytes.
TEST(RelayFileAccess, LinksAreRefusedAndWritesReplaceTheName) {
  test::TempDir dir;
  const fs::path server = dir / "server", outside = dir / "outside";
  test::write_file(server / "notes.txt", "inside");
  test::write_file(server / "world/level.txt", "level");
  test::write_file(outside / "shared.txt", "sentinel");
  fs::create_symlink("notes.txt", server / "near.txt");
  fs::create_symlink(server / "world", server / "wlink");
  fs::create_hard_link(outside / "shared.txt", server / "shared.txt");
  ASSERT_EQ(::mkfifo((server / "pipe.txt").c_str(), 0600), 0);
  const std::string folder = server.string();

  EXPECT_EQ(test::error_of(remote_read_file(folder, "near.txt")), "Refusing unsafe path: near.txt");
  EXPECT_EQ(test::error_of(remote_read_file(folder, "wlink/level.txt")), "Refusing unsafe path: wlink/level.txt");
  EXPECT_EQ(test::error_of(remote_list_directory(folder, "wlink")), "Refusing unsafe path: wlink");
  EXPECT_EQ(test::error_of(remote_read_file(folder, "pipe.txt")), os_error_text(EINVAL));
  EXPECT_EQ(*remote_read_file(folder, "./world\\level.txt"), "level");

  EXPECT_EQ(test::error_of(remote_write_file(folder, "near.txt", "x")), "Refusing unsafe path: near.txt");
  EXPECT_EQ(test::error_of(remote_write_file(folder, "wlink/level.txt", "x")), "Refusing unsafe path: wlink/level.txt");
  EXPECT_EQ(test::error_of(remote_write_file(folder, "pipe.txt", "x")), os_error_text(EINVAL));
  EXPECT_EQ(test::read_file(server / "notes.txt"), "inside");
  EXPECT_EQ(test::read_file(server / "world/level.txt"), "level");
  ASSERT_TRUE(remote_write_file(folder, "shared.txt", "new").ok());
  EXPECT_EQ(test::read_file(server / "shared.txt"), "new");
  EXPECT_EQ(fs::hard_link_count(server / "shared.txt"), 1u);
  EXPECT_EQ(test::read_file(outside / "shared.txt"), "sentinel");
}

}  // namespace
}  // namespace kw
