// The relay to the vendor's website against a stand-in service: its wire format, the loop over
// its back-off schedule with a moved clock, its status messages, the immediate report, the
// one-time migration, and the report's own pieces (player list, log lines, address cache).
#include "command_relay/relay.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "command_relay/protocol.h"
#include "command_relay/status_report.h"
#include "settings/detection.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"
#include "settings/settings_store.h"
#include "support/account_service.h"
#include "support/files.h"
#include "support/run_task.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::StandInReply;

TEST(RelayProtocol, RepliesReadAsWholes) {
  struct Case {
    const char* body;
    bool reads;
  };
  // `results` may be missing and unknown keys are passed over, but one bad item fails the whole
  // reply, even after a good one. A command id must be an integer that fits a signed 64-bit
  // number: -7 reads, while 7.0, "7" and 9223372036854775808 (2^63) don't. A payload must be a
  // string, so a JSON object in its place is refused, as is a repeated key.
  const Case batch[] = {
      {"{}", true},
      {R"({"results":[{"server_id":"a","ok":true,"error":null,"x":[1]}]})", true},
      {R"({"results":[{"server_id":"a","ok":true},{"server_id":"b"}]})", false},
      {R"({"results":[{"server_id":"a","ok":true,"commands":[{"id":-7,"type":"stop"}]}]})", true},
      {R"({"results":[{"server_id":"a","ok":true,"commands":[{"id":7.0,"type":"stop"}]}]})", false},
      {R"({"results":[{"server_id":"a","ok":true,"commands":[{"id":"7","type":"stop"}]}]})", false},
      {R"({"results":[{"server_id":"a","ok":true,"commands":[{"id":9223372036854775808,"type":"stop"}]}]})", false},
      {R"({"results":[{"server_id":"a","ok":true,"commands":[{"id":1,"type":"write_file","payload":{"path":"a"}}]}]})",
       false},
      {R"({"results":[{"server_id":"a","server_id":"b","ok":true}]})", false},
      {"not json", false},
  };
  for (const auto& c : batch) EXPECT_EQ(read_batch_response(c.body).ok(), c.reads) << c.body;

  // A result with `ok` false can still carry commands, and a missing `error` reads as empty.
  auto r = read_batch_response(
      R"({"results":[{"server_id":"a","ok":false,"commands":[{"id":3,"type":"console","payload":"say hi"}]}]})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->results.at(0).commands.at(0), (PendingCommand{3, "console", "say hi"}));
  EXPECT_FALSE(r->results.at(0).error);

  // The payload of a `write_file` command is JSON text of its own inside the string, so it needs
  // this second read.
  auto w = read_write_file_payload(R"({"path":"server.properties","content":"motd=x"})");
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->content, "motd=x");
  EXPECT_FALSE(read_write_file_payload("nope").ok());

  // The arguments are id, status, result, but nlohmann's default object sorts its keys, so
  // `result` comes before `status` in the text.
  EXPECT_EQ(ack_body(12, "failed", "Server is not running").dump(),
            R"({"action":"ack-command","command_id":12,"result":"Server is not running","status":"failed"})");
}

