#pragma once
// The game a server runs, and the game the application is managing.
#include "records/json.h"

namespace kw {

enum class GameType { Minecraft, Rust };
KW_ENUM(GameType, "GameType", (Minecraft, "minecraft"), (Rust, "rust"));

// "minecraft" or "rust".
inline const char* game_type_text(GameType g) { return g == GameType::Rust ? "rust" : "minecraft"; }

// The longest player name the game has, in characters as the game counts them (UTF-16 code units):
// Minecraft Java's 16; a Rust player's Steam name, 32.
inline constexpr size_t max_player_name_length(GameType g) { return g == GameType::Rust ? 32 : 16; }

}  // namespace kw
