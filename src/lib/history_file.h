#pragma once
// JSON Lines history files that the program keeps in a server folder (the metrics history and the
// play-session history): read line by line in blocks, so a huge or damaged file never has to fit in
// memory at once, and rewritten through a temporary file renamed into place, one writer at a time
// per server folder. A link in a history file's place is neither read nor written through.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kw {

// A line longer than this (without its line end) is never a history record: it is skipped unread.
inline constexpr std::size_t kMaxHistoryLineBytes = 1 << 20;

enum class HistoryRead {
  Read,     // the file was read to its end
  Missing,  // there is no such file (no lines)
  Failed,   // the file exists but could not be opened or read to its end
};

// Calls `line` with each line of the file in order: lines end in "\n" or "\r\n", a last line
// without an end counts, an empty text has no lines. Lines that are not valid UTF-8 or longer than
// kMaxHistoryLineBytes are skipped. On Failed the lines before the failure may have been passed; a
// link, a pipe or a folder at the name is Failed, unread.
HistoryRead for_each_history_line(const std::filesystem::path& path,
                                  const std::function<void(std::string_view line)>& line);

// Rewrites the file under the lock of its folder (lib/folder_lock.h), which holds against every
// writer, of this process or of another program on the same server folder: every line of the
// present file (as for_each_history_line gives them) for which `keep` answers a text is written as
// that text, then `last`; each line ends with "\n". The new file replaces the old by a rename, so
// readers see the old or the new file whole. A missing file counts as empty. A file that exists but
// cannot be read (a link among them) is left as it is, and so is the file on any write failure (the
// temporary file, a NewFile, is removed). Errors: the system's text, not_regular_file_text for what
// is no regular file, "Could not read {}" (the file's name) when reading stops part way.
Status rewrite_history_file(const std::filesystem::path& path,
                            const std::function<std::optional<std::string>(std::string_view line)>& keep,
                            std::string_view last);

}  // namespace kw
