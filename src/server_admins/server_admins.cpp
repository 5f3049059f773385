/*
 * Lists, invites, changes and revokes the admins of one server through the account service. All
 * four commands run admin_call, which settles the server id and token, sends one request and
 * checks the reply, so each returns at the first step that fails. Listing parses the reply and
 * picks out the entry with this server's id; the three changes build a JSON body and go through
 * post, which drops the reply and keeps only success or error.
 */
#include "server_admins/server_admins.h"

#include <optional>

#include "account_client/client.h"
#include "lib/app.h"
#include "lib/http_client.h"
#include "settings/server_identity.h"

namespace kw {

namespace {

struct OwnedServerEntry {
  std::string id;
  std::vector<ServerAdmin> server_admins;
};
KW_RECORD(OwnedServerEntry, "OwnedServerEntry",
          KW_REQUIRED(id),
          KW_REQUIRED(server_admins));

struct ListResponse {
  std::vector<OwnedServerEntry> owned;
};
KW_RECORD(ListResponse, "ListResponse", KW_REQUIRED(owned));

// Invite and update send the same five flags under "permissions", so a new flag has to be added
// only here.
json::Value permissions_value(const AdminPermissions& p) {
  return {{"can_backups", p.can_backups},
          {"can_console", p.can_console},
          {"can_files", p.can_files},
          {"can_restart", p.can_restart},
          {"can_whitelist", p.can_whitelist}};
}

struct AdminCall {
  std::string server_id;
  HttpResponse reply;
};

// The steps every admin command shares: the server id (made when missing, before the sign-in
// test), the token, one request with `body` (a GET without), the reply checked.
Task<Result<AdminCall>> admin_call(App& app, std::string folder, std::optional<json::Value> body) {
  auto id = co_await app.runtime().run_blocking([&app, folder] { return get_server_id(app, folder); });
  if (!id) co_return std::move(id).take_error();
  SecretResult token = co_await read_device_token(app);
  if (!token) co_return std::move(token).take_error();
  // Two tests on one result: the outer one is a failed read, whose error is passed on, the inner
  // one a read that worked but found no token.
  if (!*token) co_return err("Log in first (Account page) to manage server admins.");
  // Added here so that no caller has to know the id. A GET has no body to carry it, which is why
  // the id also goes back in AdminCall.
  if (body) (*body)["server_id"] = *id;
  auto reply =
      co_await shared_http_client().send(account_request(app, body ? "POST" : "GET", "/api/servers", *token, body));
  if (!reply) co_return err(couldnt_reach("the account server", reply.error()));
  if (Status s = check_account_response(*reply); !s) co_return std::move(s).take_error();
  co_return AdminCall{std::move(*id), std::move(*reply)};
}

Task<Status> post(App& app, std::string folder, json::Value body) {
  auto r = co_await admin_call(app, std::move(folder), std::move(body));
  if (!r) co_return std::move(r).take_error();
  co_return ok();
}

}  // namespace

Task<Result<std::vector<ServerAdmin>>> list_server_admins(App& app, std::string folder) {
  auto r = co_await admin_call(app, std::move(folder), std::nullopt);
  if (!r) co_return std::move(r).take_error();
  auto list = json::from_text<ListResponse>(r->reply.body);
  if (!list) co_return err("error decoding response body");
  for (auto& entry : list->owned)
    if (entry.id == r->server_id) co_return std::move(entry.server_admins);
  // No entry with this id, as when nobody has been invited yet, gives an empty list and not an
  // error.
  co_return std::vector<ServerAdmin>{};
}

Task<Status> invite_server_admin(App& app, std::string folder, std::string server_name, std::string admin_email,
                                 AdminPermissions permissions) {
  json::Value body = {{"action", "invite"},
                      {"admin_email", admin_email},
                      {"permissions", permissions_value(permissions)},
                      {"server_name", server_name}};
  co_return co_await post(app, std::move(folder), std::move(body));
}

Task<Status> update_server_admin_permissions(App& app, std::string folder, std::string admin_user_id,
                                             AdminPermissions permissions) {
  json::Value body = {
      {"action", "update"}, {"admin_user_id", admin_user_id}, {"permissions", permissions_value(permissions)}};
  co_return co_await post(app, std::move(folder), std::move(body));
}

Task<Status> revoke_server_admin(App& app, std::string folder, std::string admin_user_id) {
  // A revocation is the "update" action with "revoke" set and no permissions.
  json::Value body = {{"action", "update"}, {"admin_user_id", admin_user_id}, {"revoke", true}};
  co_return co_await post(app, std::move(folder), std::move(body));
}

}  // namespace kw
