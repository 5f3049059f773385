// Rust servers through a stand-in SteamCMD: a shell script in a ZIP that records its arguments,
// writes RustDedicated into the install folder and exits with a chosen code.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/download_limits.h"
#include "lib/pending_work.h"
#include "platform/program_run.h"
#include "rust_config/rust_config.h"
#include "server_creation/rust_server.h"
#include "settings/server_config.h"
#include "steamcmd_manager/steamcmd.h"
#include "unit/support/deep_tree.h"
#include "unit/support/fake_server.h"
#include "unit/support/files.h"
#include "unit/support/outcomes.h"
#include "unit/support/run_task.h"
#include "unit/support/version_services.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

struct RustInstall : ::testing::Test {
  // Declaration order matters: app keeps its data below dir and progress is built from app, so dir
  // is made first and destroyed last.
  test::TempDir dir;
  std::unique_ptr<App> app = test::make_supervision_app(dir.path() / "data");
  test::VersionServices svc;
  test::ProgressLog progress{*app};
  const fs::path parent = dir.path() / "servers";
  const fs::path args_file = dir.path() / "steamcmd-args";

  void SetUp() override {
    svc.point(*app);
    // The events compared here are the downloads'; a slow machine would add SteamCMD's running ones.
    app->part<InstallerBounds>().steamcmd.progress_every = std::chrono::hours(1);
  }

  // The stand-in's archive: a steamcmd that appends its arguments (one per line) to args_file,
  // puts RustDedicated into its +force_install_dir, prints `err` on standard error and exits `code`.
  std::string steamcmd_zip(int code = 0, const std::string& err = "") const {
    // With the arguments +login anonymous +force_install_dir <folder>, $3 is the option and $4 the
    // folder. RustDedicated is written before the exit, so a failing code still leaves a partly
    // filled folder to clear up. `err` sits inside single quotes and must hold none itself.
    const std::string script =
        "#!/bin/sh\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
        args_file.string() +
        "'; done\n"
        "printf '%s' '" +
        err +
        "' >&2\n"
        "[ \"$3\" = +force_install_dir ] && echo fake > \"$4/RustDedicated\"\n"
        "exit " +
        std::to_string(code) + "\n";
    return test::zip_of({{"steamcmd", script}, {"linux32/", ""}, {"linux32/steamclient.so", "lib"}});
  }
  Result<std::string> create(const std::string& name = "rust") {
    return test::run_task(*app, create_rust_server(*app, parent.string(), name));
  }
};

TEST_F(RustInstall, FirstInstallFetchesSteamCmd) {
  svc.steamcmd(steamcmd_zip());
  Result<std::string> folder = create();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, (parent / "rust").string());
  EXPECT_EQ(progress.brief(), (Strings{"SteamCMD:0", "SteamCMD:50", "SteamCMD:100"}));
  // SteamCMD installs into the new folder while it still has its hidden name beside the target.
  const std::string args = test::read_file(args_file);
  const std::string head = "+login\nanonymous\n+force_install_dir\n", tail = "\n+app_update\n258550\nvalidate\n+quit\n";
  // Asserted, not just expected: the substr below subtracts both lengths and is meaningful only
  // when both ends matched.
  ASSERT_TRUE(args.starts_with(head) && args.ends_with(tail)) << args;
  const fs::path installed_in = args.substr(head.size(), args.size() - head.size() - tail.size());
  EXPECT_EQ(installed_in.parent_path(), fs::path(*folder).parent_path());
  EXPECT_TRUE(is_pending_work_name(installed_in.filename().string())) << installed_in;
  // The script wrote this file under the hidden name, so finding it here shows the finished folder
  // was moved to its final name.
  EXPECT_TRUE(fs::exists(fs::path(*folder) / "RustDedicated"));
  EXPECT_EQ(load_server_config(*folder).game_type, GameType::Rust);
  for (const char* never : {"cfg/server.cfg", "server.properties", "eula.txt"})
    EXPECT_FALSE(fs::exists(fs::path(*folder) / never));
  EXPECT_EQ(test::read_file(app->data_dir() / "steamcmd/linux32/steamclient.so"), "lib");
  // Unpacked with nothing left beside it.
  size_t entries = 0;
  // The bool adds 0 or 1. The leading dot keeps the installed "steamcmd" folder out of the count.
  for (const auto& e : fs::directory_iterator(app->data_dir()))
    entries += e.path().filename().string().starts_with(".steamcmd");
  EXPECT_EQ(entries, 0u);

  // Present now: no request, no event.
  const size_t requests = svc.http.request_count();
  ASSERT_TRUE(create("second").ok());
  EXPECT_EQ(svc.http.request_count(), requests);
  EXPECT_EQ(progress.events().size(), 3u);
}

