#pragma once
// The words the assistant sends and the checks it applies to what comes back: the three system
// prompts, the server context added to them, the cut of a long log, and the sanity check of a
// generated Java file (which also splits the answer into a file name and the code).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/replies.h"  // GeneratedPlugin

namespace kw {

extern const std::string_view kConfigSystemPrompt;
extern const std::string_view kLogSystemPrompt;
extern const std::string_view kPluginSystemPrompt;

// The log analyzer sends at most this many characters of a log, its end.
inline constexpr std::size_t kLogExcerptChars = 12000;

// The prompt followed by the summary of describe_server_for_ai; unchanged without a folder or a
// summary.
std::string append_server_context(std::string prompt, const std::optional<std::string>& folder);
// The prompt followed by the server's verified classes (the list of `classes`), or by the warning
// that none were found; unchanged without a folder or a class list (no server jar).
std::string append_verified_classes(std::string prompt, const std::optional<std::vector<std::string>>& classes);

// The text when it has at most `max` characters (Unicode scalar values), else a notice line and
// its last `max` characters.
std::string truncate_to_last_chars(std::string_view text, std::size_t max);

// The file name and code of a model's answer, with the sanity check's warning. Imports under the
// API packages are checked against `known_classes` (sorted; not checked when empty).
GeneratedPlugin check_generated_java(std::string_view answer, const std::vector<std::string>& known_classes);

}  // namespace kw
