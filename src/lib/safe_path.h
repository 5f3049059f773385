#pragma once
// The path rule for names that come from the page or a remote request: a relative path is joined
// to a base folder only when it stays inside it, by its text (no root, no drive, no ".." component)
// and on disk (after following every link along the way, the real path is still under the base's
// real path).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kw {

// The error of a refused path: "Refusing unsafe path: {relative}".
Error unsafe_path_error(std::string_view relative);

// Whether `relative` passes the text part of the rule: not empty of meaning is allowed (the empty
// text names the base), no NUL, no leading "/" or "\", no drive or device prefix ("C:", "\\?\",
// "\\server"), and no ".." component ("/" and "\" both separate components).
bool is_safe_relative_text(std::string_view relative);

// The base joined with `relative` ("\" taken as "/"), or the unsafe-path error when the text is
// refused or the joined path leads outside the base once links are followed. The base itself may
// be reached through links; nothing needs to exist yet.
Result<std::filesystem::path> resolve_safe_path(const std::filesystem::path& base, std::string_view relative);

// A path with every link along it followed, whether or not its end exists; "." and ".." taken
// after links, as the system does. Fails (ELOOP's text) for a path with too many links.
Result<std::filesystem::path> follow_links(const std::filesystem::path& path);

// Whether `path` is `root` or below it, comparing whole components.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Whether the text is one plain file name: not empty, not "." or "..", without "/", "\" or NUL.
bool is_plain_name(std::string_view name);

// The rule every folder a command is given must pass: an absolute path, without NUL, whose
// components are never "." or ".." (a doubled or trailing "/" is allowed). Answers the refusal's
// text, or none.
std::optional<std::string> folder_path_problem(std::string_view folder);

// The rule of a name a new file or folder is given: no NUL, no line break, line or paragraph
// separator or other control character, no bidirectional mark, override or isolate, no invisible
// character (Unicode's default ignorable code points and its format characters, Cf: zero-width
// spaces and joiners, soft hyphens, fillers, variation selectors, tags…) and nothing that draws
// as blank but the ordinary space (the other space separators, Zs, and U+2800), all of which make a
// name read otherwise than it is. The tables are Unicode's (lib/unicode_tables.h). Kept only
// inside an emoji sequence: a zero-width joiner between two emoji, and the emoji presentation
// selector (U+FE0F) after a character Unicode pairs it with; between letters a joiner is refused.
// Answers the refusal's text, or none.
std::optional<std::string> new_name_problem(std::string_view name);

}  // namespace kw
