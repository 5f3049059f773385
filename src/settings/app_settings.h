#pragma once
// Application-wide settings kept in the settings store: the active game, the AI provider and the
// OpenRouter model. Each setter saves the store before it answers; a store failure is answered as
// the store's own error text.
#include <optional>
#include <string>

#include "lib/result.h"
#include "records/game_type.h"

namespace kw {

class App;

inline constexpr const char* kDefaultAiProvider = "anthropic";
inline constexpr const char* kDefaultOpenrouterModel = "anthropic/claude-sonnet-4.5";

// `active_game`, or none when it is absent or not a game type.
Result<std::optional<GameType>> get_active_game(App& app);
Status set_active_game(App& app, GameType game);
// `ai_provider` as stored (any text), or "anthropic" when absent or not a text.
Result<std::string> get_ai_provider(App& app);
Status set_ai_provider(App& app, std::string provider);
// `openrouter_model` as stored, or "anthropic/claude-sonnet-4.5" when absent or not a text.
Result<std::string> get_openrouter_model(App& app);
Status set_openrouter_model(App& app, std::string model);

}  // namespace kw
