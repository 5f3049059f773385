/*
 * Reads and writes three application-wide settings in the shared settings store. The getters never
 * answer an error: a value that is absent or of the wrong kind becomes none or the default. The
 * setters share one saving path, and the free-text ones check the length first, so a refused text
 * never reaches the store.
 */
#include "settings/app_settings.h"

#include "lib/failure_words.h"
#include "settings/field_limits.h"
#include "settings/settings_store.h"

namespace kw {

namespace {

std::string text_or(App& app, std::string_view key, const char* fallback) {
  auto v = settings_store(app).get(key);
  // Only the type decides: a stored empty text is still a text and comes back as it is, without
  // the fallback.
  if (v && v->is_string()) return v->get<std::string>();
  return fallback;
}

// Saves one setting; a failure of the system says which setting could not be saved ("Couldn't save
// {what}: ...").
Status set_and_save(App& app, std::string_view key, json::Value value, std::string_view what) {
  // The value is moved out inside the callback, so it is good for one run only.
  Status s = settings_store(app).update([&](json::Value& v) { v[std::string(key)] = std::move(value); });
  if (!s) return err(naming_what_failed("Couldn't save " + std::string(what), s.error()));
  return s;
}

}  // namespace

Result<std::optional<GameType>> get_active_game(App& app) {
  auto v = settings_store(app).get("active_game");
  if (!v) return std::optional<GameType>();
  // A stored value that no longer reads as a game type counts as no choice, so the caller can't
  // tell it from a setting never made.
  auto g = json::from_value<GameType>(*v);
  if (!g.ok()) return std::optional<GameType>();
  return std::optional<GameType>(*g);
}

Status set_active_game(App& app, GameType game) {
  return set_and_save(app, "active_game", game_type_text(game), "the chosen game");
}

Result<std::string> get_ai_provider(App& app) { return text_or(app, "ai_provider", kDefaultAiProvider); }
Status set_ai_provider(App& app, std::string provider) {
  if (auto p = text_length_problem("The AI provider", provider, kMaxShortTextBytes)) return err(std::move(*p));
  return set_and_save(app, "ai_provider", std::move(provider), "the AI provider");
}

Result<std::string> get_openrouter_model(App& app) { return text_or(app, "openrouter_model", kDefaultOpenrouterModel); }
Status set_openrouter_model(App& app, std::string model) {
  if (auto p = text_length_problem("The OpenRouter model", model, kMaxShortTextBytes)) return err(std::move(*p));
  return set_and_save(app, "openrouter_model", std::move(model), "the OpenRouter model");
}

}  // namespace kw
