// The vendor account against a stand-in account service: the reply check every invite and admin
// call shares, the four call families' messages for the same failure, device login and the account
// state, invites, the Mojang name check and server admins.
#include <gtest/gtest.h>

#include <cstdlib>

#include "account_client/client.h"
#include "app/command_registry.h"
#include "command_relay/relay.h"
#include "lib/http_client.h"
#include "platform/secret_service.h"
#include "settings/credentials.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"
#include "settings/settings_store.h"
#include "support/account_service.h"
#include "support/run_task.h"

namespace kw {
namespace {

using test::StandInReply;

struct Account : test::AccountServiceTest {
  std::string body_of(const std::string& method, const std::string& path, size_t i = 0) {
    auto r = test::requests_to(service, method, path);
    return r.size() > i ? r[i].body : "<none>";
  }
};

// Calls the shared reply check directly, with no app and no service, so each row shows only how a
// status and a body become a message.
TEST(AccountReplies, FailedRepliesBecomeOneSentence) {
  struct Case {
    int status;
    const char* body;
    const char* message;  // null: passes
  };
  // The code is matched with its case: NOT_FOUND replaces the service's words with a fixed
  // sentence, while not_found lets "Gone already" through. An empty code counts as none. Where no
  // single error text can be read (HTML, a null error, the key given twice), the message falls
  // back to the status line. A 2xx reply passes whatever its body says, even with an error field
  // in it.
  const Case cases[] = {
      {401, R"({"error":"token gone","code":"NOT_AUTHENTICATED"})", "Please log in on the Account page first."},
      {403, R"({"error":"Not yours"})", "Not yours"},
      {404, R"({"error":"Gone already","code":"not_found"})", "Gone already"},
      {404, R"({"error":"x","code":"NOT_FOUND"})", "That doesn't exist or has already been removed."},
      {403, R"({"error":"x","code":"FORBIDDEN"})", "You don't have permission to do that."},
      {429, R"({"error":"slow","code":"RATE_LIMITED","retry":3})",
       "You're doing that too often - wait a moment and try again."},
      {400, R"({"error":"x","code":""})", "x"},
      {500, "<html>oops</html>", "Request failed (500 Internal Server Error)"},
      {400, R"({"error":null})", "Request failed (400 Bad Request)"},
      {400, R"({"error":"a","error":"b"})", "Request failed (400 Bad Request)"},
      {599, "", "Request failed (599 <unknown status code>)"},
      {204, "", nullptr},
      {200, R"({"error":"looks like one"})", nullptr},
  };
  for (const auto& c : cases) {
    Status s = check_account_response(HttpResponse{c.status, {}, c.body});
    // Without this split a passing row would hand a null pointer to the comparison below.
    if (!c.message) EXPECT_TRUE(s.ok()) << c.status;
    else EXPECT_EQ(s.ok() ? "<ok>" : s.error(), c.message) << c.status << " " << c.body;
  }
}

// No sign_in here, so no device token is stored. Invites and server admins each refuse in their
// own words, and both must do so before they open a connection.
TEST_F(Account, WithoutATokenNothingIsSent) {
  const std::string folder = make_folder("alpha", false);
  EXPECT_EQ(call("list_invites").payload, "Not authenticated. Please log in on the Account page.");
  EXPECT_EQ(call("revoke_invite", {{"code", "c"}}).payload, "Not authenticated. Please log in on the Account page.");
  EXPECT_EQ(call("list_server_admins", {{"folder", folder}}).payload,
            "Log in first (Account page) to manage server admins.");
  EXPECT_EQ(call("revoke_server_admin", {{"folder", folder}, {"adminUserId", "u"}}).payload,
            "Log in first (Account page) to manage server admins.");
  // The messages alone would not show that nothing went out; the count at the service does.
  EXPECT_EQ(service.request_count(), 0u);
  // The server id is made before the sign-in test.
  EXPECT_TRUE(load_server_config(folder).server_id.has_value());
}

// One service that never answers: every family ends within its time limit, each with its own words.
TEST_F(Account, ASilentServiceEndsEveryFamilyWithItsOwnMessage) {
  // The empty method lets one route take every call below, whichever method it uses, and the
  // wildcard covers all the account paths.
  service.route("", "/api/*", StandInReply{.never_answer = true});
  // Without a token the invite and admin calls would stop at their sign-in message and never reach
  // the silent service.
  sign_in();
  const std::string folder = make_folder("alpha");
  test::skip_relay_migration(*app);
  // The text after the prefix comes from the HTTP client and is not pinned down, but it must be
  // there: a message that ends at its colon fails, as does an answer marked ok.
  auto starts = [](const test::Answer& a, const std::string& prefix) {
    return !a.ok && a.payload.starts_with(prefix) && a.payload.size() > prefix.size();
  };
  EXPECT_TRUE(
      starts(call("device_login", {{"email", "a@b.c"}, {"password", "pw"}}), "Couldn't reach the account server: "));
  EXPECT_TRUE(starts(call("list_invites"), "Request failed: "));
  EXPECT_TRUE(starts(call("list_server_admins", {{"folder", folder}}), "Couldn't reach the account server: "));
  // The relay has no caller to answer, so its failure is kept and read back through
  // get_relay_status. The pass is run to its end first, so that the status is already written when
  // it is asked for.
  test::run_task(*app, relay_pass(*app));
  auto status = call("get_relay_status");
  EXPECT_NE(status.payload.find("Couldn't reach 127.0.0.1 to report status: "), std::string::npos) << status.payload;
  // This command succeeds although the service stays silent. The failure shows only in the relay
  // status, this time with the folder's name in the message.
  ASSERT_TRUE(call("report_farlink_status_now", {{"folder", folder}}).ok);
  status = call("get_relay_status");
  EXPECT_NE(status.payload.find("Couldn't reach 127.0.0.1 to report " + folder + ": "), std::string::npos)
      << status.payload;
}

// ---- device login and the account state

TEST_F(Account, DeviceLoginSendsItsFieldsAndStoresTheServicesAnswer) {
  // The service answers with another spelling of the address than the one typed. The expectations
  // below show that the service's spelling is both returned and stored.
  service.route("POST", "/api/auth/device-login",
                StandInReply::json(R"({"user":{"email":"Ada@Example.org","id":9},"device_token":"tok-new"})"));
  auto a = call("device_login", {{"email", "ada@example.org"}, {"password", "p\"w"}, {"totpCode", "123456"}});
  ASSERT_TRUE(a.ok) << a.payload;
  // Payloads are JSON text, so a string answer carries its own quotes.
  EXPECT_EQ(a.payload, "\"Ada@Example.org\"");
  auto r = service.requests().at(0);
  // The argument totpCode goes out as totp_code, and the quote inside the password must arrive
  // escaped. The body is compared as text, so the order of its keys matters too.
  EXPECT_EQ(r.body, R"({"email":"ada@example.org","password":"p\"w","totp_code":"123456"})");
  EXPECT_FALSE(r.header("X-Device-Token"));
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Kettleway/1.0");
  EXPECT_EQ(call("get_logged_in_email").payload, "\"Ada@Example.org\"");
  EXPECT_EQ(*device_token_entry().get(*app).value(), "tok-new");

