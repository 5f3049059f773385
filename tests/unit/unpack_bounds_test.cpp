// What an unpacking counts before its first write: each folder once, whatever the order of the
// archive's entries, and the files and folders it makes against the inodes the disk has left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/zip_limits.h"
#include "lib/zip_reader.h"
#include "lib/zip_scan.h"
#include "unit/support/files.h"
#include "unit/support/small_disk.h"
#include "unit/support/temp_dir.h"
#include "unit/support/zip_tools.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// `files` empty files, file i in the chain of folders `top{i % chains}/d1/…/d{depth - 1}`.
std::vector<std::string> chained_names(size_t files, size_t chains, size_t depth) {
  std::vector<std::string> names;
  for (size_t i = 0; i < files; ++i) {
    std::string name = "top" + std::to_string(i % chains);
    for (size_t d = 1; d < depth; ++d) name += "/d" + std::to_string(d);
    names.push_back(name + "/f" + std::to_string(i));
  }
  return names;
}

// The files and folders an UnpackCheck counts for these names (all files, none recorded with bytes).
uint64_t counted(const std::vector<std::string>& names, const ZipLimits& limits = {}) {
  UnpackCheck check(limits);
  for (const std::string& name : names) EXPECT_TRUE(check.add(name, path_components(name), 0, 0, false).ok()) << name;
  return check.total() / limits.block_bytes;
}

// A folder met again after others is counted once, as in an archive in the order of its tree; past
// the folders it keeps, a check counts again rather than fewer than it makes.
TEST(UnpackCheck, CountsEachFolderOnceInAnyOrder) {
  const struct {
    const char* what;
    std::vector<std::string> names;
    uint64_t items;  // files and folders made
  } cases[] = {
      {"in the order of the tree", chained_names(100, 1, 10), 100 + 10},
      {"two chains taking turns", chained_names(20'000, 2, 10), 20'000 + 20},
      {"seven chains taking turns", chained_names(700, 7, 3), 700 + 21},
      {"a folder left and met again", {"a/b/1", "a/c/2", "a/b/3", "x/4", "a/b/c/5", "a/c/6"}, 6 + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(counted(c.names), c.items);
  }
  const std::vector<std::string> turns = chained_names(1000, 2, 10);
  const uint64_t past_the_bound = counted(turns, {.max_folders_kept = 5});
  EXPECT_GT(past_the_bound, 1000u + 20u);
  EXPECT_LE(past_the_bound, 1000u * 11u);
}

// An unpacking into a disk with fewer inodes left than it would make is refused before its first
// write, by both readers; one that fits, its folders counted once, is unpacked.
TEST(UnpackCheck, RefusesWhatTheDiskHasNoInodesFor) {
  test::TempDir dir;
  auto zip_of = [&](const std::string& name, const std::vector<std::string>& names) {
    nlohmann::json entries = nlohmann::json::array();
    for (const std::string& n : names) entries.push_back({{"name", n}});
    test::make_zip(dir / name, entries);
    return dir / name;
  };
  const fs::path disk = dir / "disk";
  auto by_path = [&](const fs::path& zip, const fs::path& into) {
    auto r = ZipReader::open(zip);
    if (!r) return r.error();
    auto entries = r->entries();
    if (!entries) return entries.error();
    Status s = r->extract(*entries, into, {});
    return (s ? std::string("ok") : s.error()) + (fs::exists(into) ? " (made)" : "");
  };
  auto by_folder = [&](const fs::path& zip, const fs::path& into) {
    auto scan = ZipScan::open(zip);
    if (!scan) return scan.error();
    auto parent = open_folder(into.parent_path());
    if (!parent) return parent.error();
    auto made = scan->extract([](const ZipScan::Entry&) { return true; }, parent->get(), into.filename(), {});
    return (made ? std::string("ok") : made.error()) + (fs::exists(into) ? " (made)" : "");
  };

  // 300 files in 3 folders, into a disk of 200 inodes (its own folder takes one).
  const fs::path many = zip_of("many.zip", chained_names(300, 3, 1));
  const auto refused = test::on_small_disk(
      disk, "size=64m,nr_inodes=200", [&] { return by_path(many, disk / "a") + "\n" + by_folder(many, disk / "b"); });
  if (!refused) GTEST_SKIP() << "no tmpfs in a private mount namespace here";
  const std::string needed =
      "Not enough free disk space to unpack this archive (303 files and folders needed, 199 free).";
  EXPECT_EQ(*refused, needed + "\n" + needed);

  // 20,000 files in two chains of 10 folders taking turns make 20,020.
  const fs::path turns = zip_of("turns.zip", chained_names(20'000, 2, 10));
  const auto fits =
      test::on_small_disk(disk, "size=200m,nr_inodes=25000", [&] { return by_folder(turns, disk / "c"); });
  ASSERT_TRUE(fits);
  EXPECT_EQ(*fits, "ok (made)");
}

}  // namespace
}  // namespace kw
