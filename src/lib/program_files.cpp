#include "lib/program_files.h"

#include <algorithm>
#include <iterator>
#include <string>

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

}  // namespace kw