  // Absent and null codes both go out as null.
  call("device_login", {{"email", "a"}, {"password", "b"}});
  call("device_login", {{"email", "a"}, {"password", "b"}, {"totpCode", nullptr}});
  // Index 0 is the first login above, so 1 and 2 are the login with no code and the one with an
  // explicit null.
  EXPECT_EQ(body_of("POST", "/api/auth/device-login", 1), R"({"email":"a","password":"b","totp_code":null})");
  EXPECT_EQ(body_of("POST", "/api/auth/device-login", 2), R"({"email":"a","password":"b","totp_code":null})");
}

// A reply with a null device_token is still a successful login. The token from before has to go,
// or later calls would be sent with one account's token while the settings name another account.
TEST_F(Account, ALoginWithoutATokenRemovesTheOneBefore) {
  sign_in("tok-of-someone-else");
  service.route("POST", "/api/auth/device-login",
                StandInReply::json(R"({"user":{"email":"b@b.c"},"device_token":null})"));
  ASSERT_TRUE(call("device_login", {{"email", "b@b.c"}, {"password", "pw"}}).ok);
  EXPECT_FALSE(device_token_entry().get(*app).value());
  EXPECT_EQ(call("get_logged_in_email").payload, "\"b@b.c\"");
}

// Login has rules of its own: the reply with code RATE_LIMITED keeps the service's words here,
// where the check shared by invites and admins would put its fixed sentence. The front end can
// therefore see mfa_required unchanged.
TEST_F(Account, RefusedLoginsPassTheServicesWordsAndChangeNothing) {
  struct Case {
    int status;
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {401, R"({"error":"mfa_required"})", "mfa_required"},
      {429, R"({"error":"Too many tries","code":"RATE_LIMITED"})", "Too many tries"},
      {502, "<html>bad gateway</html>", "Login failed (502 Bad Gateway)"},
      {401, "", "Login failed (401 Unauthorized)"},
  };
  // Stored first so that the last lines can tell an untouched token from one that was replaced or
  // deleted.
  sign_in("tok-before");
  for (const auto& c : cases) {
    service.route("POST", "/api/auth/device-login", StandInReply{c.status, {}, c.body});
    EXPECT_EQ(call("device_login", {{"email", "a@b.c"}, {"password", "pw"}}).payload, c.message);
  }
  // A 200 reply with a token but no user is refused as a whole: the token t must not be stored,
  // and the message has to name the missing field.
  service.route("POST", "/api/auth/device-login", StandInReply::json(R"({"device_token":"t"})"));
  auto odd = call("device_login", {{"email", "a@b.c"}, {"password", "pw"}});
  EXPECT_TRUE(odd.payload.starts_with("Unexpected response from account server: ")) << odd.payload;
  EXPECT_NE(odd.payload.find("user"), std::string::npos);
  // An address longer than any mail path carries is refused whole, never stored.
  const std::string long_address = std::string(1 << 20, 'a') + "@b.c";
  // The address is 1048576 letters plus the 4 characters of @b.c, which gives the 1048580 bytes in
  // the message. The token in this same reply must not be stored either.
  service.route("POST", "/api/auth/device-login",
                StandInReply::json(R"({"user":{"email":")" + long_address + R"("},"device_token":"t"})"));
  EXPECT_EQ(call("device_login", {{"email", "a@b.c"}, {"password", "pw"}}).payload,
            "Unexpected response from account server: The e-mail address is too long: 1048580 bytes (at most 254).");
  // sign_in stores a token but no address, so null here means that none of the refused logins
  // wrote one.
  EXPECT_EQ(call("get_logged_in_email").payload, "null");
  EXPECT_EQ(*device_token_entry().get(*app).value(), "tok-before");
}

// Every account request caps its reply: a larger one is an error that says so, never an answer.
TEST_F(Account, RepliesPastTheirCapFail) {
  // Sixteen megabytes over loopback can take longer than the usual three seconds on a busy machine:
  // these cases are about the size, not the time.
  test::use_account_stand_in(*app, service, 120'000);
  // The address alone is as long as the cap of 16777216 bytes, so the JSON around it takes the
  // reply past the limit.
  const std::string huge = R"({"user":{"email":")" + std::string(kMaxAccountReplyBytes, 'a') + R"("}})";
  service.route("POST", "/api/auth/device-login", StandInReply::json(huge));
  EXPECT_EQ(call("device_login", {{"email", "a@b.c"}, {"password", "pw"}}).payload,
            "Couldn't reach the account server: Response is larger than 16777216 bytes");
  EXPECT_EQ(call("get_logged_in_email").payload, "null");
  sign_in();
  // Spaces between the brackets keep this a valid empty list, two bytes over the cap. Only its
  // size can make it fail.
  service.route("GET", "/api/invites", StandInReply::json("[" + std::string(kMaxAccountReplyBytes, ' ') + "]"));
  EXPECT_NE(call("list_invites").payload.find("Response is larger than 16777216 bytes"), std::string::npos);
}

TEST_F(Account, StoredEmailAndNameAndLogOut) {
  // An address of nothing but white space is accepted by the setter and reads back as null, as if
  // no one were logged in.
  for (const char* blank : {"", "   ", "\t"}) {
    ASSERT_TRUE(call("set_logged_in_email", {{"email", blank}}).ok);
    EXPECT_EQ(call("get_logged_in_email").payload, "null");
  }
  // Spaces around a real address are kept: white space matters only when there is nothing else.
  ASSERT_TRUE(call("set_logged_in_email", {{"email", " a@b.c "}}).ok);
  EXPECT_EQ(call("get_logged_in_email").payload, "\" a@b.c \"");
  // Written straight into the settings, past the commands, to show that a value of the wrong type
  // reads as no name instead of failing the call.
  ASSERT_TRUE(settings_store(*app).update([](json::Value& all) { all["display_name"] = 42; }));
  EXPECT_EQ(call("get_display_name").payload, "null");
  ASSERT_TRUE(settings_store(*app).update([](json::Value& all) { all["display_name"] = "Ada"; }));
  EXPECT_EQ(call("get_display_name").payload, "\"Ada\"");

  sign_in();
  ASSERT_TRUE(call("log_out").ok);
  ASSERT_TRUE(call("log_out").ok);  // no token to delete is no failure
  EXPECT_EQ(call("get_logged_in_email").payload, "null");
  EXPECT_EQ(call("get_display_name").payload, "null");
  EXPECT_FALSE(device_token_entry().get(*app).value());
  // Both keys are still in the settings after the log-out, although the commands above answer null
  // for them.
  EXPECT_EQ(settings_store(*app).get("logged_in_email"), json::Value(""));
  EXPECT_EQ(settings_store(*app).get("display_name"), json::Value(""));
  // Logging out is purely local: the service is not told, so it works without a connection too.
  EXPECT_EQ(service.request_count(), 0u);
}

// The token really goes to the desktop's keyring and comes back from it.
TEST(AccountKeyring, SignInAndOutThroughTheKeyring) {
  // The test needs a real session bus, so it is skipped, not failed, where none is announced in
  // the environment.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "no D-Bus session (run under scripts/with-test-session.sh)";
  test::TempDir dir;
  test::StandInHttp service;
  // The app gets only a raw pointer to this store. The store is declared before the app, so it is
  // destroyed after it and the pointer stays good for the app's whole life.
  auto keyring = make_secret_service_store({.answer_timeout = std::chrono::seconds(20)});
  App app{AppOptions{dir.path(), false, 1, keyring.get()}};
  test::use_account_stand_in(app, service);
  service.route("POST", "/api/auth/device-login",
                StandInReply::json(R"({"user":{"email":"k@b.c"},"device_token":"tok-k"})"));
  service.route("GET", "/api/invites", StandInReply::json("[]"));
  const auto& reg = command_registry();
  ASSERT_TRUE(test::call(app, reg, "device_login", {{"email", "k@b.c"}, {"password", "pw"}}).ok);
  ASSERT_TRUE(test::call(app, reg, "list_invites").ok);
  // The token was given only in the login reply, so finding it in this header shows that it was
  // stored and read back for a later call.
  EXPECT_EQ(test::requests_to(service, "GET", "/api/invites").at(0).header("X-Device-Token"), "tok-k");
  ASSERT_TRUE(test::call(app, reg, "log_out").ok);
  EXPECT_EQ(test::call(app, reg, "list_invites").payload, "Not authenticated. Please log in on the Account page.");
}

// ---- invites and the player-name check

TEST_F(Account, InvitesTravelInTheirOwnForm) {
  sign_in();
  // The list holds an invite in each of the two accepted forms: an object with named fields, and
  // an array whose values are taken by position, with the pending requests as the sixth.
  service.route(
      "GET", "/api/invites",
      StandInReply::json(R"([{"code":"a1","url":"https://x/i/a1","server_name":"Survival","address":"1.2.3.4:25565",)"
                         R"("created_at":"2026-01-01T00:00:00Z","extra":{"k":1}},)"
                         R"(["b2","https://x/i/b2","S2","h:1","2026-01-02",["Alex","Steve"]]])"));
  auto listed = call("list_invites");
  ASSERT_TRUE(listed.ok) << listed.payload;
  // Both forms come out as the same object. The unknown field extra is dropped, and the absent
  // pending_requests of the first invite becomes an empty list.
  EXPECT_EQ(listed.payload,
            R"([{"code":"a1","url":"https://x/i/a1","server_name":"Survival","address":"1.2.3.4:25565",)"
            R"("created_at":"2026-01-01T00:00:00Z","pending_requests":[]},)"
            R"({"code":"b2","url":"https://x/i/b2","server_name":"S2","address":"h:1","created_at":"2026-01-02",)"
            R"("pending_requests":["Alex","Steve"]}])");
  auto r = service.requests().at(0);
  EXPECT_EQ(r.header("X-Device-Token"), "tok-1");
  // A client of its own: none of the shared client's default headers.
  EXPECT_FALSE(r.header("Accept-Language"));
  // A missing User-Agent passes here as well; only the shared client's value is ruled out.
  EXPECT_NE(r.header("User-Agent").value_or(""), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Kettleway/1.0");

  // In turn: an invite without its url, an object where the list should be, pending_requests given
  // as null (leaving it out is accepted, as above), and text after a complete list. One bad invite
  // fails the whole answer.
  for (const char* bad :
       {R"([{"code":"a","server_name":"s","address":"a","created_at":"c"}])", R"({"code":"a"})",
        R"([{"code":"a","url":"u","server_name":"s","address":"a","created_at":"c","pending_requests":null}])",
        "[] x"}) {
    service.route("GET", "/api/invites", StandInReply::json(bad));
    auto a = call("list_invites");
    EXPECT_TRUE(a.payload.starts_with("Parse error: ")) << bad << " -> " << a.payload;
  }
}

TEST_F(Account, InviteRequestsCarryTheirBodiesAndEncodedCodes) {
  sign_in();
  service.route("POST", "/api/invites",
                StandInReply::json(
                    R"({"code":"n","url":"u","server_name":"Survival","address":"1.2.3.4:25565","created_at":"c"})"));
  // Revoking and dismissing look only at the status on success, so a 200 whose body is not JSON
  // must still count as done.
  service.route("", "/api/invites/*", StandInReply{200, {}, "not json"});
  ASSERT_TRUE(call("create_invite", {{"serverName", "Survival"}, {"address", "1.2.3.4:25565"}}).ok);
  EXPECT_EQ(body_of("POST", "/api/invites"), R"({"address":"1.2.3.4:25565","serverName":"Survival"})");
  // The slash and the question mark have to be escaped, or the code would split into further path
  // segments and a query, and the request would name something else.
  EXPECT_EQ(call("revoke_invite", {{"code", "a/b?c"}}).payload, "null");
  EXPECT_EQ(call("dismiss_whitelist_request", {{"code", "x y"}, {"username", "Alex"}}).payload, "null");
  // Request 0 is the creation, 1 the revocation and 2 the dismissal.
  auto all = service.requests();
  EXPECT_EQ(all.at(1).method, "DELETE");
  EXPECT_EQ(all.at(1).target, "/api/invites/a%2Fb%3Fc");
  EXPECT_EQ(all.at(2).target, "/api/invites/x%20y/dismiss-request");
  EXPECT_EQ(all.at(2).body, R"({"minecraftUsername":"Alex"})");

  // A failed status does have its body read, and goes through the shared check with its fixed
  // sentence.
  service.route("", "/api/invites/*", StandInReply::json(R"({"error":"x","code":"NOT_FOUND"})", 404));
  EXPECT_EQ(call("revoke_invite", {{"code", "gone"}}).payload, "That doesn't exist or has already been removed.");
}

TEST_F(Account, PlayerNamesAreCheckedWithMojang) {
  // The handler picks its reply by the end of the path: a 200 means the name exists, 204 and 404
  // both mean that it does not. Any other failure, such as the 429, must be an error and not
  // false, since it says nothing about the name.
  service.route("GET", "/mojang/users/profiles/minecraft/*", [](const test::RecordedRequest& r) {
    if (r.path().ends_with("/Notch")) return StandInReply::json(R"({"id":"069a79f4"})");
    if (r.path().ends_with("/Empty")) return StandInReply{204};
    if (r.path().ends_with("/Busy")) return StandInReply{429, {}, "slow down"};
    return StandInReply{404};
  });
  EXPECT_EQ(call("verify_minecraft_username", {{"username", "Notch"}}).payload, "true");
  EXPECT_EQ(call("verify_minecraft_username", {{"username", "Empty"}}).payload, "false");
  EXPECT_EQ(call("verify_minecraft_username", {{"username", "nobody"}}).payload, "false");
  EXPECT_EQ(call("verify_minecraft_username", {{"username", "Busy"}}).payload,
            "Mojang API error (429 Too Many Requests): slow down");
  // The space becomes %20, and the accented letter is escaped byte by byte in UTF-8, C3 A9.
  call("verify_minecraft_username", {{"username", "a b\u00e9"}});
  EXPECT_EQ(service.requests().back().target, "/mojang/users/profiles/minecraft/a%20b%C3%A9");
  EXPECT_FALSE(service.requests().back().header("X-Device-Token"));
}

// ---- server admins

constexpr const char* kAdmin =
    R"({"id":-1,"admin_user_id":"u1","status":"revoked","can_console":true,"can_restart":false,"can_backups":false,)"
    R"("can_files":true,"can_whitelist":false})";

TEST_F(Account, AdminsOfTheServerAskedFor) {
  sign_in();
  const std::string folder = make_folder("alpha", false);
  // The service lists servers by id, not by folder, so the test needs the folder's own id to build
  // replies that match it.
  const std::string id = *get_server_id(*app, folder);
  // Replaces the service's list with these entries and asks again, so each check below sees only
  // its own reply.
  auto owned = [&](const std::string& entries) {
    service.route("GET", "/api/servers", StandInReply::json(R"({"owned":[)" + entries + "]}"));
    return call("list_server_admins", {{"folder", folder}});
  };
  const std::string admin = kAdmin;
  // The id appears twice, the second time with no admins. The answer must still hold the admin of
  // the first entry.
  auto a = owned(R"({"id":"other","server_admins":[]},{"id":")" + id + R"(","server_admins":[)" + admin +
                 R"(]},{"id":")" + id + R"(","server_admins":[]})");
  // The negative id and the revoked status pass through unchanged, and the two fields the service
  // left out are answered as null.
  EXPECT_EQ(
      a.payload,
      R"([{"id":-1,"admin_user_id":"u1","status":"revoked","can_console":true,"can_restart":false,"can_backups":false,)"
      R"("can_files":true,"can_whitelist":false,"profiles":null,"updated_at":null}])");
  // A server the account does not list has no admins; that is an empty list and not an error.
  EXPECT_EQ(owned(R"({"id":"other","server_admins":[]})").payload, "[]");
  // One unreadable admin of another server fails the whole list.
  std::string broken = admin;
  // 17 is the length of the removed text with its comma, which leaves valid JSON that lacks just
  // this one flag.
  broken.replace(broken.find(R"("can_files":true,)"), 17, "");
  EXPECT_EQ(owned(R"({"id":"other","server_admins":[)" + broken + "]}").payload, "error decoding response body");
  std::string fraction = admin;
  // The id must be written as an integer: 7.0 is refused although its value is whole.
  fraction.replace(fraction.find("-1"), 2, "7.0");
  EXPECT_EQ(owned(R"({"id":")" + id + R"(","server_admins":[)" + fraction + "]}").payload,
            "error decoding response body");
  EXPECT_EQ(service.requests().at(0).header("X-Device-Token"), "tok-1");
}

TEST_F(Account, AdminChangesGoOutWithSortedKeys) {
  sign_in();
  service.route("POST", "/api/servers", StandInReply{200, {}, "ignored"});
  const std::string folder = make_folder("alpha", false);
  const std::string id = *get_server_id(*app, folder);
  // The whole admin object is passed as the permissions. Its id, admin_user_id and status must not
  // appear in the request, which carries the five flags only.
  nlohmann::json admin = nlohmann::json::parse(kAdmin);
  ASSERT_TRUE(
      call("update_server_admin_permissions", {{"folder", folder}, {"adminUserId", "u1"}, {"permissions", admin}}).ok);
  // Permissions may also be a plain array, read in the order console, restart, backups, files,
  // whitelist. True, false, true, false, true therefore turns on console, backups and whitelist,
  // as the sent body below shows. The spaces around the address are sent as typed.
  ASSERT_TRUE(call("invite_server_admin", {{"folder", folder},
                                           {"serverName", "alpha"},
                                           {"adminEmail", " x@y.z "},
                                           {"permissions", {true, false, true, false, true}}})
                  .ok);
  ASSERT_TRUE(call("revoke_server_admin", {{"folder", folder}, {"adminUserId", "u1"}}).ok);
  const std::string perms =
      R"("can_backups":false,"can_console":true,"can_files":true,"can_restart":false,"can_whitelist":false)";
  EXPECT_EQ(body_of("POST", "/api/servers", 0),
            R"({"action":"update","admin_user_id":"u1","permissions":{)" + perms + R"(},"server_id":")" + id + "\"}");
  EXPECT_EQ(body_of("POST", "/api/servers", 1),
            R"({"action":"invite","admin_email":" x@y.z ","permissions":{"can_backups":true,"can_console":true,)"
            R"("can_files":false,"can_restart":false,"can_whitelist":true},"server_id":")" +
                id + R"(","server_name":"alpha"})");
  // A revocation has no action of its own: it goes out as an update with the revoke flag and
  // without permissions.
  EXPECT_EQ(body_of("POST", "/api/servers", 2),
            R"({"action":"update","admin_user_id":"u1","revoke":true,"server_id":")" + id + "\"}");

  // A permission set without a flag is refused before anything is sent.
  admin.erase("can_files");
  // A missing flag is not taken as false. The call is refused while its arguments are read, with a
  // message that names the argument and the command.
  auto refused = call("invite_server_admin",
                      {{"folder", folder}, {"serverName", "a"}, {"adminEmail", "e"}, {"permissions", admin}});
  EXPECT_TRUE(refused.payload.starts_with("invalid args `permissions` for command `invite_server_admin`: "))
      << refused.payload;
  // Still the three changes from above, so the refused invitation never reached the service.
  EXPECT_EQ(service.request_count(), 3u);
}

}  // namespace
}  // namespace kw
