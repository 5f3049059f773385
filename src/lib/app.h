#pragma once
// The application handle: what every command body, background loop and the local API reach the
// rest of the program through. One per process (tests make their own).
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "lib/endpoints.h"
#include "lib/events.h"
#include "lib/runtime.h"
#include "lib/window.h"
#include "server_process/server_state.h"

namespace kw {

struct AppOptions {
  std::filesystem::path data_dir;  // the application data folder (settings file and so on)
  bool memory_secrets = false;     // keep secrets in memory instead of the system keyring
  unsigned workers = 0;            // runtime worker threads; 0 picks a default
};

class App {
 public:
  explicit App(AppOptions opts);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppOptions& options() const { return opts_; }
  const std::filesystem::path& data_dir() const { return opts_.data_dir; }

  ServerState& state() { return state_; }
  EventBus& events() { return events_; }
  Endpoints& endpoints() { return endpoints_; }
  Runtime& runtime() { return *runtime_; }

  // The window `main`, or null where there is none (test host, no display).
  WindowControl* window() const { return window_; }
  void set_window(WindowControl* w) { window_ = w; }

  // Asks the program to end with `code`. The desktop layer installs how; without one the process
  // exits directly.
  void request_exit(int code);
  void set_exit_handler(std::function<void(int)> h) { exit_handler_ = std::move(h); }

 private:
  AppOptions opts_;
  ServerState state_;
  EventBus events_;
  Endpoints endpoints_;
  std::unique_ptr<Runtime> runtime_;
  WindowControl* window_ = nullptr;
  std::function<void(int)> exit_handler_;
};

}  // namespace kw
