#pragma once
// The one way the AI assistant talks to a language model: one system text and one user text sent
// in a single request to the provider chosen in the settings (Anthropic's Messages API or
// OpenRouter's chat completions), answered with the model's text or a message for the user.
#include <chrono>
#include <string>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// How long one request may take. A model that writes a long answer sends nothing until it is
// done, so there is no stall limit; the whole exchange is bounded instead. Tests shorten them.
struct AiRequestLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  std::chrono::milliseconds total{std::chrono::minutes(5)};
  std::uint64_t max_answer_bytes = std::uint64_t(16) << 20;
};

// The provider, key and model are read afresh on every call and one request is made (none when a
// key is missing). Errors, each a sentence for the page: the settings or keyring's own text; "No
// Anthropic API key set. Add one in Settings." / "No OpenRouter API key set. …"; "Request to
// {Anthropic|OpenRouter} failed: {}"; "{…} API error ({status} {reason}): {body}"; "Failed to parse
// {…} response: {}"; "Anthropic response had no content"; "OpenRouter response had no choices".
// The answer is the provider's text exactly as sent.
Task<Result<std::string>> send_ai_request(App& app, std::string system, std::string user);

// The request bodies: compact JSON, keys in ascending byte order.
std::string anthropic_request_body(const std::string& system, const std::string& user);
std::string openrouter_request_body(const std::string& model, const std::string& system, const std::string& user);

}  // namespace kw
