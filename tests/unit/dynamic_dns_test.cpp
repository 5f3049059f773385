// The public address, DuckDNS and Cloudflare updates against stand-in services on loopback, and
// the loops and commands that run them for the known servers.
#include "dynamic_dns/dynamic_dns.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "app/command_registry.h"
#include "cloudflare/cloudflare.h"
#include "duckdns/duckdns.h"
#include "dynamic_dns/dns_settings.h"
#include "lib/app.h"
#include "lib/command.h"
#include "network/public_ip.h"
#include "settings/known_servers.h"
#include "settings/server_config.h"
#include "settings/server_settings.h"
#include "support/call.h"
#include "support/run_task.h"
#include "support/stand_in_http.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::StandInReply;

// A Cloudflare account with one zone, "example.org" (id "zone 1", so that paths show their
// encoding), whose A records are kept as the API is used.
struct FakeCloudflare {
  // The handlers below take this around the records and the counts, since requests can overlap. A
  // test that reads them after concurrent updates takes it too.
  std::mutex mu;
  std::vector<std::string> records;
  int posts = 0, patches = 0;
  // Put on the reply to a record lookup. The list is built before the delay, so a second lookup
  // made meanwhile would still see the old records.
  std::chrono::milliseconds lookup_delay{0};

  void install(test::StandInHttp& http) {
    http.route("GET", "/client/v4/zones", [](const test::RecordedRequest& r) {
      // The whole target is compared, query included, so any other name, or this one encoded
      // differently, gets an empty result, which the updater reports as no zone found.
      if (r.target == "/client/v4/zones?name=example.org")
        return StandInReply::json(R"({"success":true,"errors":[],"result":[{"id":"zone 1","name":"example.org"}]})");
      return StandInReply::json(R"({"success":true,"errors":[],"result":[]})");
    });
    // The type and name in the query are ignored: every stored record comes back, whatever name
    // was asked for. The handler doesn't sleep itself, so the lock is not held through the delay.
    http.route("GET", "/client/v4/zones/zone%201/dns_records", [this](const test::RecordedRequest&) {
      std::lock_guard lock(mu);
      std::string list;
      // Builds the inside of a JSON array, with a comma before each entry but the first: two
      // records give {"id":"rec1"},{"id":"rec2"}.
      for (const auto& id : records) list += (list.empty() ? "" : ",") + std::string(R"({"id":")") + id + "\"}";
      auto reply = StandInReply::json(R"({"success":true,"errors":[],"result":[)" + list + "]}");
      reply.delay = lookup_delay;
      return reply;
    });
    http.route("POST", "/client/v4/zones/zone%201/dns_records", [this](const test::RecordedRequest&) {
      std::lock_guard lock(mu);
      ++posts;
      // The id comes from the count before the push, so the first record created is "rec1", the id
      // a later PATCH must name in its path.
      records.push_back("rec" + std::to_string(records.size() + 1));
      return StandInReply::json(R"({"success":true,"errors":[],"result":{}})");
    });
    // The last path segment is a wildcard for the record id. The stored records stay as they are
    // and the call is only counted; tests check the id through the recorded target.
    http.route("PATCH", "/client/v4/zones/zone%201/dns_records/*", [this](const test::RecordedRequest&) {
      std::lock_guard lock(mu);
      ++patches;
      return StandInReply::json(R"({"success":true,"errors":[],"result":{}})");
    });
  }
};

// Runs the real update code with its three service addresses pointed at one local HTTP server. The
// folder is declared before the app because the app's initializer reads its path.
struct DynamicDns : ::testing::Test {
  test::TempDir dir;
  App app{AppOptions{dir.path() / "data", true, 2}};
  test::StandInHttp http;
  FakeCloudflare cloudflare;

  void SetUp() override {
    fs::create_directories(dir.path() / "data");
    // The three services share one server and are told apart by path: /ip, /update and /client/v4.
    // Tests change a service's behaviour by routing the same method and path again, which replaces
    // the earlier reply.
    app.endpoints().set("public_ip", http.url("/ip"));
    app.endpoints().set("duckdns", http.url());
    app.endpoints().set("cloudflare", http.url());
    // The address ends in a newline on purpose, so each update that uses it also depends on the
    // trimming.
    http.route("GET", "/ip", StandInReply{200, {{"Content-Type", "text/plain"}}, "203.0.113.7\n"});
    http.route("GET", "/update", StandInReply{200, {}, "OK"});
    cloudflare.install(http);
  }

