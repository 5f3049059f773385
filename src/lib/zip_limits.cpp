/*
 * Holds an archive to limits on entries, depth, size and compression ratio, asks the disk for
 * room, finds entries that share stored bytes, and takes back what an unpacking made. UnpackCheck
 * sums up entries as they are added, and its finish compares the sums with the free space first
 * and the limits after. The sums stop at the largest value instead of wrapping, so a huge claimed
 * size can't come out small. EntryRanges and MadeRecord work apart from those sums, one on byte
 * ranges, the other on a log of created paths.
 */
#include "lib/zip_limits.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "lib/beneath.h"
#include "lib/server_root.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The most bytes of folder names an unpacking's check keeps (see UnpackCheck::add).
constexpr uint64_t kMaxKeptFolderNameBytes = uint64_t(16) << 20;

Status free_space_for(uint64_t bytes, uint64_t items, const struct statvfs& st) {
  // f_bavail counts blocks of f_frsize bytes open to unprivileged processes, so space reserved for
  // root is left out.
  const uint64_t free = uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
  const uint64_t mb = 1024 * 1024;
  // The message rounds the need up and the free space down: one byte more than 5 MB reads as 6 MB
  // needed.
  if (bytes > free)
    return err("Not enough free disk space to unpack this archive (" + std::to_string((bytes + mb - 1) / mb) +
               " MB needed, " + std::to_string(free / mb) + " MB free).");
  // A file system that hands out inodes as needed reports none in all.
  if (st.f_files > 0 && items > uint64_t(st.f_favail))
    return err("Not enough free disk space to unpack this archive (" + std::to_string(items) +
               " files and folders needed, " + std::to_string(uint64_t(st.f_favail)) + " free).");
  return ok();
}

// A name short enough for a message: its first 200 bytes (whole characters) and an ellipsis.
std::string shortened(std::string_view name) {
  constexpr size_t kShown = 200;
  if (name.size() <= kShown) return std::string(name);
  // The byte at `cut` is the first one dropped. While it is a continuation byte the cut moves back
  // to its lead: a three-byte character at bytes 199 to 201 goes whole, and 199 bytes stay.
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut)) + "\u2026";
}

}  // namespace

Status check_entry_count(uint64_t count, const ZipLimits& limits) {
  if (count <= limits.max_entries) return ok();
  return err("The archive has too many entries (" + std::to_string(count) + " > " + std::to_string(limits.max_entries) +
             ").");
}

Status check_free_space(const fs::path& folder, uint64_t bytes, uint64_t items) {
  fs::path probe = folder;
  struct statvfs st {};
  // The folder may not exist yet, so the nearest ancestor that answers stands in for it: for
  // /data/new/sub with only /data present, the file system of /data is asked.
  while (::statvfs(probe.c_str(), &st) != 0) {
    if (!probe.has_parent_path() || probe.parent_path() == probe) return ok();  // nothing to ask
    probe = probe.parent_path();
  }
  return free_space_for(bytes, items, st);
}

Status check_free_space(int folder, uint64_t bytes, uint64_t items) {
  struct statvfs st {};
  if (::fstatvfs(folder, &st) != 0) return ok();  // nothing to ask
  return free_space_for(bytes, items, st);
}

Status check_unpacked_size(uint64_t recorded, uint64_t compressed, const ZipLimits& limits) {
  if (recorded > limits.max_total_bytes)
    return err("The archive unpacks to more than " + std::to_string(limits.max_total_bytes >> 20) + " MB.");
  // Dividing `recorded` avoids the overflow that multiplying `compressed` could bring, and a
  // max_ratio of 0 turns the test off before the division. The quotient rounds down: above the
  // floor, with a ratio of 100 and 10 compressed bytes, 1099 passes and 1100 is refused.
  if (recorded > limits.ratio_floor && limits.max_ratio > 0 && recorded / limits.max_ratio > compressed)
    return err("The archive claims to unpack to " + std::to_string(compressed ? recorded / compressed : recorded) +
               " times its size.");
  return ok();
}

