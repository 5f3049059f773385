#pragma once
// The envelope of every request to the vendor's account service: its base address (the endpoints
// object's "account"), the device token in `X-Device-Token`, JSON bodies, time limits, and the
// reading of a failed reply into a sentence for the user.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/credential_store.h"
#include "lib/http_client.h"
#include "lib/result.h"
#include "lib/runtime.h"
#include "records/json.h"

namespace kw {

class App;

// Time limits of every account request, so that a silent service never holds up the relay or a
// command for long. Tests shorten them.
struct AccountLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds total{std::chrono::seconds(60)};
};

// The largest reply body of any account request (the relay's batch replies carry remote commands,
// a file's new content among them); a larger one fails the request.
inline constexpr uint64_t kMaxAccountReplyBytes = uint64_t(16) << 20;

// The account service's base URL, without a trailing slash.
std::string account_base_url(App& app);
// Its host name, for messages.
std::string account_host(App& app);

// A request to the account service: the base URL followed by `path`, the device token when given,
// the body as compact JSON (keys in byte order) when given, the time limits and the reply cap.
HttpRequest account_request(App& app, std::string method, std::string_view path,
                            const std::optional<std::string>& token,
                            const std::optional<json::Value>& body = std::nullopt);

// The device token in the credential store ("device_token"): commands "get_device_token",
// "save_device_token" and "clear_device_token". Errors are the store's own text. The getter waits
// for the store holding no thread.
Task<SecretResult> get_device_token(App& app);
Status save_device_token(App& app, std::string token);
Status clear_device_token(App& app);

// The device token, read afresh from the credential store on the blocking pool.
Task<SecretResult> read_device_token(App& app);

// The message for an error reply that carries a code.
std::string friendly_account_error(std::string_view code, std::string error);

// Nothing for a 2xx reply; otherwise the message for the user: the friendly sentence of the
// reply's code, its error text, or "Request failed ({status text})" when the body is no error
// record.
Status check_account_response(const HttpResponse& response);

}  // namespace kw