  // A known server folder.
  std::string server(const std::string& name) {
    const std::string folder = (dir.path() / name).string();
    fs::create_directories(folder);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(update_server_config(folder, [](ServerConfig&) {}).ok());  // a server folder, to be known
    EXPECT_TRUE(set_saved_server_folder(app, folder).ok());
    return folder;
  }

  // The recorded requests under one path, in the order they were recorded. This keeps the /ip
  // lookups out of the indexes and counts that tests check for a service.
  std::vector<test::RecordedRequest> sent(std::string_view path_prefix) {
    std::vector<test::RecordedRequest> out;
    for (auto& r : http.requests())
      if (r.path().starts_with(path_prefix)) out.push_back(r);
    return out;
  }

  Status cf_update(const std::string& root = "example.org", const std::string& name = "play.example.org") {
    return test::run_task(app, update_cloudflare_record(app, root, name, "secret-token"));
  }
  // Turns success into a text of its own, so one EXPECT_EQ covers both outcomes and prints the
  // actual error when it fails.
  std::string error_of(const Status& s) { return s.ok() ? "<ok>" : s.error(); }
};

TEST_F(DynamicDns, PublicAddressIsTrimmedAndMustBeAnIpv4Address) {
  auto ip = test::run_task(app, fetch_public_ip(app));
  ASSERT_TRUE(ip.ok()) << ip.error();
  EXPECT_EQ(*ip, "203.0.113.7");
  EXPECT_FALSE(http.requests().at(0).header("User-Agent"));  // a plain client, not the shared one

  // A bad status is reported with its reason phrase, or a placeholder when the code has none. The
  // 204 shows that a success status is not enough: its empty body is still refused as an address,
  // as is one with three parts.
  const std::pair<StandInReply, std::string> failures[] = {
      {StandInReply{503, {}, "busy"}, "IP lookup service returned 503 Service Unavailable"},
      {StandInReply{599, {}, ""}, "IP lookup service returned 599 <unknown status code>"},
      {StandInReply{200, {}, "<html>captive portal</html>"},
       "IP lookup service returned something that isn't an IPv4 address."},
      {StandInReply{204, {}, ""}, "IP lookup service returned something that isn't an IPv4 address."},
      {StandInReply{200, {}, "203.0.113"}, "IP lookup service returned something that isn't an IPv4 address."},
  };
  for (const auto& [reply, message] : failures) {
    http.route("GET", "/ip", reply);
    auto r = test::run_task(app, fetch_public_ip(app));
    // An unexpected success puts the address in the comparison, so it fails with that address
    // shown.
    EXPECT_EQ(r.ok() ? *r : r.error(), message);
  }
  // Relies on nothing listening on port 1 of loopback, so that the connection itself fails. Only
  // the start of the message is checked, since the rest describes the transport error.
  app.endpoints().set("public_ip", "http://127.0.0.1:1");
  auto offline = test::run_task(app, fetch_public_ip(app));
  ASSERT_FALSE(offline.ok());
  EXPECT_TRUE(offline.error().starts_with("Failed to reach IP lookup service: ")) << offline.error();
}

TEST_F(DynamicDns, DuckDnsSendsEncodedValuesAndOnlyTheBodyDecides) {
  ASSERT_TRUE(test::run_task(app, update_duckdns(app, "my name.duckdns.org", "a&b#c=d")).ok());
  // Unencoded, the "&" would end the token early and the "#" would start a fragment. The domain
  // goes out whole, with its suffix, and ip is left empty.
  EXPECT_EQ(sent("/update").at(0).target, "/update?domains=my%20name.duckdns.org&token=a%26b%23c%3Dd&ip=");

  // The body must be exactly "OK" once trimmed: a 500 with "OK" counts as success, while a 200
  // with "ok", an empty body or further text after "OK" does not.
  const std::pair<StandInReply, bool> replies[] = {
      {StandInReply{200, {}, "OK\n"}, true}, {StandInReply{500, {}, "OK"}, true},
      {StandInReply{200, {}, "KO"}, false},  {StandInReply{200, {}, "ok"}, false},
      {StandInReply{200, {}, ""}, false},    {StandInReply{200, {}, "OK\nextra"}, false},
  };
  for (const auto& [reply, good] : replies) {
    http.route("GET", "/update", reply);
    Status s = test::run_task(app, update_duckdns(app, "x.duckdns.org", "t"));
    EXPECT_EQ(error_of(s), good ? "<ok>" : "DuckDNS rejected the update - check the subdomain and token are correct.")
        << reply.body;
  }
  app.endpoints().set("duckdns", "http://127.0.0.1:1");
  EXPECT_TRUE(error_of(test::run_task(app, update_duckdns(app, "x", "t"))).starts_with("Failed to reach DuckDNS: "));
}

