#pragma once
// What unpacking an archive from outside may cost, judged in one place: both ZIP readers and every
// unpacking the program does (a backup's restore, a modpack's overrides, the Files view's unzip, a
// Java runtime) ask these checks before their first write, so that a rule added here holds for all.
//
// Before anything is written: the number of entries, how deep each name goes, whether two entries
// share their stored bytes, the total the entries record against a cap and against the room on the
// disk, and how far they claim to inflate. Every file and folder an unpacking makes costs at least
// a block of the file system, however little its entry holds: an archive of empty files, or of
// names many folders deep, is judged by what it takes of the disk. What an unpacking made is kept
// in a record that costs no more than the names themselves, and taken away again when it fails.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/result.h"

namespace kw {

struct ZipLimits {
  uint64_t max_entries = 1'000'000;
  // The most the entries unpacked together may record.
  uint64_t max_total_bytes = uint64_t(64) << 30;
  // Archives that record more than `ratio_floor` bytes may not record more than `max_ratio` times
  // the bytes they hold compressed: a small archive that unpacks to a full disk is a bomb.
  uint64_t max_ratio = 200;
  uint64_t ratio_floor = uint64_t(64) << 20;
  // The most folders an entry's name may go down (its components, the last included). None by
  // default: a server's own backup holds worlds deeper than the system's path limit, and what an
  // unpacking keeps of an entry is about its name, however deep that goes.
  uint64_t max_depth = UINT64_MAX;
  // The least a file or folder an unpacking makes takes of the disk: a block of the file system.
  uint64_t block_bytes = 4096;
  // The most folders an unpacking's check keeps to count each once, in whatever order the entries
  // name them (see UnpackCheck::add): what it holds stays within the names' own bytes and this.
  uint64_t max_folders_kept = 65'536;
};

// "The archive has too many entries ({} > {})." when `count` passes the limit.
Status check_entry_count(uint64_t count, const ZipLimits& limits);

// Whether the disk holding `folder` has `bytes` free (for the user): "Not enough free disk space to
// unpack this archive ({} MB needed, {} MB free).", and room for `items` more files and folders where
// the file system counts them: "Not enough free disk space to unpack this archive ({} files and
// folders needed, {} free)."
Status check_free_space(const std::filesystem::path& folder, uint64_t bytes, uint64_t items = 0);
// The same for the folder open at `folder`.
Status check_free_space(int folder, uint64_t bytes, uint64_t items = 0);

// Whether entries recording `recorded` bytes in all, held in `compressed` bytes, are within the
// limits' total and ratio: "The archive unpacks to more than {} MB.", "The archive claims to unpack
// to {} times its size."
Status check_unpacked_size(uint64_t recorded, uint64_t compressed, const ZipLimits& limits);

// The checks an unpacking passes before its first write: told of every entry it will write, then
// asked once about the folder it writes into.
class UnpackCheck {
 public:
  explicit UnpackCheck(const ZipLimits& limits) : limits_(limits) {}
  // An entry to be written at the components `parts` below the folder (a file's own name last):
  // `size` bytes recorded, `held` bytes of the archive spent on it. Its file and each folder it makes
  // count a block at the least. A folder is counted the first time a name goes through it: the
  // folders of the entry before and those met earlier are known, each kept once by its parent's
  // number and its own name (never its whole path), up to `max_folders_kept` folders and 16 MiB of
  // their names, no more than the entries' names hold. Past that bound a folder met again after
  // others is counted again: never fewer than are made. Fails at once for a name deeper than the
  // limit: "Archive entry {} goes more than {} folders deep."
  Status add(std::string_view stored_name, const std::vector<std::string>& parts, uint64_t size, uint64_t held,
             bool is_folder);
  // Archive bytes held outside the entries' own count (a whole compressed stream).
  void add_compressed(uint64_t bytes);
  // The room on the disk of the folder open at `folder` (-1: not asked), then the total and the ratio.
  Status finish(int folder) const;
  Status finish(const std::filesystem::path& folder) const;
  // What the entries take of the disk, blocks of files and folders counted.
  uint64_t total() const { return total_; }
  bool writes_anything() const { return writes_; }

 private:
  Status sizes() const;
  ZipLimits limits_;
  uint64_t total_ = 0, compressed_ = 0, items_ = 0;
  bool writes_ = false;
  std::vector<std::string> folders_;  // the folders the last entry's name goes through
  // The folders met so far, each by its parent's number (0 for the top) and its own name, with its
  // own number.
  std::unordered_map<std::string, uint32_t> met_;
  uint64_t met_bytes_ = 0;
};

// Where each entry's stored bytes lie in the archive: two entries that share any byte (records
// pointing at one local file, or ranges that overlap) make an archive that is refused. Ranges that
// come in the order of the file are checked as they come and nothing is kept; an archive whose
// entries come out of that order is read a second time with every range kept (`out_of_order`).
class EntryRanges {
 public:
  // The entry `index`'s bytes, its local header included, at [begin, end).
  Status add(uint64_t index, uint64_t begin, uint64_t end);
  bool out_of_order() const { return out_of_order_; }
  // With every range added again after `out_of_order`: refused when any two overlap.
  Status check_all();
  void keep_all() { keep_ = true; }

 private:
  struct Range {
    uint64_t begin, end, index;
  };
  bool out_of_order_ = false, keep_ = false;
  uint64_t last_begin_ = 0, last_end_ = 0, last_index_ = 0, count_ = 0;
  std::vector<Range> all_;
};

// "Archive entries {} and {} share their stored bytes; an archive like this is not unpacked."
Error shared_bytes_error(uint64_t first, uint64_t second);

// What an unpacking made below its folder, to take away when it fails: for each entry the first
// folder it made (all it made below that is its too) and the file it placed where none stood. Held
// in one string, each path ended by a NUL: no more than the entries' names however deep they go.
class MadeRecord {
 public:
  void folder(std::string_view relative) { add('d', relative); }
  void file(std::string_view relative) { add('f', relative); }
  // Takes it all away below the folder open at `root`, the last made first; folders go with what
  // is below them, never following a link.
  void undo(int root) const;

 private:
  void add(char kind, std::string_view relative);
  std::string joined_;
};

}  // namespace kw
