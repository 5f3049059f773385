/*
 * Gives one rule to several server folders and keeps an index in the settings of which copies each
 * creation made. Creation checks the name, targets and rule first, then builds a copy per folder,
 * and only then adds the index entry. Deletion works from that entry: it collects the targets,
 * removes the copies, and drops the entry last. Changes to the index read, edit and save the whole
 * list under the store's lock, while copies are built and removed without it.
 */
#include "automation/fleet.h"

#include <charconv>
#include <chrono>

#include "automation/rules.h"
#include "automation/webhooks.h"
#include "lib/text.h"
#include "settings/settings_store.h"
#include "settings/template_fields.h"

namespace kw {

namespace {

constexpr std::string_view kFleetKey = "fleet_automation_rules";

// The stored list: empty when absent; an error when present but unreadable.
Result<std::vector<FleetAutomationRule>> read_fleet(const SettingsStore& store) {
  auto v = store.get(kFleetKey);
  // A stored JSON null counts as absent.
  if (!v || v->is_null()) return std::vector<FleetAutomationRule>{};
  auto list = json::from_value<std::vector<FleetAutomationRule>>(*v);
  if (!list) return err("The saved fleet rules can't be read (" + list.error() + "); they were left unchanged.");
  return std::move(list).value();
}

// Replaces the whole list, so callers hold the store's lock from their read through this save.
Status save_fleet(SettingsStore& store, const std::vector<FleetAutomationRule>& list) {
  store.set(kFleetKey, json::to_value(list));
  return store.save();
}

uint64_t unix_millis_now() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge id.
  return ms < 0 ? 0 : uint64_t(ms);
}

std::optional<uint64_t> decimal_id(std::string_view text) {
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be a number that fits: "12a" stops at the "a" and is refused.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// The creation time, or one past the largest numeric id already stored when that is not smaller.
std::string fresh_fleet_id(const std::vector<FleetAutomationRule>& list) {
  uint64_t id = unix_millis_now();
  // With the clock at 1000 and stored ids "1000" and "1005", id goes to 1001, then 1006.
  // UINT64_MAX is skipped because adding one would wrap to 0.
  for (const auto& e : list)
    if (auto n = decimal_id(e.id); n && *n >= id && *n != UINT64_MAX) id = *n + 1;
  return std::to_string(id);
}

}  // namespace

Result<std::vector<FleetAutomationRule>> list_fleet_automation_rules(App& app) {
  auto list = read_fleet(settings_store(app));
  if (!list) return std::vector<FleetAutomationRule>{};
  return list;
}

Result<std::pair<FleetAutomationRule, std::vector<std::string>>> create_fleet_automation_rule(
    App& app, std::string name, std::vector<std::string> target_folders, RuleSettings settings) {
  const std::string trimmed(trim_unicode(name));
  if (trimmed.empty()) return err("Fleet rule name can't be empty.");
  if (auto p = text_length_problem("The fleet rule's name", trimmed, kMaxShortTextBytes)) return err(*p);
  if (target_folders.empty()) return err("Pick at least one server.");
  // The same refusal for every target, given once, before any copy is made.
  AutomationRule probe;
  probe.trigger = settings.trigger;
  probe.actions = settings.actions;
  probe.condition = settings.condition;
  if (auto p = automation_rule_problem(probe)) return err(*p);
  if (auto p = rule_webhooks_problem(app, settings.actions)) return err(*p);
  SettingsStore& store = settings_store(app);
  // Refuse before any copy is made when the stored list could not be saved back.
  if (auto stored = read_fleet(store); !stored) return err(stored.error());

  FleetAutomationRule entry;
  entry.name = trimmed;
  std::vector<std::string> failures;
  for (const std::string& folder : target_folders) {
    // A folder that fails doesn't stop the others; one copy made is enough for an entry.
    auto rule = build_automation_rule(folder, settings);
    if (rule) entry.applied_to.push_back(FleetTarget{folder, rule->id});
    else failures.push_back(folder + ": " + rule.error());
  }
  if (entry.applied_to.empty()) {
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    return err("Couldn't create this rule on any target server. " + joined);
  }
  auto lock = store.lock();
  // Read again, as the list may have changed since the earlier check; the id must come from the
  // same list that is saved.
  auto list = read_fleet(store);
  if (!list) return err(list.error());
  entry.id = fresh_fleet_id(*list);
  list->push_back(entry);
  if (Status s = save_fleet(store, *list); !s) return err(s.error());
  return std::pair{std::move(entry), std::move(failures)};
}

Status delete_fleet_automation_rule(App& app, std::string id) {
  SettingsStore& store = settings_store(app);
  std::vector<FleetTarget> targets;
  {
    auto lock = store.lock();
    auto list = read_fleet(store);
    if (!list) return err(list.error());
    bool found = false;
    // No early exit: entries sharing the id all give up their targets.
    for (const auto& e : *list)
      if (e.id == id) {
        found = true;
        targets.insert(targets.end(), e.applied_to.begin(), e.applied_to.end());
      }
    if (!found) return err("No fleet rule with that id.");
  }
  for (const FleetTarget& t : targets) (void)remove_automation_rule(t.folder, t.automation_rule_id);
  auto lock = store.lock();
  // The list may have changed while the copies were being removed unlocked, so the first read
  // can't be saved back.
  auto list = read_fleet(store);
  if (!list) return err(list.error());
  std::erase_if(*list, [&](const FleetAutomationRule& e) { return e.id == id; });
  return save_fleet(store, *list);
}

}  // namespace kw
