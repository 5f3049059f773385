// The scheduled-command pass and the automation pass against the fake game server, with the
// clock handed in: pardons and scheduled commands reach the server in order, failures are retried,
// resource rules measure the real process, and the stops they start are not taken for crashes.
#include <gtest/gtest.h>

#include "automation/automation_loop.h"
#include "automation/scheduled.h"
#include "lib/app.h"
#include "lib/files.h"
#include "server_files/properties.h"
#include "server_process/console.h"
#include "settings/credentials.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/run_task.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

struct AutomationLoops : test::FakeServerTest {
  void scheduled_pass(uint64_t now) {
    test::run_task(app->runtime().executor(), temp_ban_and_schedule_pass(*app, now));
  }
  void automation(uint64_t now) { test::run_task(app->runtime().executor(), automation_pass(*app, now)); }
  // The console lines holding any of the texts, in order.
  std::vector<std::string> lines_of(const std::string& f, const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& l : capture(f))
      for (const auto& t : texts)
        if (l.find(t) != std::string::npos) out.push_back(t);
    return out;
  }
};

TEST_F(AutomationLoops, PardonsThenDueCommandsInOrderAndFailuresAreRetried) {
  const std::string f = make_server("sched");
  const uint64_t now = 1'000'000;
  ASSERT_TRUE(update_server_config(f, [&](ServerConfig& c) {
                c.temp_bans = {{"Alex", 100}, {"Zed", now + 1}, {"Steve", now}};
                c.scheduled_commands = {{"a", "say one", 1, true, std::nullopt},
                                        {"b", "say two", 1, true, now - 3599},
                                        {"c", "say three", 1, false, std::nullopt},
                                        {"d", "say four", 1, true, now - 3600}};
              }).ok());
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);

  // Not running: nothing is lifted, sent or saved.
  const std::string before = test::read_file(server_config_path(f));
  scheduled_pass(now);
  EXPECT_EQ(test::read_file(server_config_path(f)), before);

  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  for (const char* name : {"Alex", "Steve", "Zed"}) command(f, std::string("ban ") + name);
  scheduled_pass(now);
  const std::vector<std::string> expected = {"Unbanned Alex", "Unbanned Steve", "[Rcon] one", "[Rcon] four"};
  EXPECT_TRUE(test::wait_until([&] { return lines_of(f, {"Unbanned", "[Rcon] "}).size() >= 4; }));
  EXPECT_EQ(lines_of(f, {"Unbanned Alex", "Unbanned Steve", "Unbanned Zed", "[Rcon] one", "[Rcon] two", "[Rcon] three",
                         "[Rcon] four"}),
            expected);
  ServerConfig c = load_server_config(f);
  ASSERT_EQ(c.temp_bans.size(), 1u);
  EXPECT_EQ(c.temp_bans[0].player, "Zed");
  EXPECT_EQ(c.scheduled_commands[0].last_run_unix, now);
  EXPECT_EQ(c.scheduled_commands[1].last_run_unix, now - 3599);
  EXPECT_EQ(c.scheduled_commands[2].last_run_unix, std::nullopt);
  EXPECT_EQ(c.scheduled_commands[3].last_run_unix, now);

  // RCON gone: the pardon fails, so the ban stays for the next pass; a failed send records nothing.
  auto id = get_server_id(*app, f);
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(rcon_password_entry(*id).remove(*app).ok());
  ASSERT_TRUE(write_server_properties(f, {{"rcon.password", ""}}).ok());
  scheduled_pass(now + 3600);
  c = load_server_config(f);
  ASSERT_EQ(c.temp_bans.size(), 1u);
  EXPECT_EQ(c.scheduled_commands[0].last_run_unix, now);
}

