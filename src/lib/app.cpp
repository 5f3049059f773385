#include "lib/app.h"

#include <cstdlib>
#include <stdexcept>

#include "lib/credential_store.h"
#include "lib/files.h"

namespace kw {

size_t app_detail::next_part_index() {
  static std::atomic<size_t> next{0};
  return next.fetch_add(1);
}

App::App(AppOptions opts) : opts_(std::move(opts)), runtime_(std::make_unique<Runtime>(opts_.workers)) {
  // The hidden names of this process's writes are recorded in its data folder, for the next start.
  if (!opts_.data_dir.empty()) (void)set_write_records_folder(write_records_folder(opts_.data_dir));
}

App::~App() {
  runtime_->stop();
  // The parts go once nothing runs that could use them, the latest made first.
  while (!owned_parts_.empty()) owned_parts_.pop_back();
  if (!opts_.data_dir.empty()) {
    // Another App of the process (a test's) may have taken the records since.
    const auto folder = write_records_folder(opts_.data_dir);
    if (const auto before = set_write_records_folder({}); before != folder) (void)set_write_records_folder(before);
  }
}

void* App::make_part(size_t index, std::shared_ptr<void> (*make)(App&)) {
  if (index >= kMaxParts) throw std::length_error("App: more state types than kMaxParts");
  std::lock_guard lock(parts_mu_);
  if (void* p = parts_[index].load(std::memory_order_acquire)) return p;
  std::shared_ptr<void> part = make(*this);
  void* p = part.get();
  owned_parts_.push_back(std::move(part));
  parts_[index].store(p, std::memory_order_release);
  return p;
}

CredentialStore& App::credentials() const {
  return opts_.credentials ? *opts_.credentials : process_memory_credential_store();
}

void App::request_exit(int code) {
  if (exit_handler_) {
    exit_handler_(code);
    return;
  }
  std::exit(code);
}

}  // namespace kw
