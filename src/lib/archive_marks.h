#pragma once
// The mark an archive carries, and its reading. Each archive the program makes carries the id of
// the server that made it as its ZIP comment, "kettleway-server-id:{id}"; archives of earlier
// versions carry none. Reading a mark takes only the archive's end record, and what was read is
// kept for the process (by the file's device and inode, checked against its size and times of
// change), so that listing a folder of many archives reads each archive once while it stays as it
// is.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kw {

inline constexpr std::string_view kArchiveMarkPrefix = "kettleway-server-id:";
std::string archive_mark(std::string_view server_id);
// The id a comment marks; none for a comment that is no mark (empty, someone else's, or a mark
// without an id).
std::optional<std::string> marked_id(std::string_view comment);

// Whether `name` is one the program gives an archive of kind `kind` ("backup", "snapshot"):
// "{kind}-{unix}.zip" or "{kind}-{unix}-{n}.zip".
bool is_own_archive_name(std::string_view name, std::string_view kind);

// The comment of the archive open at `fd`, whose fstat is `st` (a regular file), as read_zip_comment
// answers it: read from the file only when this version of it (device, inode, size, times of last
// change and of last modification) was not read before in this process. Thread-safe; the cache is
// bounded (at most kCachedComments files); a file changed in the last 100 ms, or whose comment is
// longer than kLongestCachedComment, is read each time.
std::optional<std::string> archive_comment(int fd, const struct stat& st);
inline constexpr size_t kCachedComments = 16384;
inline constexpr size_t kLongestCachedComment = 1024;
// How many times archive_comment read a file rather than its cache; for tests.
uint64_t archive_comment_reads();

// The ids marked in the program's archives ("backup-…", "snapshot-…") in the folder `dir` (which
// may be a link), added to `ids`. Only regular files are read, never through a link.
void collect_marked_ids(const std::filesystem::path& dir, std::set<std::string>& ids);

}  // namespace kw