TEST(RelayReport, PlayerListReplies) {
  struct Case {
    const char* reply;
    PlayerListSummary want;
  };
  // The counts come from the sentence, not from the names: the third row says 3 and lists two,
  // since blank names are dropped. A number that doesn't fit, such as 4294967296 or -1, becomes 0
  // and the names are still read. Non-breaking and ideographic spaces are trimmed like plain ones.
  // A reply of another form gives an empty summary.
  const Case cases[] = {
      {"There are 2 of a max of 20 players online: Alex, Steve", {2, 20, {"Alex", "Steve"}}},
      {"There are 0 of a max of 20 players online:", {0, 20, {}}},
      {"There are 3 of a max of 10 players online: a,, b ,", {3, 10, {"a", "b"}}},
      {"There are 4294967296 of a max of -1 players online: x", {0, 0, {"x"}}},
      {"There are +5 of a max of 8 players online: ", {5, 8, {}}},
      {"There are \u00a07 of a max of 9\u3000players online: \u00a0Alex\u00a0", {7, 9, {"Alex"}}},
      {"Unknown command", {0, 0, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_player_list(c.reply), c.want) << c.reply;
  // Both kinds of slash separate, and trailing ones are dropped first. A bare "/" would leave
  // nothing, so it is returned as it stands.
  EXPECT_EQ(server_name_of("/srv/alpha/"), "alpha");
  EXPECT_EQ(server_name_of("C:\\srv\\beta\\"), "beta");
  EXPECT_EQ(server_name_of("/"), "/");
}

// A website that accepts every report of a batch and hands out the commands queued for a server.
struct Website {
  std::mutex mu;
  std::deque<std::string> commands;  // JSON arrays, one per reply, for every server
  std::vector<nlohmann::json> reports;

  void install(test::StandInHttp& http) {
    // The handler keeps a pointer to this object, so it must stay in place for as long as requests
    // can arrive.
    http.route("POST", "/api/servers", [this](const test::RecordedRequest& r) {
      auto body = nlohmann::json::parse(r.body);
      std::lock_guard lock(mu);
      // Acknowledgements come to the same path. They get a plain reply and must not use up a
      // queued entry.
      if (body["action"] != "report-status-batch") return StandInReply::json("{}");
      nlohmann::json results = nlohmann::json::array();
      for (const auto& rep : body["reports"]) {
        reports.push_back(rep);
        // The id is echoed because the relay matches results to servers by id, not by position.
        nlohmann::json item = {{"server_id", rep["server_id"]}, {"ok", true}};
        if (!commands.empty()) {
          item["commands"] = nlohmann::json::parse(commands.front());
          // Each entry is handed out once; left in the queue, the same command would come back
          // with the next report.
          commands.pop_front();
        }
        results.push_back(item);
      }
      return StandInReply::json(nlohmann::json{{"results", results}}.dump());
    });
  }
};

struct Relay : test::AccountServiceTest {
  // The relay's clock in seconds. It moves when a test changes it, so a wait of many minutes takes
  // no real time.
  uint64_t now = 1'000'000;
  Website website;

  void SetUp() override {
    // The base creates `app`, which the next line needs.
    AccountServiceTest::SetUp();
    // Reads `now` at each call, so a change made between two passes counts at once.
    app->part<RelayState>().now_unix = [this] { return now; };
  }
  void pass() { test::run_task(*app, relay_pass(*app)); }
  std::string status() { return call("get_relay_status").payload; }
  // Falls back to a text that no test expects as a message, so a missing status can't pass for a
  // recorded one.
  std::string message() {
    auto s = get_relay_status(*app);
    return s ? s->message : "<none>";
  }
  // Counts every post to the path, acknowledgements included. After a pass that ran a command, the
  // count has to be taken afresh before it is compared.
  size_t batches() { return test::requests_to(service, "POST", "/api/servers").size(); }
};

TEST_F(Relay, AStoppedServerBacksOffAndCommandsBringItBack) {
  sign_in();
  // The migration would turn the relay off for the folder, and nothing would be reported.
  test::skip_relay_migration(*app);
  const std::string folder = make_folder("alpha");
  website.install(service);
  EXPECT_EQ(status(), "null");

  std::vector<uint64_t> reported;
  const uint64_t start = now;
  // One pass every 5 s for 20 minutes; most find nothing due.
  for (; now <= start + 1200; now += 5) {
    const size_t before = batches();
    pass();
    if (batches() > before) reported.push_back(now - start);
  }
  // The gaps grow: 30, 60, 180, 300 and 600 s.
  EXPECT_EQ(reported, (std::vector<uint64_t>{0, 30, 90, 270, 570, 1170}));
  EXPECT_EQ(message(), "Synced " + folder + ".");

  // A reply with a command: run (it fails, the server is stopped), acknowledged, and the next
  // report comes 10 s later, then 30 s after that.
  website.commands.push_back(R"([{"id":12,"type":"console","payload":"say hi"}])");
  // 630 s after the report at 1170, so the 600 s gap is over and this pass sends the report that
  // fetches the command.
  now = start + 1800;
  pass();
  auto acks = test::requests_to(service, "POST", "/api/servers");
  // The acknowledgement follows the report that brought the command, so it is the last request.
  EXPECT_EQ(acks.back().body,
            R"({"action":"ack-command","command_id":12,"result":"Server is not running","status":"failed"})");
  EXPECT_EQ(acks.back().header("X-Device-Token"), "tok-1");
  // Taken after the acknowledgement, so from here each step of one is a new report.
  const size_t after_command = batches();
  now += 5;
  pass();
  EXPECT_EQ(batches(), after_command);
  now += 5;
  pass();
  EXPECT_EQ(batches(), after_command + 1);
  now += 25;
  pass();
  EXPECT_EQ(batches(), after_command + 1);
  now += 5;
  pass();
  EXPECT_EQ(batches(), after_command + 2);
  // With true as the first argument the waits are others: 5 s at the start and 180 s at step 9,
  // against the 600 s a stopped server reached above.
  EXPECT_EQ(report_interval(true, 0), 5u);
  EXPECT_EQ(report_interval(true, 9), 180u);
}

TEST_F(Relay, StatusMessagesOfACycle) {
  test::skip_relay_migration(*app);
  pass();
  EXPECT_EQ(message(), "Not logged in - log in on the Account page.");
  sign_in();
  pass();
  EXPECT_EQ(message(), "No servers selected yet - nothing to report.");
  make_folder("off", false);
  // A marker. If the next pass recorded anything, even the same message as before, the marker
  // would be gone.
  set_relay_status(*app, true, "before");
  pass();
  EXPECT_EQ(message(), "before");  // nothing due: no request, nothing recorded
  EXPECT_EQ(service.request_count(), 0u);

  const std::string a = make_folder("a");
  const std::string b = make_folder("b");
  // The replies below have to name a server by its id; "x" stands for one the relay doesn't know.
  const std::string id_b = *get_server_id(*app, b);
  struct Case {
    StandInReply reply;
    std::string message;
  };
  // An unknown id is passed over, and a refusal without a reason leaves nothing after the colon.
  // In the last row the same server has two results and the later one counts. The first server has
  // no result in the last two rows, but the message of the second is the one that remains.
  const Case cases[] = {
      {StandInReply::json("{}", 401), "Website rejected the batch status update: 401 Unauthorized"},
      {StandInReply{200, {}, "<html>"}, "Couldn't parse the website's batch response."},
      {StandInReply::json(R"({"results":[{"server_id":"x","ok":true},{"server_id":")" + id_b + R"(","ok":false}]})"),
       "Website rejected the status update for " + b + ": "},
      {StandInReply::json(R"({"results":[{"server_id":")" + id_b + R"(","ok":false,"error":"no"},{"server_id":")" +
                          id_b + R"(","ok":true}]})"),
       "Synced " + b + "."},
  };
  for (const auto& c : cases) {
    // The clock stands still between the cases: a server whose report failed is due again at once.
    service.route("POST", "/api/servers", c.reply);
    pass();
    EXPECT_EQ(message(), c.message);
    auto sent = nlohmann::json::parse(test::requests_to(service, "POST", "/api/servers").back().body);
    // Nobody was rescheduled by a failed cycle: both servers are in every batch until synced.
    EXPECT_EQ(sent["reports"].size(), 2u) << c.message;
  }
  // The last cycle had no result for the first server: it alone is reported at the next tick.
  now += 5;
  pass();
  auto sent = nlohmann::json::parse(test::requests_to(service, "POST", "/api/servers").back().body);
  // The second server was synced and waits for its next turn. The route still answers for that
  // server alone, so the first one again gets no result, and this time its message stays.
  ASSERT_EQ(sent["reports"].size(), 1u);
  EXPECT_EQ(sent["reports"][0]["server_name"], "a");
  EXPECT_EQ(message(), "No result came back for " + a + " in the batch response.");
}