TEST_F(DynamicDns, CloudflareCreatesTheRecordThenUpdatesIt) {
  ASSERT_EQ(error_of(cf_update("example.org", "play.example.org")), "<ok>");
  ASSERT_EQ(error_of(cf_update("example.org", "play.example.org")), "<ok>");
  EXPECT_EQ(cloudflare.posts, 1);
  EXPECT_EQ(cloudflare.patches, 1);

  auto reqs = sent("/client/v4");
  // Three requests for each update: zone lookup, record lookup, then the write. Indexes 0 to 2 are
  // the first run, ending in POST, and 3 to 5 the second, ending in PATCH.
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[0].target, "/client/v4/zones?name=example.org");
  EXPECT_EQ(reqs[1].target, "/client/v4/zones/zone%201/dns_records?type=A&name=play.example.org");
  EXPECT_EQ(reqs[2].method, "POST");
  EXPECT_EQ(reqs[2].header("Content-Type"), "application/json");
  // Compared as text, so the key order and the lack of spaces matter too. The content is the
  // address from /ip without its newline.
  EXPECT_EQ(reqs[2].body, R"({"content":"203.0.113.7","name":"play.example.org","proxied":false,"ttl":60,"type":"A"})");
  EXPECT_EQ(reqs[5].method, "PATCH");
  EXPECT_EQ(reqs[5].target, "/client/v4/zones/zone%201/dns_records/rec1");
  for (const auto& r : reqs) EXPECT_EQ(r.header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Kettleway/1.0");

  // Values are encoded wherever they go.
  (void)cf_update("example.org&x=1", "a b");
  EXPECT_EQ(sent("/client/v4").back().target, "/client/v4/zones?name=example.org%26x%3D1");
}

TEST_F(DynamicDns, CloudflareFailures) {
  // The message is matched as a prefix, because what follows "Failed to read Cloudflare response:
  // " is the parser's own wording.
  struct Case {
    std::string what, path, method;
    StandInReply reply;
    std::string message;
  };
  // Only the first error's message is shown, with a fallback when the list is empty. A reply that
  // can't be read wins over the refusal it carries, as the null result shows, and a repeated key
  // makes a reply unreadable. Refused lookups say "request" and a refused write says "update".
  const Case cases[] = {
      {"no zone", "/client/v4/zones", "GET", StandInReply::json(R"({"success":true,"errors":[],"result":[]})"),
       "No Cloudflare zone found for \"example.org\" - is it added to this account?"},
      {"token without rights", "/client/v4/zones", "GET",
       StandInReply::json(
           R"({"success":false,"errors":[{"code":9109,"message":"Unauthorized to access requested resource"},{"message":"second"}],"result":[]})",
           403),
       "Cloudflare rejected the request: Unauthorized to access requested resource"},
      {"refusal without errors", "/client/v4/zones", "GET",
       StandInReply::json(R"({"success":false,"errors":[],"result":[]})", 403),
       "Cloudflare rejected the request: Unknown Cloudflare error"},
      {"null result", "/client/v4/zones", "GET",
       StandInReply::json(R"({"success":false,"errors":[{"message":"bad"}],"result":null})"),
       "Failed to read Cloudflare response: "},
      {"key twice", "/client/v4/zones", "GET",
       StandInReply::json(R"({"success":true,"success":true,"errors":[],"result":[]})"),
       "Failed to read Cloudflare response: "},
      {"records refused", "/client/v4/zones/zone%201/dns_records", "GET",
       StandInReply::json(R"({"success":false,"errors":[{"message":"no"}],"result":[]})"),
       "Cloudflare rejected the request: no"},
      {"write refused", "/client/v4/zones/zone%201/dns_records", "POST",
       StandInReply::json(R"({"success":false,"errors":[{"message":"Record quota exceeded"}]})"),
       "Cloudflare rejected the update: Record quota exceeded"},
  };
  for (const auto& c : cases) {
    // A new server and account for each case, so that a route replaced for one case doesn't affect
    // the next. The public address still comes from the fixture's server.
    test::StandInHttp fresh;
    app.endpoints().set("cloudflare", fresh.url());
    FakeCloudflare account;
    account.install(fresh);
    // Must come after install, as the later route for the same method and path is the one that
    // answers.
    fresh.route(c.method, c.path, c.reply);
    // The streamed part is evaluated only when the check fails, so a passing case runs the update
    // once.
    EXPECT_TRUE(error_of(cf_update()).starts_with(c.message)) << c.what << ": " << error_of(cf_update());
  }
}

