#pragma once
// Small text helpers: ASCII case, lines, Unicode trimming, player-name comparison, SipHash, the rule
// of a console line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// The text with ASCII A-Z (or a-z) changed case; every other byte as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// `text` without the characters of Unicode's White_Space property at either end. Text that is not
// valid UTF-8 is trimmed only of whole white-space characters found at its ends.
std::string_view trim_unicode(std::string_view text);

// The trimmed text, or none when nothing is left (or when given none): the rule of the optional
// text settings.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text);

// Whether two player names are the same: equal length and equal bytes once ASCII A-Z are folded to
// a-z; no other character is folded.
bool same_player_name(std::string_view a, std::string_view b);

// An unsigned 32-bit decimal: an optional "+", then one or more ASCII digits, at most 4294967295;
// none for anything else.
std::optional<uint32_t> parse_u32_decimal(std::string_view text);

// The numbers of a version text: its pieces between dots that read as parse_u32_decimal, in order,
// every other piece dropped (not read as 0). "1.20.4" → {1, 20, 4}; "1.21-rc1" → {1}; "24w14a" → {}.
std::vector<uint32_t> version_parts(std::string_view version);

// The refusals of text that holds NUL, and of a console line that holds CR or LF.
inline constexpr std::string_view kNulProblem = "The text can't contain a NUL character.";
inline constexpr std::string_view kConsoleLineBreakProblem = "Console commands can't contain line breaks.";

// Why `text` can't be sent to a server's console as one line, or none: a CR or LF would reach the
// console as a second command (and a forged log line), a NUL cuts the line short. The one rule of
// every console line, whether it comes as a command's argument (the binder's `console_line` kind)
// or is stored in a server's configuration (scheduled commands, the commands of automation rules).
std::optional<std::string> console_line_problem(std::string_view text);

// The refusal of a player name that a console command would not take as one name.
inline constexpr std::string_view kPlayerNameProblem =
    "A player name can't be empty or hold spaces or control characters.";

// Why `name` can't stand as the player's name in a console command ("ban {name}", "pardon {name}"),
// or none: empty, or holding white space (the command would take what follows as another argument,
// a ban's reason say) or a control character. The binder's `player_name` kind.
std::optional<std::string> player_name_problem(std::string_view name);
// The same, and a name longer than `max_length` characters, counted as the games count them (in
// UTF-16 code units; a byte that is not UTF-8 counts as one): "A player name can't be longer than
// {max_length} characters." A player name the program records or acts on passes this with its
// game's length (max_player_name_length, records/game_type.h).
std::optional<std::string> player_name_problem(std::string_view name, size_t max_length);

// 64-bit SipHash-1-3 with the given key.
uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes);

// The line split of text files (settings, configuration files): at "\n", a "\r" before it
// dropped; a final "\n" starts no further line; an empty text has no lines.
std::vector<std::string_view> split_setting_lines(std::string_view text);

}  // namespace kw
