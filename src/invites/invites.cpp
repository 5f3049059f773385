/*
 * Calls the account service for invites and Mojang for player names. The four invite commands go
 * through invite_call, which reads the device token, sends the request and turns a missing token,
 * a failed send or a refused response into error text; commands that need data then parse the JSON
 * body. The name check uses no token and goes through the shared client, reading its answer from
 * the HTTP status alone.
 */
#include "invites/invites.h"

#include <optional>

#include "account_client/client.h"
#include "lib/app.h"
#include "lib/endpoints.h"
#include "lib/http_client.h"
#include "lib/http_status.h"
#include "lib/url.h"

namespace kw {

namespace {

// A profile lookup answers with a name and an id.
constexpr uint64_t kMaxProfileReplyBytes = 64 * 1024;

// One invite call: the token, a client of its own for this call, the reply checked.
Task<Result<HttpResponse>> invite_call(App& app, std::string method, std::string path,
                                       std::optional<json::Value> body = std::nullopt) {
  SecretResult token = co_await read_device_token(app);
  // Two different failures: the outer result fails when the credential store cannot be read, the
  // inner value is none when no token is stored.
  if (!token) co_return err("Not authenticated: " + token.error());
  if (!*token) co_return err("Not authenticated. Please log in on the Account page.");
  HttpClient client;
  auto reply = co_await client.send(account_request(app, std::move(method), path, *token, body));
  if (!reply) co_return err("Request failed: " + reply.error());
  if (Status s = check_account_response(*reply); !s) co_return std::move(s).take_error();
  co_return std::move(*reply);
}

// Runs only on replies invite_call has accepted, so an error here means the body did not fit T,
// not that the service refused.
template <class T>
Result<T> parse_reply(const HttpResponse& reply) {
  auto v = json::from_text<T>(reply.body);
  if (!v) return err("Parse error: " + v.error());
  return std::move(*v);
}

}  // namespace

Task<Result<std::vector<InviteInfo>>> list_invites(App& app) {
  auto reply = co_await invite_call(app, "GET", "/api/invites");
  if (!reply) co_return std::move(reply).take_error();
  co_return parse_reply<std::vector<InviteInfo>>(*reply);
}

Task<Result<InviteInfo>> create_invite(App& app, std::string server_name, std::string address) {
  json::Value body = {{"address", address}, {"serverName", server_name}};
  auto reply = co_await invite_call(app, "POST", "/api/invites", body);
  if (!reply) co_return std::move(reply).take_error();
  co_return parse_reply<InviteInfo>(*reply);
}

// Codes come from the service, but one holding "/" or "?" must not change which path is asked.
Task<Status> revoke_invite(App& app, std::string code) {
  auto reply = co_await invite_call(app, "DELETE", "/api/invites/" + percent_encode(code));
  if (!reply) co_return std::move(reply).take_error();
  co_return ok();
}

// The code is part of the path and is percent-encoded; the name travels in the JSON body and needs
// no such encoding.
Task<Status> dismiss_whitelist_request(App& app, std::string code, std::string username) {
  json::Value body = {{"minecraftUsername", username}};
  auto reply = co_await invite_call(app, "POST", "/api/invites/" + percent_encode(code) + "/dismiss-request", body);
  if (!reply) co_return std::move(reply).take_error();
  co_return ok();
}

Task<Result<bool>> verify_minecraft_username(App& app, std::string username) {
  HttpRequest req("GET",
                  app.endpoints().get("mojang_profiles") + "/users/profiles/minecraft/" + percent_encode(username));
  // Borrows the account service's connect and total time limits for this lookup.
  const AccountLimits& limits = app.part<AccountLimits>();
  req.connect_timeout = limits.connect;
  req.timeout = limits.total;
  req.max_response_bytes = kMaxProfileReplyBytes;
  auto reply = co_await shared_http_client().send(std::move(req));
  if (!reply) co_return err(couldnt_reach("Mojang", reply.error()));
  // An unknown name is an answer, not an error. 204 is itself a 2xx status, so it is sorted out
  // before the success test, which would otherwise report the name as existing.
  if (reply->status == 204 || reply->status == 404) co_return false;
  if (reply->success()) co_return true;
  // Other statuses, such as 429 or 500, say nothing about the name, so they become an error rather
  // than false.
  co_return err("Mojang API error (" + http_status_text(reply->status) + "): " + reply->body);
}

}  // namespace kw
