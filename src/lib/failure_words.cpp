/*
 * Shortens a folder to its name and puts context before bare system errors.
 */
#include "lib/failure_words.h"

#include <filesystem>

namespace kw {

std::string server_display_name(std::string_view folder) {
  std::filesystem::path p(folder);
  // "/srv/Alpha/" has no filename, so its parent "/srv/Alpha" gives "Alpha".
  if (!p.has_filename()) p = p.parent_path();
  return p.filename().string();
}

std::string naming_what_failed(std::string_view what, std::string_view error) {
  // The system's text ends in " (os error {digits})".
  const size_t open = error.rfind(" (os error ");
  // The marker is 11 characters, so this size leaves at least one before the closing bracket.
  bool bare = open != std::string_view::npos && error.ends_with(")") && error.size() > open + 12;
  for (size_t i = open + 11; bare && i + 1 < error.size(); ++i) bare = error[i] >= '0' && error[i] <= '9';
  if (!bare) return std::string(error);
  return std::string(what) + ": " + std::string(error);
}

}  // namespace kw
