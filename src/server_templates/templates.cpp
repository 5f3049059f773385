/*
 * Keeps the templates as one JSON list in the settings store. Each change reads the list, alters
 * it in memory and stores it whole again. The store's lock is held across these steps, so that two
 * changes at once can't lose one another's work. Listing treats an unreadable value as empty,
 * whereas saving or deleting a single template goes through list_to_change, which refuses it.
 */
#include "server_templates/templates.h"

#include <algorithm>
#include <mutex>

#include "lib/app.h"
#include "lib/files.h"
#include "lib/text.h"
#include "settings/settings_store.h"
#include "settings/template_fields.h"

namespace kw {

namespace {

// The stored list, or why it does not read (`unreadable`, with an empty list).
struct Stored {
  std::vector<ServerTemplate> templates;
  std::optional<std::string> unreadable;
};

Stored read_stored(const SettingsStore& store) {
  std::optional<json::Value> v = store.get(kTemplatesKey);
  // A key that was never set is an empty list that reads well, so the first save goes through.
  if (!v) return {};
  if (!v->is_array()) return {{}, "not a list"};
  // The list converts as a whole: one bad element among ten makes all of it unreadable.
  Result<std::vector<ServerTemplate>> r = json::from_value<std::vector<ServerTemplate>>(*v);
  if (!r) return {{}, r.error()};
  return {std::move(*r), std::nullopt};
}

// The list to change, or the refusal that keeps an unreadable one from being replaced.
Result<std::vector<ServerTemplate>> list_to_change(const SettingsStore& store) {
  Stored s = read_stored(store);
  if (s.unreadable)
    return err("Saved templates couldn't be read (" + *s.unreadable +
               "), so they were left untouched. Fix or remove \"config_templates\" in " + store.path().string() +
               " to save or delete templates.");
  return std::move(s.templates);
}

// Unix milliseconds as digits, later than any id given out before in this process and held by no
// template of the list.
std::string new_template_id(const std::vector<ServerTemplate>& list) {
  // These are shared by the whole process, so they need a mutex of their own beside the store's
  // lock.
  static std::mutex mu;
  static uint64_t last = 0;
  std::lock_guard guard(mu);
  // With `last` at 1000 and the clock at 1000 or set back to 900, this gives 1001; if the list
  // already holds "1001", the loop below moves on to 1002.
  uint64_t id = std::max(unix_millis_now(), last + 1);
  auto taken = [&](uint64_t n) {
    const std::string text = std::to_string(n);
    return std::any_of(list.begin(), list.end(), [&](const ServerTemplate& t) { return t.id == text; });
  };
  while (taken(id)) ++id;
  last = id;
  return std::to_string(id);
}

// The caller must hold the store's lock, taken before it read the list it hands in.
Status store_list(SettingsStore& store, const std::vector<ServerTemplate>& templates) {
  store.set(kTemplatesKey, json::to_value(templates));
  return store.save();
}

}  // namespace

Result<std::vector<ServerTemplate>> list_config_templates(App& app) {
  SettingsStore& store = settings_store(app);
  auto lock = store.lock();
  return read_stored(store).templates;
}

Result<ServerTemplate> save_config_template(App& app, const std::string& name, const std::string& folder) {
  const std::string trimmed(trim_unicode(name));
  if (trimmed.empty()) return err("Template name can't be empty.");
  SettingsStore& store = settings_store(app);
  auto lock = store.lock();
  Result<std::vector<ServerTemplate>> list = list_to_change(store);
  if (!list) return std::move(list).take_error();
  ServerTemplate t;
  // The id is chosen against the list read under this same lock, so no other save can add it in
  // between.
  t.id = new_template_id(*list);
  t.name = trimmed;
  t.created_unix = unix_now();
  t.fields = template_fields_from_config(folder);
  // A server written before its commands were checked would make a template no one can apply.
  if (auto p = template_fields_problem(t.fields)) return err(*p);
  if (auto p = text_length_problem("The template's name", t.name, kMaxShortTextBytes)) return err(*p);
  list->push_back(t);
  if (Status s = store_list(store, *list); !s) return std::move(s).take_error();
  return t;
}

Status apply_config_template(App& app, const std::string& id, const std::string& folder) {
  // The lock taken for listing is released on return, so the configuration is written from a copy
  // without blocking the store.
  Result<std::vector<ServerTemplate>> list = list_config_templates(app);
  if (!list) return std::move(list).take_error();
  for (const auto& t : *list)
    if (t.id == id) return apply_template_fields(folder, t.fields);
  return err("Template not found.");
}

Status delete_config_template(App& app, const std::string& id) {
  SettingsStore& store = settings_store(app);
  auto lock = store.lock();
  Result<std::vector<ServerTemplate>> list = list_to_change(store);
  if (!list) return std::move(list).take_error();
  // When nothing matches, the unchanged list is still stored, so a failing save is reported even
  // for an unknown id.
  std::erase_if(*list, [&](const ServerTemplate& t) { return t.id == id; });
  return store_list(store, *list);
}

Status save_config_templates(App& app, const std::vector<ServerTemplate>& templates) {
  SettingsStore& store = settings_store(app);
  auto lock = store.lock();
  // Ids are stored as given; if two templates share one, applying uses the first and deleting
  // removes both.
  return store_list(store, templates);
}

}  // namespace kw
