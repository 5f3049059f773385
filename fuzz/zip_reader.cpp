// Fuzz target: the ZIP reader (lib/zip_reader.h) on archives from outside.
//
// The input is the archive's bytes, opened from memory. Checked:
//  - every entry's safe name is made of plain components (never empty, ".", ".." or holding a
//    separator or NUL), and an unsafe stored name has none;
//  - the entry list honours its limit on the number of entries;
//  - reading an entry never hands back more than the caller's limit nor more than the size the
//    archive records for it, whatever the headers claim;
//  - unpacking into a scratch folder (with small limits on the total and the ratio) writes only
//    below that folder, no file larger than its entry's recorded size, and nothing at all when it
//    fails; the scratch folder's sibling sentinel is never touched;
//  - the reader that reads an archive an entry at a time (ZipScan), given the same bytes as a
//    file, lists no more entries than its limit, no unsafe name as safe, and unpacks under the same
//    rules.
#include "lib/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "scratch.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "zip_reader: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

kwfuzz::Scratch& scratch() {
  static kwfuzz::Scratch s("kw-fuzz-zip");
  return s;
}

bool plain_component(const std::string& p) {
  return !p.empty() && p != "." && p != ".." && p.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

void check_safe_name(const kw::ZipReader::Entry& e) {
  if (!e.name) return;
  for (const auto& p : e.name->parts)
    if (!plain_component(p)) fail("a safe name holds an unsafe component", e.stored_name);
  if (e.stored_name.find('\0') != std::string::npos) fail("a name with a NUL was taken as safe");
  if (!e.stored_name.empty() && (e.stored_name[0] == '/' || e.stored_name[0] == '\\'))
    fail("a rooted name was taken as safe", e.stored_name);
}

// What an unpacking into `root` left: nothing but files the entries name, none past its recorded
// size, no link.
void check_unpacked(const fs::path& root, const std::map<std::string, std::uint64_t>& recorded) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) fail("a link was made", it->path().string());
    if (!S_ISREG(st.st_mode)) continue;
    const std::string rel = it->path().lexically_relative(root).string();
    auto r = recorded.find(rel);
    if (r == recorded.end()) fail("a file no entry names", rel);
    if (std::uint64_t(st.st_size) > r->second) fail("a file larger than its recorded size", rel);
  }
}

const kw::ZipLimits kSmall{.max_entries = 2000, .max_total_bytes = 4 << 20, .max_ratio = 50, .ratio_floor = 1 << 16};

void scan_as_file(const std::uint8_t* data, std::size_t size) {
  kwfuzz::Scratch& sc = scratch();
  const fs::path file = sc / "in.zip";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  // The input file goes however the scan ends, so that the checks after it find only their own.
  struct RemoveInput {
    fs::path file;
    ~RemoveInput() {
      std::error_code ec;
      fs::remove(file, ec);
    }
  } remove_input{file};
  auto scan = kw::ZipScan::open(file);
  if (!scan) return;
  std::uint64_t listed = 0;
  (void)scan->for_each(
      [&](const kw::ZipReader::Entry& e) {
        if (++listed > 3) fail("ZipScan listed more entries than the limit");
        return kw::ok();
      },
      kw::ZipLimits{.max_entries = 3});
  std::map<std::string, std::uint64_t> recorded;
  kw::Status listed_all = scan->for_each(
      [&](const kw::ZipReader::Entry& e) {
        check_safe_name(e);
        if (e.name && !e.is_link && !e.name->is_folder && !e.name->parts.empty()) {
          auto& most = recorded[e.name->path()];
          most = std::max(most, e.size);
        }
        return kw::ok();
      },
      kSmall);
  if (!listed_all) return;
  const fs::path root = sc / "out";
  std::error_code ec;
  fs::create_directories(root, ec);
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) fail("the scratch folder can't be opened");
  kw::Status unpacked = scan->extract([](const kw::ZipReader::Entry&) { return true; }, dir, kSmall);
  ::close(dir);
  if (!unpacked && !fs::is_empty(root, ec)) fail("a failed unpacking by ZipScan left what it wrote", unpacked.error());
  check_unpacked(root, recorded);
  if (auto p = sc.stranger({root, file})) fail("something written beside the folder by ZipScan", p->string());
  fs::remove_all(root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  scan_as_file(data, size);
  auto reader = kw::ZipReader::open_bytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!reader) return 0;

  // Few entries allowed: the limit is told, nothing is listed past it.
  auto few = reader->entries(kw::ZipLimits{.max_entries = 3});
  if (few && few->size() > 3) fail("more entries listed than the limit");
  auto entries = reader->entries(kw::ZipLimits{.max_entries = 2000});
  if (!entries) return 0;
  if (entries->size() != reader->entry_count()) fail("entry list and count disagree");

  std::map<std::string, std::uint64_t> recorded;  // the most a file of that name may hold
  for (const auto& e : *entries) {
    check_safe_name(e);
    if (e.name && !e.is_link && !e.name->is_folder && !e.name->parts.empty()) {
      auto& most = recorded[e.name->path()];
      most = std::max(most, e.size);
    }
    std::uint64_t handed = 0;
    kw::Status s = reader->stream(e.index, 1 << 20, [&](const char*, std::size_t n) {
      handed += n;
      return kw::ok();
    });
    if (handed > (1u << 20)) fail("read past the caller's limit", e.stored_name);
    if (handed > e.size) fail("read past the recorded size", e.stored_name);
    (void)s;
  }

  kwfuzz::Scratch& sc = scratch();
  const fs::path root = sc / "out";
  kw::Status unpacked = reader->extract(*entries, root, kSmall);
  std::error_code ec;
  if (!unpacked && fs::exists(fs::symlink_status(root, ec)))
    fail("a failed unpacking left its folder", unpacked.error());
  check_unpacked(root, recorded);
  if (auto p = sc.stranger({root})) fail("something written beside the folder", p->string());
  if (!sc.sentinel_intact()) fail("the sentinel changed");
  fs::remove_all(root, ec);
  return 0;
}
