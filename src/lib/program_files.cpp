/*
 * Matches the names along a path against two sets of patterns, lower-cased first, and words the
 * refusal when one fits.
 */
#include "lib/program_files.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "lib/beneath.h"
#include "lib/text.h"

namespace kw {

bool is_program_name(std::string_view name) {
  const std::string n = ascii_lower(name);
  return n.starts_with("kettleway-") || n.starts_with(".kettleway") || n == "user_jvm_args.txt";
}

bool is_launch_name(std::string_view name) {
  static const char* const kScripts[] = {".sh", ".bat", ".cmd", ".ps1", ".command"};
  const std::string n = ascii_lower(name);
  return n == "libraries" || n.ends_with(".jar") || n.ends_with("args.txt") ||
         std::any_of(std::begin(kScripts), std::end(kScripts), [&](const char* e) { return n.ends_with(e); });
}

// Folders on the way count as much as the last name: "libraries/a/b.txt" is refused for its first
// component.
std::optional<std::string> kept_file_problem(std::string_view relative, std::string_view done) {
  const std::vector<std::string> parts = path_components(relative);
  auto any = [&](bool (*rule)(std::string_view)) {
    return std::any_of(parts.begin(), parts.end(), [&](const std::string& p) { return rule(p); });
  };
  // This rule goes first because "user_jvm_args.txt" fits both, ending in "args.txt" as well, and
  // so gets this message.
  if (any(is_program_name)) return "That file belongs to Kettleway and can't be " + std::string(done) + ".";
  if (any(is_launch_name)) return "That file decides what the server runs and can't be " + std::string(done) + ".";
  return std::nullopt;
}

}  // namespace kw