TEST_F(Relay, TheMigrationRunsBeforeTheFirstCycle) {
  sign_in();
  const std::string folder = make_folder("alpha");
  // A known server without a config file; the migration has to write one for it.
  const std::string bare = (dir.path() / "servers" / "bare").string();
  fs::create_directories(bare);
  test::add_known_servers(*app, {bare});
  website.install(service);
  // Started together, the cycle still finds the relay turned off.
  auto migration = migrate_farlink_default_off(*app);
  // Runs while the migration task is still held and not yet waited for. A pass that ignored it
  // would report a server that is about to be turned off.
  pass();
  test::run_task(*app, std::move(migration));
  EXPECT_EQ(batches(), 0u);
  EXPECT_FALSE(load_server_config(folder).farlink_enabled);
  EXPECT_TRUE(fs::exists(fs::path(bare) / "kettleway-server-config.json"));
  // Taking the notice clears it, so the second call answers false.
  EXPECT_EQ(call("take_farlink_migration_notice").payload, "true");
  EXPECT_EQ(call("take_farlink_migration_notice").payload, "false");

  // Turned on again by the user, it stays on: the migration is done for good.
  ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) { c.farlink_enabled = true; }));
  // A second migration must leave the user's choice alone; the one batch after it shows that the
  // relay is still on.
  test::run_task(*app, migrate_farlink_default_off(*app));
  pass();
  EXPECT_EQ(batches(), 1u);
  EXPECT_EQ(call("take_farlink_migration_notice").payload, "false");
}

