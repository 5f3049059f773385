// A server download that fails leaves nothing at its name or beside it from the moment its failure
// is answered, while the service still holds the request open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/download_limits.h"
#include "server_creation/download.h"
#include "unit/support/fake_server.h"
#include "unit/support/files.h"
#include "unit/support/run_task.h"
#include "unit/support/stand_in_http.h"
#include "unit/support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::StandInReply;

TEST(ServerDownload, AFailedDownloadLeavesNothingWhileTheRequestIsHeld) {
  test::TempDir dir;
  auto app = test::make_supervision_app(dir.path() / "data");
  app->part<ServerDownloadLimits>().max_file_bytes = 16 * 1024;
  app->part<DownloadPace>() = DownloadPace{1s, 64 * 1024};
  test::StandInHttp service;
  // Each sends part of what it announces and then holds the request, answering nothing more until
  // the program leaves.
  service.route("GET", "/past-the-cap",
                StandInReply{.headers = {{"Content-Length", "1000000"}},
                             .body = std::string(1'000'000, 'j'),
                             .stall_after = size_t(48 * 1024)});
  service.route(
      "GET", "/stalled",
      StandInReply{
          .headers = {{"Content-Length", "10000"}}, .body = std::string(10'000, 'j'), .stall_after = size_t(4 * 1024)});
  const fs::path parent = dir / "server";
  fs::create_directories(parent);
  const std::pair<const char*, const char*> cases[] = {
      {"/past-the-cap", "Download failed: Response is larger than 16384 bytes"},
      {"/stalled", "Download failed: "},
  };
  for (const auto& [path, says] : cases) {
    SCOPED_TRACE(path);
    Status s = test::run_task(*app, download_with_progress(*app, service.url(path), parent / "server.jar", "L"), 30s);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().starts_with(says)) << s.error();
    EXPECT_EQ(test::names_in(parent), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kw
