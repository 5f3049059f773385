/*
 * Builds requests to the account service and turns its failed replies into sentences for the user.
 * A caller gets a request from account_request, sends it itself and passes the reply to
 * check_account_response. The token functions all work on the single credential entry, and
 * account_request never reads it: a caller that needs a signed-in request passes the token in.
 */
#include "account_client/client.h"

#include "lib/app.h"
#include "lib/endpoints.h"
#include "lib/http_status.h"
#include "lib/url.h"
#include "settings/credentials.h"

namespace kw {

namespace {

// The body of a failed invite or server-admin reply.
struct ApiError {
  std::string error;
  // Optional, so a body holding only an error text still reads as an error record.
  std::optional<std::string> code;
};
KW_RECORD(ApiError, "ApiError",
          KW_REQUIRED(error),
          KW_OPTIONAL(code));

}  // namespace

std::string account_base_url(App& app) { return app.endpoints().get("account"); }

std::string account_host(App& app) { return split_url(account_base_url(app)).host(); }

HttpRequest account_request(App& app, std::string method, std::string_view path,
                            const std::optional<std::string>& token, const std::optional<json::Value>& body) {
  HttpRequest req(std::move(method), account_base_url(app) + std::string(path));
  // Without a token the header is left out altogether, not sent empty.
  if (token) req.headers.set("X-Device-Token", *token);
  if (body) {
    req.headers.set("Content-Type", "application/json");
    // Invalid UTF-8 in a string becomes the replacement character; the default handler would throw
    // here.
    req.body = body->dump(-1, ' ', false, json::Value::error_handler_t::replace);
  }
  const AccountLimits& limits = app.part<AccountLimits>();
  req.connect_timeout = limits.connect;
  req.timeout = limits.total;
  req.max_response_bytes = kMaxAccountReplyBytes;
  return req;
}

Task<SecretResult> read_device_token(App& app) { co_return co_await get_device_token(app); }

std::string friendly_account_error(std::string_view code, std::string error) {
  if (code == "NOT_FOUND") return "That doesn't exist or has already been removed.";
  if (code == "FORBIDDEN") return "You don't have permission to do that.";
  if (code == "RATE_LIMITED") return "You're doing that too often - wait a moment and try again.";
  if (code == "NOT_AUTHENTICATED") return "Please log in on the Account page first.";
  // An unlisted code keeps the service's own text.
  return error;
}

Status check_account_response(const HttpResponse& response) {
  if (response.success()) return ok();
  auto e = json::from_text<ApiError>(response.body);
  // A body that is no error record, such as a proxy's HTML page, leaves only the status to report.
  if (!e) return err("Request failed (" + http_status_text(response.status) + ")");
  if (e->code) return err(friendly_account_error(*e->code, std::move(e->error)));
  return err(std::move(e->error));
}

Task<SecretResult> get_device_token(App& app) { return device_token_entry().get_async(app); }
// The token is this function's own copy, so wiping it leaves the caller's string alone.
Status save_device_token(App& app, std::string token) { return device_token_entry().set_and_wipe(app, token); }
Status clear_device_token(App& app) { return device_token_entry().remove(app); }

}  // namespace kw
