#pragma once
// Writing a ZIP archive of files from disk, compressing them on several threads at once.
//
// Every entry is a regular file (no folder entries), compressed with Deflate at level 6, dated
// 1980-01-01 00:00:00 (MS-DOS time 0), without extra fields, comment or encryption, and marked as
// made on Unix with mode 0644. Large files are cut into pieces that are compressed on their own and
// joined into one Deflate stream; the archive's memory use is bounded by the pieces in flight, not
// by the size of any file. ZIP64 records are written only where the archive itself needs them (more
// than 65535 entries, or entries past 4 GiB); a single file larger than 4 GiB is refused.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace kw {

struct ZipInput {
  std::string entry_name;      // "/"-separated, UTF-8
  std::filesystem::path path;  // the file to read
  uint64_t size = 0;           // its size when listed: at most this many bytes are stored
};

struct ZipWriteOptions {
  unsigned threads = 0;                  // 0: one per core
  size_t piece_bytes = size_t(1) << 20;  // the unit of parallel compression
};

// The error of a single file larger than 4 GiB.
inline constexpr std::string_view kLargeFileError = "Large file option has not been set";

// Writes the archive to `out`, which is created or truncated. A file that is gone by the time it
// is read is left out; a file that shrank is stored as it was read. Errors: the system's text (of
// reading a file or writing the archive), or kLargeFileError.
Status write_zip_archive(const std::filesystem::path& out, const std::vector<ZipInput>& files,
                         const ZipWriteOptions& options = {});

}  // namespace kw
