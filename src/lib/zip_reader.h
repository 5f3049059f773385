#pragma once
// Reading ZIP archives that come from outside: the safe name of an entry, a look at the entries
// without unpacking anything, and unpacking into a folder without ever writing outside it.
//
// Unpacking writes regular files and folders only (link entries are skipped), below one descriptor
// of the target folder, never through a link: each folder is made and opened without following
// one, and each file is created new under a temporary name and renamed into place, so that what
// stood at its name (a file, a hard link, a planted link) is replaced, never written through. It
// first checks the whole archive with the rules of lib/zip_limits.h: the number of entries, every
// name and how deep it goes, no two entries sharing their stored bytes, the total size they unpack
// to against the room on the disk and a cap, and how far they claim to inflate.
// The sizes an archive records are claims: an entry whose bytes run past its recorded size is
// stopped there, and a refused unpacking takes away what it wrote.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/beneath.h"
#include "lib/result.h"
#include "lib/zip_limits.h"

struct zip;

namespace kw {

// An entry's stored name as a path below the folder it is unpacked into: its normal components,
// "." dropped and ".." taken back (never above the start). None for an unsafe name: a NUL, a
// drive or device prefix, a root ("/" or "\" first), or a ".." that would climb above the start.
// "/" and "\" both separate components.
struct SafeEntryName {
  std::vector<std::string> parts;  // empty: the folder itself
  bool is_folder = false;          // the stored name ends with "/" or "\"
  std::string path() const;        // the parts joined with "/"
};
std::optional<SafeEntryName> safe_entry_name(std::string_view stored);

class ZipReader {
 public:
  // Opens the archive: the system's error text when the file can't be opened, the ZIP reader's
  // when it isn't a ZIP archive.
  static Result<ZipReader> open(const std::filesystem::path& path);
  // Opens an archive held in memory (a jar read out of another archive): the ZIP reader's text
  // when the bytes aren't a ZIP archive. The reader keeps the bytes.
  static Result<ZipReader> open_bytes(std::string bytes);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  struct Entry {
    uint64_t index = 0;
    std::string stored_name;
    std::optional<SafeEntryName> name;
    uint64_t size = 0;             // uncompressed, as recorded
    uint64_t compressed_size = 0;  // as recorded
    bool is_link = false;          // a link made on Unix
  };
  // Every entry's header, in archive order (nothing is decompressed). Errors: the ZIP reader's
  // text, or "The archive has too many entries ({} > {})."
  Result<std::vector<Entry>> entries(const ZipLimits& limits = {}) const;

  // Writes the listed entries below `root` at their safe names (folders made as needed), each
  // file created new, filled with its decompressed bytes as a stream and renamed into place. Entries without
  // a safe name and links are skipped. The room needed (each file and folder at least a block) is
  // checked against the disk first: "Not enough free disk space to unpack this archive ({} MB
  // needed, {} MB free).", or "({} files and folders needed, {} free)." where the disk counts
  // them; then against the limits: "The archive unpacks to more than {} MB.", "The archive claims to unpack to {} times
  // its size." An entry that inflates past its recorded size is stopped: "Archive entry {} holds
  // more than the {} bytes its header records." Errors also: the system's text, or the ZIP
  // reader's (a damaged entry, a wrong checksum). On any failure the files and folders this call
  // made are taken away again (`root` too when it made it).
  Status extract(const std::vector<Entry>& entries, const std::filesystem::path& root,
                 const ZipLimits& limits = {}) const;
  // The same below the folder opened as `root`; on failure what this call made below it goes.
  Status extract(const std::vector<Entry>& entries, int root, const ZipLimits& limits = {}) const;

  // What every unpacking of `entries` passes before its first write into the folder open at `folder`
  // (-1: the disk is not asked): the archive's own records as ZipScan reads them (no two entries
  // sharing their stored bytes), each name's depth, the total and the ratio, the room on the disk.
  // Errors as extract's, and "Archive entries {} and {} share their stored bytes; an archive like
  // this is not unpacked.", "Archive entry {} goes more than {} folders deep."
  Status check_unpack(const std::vector<Entry>& entries, int folder, const ZipLimits& limits = {}) const;

  // Single entries (jars, modpack indexes), never more than the caller's limit of decompressed bytes.
  std::uint64_t entry_count() const;
  // The entry's name as stored (converted to UTF-8 when it was not).
  std::string name(std::uint64_t index) const;
  // The index of the entry with exactly this name (case-sensitive), or none.
  std::optional<std::uint64_t> find(std::string_view name) const;
  // The entry's decompressed bytes. Fails when they exceed `max_bytes` ("Archive entry {} is larger
  // than {} bytes") or its recorded size (as extract says), or with the ZIP reader's text when the entry cannot be read
  // (damaged data, a wrong checksum).
  Result<std::string> read(std::uint64_t index, std::uint64_t max_bytes) const;
  // The same, handed to `sink` piece by piece as it is decompressed; a failure of the sink ends the
  // reading with that failure.
  Status stream(std::uint64_t index, std::uint64_t max_bytes,
                const std::function<Status(const char* data, std::size_t size)>& sink) const;

 private:
  explicit ZipReader(::zip* archive, std::unique_ptr<std::string> bytes = nullptr)
      : archive_(archive), bytes_(std::move(bytes)) {}
  Result<UnpackCheck> check_entries(const std::vector<Entry>& entries, const ZipLimits& limits) const;
  ::zip* archive_ = nullptr;
  std::unique_ptr<std::string> bytes_;  // what an archive opened from memory reads
  UniqueFd fd_;                         // the archive file, when opened from one
};

// What an archive spends on the entry at the least: its stored bytes, its local and central headers
// and its name once. The unpacking's ratio is taken to this, so that an entry holding nothing still
// holds its headers.
uint64_t held_bytes(const ZipReader::Entry& e);

// Makes the folders `parts[0..n)` below the folder `dir` one step at a time, never going through a
// link (a link in the way fails with ELOOP, a file with ENOTDIR), and answers the descriptor of the
// last (of `dir` itself for n == 0). `first_made`, when given, is set to the relative path of the
// first folder it made (every later one is below it), empty when it made none.
Result<UniqueFd> make_folders_beneath(int dir, const std::vector<std::string>& parts, size_t n,
                                      std::string* first_made = nullptr);

// Puts a new file `name` into the folder `dir`: created under a fresh temporary name with
// O_EXCL | O_NOFOLLOW, filled by `fill` through its descriptor, then renamed over `name`, so that
// whatever stood there is replaced, never written through (a folder there fails). Answers whether
// the name was free before. On failure the temporary file goes.
Result<bool> place_new_file(int dir, const std::string& name, mode_t mode, const std::function<Status(int fd)>& fill);

}  // namespace kw

// The reader of very large archives, an entry at a time.
#include "lib/zip_scan.h"