TEST_F(Relay, TheMigrationNoticeIsDueOnlyWhenItTurnedAServerOff) {
  // Each case is a first start of the migration, over the servers made so far.
  const auto first_migration = [&] {
    // Both marks are taken back, the saved one and the one in memory, so the same app counts as
    // freshly started.
    EXPECT_TRUE(
        settings_store(*app).update([](json::Value& all) { all["farlink_default_off_migration_done"] = false; }));
    app->part<RelayState>().migration_ran = false;
    test::run_task(*app, migrate_farlink_default_off(*app));
    // This also clears the notice, so one case can't leave it behind for the next.
    return call("take_farlink_migration_notice").payload;
  };
  EXPECT_EQ(first_migration(), "false");  // a fresh installation: no server at all
  make_folder("off", false);
  EXPECT_EQ(first_migration(), "false");  // every server already off
  const std::string on = make_folder("on");
  // One server that was on is enough, though the other was off already.
  EXPECT_EQ(first_migration(), "true");
  EXPECT_FALSE(load_server_config(on).farlink_enabled);
}

TEST_F(Relay, TheMigrationDoneFlagMustBeABoolean) {
  // The text "true" is not the boolean, so the migration counts as not done and turns the server
  // off.
  ASSERT_TRUE(
      settings_store(*app).update([](json::Value& all) { all["farlink_default_off_migration_done"] = "true"; }));
  const std::string folder = make_folder("alpha");
  test::run_task(*app, migrate_farlink_default_off(*app));
  EXPECT_FALSE(load_server_config(folder).farlink_enabled);
}

// ---- the immediate report

TEST_F(Relay, ImmediateReportOfAStoppedServer) {
  const std::string folder = make_folder("alpha");
  // The port returns in both addresses of the report. The line is 18 bytes long, which is the size
  // expected in the folder listing further down.
  test::write_file(fs::path(folder) / "server.properties", "server-port=25570\n");
  ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) { c.custom_domain = "play.example.org"; }));
  // Signed out, or the relay off for the server: nothing is sent and nothing recorded.
  ASSERT_EQ(call("report_farlink_status_now", {{"folder", folder}}).payload, "null");
  sign_in();
  const std::string off = make_folder("off", false);
  ASSERT_EQ(call("report_farlink_status_now", {{"folder", off}}).payload, "null");
  // Counts requests to every path, so not even the public address was looked up.
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_EQ(status(), "null");

  // Command types are matched by case, so "Stop" is unknown. `list_dir` without a payload lists
  // the server folder itself.
  service.route("POST", "/api/servers",
                StandInReply::json(R"({"commands":[{"id":5,"type":"Stop"},{"id":6,"type":"list_dir"}]})"));
  ASSERT_EQ(call("report_farlink_status_now", {{"folder", folder}}).payload, "null");
  EXPECT_EQ(message(), "Synced " + folder + ".");
  auto posts = test::requests_to(service, "POST", "/api/servers");
  // The report, then one acknowledgement per command in the order they came. The failed first
  // command doesn't hold back the second.
  ASSERT_EQ(posts.size(), 3u);
  const ServerInfo info = get_server_info(folder);
  const std::string id = *get_server_id(*app, folder);
  // The whole body is pinned, with sorted keys. A stopped server has null load, no players and no
  // log lines, but keeps its addresses; the port is added to the custom domain as well. Platform
  // and version are taken from detection instead of being written here.
  EXPECT_EQ(posts[0].body, R"({"action":"report-status","cpu_percent":null,"domain_address":"play.example.org:25570",)"
                           R"("ip_address":"203.0.113.7:25570","memory_mb":null,"new_console_lines":[],"platform":")" +
                               info.platform +
                               R"(","player_names":[],"players_max":0,"players_online":0,)"
                               R"("ram_limit_mb":2048,"running":false,"server_id":")" +
                               id + R"(","server_name":"alpha","tps":null,"version":)" +
                               (info.version ? "\"" + *info.version + "\"" : std::string("null")) + "}");
  EXPECT_EQ(posts[1].body,
            R"({"action":"ack-command","command_id":5,"result":"Unknown command type: Stop","status":"failed"})");
  auto listing = nlohmann::json::parse(posts[2].body);
  EXPECT_EQ(listing["status"], "done");
  // `result` is a string that holds JSON text, so its quotes are escaped in the raw body; the
  // search works on the parsed string.
  EXPECT_NE(listing["result"].get<std::string>().find(R"({"name":"server.properties","is_dir":false,"size_bytes":18})"),
            std::string::npos);

  struct Case {
    StandInReply reply;
    std::string message;
  };
  // The reply's body follows the status line after a space, so an empty body leaves that space at
  // the end of the message.
  const Case cases[] = {
      {StandInReply{403, {}, "not yours"},
       "Website rejected the status update for " + folder + ": 403 Forbidden not yours"},
      {StandInReply{500}, "Website rejected the status update for " + folder + ": 500 Internal Server Error "},
      // A reply that does not read is no proof the report was taken.
      {StandInReply{200, {}, "<html>"},
       "Couldn't parse the website's response to the status update for " + folder + "."},
  };
  for (const auto& c : cases) {
    service.route("POST", "/api/servers", c.reply);
    // The call itself answers null even when the website refuses; the failure shows in the relay
    // status alone.
    ASSERT_EQ(call("report_farlink_status_now", {{"folder", folder}}).payload, "null");
    EXPECT_EQ(message(), c.message);
    // Position 1 is right behind the opening brace, so `ok` must be the first member. Text that
    // isn't found gives `npos` and fails as well.
    EXPECT_EQ(call("get_relay_status").payload.find("\"ok\":false"), 1u);
  }
}

