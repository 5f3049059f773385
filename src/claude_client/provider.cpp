/*
 * Sends one system text and one user text to the chosen AI provider and returns the text of its
 * first answer. The provider setting picks one of two branches, which gather key, URL, headers and
 * body into a Provider and supply the reply type and the function that picks the text out. Both
 * then go through the same exchange, which applies the time and size limits and turns transport,
 * status and parse failures into messages carrying the provider's name.
 */
#include "claude_client/provider.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "claude_client/api_keys.h"
#include "lib/app.h"
#include "lib/http_client.h"
#include "lib/http_status.h"
#include "records/json.h"
#include "settings/app_settings.h"

namespace kw {

namespace {

constexpr const char* kAnthropicModel = "claude-sonnet-5";
// Goes out as max_tokens in the Anthropic body; the OpenRouter body sets no such cap.
constexpr int kAnthropicMaxTokens = 1024;

// The parts of the providers' replies that are read; every other key is ignored.
struct AnthropicContentBlock {
  std::string text;
};
KW_RECORD(AnthropicContentBlock, "AnthropicContentBlock", KW_REQUIRED(text));
struct AnthropicResponse {
  std::vector<AnthropicContentBlock> content;
};
KW_RECORD(AnthropicResponse, "AnthropicResponse", KW_REQUIRED(content));
struct OpenRouterMessage {
  std::string content;
};
KW_RECORD(OpenRouterMessage, "OpenRouterMessage", KW_REQUIRED(content));
struct OpenRouterChoice {
  OpenRouterMessage message;
};
KW_RECORD(OpenRouterChoice, "OpenRouterChoice", KW_REQUIRED(message));
struct OpenRouterResponse {
  std::vector<OpenRouterChoice> choices;
};
KW_RECORD(OpenRouterResponse, "OpenRouterResponse", KW_REQUIRED(choices));

// nlohmann's objects keep their keys sorted by bytes; invalid UTF-8 (never expected: the texts
// come from JSON) is replaced rather than thrown on.
std::string compact(const nlohmann::json& j) {
  // An indent of -1 gives one line without spaces, and the false keeps non-ASCII characters as
  // UTF-8 instead of escapes.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json message(const std::string& role, const std::string& content) {
  return nlohmann::json{{"content", content}, {"role", role}};
}

std::string seconds_text(std::chrono::milliseconds d) {
  // Rounds up so that a short limit is not shown as 0: 200 ms gives 1199 / 1000 = 1 second, 1500
  // ms gives 2 seconds.
  const auto s = (d.count() + 999) / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

struct Provider {
  const char* name;  // as the messages say it
  std::string url;
  HttpHeaders headers;
  std::string body;
};

// Sends the request and takes the answer text out of the reply.
template <class Reply, class Pick>
Task<Result<std::string>> exchange(App& app, Provider p, Pick pick) {
  // A reference into the App, read again after the await for the time-out message, so the App has
  // to outlive the request.
  const AiRequestLimits& limits = app.part<AiRequestLimits>();
  HttpClient client;  // a client of its own for this call, without the shared headers
  HttpRequest req("POST", p.url);
  req.headers = std::move(p.headers);
  req.body = std::move(p.body);
  req.connect_timeout = limits.connect;
  req.timeout = limits.total;
  req.stall_limit = HttpStallLimit{0, std::chrono::seconds(0)};
  req.max_response_bytes = limits.max_answer_bytes;
  req.use_proxy = true;
  HttpOutcome out = co_await client.exchange(std::move(req));
  const std::string name = p.name;
  if (!out.result) {
    if (out.failure == HttpFailure::Timeout)
      co_return err("Request to " + name + " failed: no answer within " + seconds_text(limits.total) +
                    " (time-out); the provider may be overloaded, try again later");
    co_return err("Request to " + name + " failed: " + out.result.error());
  }
  HttpResponse& res = *out.result;
  // Checked before parsing, so an error body reaches the user as sent instead of ending as a parse
  // failure of the success shape.
  if (!res.success()) co_return err(name + " API error (" + http_status_text(res.status) + "): " + res.body);
  auto reply = json::from_text<Reply>(res.body);
  if (!reply) co_return err("Failed to parse " + name + " response: " + reply.error());
  // pick returns a Result itself, so a reply that parses but holds no answer still ends as an
  // error.
  co_return pick(*reply);
}

}  // namespace

// Anthropic takes the system text as a top-level field, so the messages array holds just the
// user's turn.
std::string anthropic_request_body(const std::string& system, const std::string& user) {
  return compact(nlohmann::json{{"max_tokens", kAnthropicMaxTokens},
                                {"messages", nlohmann::json::array({message("user", user)})},
                                {"model", kAnthropicModel},
                                {"system", system}});
}

// Here the system text travels as the first message; array order is kept, unlike the order of
// object keys.
std::string openrouter_request_body(const std::string& model, const std::string& system, const std::string& user) {
  return compact(nlohmann::json{{"messages", nlohmann::json::array({message("system", system), message("user", user)})},
                                {"model", model}});
}

Task<Result<std::string>> send_ai_request(App& app, std::string system, std::string user) {
  Runtime& rt = app.runtime();
  // Settings and keyring calls may wait (a locked keyring asks the user): off the workers.
  Result<std::string> provider = co_await rt.run_blocking([&app] { return get_ai_provider(app); });
  if (!provider) co_return err(provider.error());

  // A provider value other than "openrouter" falls through to Anthropic below.
  if (*provider == "openrouter") {
    SecretResult key = co_await get_openrouter_key(app);
    // There are two layers: an error means the key could not be read, an empty optional that none
    // is stored. Past both checks, **key is the key itself.
    if (!key) co_return err(key.error());
    if (!key->has_value()) co_return err("No OpenRouter API key set. Add one in Settings.");
    Result<std::string> model = co_await rt.run_blocking([&app] { return get_openrouter_model(app); });
    if (!model) co_return err(model.error());
    Provider p{"OpenRouter", app.endpoints().get("openrouter") + "/api/v1/chat/completions",
               HttpHeaders{{"Authorization", "Bearer " + **key}, {"content-type", "application/json"}},
               openrouter_request_body(*model, system, user)};
    co_return co_await exchange<OpenRouterResponse>(app, std::move(p),
                                                    [](const OpenRouterResponse& r) -> Result<std::string> {
                                                      // front() on an empty vector is undefined, so an
                                                      // empty list becomes an error first. Further choices
                                                      // are ignored.
                                                      if (r.choices.empty())
                                                        return err("OpenRouter response had no choices");
                                                      return r.choices.front().message.content;
                                                    });
  }

  SecretResult key = co_await get_api_key(app);
  if (!key) co_return err(key.error());
  if (!key->has_value()) co_return err("No Anthropic API key set. Add one in Settings.");
  Provider p{
      "Anthropic", app.endpoints().get("anthropic") + "/v1/messages",
      HttpHeaders{{"x-api-key", **key}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}},
      anthropic_request_body(system, user)};
  co_return co_await exchange<AnthropicResponse>(app, std::move(p),
                                                 [](const AnthropicResponse& r) -> Result<std::string> {
                                                   // As with the choices above, this check has to
                                                   // precede front(); the text of later blocks is not
                                                   // used.
                                                   if (r.content.empty())
                                                     return err("Anthropic response had no content");
                                                   return r.content.front().text;
                                                 });
}

}  // namespace kw
