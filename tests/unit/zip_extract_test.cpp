// Unpacking an archive into a folder that someone else can change: what stands at an entry's name
// is replaced, never written through, and a folder swapped for a link while the archive is
// unpacked is never written into.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "lib/app.h"
#include "lib/zip_reader.h"
#include "server_files/files.h"
#include "steamcmd_manager/steamcmd.h"
#include "support/files.h"
#include "support/link_swapper.h"
#include "support/temp_dir.h"
#include "support/version_services.h"
#include "support/zip_tools.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using Value = nlohmann::json;

Status unpack(const fs::path& archive, const fs::path& root) {
  auto reader = ZipReader::open(archive);
  if (!reader) return std::move(reader).take_error();
  auto entries = reader->entries();
  if (!entries) return std::move(entries).take_error();
  return reader->extract(*entries, root);
}

// The extractors that unpack a ZIP archive into a folder, each given the archive's bytes.
struct Extractor {
  const char* name;
  std::function<Status(const std::string& bytes, const fs::path& root)> unpack;
};
const Extractor kExtractors[] = {
    {"zip reader",
     [](const std::string& bytes, const fs::path& root) -> Status {
       auto reader = ZipReader::open_bytes(bytes);
       if (!reader) return std::move(reader).take_error();
       auto entries = reader->entries();
       if (!entries) return std::move(entries).take_error();
       return reader->extract(*entries, root);
     }},
    {"steamcmd", [](const std::string& bytes, const fs::path& root) { return extract_steamcmd_archive(bytes, root); }},
};

TEST(ZipExtract, ReplacesWhatStandsAtANameNeverWritesThroughIt) {
  for (const Extractor& x : kExtractors) {
    test::TempDir dir;
    const fs::path root = dir / "root", outside = dir / "outside";
    test::write_file(outside / "hard.txt", "sentinel");
    test::write_file(outside / "soft.txt", "sentinel");
    fs::create_directories(root / "a");
    fs::create_hard_link(outside / "hard.txt", root / "a/hard.txt");
    fs::create_symlink(outside / "soft.txt", root / "a/soft.txt");
    fs::create_directory_symlink(outside, root / "out");
    const auto before = test::files_below(outside);

    Status s = x.unpack(test::zip_of({{"a/hard.txt", "archive"}, {"a/soft.txt", "archive"}}), root);
    ASSERT_TRUE(s) << x.name << ": " << s.error();
    for (const char* name : {"a/hard.txt", "a/soft.txt"}) {
      EXPECT_FALSE(fs::is_symlink(root / name)) << x.name << ": " << name;
      EXPECT_EQ(test::read_file(root / name), "archive") << x.name << ": " << name;
    }
    // A folder of the archive where a link stands is refused, nothing written through it.
    EXPECT_FALSE(x.unpack(test::zip_of({{"out/new.txt", "archive"}, {"out/hard.txt", "archive"}}), root)) << x.name;
    EXPECT_EQ(test::files_below(outside), before) << x.name;
    EXPECT_TRUE(fs::is_symlink(root / "out")) << x.name;
  }
}

// A thread swaps a folder of the target for a link to an outside folder and back while the same
// archive is unpacked into it again and again: nothing is ever written outside.
TEST(ZipExtract, AFolderSwappedForALinkIsNeverWrittenInto) {
  test::TempDir dir;
  const fs::path root = dir / "root", outside = dir / "outside";
  test::write_file(outside / "sentinel.txt", "sentinel");
  Value entries = Value::array();
  for (int i = 0; i < 40; ++i) entries.push_back({{"name", "w/region/r" + std::to_string(i)}, {"text", "archive"}});
  test::make_zip(dir / "world.zip", entries);
  fs::create_directories(root / "w/region");

  {
    test::LinkSwapper swapper(root / "w/region", outside);
    for (int round = 0; round < 100; ++round) (void)unpack(dir / "world.zip", root);
  }
  EXPECT_EQ(test::files_below(outside), (std::map<std::string, std::string>{{"sentinel.txt", "sentinel"}}));
}

// The file browser's unpack: the archive's folder swapped for a link to an outside folder (holding
// the same archive) between the check of the path and the unpacking: nothing is unpacked there.
TEST(ZipExtract, TheFileBrowsersUnpackNeverFollowsAFolderSwappedForALink) {
  test::TempDir dir;
  const fs::path server = dir / "srv", outside = dir / "outside";
  constexpr int kRounds = 150;
  test::make_zip(dir / "pack.zip", Value::array({{{"name", "data/x.json"}, {"text", "archive"}}}));
  for (int i = 0; i < kRounds; ++i)
    for (const fs::path& folder : {server / "datapacks", outside}) {
      fs::create_directories(folder);
      fs::copy_file(dir / "pack.zip", folder / ("p" + std::to_string(i) + ".zip"));
    }
  const size_t archives = test::files_below(outside).size();
  App app(AppOptions{dir / "data", true, 2});
  {
    test::LinkSwapper swapper(server / "datapacks", outside);
    for (int i = 0; i < kRounds; ++i)
      (void)extract_server_zip(app, server.string(), "datapacks", "p" + std::to_string(i) + ".zip");
  }
  EXPECT_EQ(test::files_below(outside).size(), archives);  // none unpacked there
}

}  // namespace
}  // namespace kw