// Adds what unpacking this entry would take: one block for each folder not counted before and, for
// a file, its size or one block. An entry without parts adds nothing, not even its `held` bytes.
Status UnpackCheck::add(std::string_view stored_name, const std::vector<std::string>& parts, uint64_t size,
                        uint64_t held, bool is_folder) {
  if (parts.size() > limits_.max_depth)
    return err("Archive entry " + shortened(stored_name) + " goes more than " + std::to_string(limits_.max_depth) +
               " folders deep.");
  if (parts.empty()) return ok();
  writes_ = true;
  const size_t folders = is_folder ? parts.size() : parts.size() - 1;
  // folders_ holds the folders of the entry before. After a/b/x, the entry a/c/y shares one
  // folder, so the way becomes a/c and only c can be new.
  size_t shared = 0;
  while (shared < folders && shared < folders_.size() && folders_[shared] == parts[shared]) ++shared;
  folders_.resize(shared);
  folders_.insert(folders_.end(), parts.begin() + ptrdiff_t(shared), parts.begin() + ptrdiff_t(folders));
  // Each folder on the way, known by its parent's number and its name: one met before (or on the
  // way of the entry before) was counted then. Once a folder can't be kept, those below it are
  // known only by the entry before.
  uint64_t made = 0;
  uint32_t parent = 0;
  bool known = true;
  std::string key;
  for (size_t i = 0; i < folders; ++i) {
    bool met = i < shared;
    if (known) {
      // The key is the raw bytes of the parent's number followed by the name, which keeps equal
      // names under different parents apart. Number 0 is the top of the unpacked tree; kept
      // folders count from 1.
      key.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
      key += parts[i];
      if (auto it = met_.find(key); it != met_.end()) {
        parent = it->second;
        met = true;
      } else if (met_.size() < limits_.max_folders_kept && met_.size() < UINT32_MAX &&
                 met_bytes_ + key.size() <= kMaxKeptFolderNameBytes) {
        met_bytes_ += key.size();
        parent = uint32_t(met_.size() + 1);
        met_.emplace(std::move(key), parent);
      } else {
        // From here down, a folder that the entry before did not share is counted again whenever
        // it comes back, which can only raise the sums.
        known = false;
      }
    }
    if (!met) ++made;
  }
  const uint64_t block = limits_.block_bytes;
  // The division tests whether made * block would overflow, and the max with 1 keeps a block size
  // of 0 from dividing by zero.
  total_ = saturating_add(total_, made > UINT64_MAX / std::max<uint64_t>(block, 1) ? UINT64_MAX : made * block);
  items_ = saturating_add(items_, made);
  if (!is_folder) {
    // With blocks of 4096 bytes, a file of 10 bytes counts as 4096 and one of 5000 as 5000: sizes
    // above a block are not rounded up.
    total_ = saturating_add(total_, std::max(size, block));
    items_ = saturating_add(items_, 1);
  }
  compressed_ = saturating_add(compressed_, held);
  return ok();
}

void UnpackCheck::add_compressed(uint64_t bytes) { compressed_ = saturating_add(compressed_, bytes); }

Status UnpackCheck::sizes() const { return check_unpacked_size(total_, compressed_, limits_); }

// A negative `folder` skips the disk and tests the limits alone.
Status UnpackCheck::finish(int folder) const {
  if (folder >= 0)
    if (Status s = check_free_space(folder, total_, items_); !s) return s;
  return sizes();
}

Status UnpackCheck::finish(const fs::path& folder) const {
  if (Status s = check_free_space(folder, total_, items_); !s) return s;
  return sizes();
}

// Indexes count from 0 but the message counts from 1, lower entry first: 4 and 2 read as entries 3
// and 5.
Error shared_bytes_error(uint64_t first, uint64_t second) {
  if (first > second) std::swap(first, second);
  return err("Archive entries " + std::to_string(first + 1) + " and " + std::to_string(second + 1) +
             " share their stored bytes; an archive like this is not unpacked.");
}

// With keep_ set, ranges are only stored for check_all. Otherwise each is compared with the one
// before it, until one starts earlier than its predecessor; that sets out_of_order_, and no
// comparison is made while it is set. Ends are exclusive, so 0 to 10 and 10 to 20 do not overlap.
Status EntryRanges::add(uint64_t index, uint64_t begin, uint64_t end) {
  if (keep_) {
    all_.push_back({begin, end, index});
    return ok();
  }
  if (count_++ > 0 && !out_of_order_) {
    if (begin < last_end_ && end > last_begin_) return shared_bytes_error(last_index_, index);
    if (begin < last_begin_) out_of_order_ = true;
  }
  last_begin_ = begin;
  last_end_ = end;
  last_index_ = index;
  return ok();
}

// Sorts all_ in place; each range carries its entry's index, so the error can still name the right
// entries. Ranges 50 to 80 and 0 to 60 sort to 0 to 60 first, and 50 < 60 reports them.
Status EntryRanges::check_all() {
  std::sort(all_.begin(), all_.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  // Sorted by start, a range overlaps an earlier one exactly when it starts before the furthest
  // end met so far.
  const Range* furthest = nullptr;
  for (const Range& r : all_) {
    if (furthest && r.begin < furthest->end) return shared_bytes_error(furthest->index, r.index);
    if (!furthest || r.end > furthest->end) furthest = &r;
  }
  return ok();
}

// `relative` must hold no NUL, since undo takes each NUL as the end of a record.
void MadeRecord::add(char kind, std::string_view relative) {
  joined_ += kind;
  joined_.append(relative);
  joined_.push_back('\0');
}

// Goes from the newest record to the oldest, so what was added after its folder is removed before
// it. Failed removals are ignored, and a record whose parent can't be opened is passed over.
void MadeRecord::undo(int root) const {
  size_t end = joined_.size();  // just past the NUL that ends the record at hand
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && joined_[start - 1] != '\0') --start;
    const char kind = joined_[start];
    // The record is the kind, the path and a NUL, so the path is two bytes shorter: "fa/b" and its
    // NUL span 0 to 5, which leaves 3 bytes.
    const std::string relative(joined_, start + 1, end - 2 - start);
    if (auto parent = open_parent_beneath(root, relative)) {
      if (kind == 'f') ::unlinkat(parent->parent.get(), parent->name.c_str(), 0);
      else (void)remove_tree_at(parent->parent.get(), parent->name);
    }
    end = start;
  }
}

}  // namespace kw
