#pragma once
// Events from the core to the page ("download-progress", "deep-link://new-url", ...).
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kw {

class EventBus {
 public:
  using Listener = std::function<void(const std::string& event, const nlohmann::json& payload)>;

  // Listeners are the transports that carry events to a page (the web view, the test host's stream).
  void add_listener(Listener l) {
    std::lock_guard lock(mu_);
    listeners_.push_back(std::move(l));
  }

  // May be called from any thread; each listener marshals to its own thread as it needs.
  void emit(std::string_view event, const nlohmann::json& payload) const {
    std::vector<Listener> copy;
    {
      std::lock_guard lock(mu_);
      copy = listeners_;
    }
    const std::string name(event);
    for (auto& l : copy) l(name, payload);
  }

 private:
  mutable std::mutex mu_;
  std::vector<Listener> listeners_;
};

}  // namespace kw
