#pragma once
// The game a server runs, and the game the application is managing.
#include "records/json.h"

namespace kw {

enum class GameType { Minecraft, Rust };
KW_ENUM(GameType, "GameType", (Minecraft, "minecraft"), (Rust, "rust"));

// "minecraft" or "rust".
inline const char* game_type_text(GameType g) { return g == GameType::Rust ? "rust" : "minecraft"; }

}  // namespace kw