// Here a reply is an array of success, errors and result in that order, and each zone or record is
// an array starting with its id. The write's reply may leave the result out.
TEST_F(DynamicDns, CloudflareReadsTheArrayFormOfReplies) {
  http.route("GET", "/client/v4/zones", StandInReply::json(R"([true,[],[["zone 1"]]])"));
  http.route("GET", "/client/v4/zones/zone%201/dns_records", StandInReply::json(R"([true,[],[["r 9"],["r10"]]])"));
  http.route("PATCH", "/client/v4/zones/zone%201/dns_records/*", StandInReply::json(R"([true,[]])"));
  ASSERT_EQ(error_of(cf_update()), "<ok>");
  // With two records listed, the first is the one updated, and the space in its id is encoded in
  // the path.
  EXPECT_EQ(sent("/client/v4").back().target, "/client/v4/zones/zone%201/dns_records/r%209");
}

TEST_F(DynamicDns, CloudflareSendsNothingWithoutThePublicAddress) {
  http.route("GET", "/ip", StandInReply{200, {}, "not an address"});
  EXPECT_EQ(error_of(cf_update()),
            "Couldn't determine this PC's public IP: IP lookup service returned something that isn't an IPv4 address.");
  // The address is looked up before anything else, so a failure there leaves the Cloudflare
  // account untouched, without even a zone lookup.
  EXPECT_TRUE(sent("/client/v4").empty());
}

TEST_F(DynamicDns, TwoUpdatesOfOneRecordNeverCreateTwo) {
  const std::string folder = server("alpha");
  ASSERT_TRUE(set_cloudflare_settings(app, folder, "tok", "example.org", "play.example.org", true).ok());
  // Keeps the time between lookup and write open long enough for the three updates to overlap. If
  // they weren't run one after another, several would see an empty list and each would create a
  // record.
  cloudflare.lookup_delay = 150ms;
  // The command twice and a loop pass, at the same time, for the same server.
  auto command = [&] { return test::call(app, command_registry(), "update_cloudflare_now", {{"folder", folder}}); };
  // The async policy gives each update a thread of its own; a deferred one would run only at
  // get(), and nothing would overlap.
  auto first = std::async(std::launch::async, command);
  auto pass = std::async(std::launch::async, [&] { test::run_task(app, cloudflare_update_pass(app)); });
  auto second = std::async(std::launch::async, command);
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  pass.get();
  std::lock_guard lock(cloudflare.mu);
  EXPECT_EQ(cloudflare.records.size(), 1u);
  EXPECT_EQ(cloudflare.posts, 1);
}

