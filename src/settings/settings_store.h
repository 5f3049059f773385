#pragma once
// The application settings: one JSON object in "kettleway-settings.json" in the application data
// folder, one member per setting.
//
// The file is read on the first use in the process; from then on everyone shares the one copy in
// memory, and every save writes that copy whole (atomically: a temporary file renamed into place).
// A missing file starts empty; a file that exists but cannot be read is moved aside to
// "kettleway-settings.json.unreadable-{unix}" (one line on standard error), so the next save never
// overwrites it.
//
// Keys other subsystems keep here: display_name, logged_in_email, farlink_default_off_migration_done,
// farlink_default_off_migration_notice_pending, config_templates, fleet_automation_rules, server_ids
// (settings/server_identity.h). Use get/set/remove and save, or update() to change and save in one
// step.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "records/json.h"

namespace kw {

class App;

inline constexpr std::string_view kSettingsFileName = "kettleway-settings.json";

// The refusal of a save whose file would be larger than the settings are read from.
inline constexpr std::string_view kSettingsTooLarge =
    "This change would make the settings file larger than 8 MB, the most that is read back, so it wasn't saved.";

class SettingsStore {
 public:
  // Reads `file` (see above).
  explicit SettingsStore(std::filesystem::path file);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The stored value of `key`, or none when the key is absent.
  std::optional<json::Value> get(std::string_view key) const;
  // Sets or removes a key in memory; save() writes it.
  void set(std::string_view key, json::Value value);
  void remove(std::string_view key);
  // Writes every setting to the file (its folder is created when missing). Fails with the
  // system's error text, "{message} (os error {code})", or with kSettingsTooLarge when the file
  // would be larger than kMaxWholeFileBytes (what the next start reads): either way the file is
  // left as it was and the settings in memory go back to what it holds.
  Status save();

  // Runs `change` on the settings object and saves, holding the store throughout, so no change
  // made by another thread in between is lost.
  Status update(const std::function<void(json::Value& settings)>& change);
  // Holds the store across several get/set/save calls of one thread.
  std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(mu_); }

  const std::filesystem::path& path() const { return file_; }

 private:
  Status save_locked();

  std::filesystem::path file_;
  mutable std::recursive_mutex mu_;
  json::Value data_;
  json::Value saved_;  // what the file holds
};

// The settings of the App's data folder: one store per folder for the life of the process, read
// on first use.
SettingsStore& settings_store(const App& app);

}  // namespace kw
