#pragma once
// Stand-ins for the two AI providers on one loopback service, answering as the services document
// (Anthropic's Messages API at /v1/messages, OpenRouter's chat completions at
// /api/v1/chat/completions) and recording every request's exact body bytes and headers.
//
//   kw::test::AiProviders ai;
//   ai.point(app);                       // the App's "anthropic" and "openrouter" endpoints
//   ai.anthropic(kw::test::AiProviders::anthropic_answer("hi"));
#include <nlohmann/json.hpp>
#include <string>

#include "lib/app.h"
#include "stand_in_http.h"

namespace kw::test {

class AiProviders {
 public:
  AiProviders() {
    anthropic(anthropic_answer("ok"));
    openrouter(openrouter_answer("ok"));
  }

  void point(App& app) const {
    app.endpoints().set("anthropic", http.url("/anthropic"));
    app.endpoints().set("openrouter", http.url("/openrouter"));
  }
  void anthropic(StandInReply reply) { http.route("POST", "/anthropic/v1/messages", std::move(reply)); }
  void openrouter(StandInReply reply) { http.route("POST", "/openrouter/api/v1/chat/completions", std::move(reply)); }

  // A reply of each service carrying `text` as the model's answer, with the other members the
  // services send (which the program ignores).
  static StandInReply anthropic_answer(const std::string& text) {
    nlohmann::json j = {{"id", "msg_01"},
                        {"type", "message"},
                        {"role", "assistant"},
                        {"model", "claude-sonnet-5"},
                        {"content", {{{"type", "text"}, {"text", text}}}},
                        {"stop_reason", "end_turn"},
                        {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}};
    return StandInReply::json(j.dump());
  }
  static StandInReply openrouter_answer(const std::string& text) {
    nlohmann::json j = {
        {"id", "gen-1"},
        {"object", "chat.completion"},
        {"choices",
         {{{"index", 0}, {"finish_reason", "stop"}, {"message", {{"role", "assistant"}, {"content", text}}}}}}};
    return StandInReply::json(j.dump());
  }

  RecordedRequest last() const { return http.requests().back(); }
  // The system text of the last request (either service's form).
  std::string last_system() const {
    auto j = nlohmann::json::parse(last().body);
    if (j.contains("system")) return j["system"];
    return j["messages"][0]["content"];
  }

  StandInHttp http;
};

}  // namespace kw::test
