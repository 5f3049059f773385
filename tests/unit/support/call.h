#pragma once
// Calls a command through a registry the way a page call arrives, and waits for its answer.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/app.h"
#include "lib/command.h"

namespace kw::test {

struct Answer {
  bool ok = false;
  std::string payload;  // reply JSON text, or the error message
};

class PendingCall {
 public:
  std::shared_ptr<AnswerChannel> channel() {
    return std::make_shared<AnswerChannel>([s = state_](bool ok, std::string payload) {
      std::lock_guard lock(s->mu);
      s->answers++;
      s->answer = Answer{ok, std::move(payload)};
      s->cv.notify_all();
    });
  }
  std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(state_->mu);
    state_->cv.wait_for(lock, limit, [&] { return state_->answer.has_value(); });
    return state_->answer;
  }
  bool answered_now() {
    std::lock_guard lock(state_->mu);
    return state_->answer.has_value();
  }
  int answers() {
    std::lock_guard lock(state_->mu);
    return state_->answers;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Answer> answer;
    int answers = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline Answer call(App& app, const CommandRegistry& reg, std::string name,
                   nlohmann::json args = nlohmann::json::object()) {
  PendingCall p;
  CommandRequest req;
  req.name = std::move(name);
  req.args = std::move(args);
  req.answer = p.channel();
  dispatch(app, reg, std::move(req));
  // Generous: a sanitized build on a busy machine can take many seconds over a large reply.
  auto a = p.wait(std::chrono::seconds(60));
  return a ? *a : Answer{false, "<no answer>"};
}

}  // namespace kw::test