TEST_F(RustInstall, TwoFirstInstallsFetchOnce) {
  // The 300 ms delay keeps the first download in flight while the second install arrives. The
  // installs use different names so that they meet only at SteamCMD, not at the target folder.
  svc.http.route("GET", "/client/installer/steamcmd.zip", test::StandInReply{.body = steamcmd_zip(), .delay = 300ms});
  auto a = std::async(std::launch::async, [&] { return create("a"); });
  auto b = std::async(std::launch::async, [&] { return create("b"); });
  EXPECT_TRUE(a.get().ok());
  EXPECT_TRUE(b.get().ok());
  EXPECT_EQ(svc.http.request_count(), 1u);
}

TEST_F(RustInstall, Failures) {
  // A name deeper than the open-file limit (lowered below): its unpacking goes whole all the same.
  std::string deep;
  // 400 nested folders, one for each "d/".
  for (int i = 0; i < 400; ++i) deep += "d/";
  const struct {
    std::string zip;
    int status;
    std::string message;
  } cases[] = {
      {steamcmd_zip(8), 200, "SteamCMD exited with exit code: 8: "},
      {steamcmd_zip(1, "Missing configuration"), 200, "SteamCMD exited with exit code: 1: Missing configuration"},
      {test::zip_of({{"other", "x"}}), 200,
       "SteamCMD extraction completed but steamcmd was not found at the expected path"},
      {test::zip_of({{deep + "x", "x"}}), 200,
       "SteamCMD extraction completed but steamcmd was not found at the expected path"},
      {"not a zip", 200, "Invalid SteamCMD archive: Not a zip archive"},
      {"", 404, "SteamCMD download returned 404 Not Found"},
  };
  for (const auto& c : cases) {
    svc.serve("/client/installer/steamcmd.zip", c.zip, c.status);
    test::FewOpenFiles few;
    ASSERT_TRUE(few.lowered());
    // Compared whole: with nothing on standard error, the first message ends in "8: " with an
    // empty reason.
    EXPECT_EQ(test::error_of(create()), c.message);
    EXPECT_FALSE(fs::exists(parent / "rust"));
    for (const auto& e : fs::directory_iterator(app->data_dir()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".steamcmd")) << c.message;
    // A SteamCMD already present is used without a request. Left in place, the script of the first
    // case would run again in the second and answer 8 instead of 1.
    fs::remove_all(app->data_dir() / "steamcmd");
  }
  // A download larger than any SteamCMD archive, or one that trickles (64 bytes every 100 ms, stated
  // as 1 GB), ends with its reason.
  SteamCmdDownloadLimits& limits = app->part<SteamCmdDownloadLimits>();
  limits.max_archive_bytes = 1000;
  svc.serve("/client/installer/steamcmd.zip", std::string(2000, 'z'), 200);
  std::string error = test::error_of(create());
  // The limit may be noticed while the request is made or while the body is read, so either
  // wording is accepted.
  EXPECT_TRUE(error == "Failed to download SteamCMD: Response is larger than 1000 bytes" ||
              error == "Failed to read SteamCMD download: Response is larger than 1000 bytes")
      << error;
  // Back to the defaults, or the 1000-byte limit could end the next download before its speed
  // does.
  limits = SteamCmdDownloadLimits{};
  app->part<DownloadPace>() = DownloadPace{1s, 1024};
  // 64 bytes every 100 ms is 640 bytes a second, below the 1024 set above. The 64 KiB body would
  // take about 102 seconds to arrive, so the test relies on the pace check to end it early.
  test::StandInReply trickle{200, {{"Content-Length", "1000000000"}}, std::string(64 * 1024, 'z')};
  trickle.chunk_size = 64;
  trickle.chunk_interval = 100ms;
  svc.http.route("GET", "/client/installer/steamcmd.zip", trickle);
  error = test::error_of(create());
  EXPECT_TRUE(error.starts_with("Failed to read SteamCMD download: The download is too slow: ")) << error;
  EXPECT_FALSE(fs::exists(parent / "rust"));

  // A loopback port where no listener is expected, so the connection itself fails. Only the prefix
  // is compared, as the rest depends on the system.
  app->endpoints().set("steam", "http://127.0.0.1:9");
  EXPECT_TRUE(create().error().starts_with("Failed to download SteamCMD: "));

  fs::create_directories(parent / "taken");
  // The endpoint is still the unreachable one, so this answer shows that the target folder is
  // checked before SteamCMD is fetched.
  EXPECT_EQ(create("taken").error(),
            (parent / "taken").string() + " already exists. Choose a different name or location.");
  EXPECT_FALSE(fs::exists(app->data_dir() / "steamcmd"));
}

