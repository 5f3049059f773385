// The tidy of a restore that ended half-way acts only on the folders its record names by device
// and inode: not on a server folder that now stands at the path in place of the one the restore
// worked in, nor on a folder put at a working folder's name in place of the one the restore made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/setup.h"
#include "backup/restore.h"
#include "lib/command.h"
#include "support/files.h"
#include "support/server_folder.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using json::Value;

constexpr const char* kStagingPrefix = ".kettleway-backup-restore-";
constexpr const char* kPreviousPrefix = ".kettleway-backup-previous-";

// The entry of `folder` whose name starts with `prefix`; empty when there is none.
fs::path named(const fs::path& folder, const std::string& prefix) {
  for (auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(prefix)) return e.path();
  return {};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct RestoreTidy : test::ServerFolderTest {
  fs::path records = dir.path() / "data/restores";
  std::string archive;

  void SetUp() override {
    ServerFolderTest::SetUp();
    connect_subsystems(app);
    test::write_file(server / "world/level.dat", "v1");
    test::write_file(server / "world_nether/DIM-1/data.dat", "nether");
    auto made = call("create_backup");
    ASSERT_TRUE(made.ok) << made.payload;
    archive = Value::parse(made.payload).at("filename").get<std::string>();
    test::write_file(server / "world/level.dat", "v2");
  }
  void TearDown() override { set_restore_step_hook({}); }

  // A restore of the archive, the program killed at `step`: it leaves its working folders and its
  // record behind.
  void killed_at(const std::string& step) {
    set_restore_step_hook([step](const std::string& now) {
      if (now == step) throw std::runtime_error("killed");
    });
    EXPECT_FALSE(call("restore_backup", {{"filename", archive}}).ok);
    set_restore_step_hook({});
    ASSERT_FALSE(named(server, kStagingPrefix).empty());
    ASSERT_FALSE(fs::is_empty(records));
  }
};

// The server folder replaced at its path by a new folder, the old one's files (the restore's
// working folders among them) moved over into it: the record names the old folder, so the tidy
// moves and removes nothing in the new one, and drops the record.
TEST_F(RestoreTidy, AFolderThatNowStandsAtThePathIsNotTheOneTheRecordNames) {
  killed_at("set aside 0");
  const fs::path before = dir.path() / "srv-before";
  fs::rename(server, before);
  fs::create_directory(server);
  for (auto& e : fs::directory_iterator(before)) fs::rename(e.path(), server / e.path().filename());
  const auto files = test::files_below(server);
  const auto names = names_in(server);

  recover_interrupted_restore(app, folder);
  EXPECT_EQ(test::files_below(server), files);
  EXPECT_EQ(names_in(server), names);
  EXPECT_TRUE(fs::is_empty(records));
}

// A working folder of the restore moved away, and a folder of someone else's put at its name: the
// tidy neither puts anything into that folder nor removes it, whatever step the restore was
// killed at.
struct Impostor {
  const char* killed_at;
  const char* working_folder;  // the prefix of the one replaced
};
struct RestoreTidyImpostor : RestoreTidy, ::testing::WithParamInterface<Impostor> {};

TEST_P(RestoreTidyImpostor, AFolderAtAWorkingFoldersNameIsLeftAsItIs) {
  const Impostor c = GetParam();
  killed_at(c.killed_at);
  const fs::path real = named(server, c.working_folder);
  ASSERT_FALSE(real.empty());
  fs::rename(real, dir.path() / "moved-away");
  test::write_file(real / "theirs.txt", "theirs");

  recover_interrupted_restore(app, folder);
  EXPECT_TRUE(fs::is_directory(real));
  EXPECT_EQ(test::files_below(real), (std::map<std::string, std::string>{{"theirs.txt", "theirs"}}));
}

INSTANTIATE_TEST_SUITE_P(Steps, RestoreTidyImpostor,
                         ::testing::Values(Impostor{"placed 0", kStagingPrefix}, Impostor{"swapped", kStagingPrefix},
                                           Impostor{"swapped", kPreviousPrefix}),
                         [](const ::testing::TestParamInfo<Impostor>& info) {
                           std::string name = std::string(info.param.killed_at) +
                                              (info.param.working_folder == kStagingPrefix ? "Staging" : "Previous");
                           std::erase(name, ' ');
                           return name;
                         });

}  // namespace
}  // namespace kw
