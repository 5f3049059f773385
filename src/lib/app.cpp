#include "lib/app.h"

#include <cstdlib>

namespace kw {

App::App(AppOptions opts) : opts_(std::move(opts)), runtime_(std::make_unique<Runtime>(opts_.workers)) {}

App::~App() { runtime_->stop(); }

void App::request_exit(int code) {
  if (exit_handler_) {
    exit_handler_(code);
    return;
  }
  std::exit(code);
}

}  // namespace kw
