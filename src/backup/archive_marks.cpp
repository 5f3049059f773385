/*
 * Ties archives to servers by a mark in the zip comment: archive_mark builds it, marked_id takes
 * the id back out, and collect_marked_ids gathers the ids found in one folder, reading only files
 * whose names pass is_own_archive_name.
 */
#include "backup/archive_marks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "lib/beneath.h"
#include "lib/zip_reader.h"

namespace kw {

std::string archive_mark(std::string_view server_id) {
  return std::string(kArchiveMarkPrefix) + std::string(server_id);
}

std::optional<std::string> marked_id(std::string_view comment) {
  // A bare prefix counts as no mark, so an empty id never comes out.
  if (!comment.starts_with(kArchiveMarkPrefix) || comment.size() == kArchiveMarkPrefix.size()) return std::nullopt;
  return std::string(comment.substr(kArchiveMarkPrefix.size()));
}

bool is_own_archive_name(std::string_view name, std::string_view kind) {
  // "{kind}-{unix}.zip" or "{kind}-{unix}-{n}.zip": numbers as the program writes them.
  auto number = [](std::string_view digits) {
    return !digits.empty() && digits.size() <= 20 && digits[0] != '0' &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!name.starts_with(kind) || name.substr(kind.size(), 1) != "-" || !name.ends_with(".zip")) return false;
  // The checks above guarantee at least kind plus five characters, so the length can't wrap:
  // "backup-17-2.zip" gives 15 - 6 - 5 = 4, "17-2".
  const std::string_view middle = name.substr(kind.size() + 1, name.size() - kind.size() - 5);
  const size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return number(middle);
  const std::string_view n = middle.substr(dash + 1);
  // The first archive of a second carries no number, so "-1" is never written; a further dash
  // fails as a non-digit.
  return number(middle.substr(0, dash)) && number(n) && n != "1";
}

std::optional<std::string> archive_comment(int fd, const struct stat&) { return read_zip_comment(fd); }

void collect_marked_ids(const std::filesystem::path& dir, std::set<std::string>& ids) {
  auto folder = open_folder(dir);
  if (!folder) return;
  for (const std::string& name : folder_names(folder->get())) {
    if (!is_own_archive_name(name, "backup") && !is_own_archive_name(name, "snapshot")) continue;
    // O_NONBLOCK keeps a pipe with such a name from stalling the open; fstat then drops whatever
    // isn't a regular file.
    UniqueFd fd(::openat(folder->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (auto comment = archive_comment(fd.get(), st))
      if (auto id = marked_id(*comment)) ids.insert(std::move(*id));
  }
}

}  // namespace kw
