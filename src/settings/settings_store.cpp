#include "settings/settings_store.h"

#include <cerrno>
#include <map>
#include <memory>

#include "lib/app.h"
#include "lib/files.h"

namespace kw {

namespace fs = std::filesystem;

static_assert(kMaxWholeFileBytes == 8ull << 20, "kSettingsTooLarge names the read limit");

SettingsStore::SettingsStore(fs::path file)
    : file_(std::move(file)), data_(json::Value::object()), saved_(json::Value::object()) {
  ReadOutcome r = read_whole_file(file_);
  if (!r.text) {
    if (r.error != ENOENT && r.error != ENOTDIR) move_unreadable_aside(file_, r.error_text());
    return;
  }
  auto parsed = json::parse(*r.text);
  if (!parsed.ok()) {
    move_unreadable_aside(file_, parsed.error());
    return;
  }
  if (!parsed->is_object()) {
    move_unreadable_aside(file_, "not a JSON object");
    return;
  }
  data_ = std::move(parsed).value();
  saved_ = data_;
}

std::optional<json::Value> SettingsStore::get(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void SettingsStore::set(std::string_view key, json::Value value) {
  std::lock_guard lock(mu_);
  data_[std::string(key)] = std::move(value);
}

void SettingsStore::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  data_.erase(std::string(key));
}

Status SettingsStore::save() {
  std::lock_guard lock(mu_);
  return save_locked();
}

Status SettingsStore::update(const std::function<void(json::Value&)>& change) {
  std::lock_guard lock(mu_);
  change(data_);
  return save_locked();
}

Status SettingsStore::save_locked() {
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) return err(os_error_text(ec.value()));
  const std::string text = json::write_indented(data_);
  // A file past the read limit would be set aside at the next start, and every setting with it
  // (the known servers among them). The refused change is dropped from memory too, so that it
  // does not make every later save fail.
  if (text.size() > kMaxWholeFileBytes) {
    data_ = saved_;
    return err(std::string(kSettingsTooLarge));
  }
  // A change that could not be written (a full disk) is dropped as well: what the program answers
  // from then on is what its file holds, not a setting the person was told was not saved.
  if (Status s = write_file_atomically(file_, text); !s) {
    data_ = saved_;
    return s;
  }
  saved_ = data_;
  return ok();
}

SettingsStore& settings_store(const App& app) {
  static std::mutex mu;
  static std::map<fs::path, std::unique_ptr<SettingsStore>> stores;
  std::lock_guard lock(mu);
  auto& slot = stores[app.data_dir()];
  if (!slot) slot = std::make_unique<SettingsStore>(app.data_dir() / kSettingsFileName);
  return *slot;
}

}  // namespace kw