TEST(SteamCmdArchive, HostileEntriesStayInside) {
  test::TempDir dir;
  // Two levels down, so that "../x.txt" and "a/../../y.txt", if followed, would both land in "a",
  // where the walk below finds them.
  const fs::path dest = dir.path() / "a" / "steamcmd";
  fs::create_directories(dest);
  const std::string zip = test::zip_of({
      {"../x.txt", "up"},
      {"/abs.txt", "abs"},
      {"a/../../y.txt", "up2"},
      {"C:evil.txt", "drive"},
      {"ok/./b.txt", "b"},
      {"ok/../c.txt", "c"},
      {"d/", ""},
      {"..\\w.txt", "win"},
  });
  // Entries that point outside don't fail the extraction: it answers ok and the good ones are
  // still unpacked.
  ASSERT_TRUE(extract_steamcmd_archive(zip, dest).ok());
  EXPECT_EQ(test::read_file(dest / "ok/b.txt"), "b");
  // "ok/../c.txt" climbs but stays within dest, so it is kept, at its resolved place.
  EXPECT_EQ(test::read_file(dest / "c.txt"), "c");
  EXPECT_TRUE(fs::is_directory(dest / "d"));
  std::vector<std::string> outside;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    if (!e.path().string().starts_with(dest.string())) outside.push_back(e.path().string());
  // The walk also lists folders, so dest's own parent "a" is the one path expected.
  EXPECT_EQ(outside, (Strings{(dir.path() / "a").string()}));
  EXPECT_EQ(exit_status_text(8), "exit code: 8");
  // The cast makes this a negative int (-1073741819). It is shown as unsigned hexadecimal, while a
  // small code such as 8 stays decimal.
  EXPECT_EQ(exit_status_text(static_cast<int>(0xC0000005u)), "exit code: 0xC0000005");
}

TEST(RustConfig, IdentityFolder) {
  test::TempDir dir;
  // A folder without an identity gives an empty list, not an error.
  EXPECT_TRUE(rust_identity_folder(dir.path().string()).empty());
  fs::create_directories(dir.path() / "server/kettleway");
  const auto found = rust_identity_folder(dir.path().string());
  ASSERT_EQ(found.size(), 1u);
  // Each entry pairs the path relative to the server folder, with forward slashes, with the full
  // path.
  EXPECT_EQ(found[0].first, "server/kettleway");
  EXPECT_EQ(found[0].second, dir.path() / "server/kettleway");
}

}  // namespace
}  // namespace kw
