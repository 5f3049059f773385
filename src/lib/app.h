#pragma once
// The application handle: what every command body, background loop and the local API reach the
// rest of the program through. One per process (tests make their own).
//
// Subsystem state hangs on the App without this header knowing its type: a subsystem declares its
// state class, and its code asks `app.part<BackupState>()` (created on first use, destroyed with
// the App once the runtime has stopped). Process supervision's `ServerState` is reached as
// `app.state()`, declared here and defined beside ServerState.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "lib/endpoints.h"
#include "lib/events.h"
#include "lib/runtime.h"
#include "lib/window.h"

namespace kw {

class CredentialStore;
class ServerState;

struct AppOptions {
  std::filesystem::path data_dir;  // the application data folder (settings file and so on)
  bool memory_secrets = false;     // keep secrets in memory instead of the system keyring
  unsigned workers = 0;            // runtime worker threads; 0 picks a default
  // Where secrets are kept (not owned; it outlives the App). Null: the process's memory store.
  // The program hands it the system keyring unless `memory_secrets` is set.
  CredentialStore* credentials = nullptr;
  // Lets downloads named by outside services reach 127.0.0.1 over http (lib/outside_target.h).
  // Only the test host sets it, for its stand-in services.
  bool allow_loopback_targets = false;
  // An extra certificate authority (a PEM file) that webhook posts trust in place of the system's.
  // Only the test host sets it (--ca-file), for its HTTPS recorder.
  std::optional<std::filesystem::path> ca_file{};
  // The local automation API's port; tests pick a free one.
  uint16_t local_api_port = 39271;
};

namespace app_detail {
// A small number for each state type, the same in every translation unit.
size_t next_part_index();
template <class T>
size_t part_index() {
  static const size_t index = next_part_index();
  return index;
}
}  // namespace app_detail

class App {
 public:
  explicit App(AppOptions opts);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppOptions& options() const { return opts_; }
  const std::filesystem::path& data_dir() const { return opts_.data_dir; }

  // Process supervision's state (server_process/server_state.h).
  ServerState& state();
  EventBus& events() { return events_; }
  Endpoints& endpoints() { return endpoints_; }
  Runtime& runtime() { return *runtime_; }
  CredentialStore& credentials() const;

  // The state of type T that a subsystem keeps for this App, made on first use (with `App&` when T
  // takes one, else default-constructed). Thread-safe.
  template <class T>
  T& part() {
    const size_t i = app_detail::part_index<T>();
    if (void* p = parts_.at(i).load(std::memory_order_acquire)) return *static_cast<T*>(p);
    return *static_cast<T*>(make_part(i, [](App& app) -> std::shared_ptr<void> {
      if constexpr (std::is_constructible_v<T, App&>) return std::make_shared<T>(app);
      else return std::make_shared<T>();
    }));
  }

  // The window `main`, or null where there is none (test host, no display).
  WindowControl* window() const { return window_; }
  void set_window(WindowControl* w) { window_ = w; }

  // Asks the program to end with `code`. The desktop layer installs how; without one the process
  // exits directly.
  void request_exit(int code);
  void set_exit_handler(std::function<void(int)> h) { exit_handler_ = std::move(h); }

 private:
  void* make_part(size_t index, std::shared_ptr<void> (*make)(App&));

  AppOptions opts_;
  EventBus events_;
  Endpoints endpoints_;
  std::unique_ptr<Runtime> runtime_;
  WindowControl* window_ = nullptr;
  std::function<void(int)> exit_handler_;

  static constexpr size_t kMaxParts = 32;
  std::array<std::atomic<void*>, kMaxParts> parts_{};
  std::mutex parts_mu_;
  std::vector<std::shared_ptr<void>> owned_parts_;  // in the order they were made
};

}  // namespace kw
