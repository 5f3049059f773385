/*
 * Checks names and relative paths from outside and joins the accepted ones under a folder. The
 * checks work on the text alone and never look at the disk, so links already in the folder are not
 * noticed here.
 */
#include "modrinth/paths.h"

#include <string>

#include "lib/files.h"
#include "lib/program_files.h"
#include "lib/safe_path.h"
#include "lib/text.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

Error refused(std::string_view path) { return err("Refusing unsafe file path: " + std::string(path)); }

}  // namespace

std::optional<Error> outside_name_problem(std::string_view name) {
  if (auto problem = new_name_problem(name)) return err("Refusing unsafe file name: " + *problem);
  return std::nullopt;
}

// The program's own files are not refused here; a caller that must protect them also asks
// is_program_file, as install_modpack does.
Result<fs::path> safe_join(const fs::path& folder, std::string_view relative) {
  if (!is_safe_relative_text(relative)) return refused(relative);
  if (auto problem = outside_name_problem(relative)) return std::move(*problem);
  fs::path out = folder;
  size_t start = 0;
  // Under "/srv", "mods//./a.jar" adds "mods", drops the empty and "." parts, adds "a.jar" and
  // gives "/srv/mods/a.jar".
  while (start <= relative.size()) {
    size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view p = relative.substr(start, end - start);
    if (!p.empty() && p != ".") out /= fs::path(std::string(p));
    start = end + 1;
  }
  return out;
}

Result<fs::path> join_bare_name(const fs::path& folder, std::string_view name) {
  if (!is_plain_name(name) || !is_safe_relative_text(name)) return refused(name);
  return folder / fs::path(std::string(name));
}

std::optional<Error> content_file_name_problem(std::string_view name) {
  if (!is_plain_name(name) || !is_safe_relative_text(name)) return refused(name);
  if (auto problem = outside_name_problem(name)) return problem;
  // The ".jar" exception, in any letter case, covers launch names only; a program name is refused
  // whatever its ending.
  if (is_program_name(name) || (is_launch_name(name) && !ascii_lower(name).ends_with(".jar"))) return refused(name);
  return std::nullopt;
}

// Skips leading empty and "." parts, so "./user_jvm_args.txt" is judged by "user_jvm_args.txt".
bool is_program_file(std::string_view relative) {
  size_t start = 0;
  std::string_view first;
  while (start <= relative.size()) {
    size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    first = relative.substr(start, end - start);
    if (!first.empty() && first != ".") break;
    start = end + 1;
  }
  return is_program_name(first);
}

}  // namespace kw
