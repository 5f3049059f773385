// An archive of very many small entries: its contents and its restore hold a bounded part of its
// list of entries, whatever their number, and still check every name and claim.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <new>
#include <random>
#include <string>

#include "backup/restore.h"
#include "backup/zip_writer.h"
#include "lib/zip_reader.h"
#include "server_files/files.h"
#include "settings/running_check.h"
#include "support/address_space.h"
#include "support/deep_tree.h"
#include "support/files.h"
#include "support/server_folder.h"
#include "support/zip_tools.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// A sanitizer build watches the heap itself (support/address_space.h), where a list held whole shows
// at a quarter of the entries and a fifth of the bytes; elsewhere the limit is on the address space,
// which has room for thread stacks and mappings too and needs the full number.
constexpr int kEntries = test::kSanitizedBuild ? 50'000 : 200'000;
constexpr std::uint64_t kLimit = test::kSanitizedBuild ? 8ull << 20 : 48ull << 20;
const std::string kLimitWords = test::kSanitizedBuild ? "8 MB" : "48 MB";

struct ManyEntries : test::ServerFolderTest {};

// An archive of the world's level.dat and `kEntries` empty files in folders of 1,000, made with the
// program's own writer as a backup is.
void write_many_entry_archive(const fs::path& archive, const fs::path& scratch) {
  test::write_file(scratch / "empty", "");
  test::write_file(scratch / "level", "archived");
  UniqueFd out(::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  ASSERT_TRUE(out);
  auto feed = [&](const ZipAdd& add) -> Status {
    auto file = [](const fs::path& p, std::string name, uint64_t size) {
      return ZipFile{UniqueFd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)), std::move(name), size};
    };
    if (Status s = add(file(scratch / "level", "world/level.dat", 8)); !s) return s;
    for (int i = 0; i < kEntries; ++i)
      if (Status s = add(file(scratch / "empty",
                              "world/d" + std::to_string(i / 1000) + "/f" + std::to_string(i % 1000) + ".dat", 0));
          !s)
        return s;
    return ok();
  };
  Status written = write_zip_archive(out.get(), feed, {2, size_t(1) << 20, ""});
  ASSERT_TRUE(written.ok()) << written.error();
}

TEST_F(ManyEntries, ContentsAndRestoreHoldABoundedPartOfTheList) {
  set_server_running_check(app, [](const std::string&) -> Result<bool> { return false; });
  test::write_file(server / "world/level.dat", "current");
  fs::create_directories(server / "backups");
  write_many_entry_archive(server / "backups/many.zip", dir / "scratch");
  if (HasFatalFailure()) return;

  // What an entry costs when the whole list is held (a few hundred bytes each) runs far past this:
  // 13 MB for 50,000 entries, where the reading holds about 3 MB.
  test::AddressSpaceLimit limit(kLimit);
  try {
    auto info = get_backup_info(folder, "many.zip");
    ASSERT_TRUE(info.ok()) << info.error();
    ASSERT_EQ(info->dimensions.size(), 1u);
    EXPECT_EQ(info->dimensions[0], (BackupDimension{"world", 8, kEntries + 1}));
    EXPECT_EQ(info->total_size_bytes, 8u);

    Status restored = restore_backup(app, folder, "many.zip");
    ASSERT_TRUE(restored.ok()) << restored.error();
    // The Files view's unzip of the same archive.
    Status unzipped = extract_server_zip(app, folder, "backups", "many.zip");
    ASSERT_TRUE(unzipped.ok()) << unzipped.error();
  } catch (const std::bad_alloc&) {
    FAIL() << "reading the archive ran out of its " << kLimitWords;
  }
  EXPECT_FALSE(limit.exceeded()) << "reading the archive held " << limit.peak() << " bytes at once";
  EXPECT_EQ(test::read_file(server / "world/level.dat"), "archived");
  for (const fs::path& world : {server / "world", server / "backups/many/world"}) {
    size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(world); it != fs::recursive_directory_iterator(); ++it)
      files += it->is_regular_file();
    EXPECT_EQ(files, size_t(kEntries) + 1) << world;
    const int last = kEntries - 1;
    EXPECT_TRUE(fs::exists(world / ("d" + std::to_string(last / 1000) + "/f" + std::to_string(last % 1000) + ".dat")))
        << world;
  }
}

// One entry thousands of folders deep: what an unpacking keeps of the folders it made (to take them
// away should a later entry fail) stays about the size of the name, not of every folder's path.
TEST_F(ManyEntries, AnEntryThousandsOfFoldersDeepCostsAboutItsName) {
  set_server_running_check(app, [](const std::string&) -> Result<bool> { return false; });
  // The paths of every folder on the way come to 400 MB (25 MB in a sanitizer build, against its
  // 8 MB of heap).
  constexpr int kLevels = test::kSanitizedBuild ? 5'000 : 20'000;
  std::string deep = "world/";
  for (int i = 0; i < kLevels; ++i) deep += "d/";
  deep += "deep.dat";
  // Bytes that hardly compress, so that the archive is large enough for the blocks its folders take.
  std::mt19937 random(7);
  std::string filler(700'000, ' ');
  for (char& c : filler) c = char('!' + random() % 90);
  fs::create_directories(server / "backups");
  test::make_zip(server / "backups/deep.zip",
                 nlohmann::json::array({{{"name", "world/level.dat"}, {"text", "archived"}},
                                        {{"name", "world/filler.dat"}, {"text", filler}},
                                        {{"name", deep}, {"text", "deep"}}}));
  auto reader = ZipReader::open(server / "backups/deep.zip");
  ASSERT_TRUE(reader) << reader.error();
  auto entries = reader->entries();
  ASSERT_TRUE(entries) << entries.error();
  fs::create_directories(dir / "unzipped");
  UniqueFd unzipped(::open((dir / "unzipped").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  test::AddressSpaceLimit limit(kLimit);
  try {
    Status restored = restore_backup(app, folder, "deep.zip");
    ASSERT_TRUE(restored.ok()) << restored.error();
    Status extracted = reader->extract(*entries, unzipped.get());
    ASSERT_TRUE(extracted.ok()) << extracted.error();
  } catch (const std::bad_alloc&) {
    FAIL() << "unpacking the deep entry ran out of its " << kLimitWords;
  }
  EXPECT_FALSE(limit.exceeded()) << "unpacking the deep entry held " << limit.peak() << " bytes at once";
  EXPECT_EQ(test::read_file(server / "world/level.dat"), "archived");
  EXPECT_EQ(test::read_deep_file(server, deep), "deep");
  EXPECT_EQ(test::read_deep_file(dir / "unzipped", deep), "deep");
}

}  // namespace
}  // namespace kw
