/*
 * Signs the user in and out and reads back who is signed in. The state lives in two places: the
 * e-mail and display name in the settings store, the device token in the credential store.
 * device_login sends the credentials, checks the reply and only then writes both on the blocking
 * pool; log_out blanks the settings and then removes the token.
 */
#include "account_client/login.h"

#include "account_client/client.h"
#include "lib/app.h"
#include "lib/http_client.h"
#include "lib/http_status.h"
#include "lib/log.h"
#include "lib/text.h"
#include "records/json.h"
#include "settings/credentials.h"
#include "settings/field_limits.h"
#include "settings/settings_store.h"

namespace kw {

namespace {

struct ErrorResponse {
  std::string error;
};
KW_RECORD(ErrorResponse, "ErrorResponse", KW_REQUIRED(error));

struct DeviceLoginUser {
  std::string email;
};
KW_RECORD(DeviceLoginUser, "DeviceLoginUser", KW_REQUIRED(email));

struct DeviceLoginResponse {
  DeviceLoginUser user;
  // May be absent in a successful reply; store_sign_in then clears the stored token.
  std::optional<std::string> device_token;
};
KW_RECORD(DeviceLoginResponse, "DeviceLoginResponse",
          KW_REQUIRED(user),
          KW_OPTIONAL(device_token));

Result<std::optional<std::string>> read_text_setting(App& app, std::string_view key) {
  auto v = settings_store(app).get(key);
  if (!v || !v->is_string()) return std::optional<std::string>{};
  std::string text = v->get<std::string>();
  if (trim_unicode(text).empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(text));
}

// Stores the signed-in account: its e-mail, then its device token. A reply without a token
// removes the token stored before, so that one account is never shown with another's token.
Status store_sign_in(App& app, const DeviceLoginResponse& reply) {
  SettingsStore& store = settings_store(app);
  // If the settings can't be written, the function returns before touching the token.
  if (Status s = store.update([&](json::Value& all) { all["logged_in_email"] = reply.user.email; }); !s) return s;
  if (reply.device_token) return save_device_token(app, *reply.device_token);
  return clear_device_token(app);
}

}  // namespace

Task<Result<std::string>> device_login(App& app, std::string email, std::string password,
                                       std::optional<std::string> totp_code) {
  json::Value body = json::Value::object();
  body["email"] = email;
  body["password"] = password;
  // Without a code the key is still sent, as null.
  body["totp_code"] = totp_code ? json::Value(*totp_code) : json::Value(nullptr);
  // No device token goes along, since signing in is what obtains one.
  HttpRequest req = account_request(app, "POST", "/api/auth/device-login", std::nullopt, body);
  auto reply = co_await shared_http_client().send(std::move(req));
  if (!reply) co_return err(couldnt_reach("the account server", reply.error()));
  if (!reply->success()) {
    // The server's own wording is preferred; the status text serves only when the body holds no
    // error record.
    if (auto e = json::from_text<ErrorResponse>(reply->body)) co_return err(std::move(e->error));
    co_return err("Login failed (" + http_status_text(reply->status) + ")");
  }
  auto signed_in = json::from_text<DeviceLoginResponse>(reply->body);
  if (!signed_in) co_return err("Unexpected response from account server: " + signed_in.error());
  // An address longer than any the program keeps is refused whole, and nothing of the sign-in is
  // stored: the settings hold what the rest of the program allows.
  if (auto p = text_length_problem("The e-mail address", signed_in->user.email, kMaxEmailBytes)) {
    log_line("kettleway: the account server's sign-in reply was not stored: " + *p);
    co_return err("Unexpected response from account server: " + *p);
  }
  DeviceLoginResponse r = std::move(*signed_in);
  // Both stores are written off the coroutine's thread. The lambda takes its own copy of r, so the
  // e-mail can still be moved out of r below.
  Status stored = co_await app.runtime().run_blocking([&app, r] { return store_sign_in(app, r); });
  if (!stored) co_return std::move(stored).take_error();
  co_return std::move(r.user.email);
}

Result<std::optional<std::string>> get_logged_in_email(App& app) { return read_text_setting(app, "logged_in_email"); }

Result<std::optional<std::string>> get_display_name(App& app) { return read_text_setting(app, "display_name"); }

Status set_logged_in_email(App& app, std::string email) {
  // The same limit as in device_login, so neither way in stores a longer address.
  if (auto p = text_length_problem("The e-mail address", email, kMaxEmailBytes)) return err(std::move(*p));
  return settings_store(app).update([&](json::Value& all) { all["logged_in_email"] = email; });
}

// The names are blanked, not erased, and read_text_setting reports a blank as no value. When the
// settings update fails, the token stays and the error is returned.
Status log_out(App& app) {
  Status s = settings_store(app).update([](json::Value& all) {
    all["logged_in_email"] = "";
    all["display_name"] = "";
  });
  if (!s) return s;
  return clear_device_token(app);
}

}  // namespace kw