TEST_F(DynamicDns, CommandsNeedCompleteSettingsAndRecordTheirSuccess) {
  const std::string folder = server("alpha");
  auto call = [&](const char* name) { return test::call(app, command_registry(), name, {{"folder", folder}}); };

  auto duck = call("update_duckdns_now");
  EXPECT_EQ(duck.payload, kDuckDnsIncomplete);
  auto cf = call("update_cloudflare_now");
  EXPECT_EQ(cf.payload, kCloudflareIncomplete);
  // A file edited by hand: switched on, but no token anywhere.
  ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) {
                c.cf_enabled = true;
                c.cf_root_domain = "example.org";
                c.cf_record_name = "play.example.org";
              }).ok());
  EXPECT_EQ(call("update_cloudflare_now").payload, kCloudflareIncomplete);
  test::run_task(app, cloudflare_update_pass(app));
  // Not even the public address was asked for: the commands and the pass both check the settings
  // before any request.
  EXPECT_TRUE(http.requests().empty());  // nothing contacted

  // Complete but switched off: the command still updates, and records the time.
  ASSERT_TRUE(set_duckdns_settings(app, folder, "alpha.duckdns.org", "tok", false).ok());
  // Taken before the call and compared with >=, since the update may finish while the clock still
  // shows the same value.
  const uint64_t before = unix_now();
  duck = call("update_duckdns_now");
  ASSERT_TRUE(duck.ok) << duck.payload;
  EXPECT_EQ(duck.payload, "null");
  EXPECT_EQ(sent("/update").at(0).target, "/update?domains=alpha.duckdns.org&token=tok&ip=");
  const auto stamped = load_server_config(folder).duckdns_last_update_unix;
  ASSERT_TRUE(stamped);
  EXPECT_GE(*stamped, before);

  // A failure keeps the earlier time and the settings as they were.
  ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) { c.duckdns_last_update_unix = 42; }).ok());
  http.route("GET", "/update", StandInReply{200, {}, "KO"});
  duck = call("update_duckdns_now");
  EXPECT_FALSE(duck.ok);
  EXPECT_EQ(duck.payload, "DuckDNS rejected the update - check the subdomain and token are correct.");
  const ServerConfig after = load_server_config(folder);
  // 42 is far from any current time, so a stamp written by the failed update would show.
  EXPECT_EQ(after.duckdns_last_update_unix, 42u);
  EXPECT_EQ(after.duckdns_domain, "alpha.duckdns.org");
}

TEST_F(DynamicDns, PassesUpdateEveryServerSwitchedOn) {
  const std::string a = server("a"), b = server("b"), off = server("off");
  // Both servers use the same domain, so the token alone tells their requests apart.
  ASSERT_TRUE(set_duckdns_settings(app, a, "same.duckdns.org", "ta", true).ok());
  ASSERT_TRUE(set_duckdns_settings(app, b, "same.duckdns.org", "tb", true).ok());
  ASSERT_TRUE(set_duckdns_settings(app, off, "off.duckdns.org", "to", false).ok());
  ASSERT_TRUE(set_cloudflare_settings(app, b, "cft", "example.org", "play.example.org", true).ok());
  // A known server whose update fails does not stop the pass.
  http.route("GET", "/update", [](const test::RecordedRequest& r) {
    return StandInReply{200, {}, r.target.find("token=ta") != std::string::npos ? "KO" : "OK"};
  });

  test::run_task(app, duckdns_update_pass(app));
  auto duck = sent("/update");
  // One request for each server switched on, in the order they became known. The refused one comes
  // first, so the second request proves that the pass went on.
  ASSERT_EQ(duck.size(), 2u);
  EXPECT_NE(duck[0].target.find("token=ta"), std::string::npos);
  EXPECT_NE(duck[1].target.find("token=tb"), std::string::npos);
  EXPECT_FALSE(load_server_config(a).duckdns_last_update_unix);
  EXPECT_TRUE(load_server_config(b).duckdns_last_update_unix);
  EXPECT_FALSE(load_server_config(off).duckdns_last_update_unix);

  test::run_task(app, cloudflare_update_pass(app));
  // Only the second server has Cloudflare settings, so one pass creates one record and stamps that
  // server alone.
  EXPECT_EQ(cloudflare.posts, 1);
  EXPECT_TRUE(load_server_config(b).cf_last_update_unix);
  EXPECT_FALSE(load_server_config(a).cf_last_update_unix);

  // A folder that is gone is no known server any more.
  fs::remove_all(b);
  // The removed folder was the only one with Cloudflare switched on, so the next pass must send
  // nothing at all, the public address lookup included.
  const size_t before = http.request_count();
  test::run_task(app, cloudflare_update_pass(app));
  EXPECT_EQ(http.request_count(), before);
}

}  // namespace
}  // namespace kw
