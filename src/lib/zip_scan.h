#pragma once
// Reading a ZIP archive an entry at a time, for archives of very many entries (a server's backup).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/beneath.h"
#include "lib/result.h"
#include "lib/zip_limits.h"
#include "lib/zip_reader.h"

namespace kw {

// An archive read an entry at a time, for archives of very many entries (a server's backup):
// ZipReader holds every entry's header while it is open, a few hundred bytes each; this holds only
// the entry at hand, and while unpacking the name of each file it placed and of the first folder
// each entry made (to take them away on failure), however deep the names go. It reads the archive's own records: Stored
// and Deflate entries, no encryption; names not marked UTF-8 are read as UTF-8 when they are, else as code page 437.
// The checks are ZipReader's (lib/zip_limits.h): every name and its depth, the count of entries, each local header
// against its entry, no two entries sharing their stored bytes, the total, the ratio and the room on the disk before
// anything is written, each entry's bytes against its recorded size and checksum as they flow.
class ZipScan {
 public:
  using Entry = ZipReader::Entry;
  // Opens the archive and reads its end records: the system's error text when the file can't be
  // opened, the ZIP reader's when it isn't a ZIP archive.
  static Result<ZipScan> open(const std::filesystem::path& path);
  // The same for the archive open at `fd`, which it keeps.
  static Result<ZipScan> open(UniqueFd fd);

  // Hands every entry's header to `visit`, in archive order; a failure of `visit` ends the reading
  // with it. Errors as ZipReader::entries.
  Status for_each(const std::function<Status(const Entry&)>& visit, const ZipLimits& limits = {}) const;

  // As ZipReader::extract below the folder opened as `root`, of the entries `keep` takes (it is
  // asked twice of each entry, and must answer the same). Errors as ZipReader::extract.
  Status extract(const std::function<bool(const Entry&)>& keep, int root, const ZipLimits& limits = {}) const;
  // What an unpacking into a new folder did: the entries it wrote (files and folders) and those it
  // skipped for having no safe name or for being links.
  struct Unpacked {
    uint64_t written = 0;
    uint64_t skipped = 0;
  };
  // The same into the folder `name` of the folder opened as `parent`: made with the first entry
  // written (none when nothing is), never a link standing there, and taken away again on failure
  // when this call made it.
  Result<Unpacked> extract(const std::function<bool(const Entry&)>& keep, int parent, const std::string& name,
                           const ZipLimits& limits = {}) const;

 private:
  ZipScan() = default;
  // The checks before the first write into the folder open at `folder`, of the entries `keep` takes;
  // `tally`, when given, counts the entries written and skipped.
  Result<UnpackCheck> check(const std::function<bool(const Entry&)>& keep, int folder, const ZipLimits& limits,
                            Unpacked* tally = nullptr) const;
  // Writes what `check` passed below `root`; on failure what it made there goes.
  Status write(const std::function<bool(const Entry&)>& keep, int root, const ZipLimits& limits, uint64_t budget) const;
  UniqueFd fd_;
  uint64_t count_ = 0, directory_offset_ = 0, directory_size_ = 0;
};

// The comment of the ZIP archive open at `fd`, from the end record that closes the file: found by
// reading only the file's tail (the record's 22 bytes and the longest comment, at most 65,557
// bytes), nothing else of the archive looked at. Empty when the record holds none. None when no end
// record closes the file (not a ZIP archive, or bytes after its end) or the tail can't be read.
std::optional<std::string> read_zip_comment(int fd);

// The ZIP library's words for one of its error codes.
std::string zip_error_text(int code);

}  // namespace kw
