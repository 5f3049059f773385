#pragma once
// Events from the core to the page ("download-progress", "deep-link://new-url", ...).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

class EventBus {
 public:
  using Listener = std::function<void(const std::string& event, const nlohmann::json& payload)>;

  // Listeners are the transports that carry events to a page (the web view, the test host's stream).
  // Answers the listener's id, for remove_listener.
  uint64_t add_listener(Listener l) {
    std::lock_guard lock(mu_);
    const uint64_t id = ++last_id_;
    listeners_.push_back(std::move(l));
    ids_.push_back(id);
    return id;
  }
  // Drops a listener whose transport has gone (a page's event stream that closed).
  void remove_listener(uint64_t id) {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < ids_.size(); ++i) {
      if (ids_[i] != id) continue;
      ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(i));
      listeners_.erase(listeners_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
  size_t listener_count() const {
    std::lock_guard lock(mu_);
    return listeners_.size();
  }

  // The listeners as they are now. A producer of many events in a row (console capture) takes them
  // once per batch and calls each for every event, as emit would, instead of paying emit's lock and
  // copy per event; with none it skips building the payloads.
  std::vector<Listener> snapshot() const {
    std::lock_guard lock(mu_);
    return listeners_;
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
  std::vector<uint64_t> ids_;  // beside listeners_, one per listener
  uint64_t last_id_ = 0;
};

// Sends "download-progress" {"indeterminate"?, "label", "percent"}: `indeterminate` (true) only
// on the event that starts a step of unknown length. Fire and forget: a listener that fails is
// ignored.
inline void emit_download_progress(const EventBus& events, std::string_view label, double percent,
                                   bool indeterminate = false) {
  try {
    nlohmann::json payload{{"label", std::string(label)}, {"percent", percent}};
    if (indeterminate) payload["indeterminate"] = true;
    events.emit("download-progress", payload);
  } catch (...) {
  }
}

}  // namespace kw
