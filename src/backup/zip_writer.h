#pragma once
// Writing a ZIP archive of files the caller opened, compressing them on several threads at once.
//
// Every entry is a regular file (no folder entries), compressed with Deflate at level 6, dated
// 1980-01-01 00:00:00 (MS-DOS time 0), without extra fields, entry comments or encryption, and marked
// as made on Unix with mode 0644. The archive's own comment (in its end record) is the caller's. Large files are cut
// into pieces that are compressed on their own and joined into one Deflate stream; the archive's memory use is bounded
// by the pieces in flight, not by the size of any file. ZIP64 records are written only where the archive itself needs
// them (more than 65535 entries, or entries past 4 GiB); a single file larger than 4 GiB is refused.
//
// The files come from a feed that runs on a thread of its own while the archive is written, and
// are handed over open: what is archived is the file the feed opened and looked at, never whatever
// a path names by the time it is read. Past the pieces in flight, the archive keeps only each
// entry's central directory record, so that its memory grows by a few dozen bytes per file.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/beneath.h"
#include "lib/result.h"

namespace kw {

struct ZipFile {
  UniqueFd fd;             // open for reading: a regular file, read with pread from its start
  std::string entry_name;  // "/"-separated, UTF-8
  uint64_t size = 0;       // its size when it was opened: at most this many bytes are stored
};

// Hands one file to the archive, which takes its entries in the order they are handed. Waits while
// the pieces in flight fill the compressors. Fails with kLargeFileError, kLongNameError, or when
// the archive failed meanwhile; the feed then ends with that failure.
using ZipAdd = std::function<Status(ZipFile file)>;
// Hands every file of the archive to `add`. A failure it answers ends the archive with it.
using ZipFeed = std::function<Status(const ZipAdd& add)>;

struct ZipWriteOptions {
  unsigned threads = 0;                  // 0: one per core
  size_t piece_bytes = size_t(1) << 20;  // the unit of parallel compression
  std::string comment;                   // the archive's comment: at most 65,535 bytes
};

// The error of a single file larger than 4 GiB.
inline constexpr std::string_view kLargeFileError = "Large file option has not been set";
// The error of an entry name longer than a ZIP archive records (65,535 bytes).
inline constexpr std::string_view kLongNameError = "A file's path is longer than a ZIP archive can hold";

// The error of an archive comment longer than a ZIP archive records (65,535 bytes).
inline constexpr std::string_view kLongCommentError = "The archive's comment is longer than a ZIP archive can hold";

// Writes the archive to `out` (a new, empty file open for writing, left open) and syncs it to disk.
// A file that shrank while it was read is stored as it was read. Errors: the system's text (of
// reading a file or writing the archive), kLargeFileError, kLongNameError, kLongCommentError (before
// anything is written), or the feed's failure.
Status write_zip_archive(int out, const ZipFeed& feed, const ZipWriteOptions& options = {});

}  // namespace kw