// ---- pieces of the report

TEST_F(Relay, LogLinesAreTakenWholeOnceAndAReplacedLogFromItsStart) {
  const std::string folder = make_folder("alpha");
  const fs::path log = fs::path(folder) / "logs" / "latest.log";
  // "thr" has no line break yet and is held back. The first two lines end at byte 8, where the
  // next call goes on and finds "three" complete.
  test::write_file(log, "one\ntwo\nthr");
  EXPECT_EQ(take_new_console_lines(*app, folder), (std::vector<std::string>{"one", "two"}));
  test::write_file(log, "one\ntwo\nthree\nfour\n");
  EXPECT_EQ(take_new_console_lines(*app, folder), (std::vector<std::string>{"three", "four"}));
  EXPECT_EQ(take_new_console_lines(*app, folder), std::vector<std::string>{});
  // A new log, longer than the old one was: read from its first byte.
  const fs::path fresh = fs::path(folder) / "logs" / "new.log";
  // 47 bytes against the 19 of the old log. A check for a shrunken file would miss the change and
  // start in the middle of a line.
  test::write_file(fresh, "a new run of the server\nsecond line\nthird line\n");
  // The rename puts a different file under the old name, which is what must make the reader start
  // over.
  fs::rename(fresh, log);
  EXPECT_EQ(take_new_console_lines(*app, folder),
            (std::vector<std::string>{"a new run of the server", "second line", "third line"}));
  fs::remove(log);
  // A missing log gives no lines and no error.
  EXPECT_EQ(take_new_console_lines(*app, folder), std::vector<std::string>{});
}

TEST_F(Relay, ThePublicAddressIsKeptForLessThanFiveMinutes) {
  auto& state = app->part<StatusReportState>();
  auto clock = std::chrono::steady_clock::now();
  // Replaces the clock that ages the kept address. It refers to the local `clock`, so moving that
  // variable is enough.
  state.now = [&] { return clock; };
  const std::string folder = make_folder("alpha");
  test::write_file(fs::path(folder) / "server.properties", "server-port=25570\n");
  // Builds the report directly, so the relay's schedule has no say in when an address is looked
  // up.
  auto address = [&] { return test::run_task(*app, build_status_report(*app, folder, "id")).report["ip_address"]; };
  auto lookups = [&] { return test::requests_to(service, "GET", "/ip").size(); };
  EXPECT_EQ(address(), "203.0.113.7:25570");
  // One second under the limit: the kept address is used again and no second lookup is made.
  clock += std::chrono::seconds(299);
  EXPECT_EQ(address(), "203.0.113.7:25570");
  EXPECT_EQ(lookups(), 1u);
  // Exactly 300 s, which already counts as expired.
  clock += std::chrono::seconds(1);
  service.route("GET", "/ip", StandInReply{503});
  EXPECT_EQ(address(), nullptr);  // an expired address is never used
  EXPECT_EQ(address(), nullptr);
  // One good lookup and two failed ones. A failure is not kept, so the next report tries again.
  EXPECT_EQ(lookups(), 3u);
}

}  // namespace
}  // namespace kw
