// Files the program makes in a server folder or in the second-copy folder are made new beside their
// name and renamed into place: a link or a second hard link planted at the name is replaced, never
// written through, and a file of history planted as a link is not read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/copy.h"
#include "lib/files.h"
#include "lib/history_file.h"
#include "lib/http_client.h"
#include "server_creation/download.h"
#include "unit/support/fake_server.h"
#include "unit/support/files.h"
#include "unit/support/outcomes.h"
#include "unit/support/run_task.h"
#include "unit/support/stand_in_http.h"
#include "unit/support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

struct PlantedAtTheName : ::testing::Test {
  test::TempDir dir;
  const fs::path folder = dir / "server";
  const fs::path outside = dir / "outside";
  const fs::path sentinel = outside / "sentinel.txt";
  test::StandInHttp http;

  void SetUp() override {
    fs::create_directories(folder);
    test::write_file(sentinel, "sentinel");
    test::write_file(dir / "source.txt", "new");
    http.route("GET", "/file", test::StandInReply{.body = "new"});
  }

  static bool is_regular_file(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  }
};

// Each way a file is made, with a link to an outside file, and a second hard link of it, planted at
// the name it makes: the outside file keeps its bytes, and the name holds a new regular file.
TEST_F(PlantedAtTheName, IsReplacedNeverWrittenThrough) {
  std::unique_ptr<App> app = test::make_supervision_app(dir / "data");
  const struct {
    const char* what;
    std::function<Status(const fs::path&)> make;
  } makers[] = {
      {"write_file_atomically", [](const fs::path& p) { return write_file_atomically(p, "new"); }},
      {"copy_file_whole", [&](const fs::path& p) { return copy_file_whole(dir / "source.txt", p, CopyMode::Replace); }},
      {"download_with_progress",
       [&](const fs::path& p) {
         return test::run_task(*app, download_with_progress(*app, http.url("/file"), p, "L"));
       }},
      {"HttpRequest::output_file",
       [&](const fs::path& p) -> Status {
         HttpRequest req("GET", http.url("/file"));
         req.output_file = p;
         auto r = HttpClient().send_blocking(req);
         if (!r) return err(r.error());
         return ok();
       }},
  };
  for (const auto& m : makers) {
    for (const bool hard : {false, true}) {
      SCOPED_TRACE(std::string(m.what) + (hard ? " over a hard link" : " over a link"));
      const fs::path target = folder / "server.jar";
      fs::remove(target);
      if (hard) fs::create_hard_link(sentinel, target);
      else fs::create_symlink(sentinel, target);
      Status made = m.make(target);
      EXPECT_TRUE(made.ok()) << made.error();
      EXPECT_EQ(test::read_file(sentinel), "sentinel");
      EXPECT_TRUE(is_regular_file(target));
      EXPECT_EQ(test::read_file(target), "new");
    }
  }
  // A copy that keeps what is there leaves a planted link alone too, and says so.
  fs::remove(folder / "second.zip");
  fs::create_symlink(sentinel, folder / "second.zip");
  EXPECT_EQ(test::error_of(copy_file_whole(dir / "source.txt", folder / "second.zip", CopyMode::KeepExisting)),
            os_error_text(EEXIST));
  EXPECT_EQ(test::read_file(sentinel), "sentinel");
  EXPECT_TRUE(fs::is_symlink(folder / "second.zip"));
}

// A history file swapped for a link is neither read nor written through: the rewrite leaves it as
// it is, and nothing of the outside file lands in the server folder.
TEST_F(PlantedAtTheName, AHistoryFileThatIsALinkIsLeftUnread) {
  test::write_file(sentinel, "{\"secret\":1}\n");
  const fs::path history = folder / "kettleway-metrics.jsonl";
  fs::create_symlink(sentinel, history);
  const Status rewritten = rewrite_history_file(
      history, [](std::string_view line) { return std::optional<std::string>(line); }, "{}");
  EXPECT_EQ(rewritten.error(), os_error_text(ELOOP));
  EXPECT_EQ(test::read_file(sentinel), "{\"secret\":1}\n");
  EXPECT_TRUE(fs::is_symlink(history));
  for (const auto& e : fs::directory_iterator(folder))
    if (!e.is_symlink()) EXPECT_EQ(test::read_file(e.path()).find("secret"), std::string::npos) << e.path();
  // Readers do not follow it either.
  size_t lines = 0;
  EXPECT_EQ(for_each_history_line(history, [&](std::string_view) { ++lines; }), HistoryRead::Failed);
  EXPECT_EQ(lines, 0u);
}

}  // namespace
}  // namespace kw