// A file written before console lines were checked (or edited by hand) may hold commands with CR,
// LF or NUL in them, or a temporary ban of a name a pardon would split: neither pass sends them,
// each says so in the log, and the others still go.
TEST_F(AutomationLoops, StoredCommandsWithLineBreaksAreNeverSent) {
  const std::string f = make_server("breaks");
  const std::string lines[] = {"say a\rsay injected", "say b\nsay injected", "say c\r\nsay injected",
                               std::string("say d\0say injected", 18)};
  ASSERT_TRUE(update_server_config(f, [&](ServerConfig& c) {
                AutomationRule rule;
                rule.id = "r";
                rule.trigger = "scheduled";
                rule.enabled = true;
                for (size_t i = 0; i < std::size(lines); ++i) {
                  c.scheduled_commands.push_back({"s" + std::to_string(i), lines[i], 1, true, std::nullopt});
                  rule.actions.push_back({"run_command", lines[i], std::nullopt});
                }
                c.scheduled_commands.push_back({"ok", "say scheduled", 1, true, std::nullopt});
                rule.actions.push_back({"run_command", "say ruled", std::nullopt});
                c.automation_rules = {rule};
                // A name the pardon would split: "pardon bad injected" would pardon "bad".
                c.temp_bans.push_back({"bad injected", 1});
                // Longer than any player of the game: stored by hand, or before names were held to it.
                c.temp_bans.push_back({"Abcdefghijklmnopq", 1});
              }).ok());
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));

  testing::internal::CaptureStderr();
  scheduled_pass(1'000'000);
  automation(1'000'000);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(test::wait_until([&] { return lines_of(f, {"[Rcon] scheduled", "[Rcon] ruled"}).size() == 2; }));
  // A marker after them: whatever was sent before it has reached the console.
  command(f, "say marker");
  EXPECT_TRUE(test::wait_until([&] { return lines_with(f, "[Rcon] marker") == 1; }));
  EXPECT_EQ(lines_with(f, "injected"), 0u);
  for (const char* what : {"scheduled command s0 of ", "scheduled command s3 of ", "an automation command of "})
    EXPECT_NE(log.find(what), std::string::npos) << what << "\n" << log;
  EXPECT_NE(log.find("not sent: Console commands can't contain line breaks."), std::string::npos) << log;
  EXPECT_NE(log.find("not sent: The text can't contain a NUL character."), std::string::npos) << log;
  EXPECT_NE(log.find("temporary ban of " + f + " not lifted: A player name can't"), std::string::npos) << log;
  EXPECT_NE(log.find("not lifted: A player name can't be longer than 16 characters."), std::string::npos) << log;
  const ServerConfig c = load_server_config(f);
  ASSERT_EQ(c.temp_bans.size(), 2u);
  EXPECT_EQ(c.scheduled_commands[0].last_run_unix, std::nullopt);
  EXPECT_EQ(c.scheduled_commands[4].last_run_unix, 1'000'000u);
  EXPECT_EQ(c.automation_rules[0].last_run_unix, 1'000'000u);
}

TEST_F(AutomationLoops, ResourceRulesAndStopsTheCoreStarts) {
  const std::string f = make_server("rules");
  auto action = [](const char* kind, const char* command = nullptr) {
    AutomationAction a;
    a.kind = kind;
    if (command) a.command = command;
    return a;
  };
  ASSERT_TRUE(update_server_config(f, [&](ServerConfig& c) {
                AutomationRule cpu;
                cpu.id = "cpu";
                cpu.trigger = "cpu_high";
                cpu.enabled = true;
                cpu.cpu_threshold = 0;
                cpu.actions = {action("run_command", "say cpu"), action("run_webhook")};
                AutomationRule mem = cpu;
                mem.id = "mem";
                mem.trigger = "memory_high";
                mem.memory_threshold_mb = 1u << 30;
                mem.actions = {action("run_command", "say mem")};
                c.automation_rules = {cpu, mem};
                c.scheduled_commands = {{"s", "stop", 24, true, std::nullopt}};
              }).ok());
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
  // Stopped: resource rules are not looked at.
  automation(5000);
  EXPECT_EQ(load_server_config(f).automation_rules[0].last_run_unix, std::nullopt);

  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  automation(5000);
  EXPECT_TRUE(test::wait_until([&] { return lines_with(f, "[Rcon] cpu") == 1; }));
  auto rules = load_server_config(f).automation_rules;
  EXPECT_EQ(rules[0].last_run_unix, 5000u);
  EXPECT_EQ(rules[1].last_run_unix, std::nullopt);
  automation(5299);  // quiet for 300 s after a firing
  EXPECT_EQ(load_server_config(f).automation_rules[0].last_run_unix, 5000u);

  // A scheduled "stop" is a stop the page was told about.
  scheduled_pass(5300);
  ASSERT_TRUE(stopped(f));
  EXPECT_TRUE(consume_remote_stop(app->state(), f).value());

  // So is the automation loop's own stop.
  ASSERT_TRUE(update_server_config(f, [&](ServerConfig& c) {
                c.scheduled_commands.clear();
                c.automation_rules[0].trigger = "scheduled";
                c.automation_rules[0].actions = {action("stop_server")};
              }).ok());
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f, 2));
  automation(9000);
  ASSERT_TRUE(stopped(f));
  EXPECT_TRUE(consume_remote_stop(app->state(), f).value());
  EXPECT_EQ(load_server_config(f).automation_rules[0].last_run_unix, 9000u);
}

}  // namespace
}  // namespace kw
