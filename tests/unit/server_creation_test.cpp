// Creating Minecraft servers against stand-ins of the version services: downloads with their
// progress events, each distribution's files, the published digests, the Forge/NeoForge installer
// run (the fake game server acting as the installer), refusals, failures and the clean-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "lib/command.h"
#include "lib/download_limits.h"
#include "lib/pending_work.h"
#include "server_creation/create.h"
#include "server_creation/download.h"
#include "settings/server_config.h"
#include "unit/support/call.h"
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
using test::StandInReply;
using Strings = std::vector<std::string>;

struct ServerCreation : ::testing::Test {
  test::TempDir dir;
  std::unique_ptr<App> app = test::make_supervision_app(dir.path() / "data");
  test::VersionServices svc;
  test::ProgressLog progress{*app};
  const fs::path parent = dir.path() / "servers";

  // Runs before each test. With Java runtimes already in the data folder a creation goes straight
  // on to the version services; a test that wants the runtime fetched has to take it away first.
  void SetUp() override {
    test::seed_java_runtimes(app->data_dir());
    svc.point(*app);
    // The events compared here are the downloads' and the installer's start and end; a slow machine
    // would add the installer's running ones.
    app->part<InstallerBounds>().installer.progress_every = std::chrono::hours(1);
  }

  // Waits for the whole creation and returns the new folder's path or the error. The default name
  // is why so many tests look for "s" under the parent to see whether anything was left.
  Result<std::string> create(const std::string& platform, const std::string& version, const std::string& name = "s") {
    return test::run_task(*app, create_server(*app, platform, version, parent.string(), name));
  }
  // Goes around the creation and its checks, so only the transfer and its events are tested. The
  // file's folder has to exist already.
  Status download(const std::string& path, const fs::path& file, const std::string& label = "Server jar") {
    return test::run_task(*app, download_with_progress(*app, svc.http.url(path), file, label));
  }
};

TEST_F(ServerCreation, DownloadEventsFollowTheAnnouncedLength) {
  fs::create_directories(parent);
  const std::string body(2000, 'x');
  // Two chunks of 1000 bytes with a pause between them, so that the first is reported before the
  // second arrives; sent at once, the halfway event could be lost.
  svc.http.route("GET", "/paced", StandInReply{.body = body, .chunk_size = 1000, .chunk_interval = 100ms});
  ASSERT_TRUE(download("/paced", parent / "a.jar", "Forge installer").ok());
  EXPECT_EQ(test::file_bytes(parent / "a.jar"), body);
  // 0 is sent before the request, then 1000 of 2000 bytes gives 50 and 2000 of 2000 gives 100. The
  // second 100 is the closing event of a finished download, which comes even when the last chunk
  // already reached 100.
  EXPECT_EQ(progress.brief(),
            (Strings{"Forge installer:0", "Forge installer:50", "Forge installer:100", "Forge installer:100"}));
  // The event's exact form: keys in order, whole numbers with a fraction.
  EXPECT_EQ(json::write_compact(progress.events().at(1)), R"({"label":"Forge installer","percent":50.0})");
}

TEST_F(ServerCreation, DownloadEdges) {
  fs::create_directories(parent);
  // A chunked reply announces no length, so there is nothing to take a percentage of: only the
  // opening 0 and the closing 100 are expected.
  svc.http.route("GET", "/unsized", StandInReply{.body = "abc", .chunked = true});
  svc.http.route("GET", "/empty", StandInReply{.body = ""});
  svc.http.route("GET", "/thirds", StandInReply{.body = "abc", .chunk_size = 1, .chunk_interval = 60ms});
  svc.http.route("GET", "/missing", StandInReply{.status = 404, .body = "<html>gone</html>"});

  ASSERT_TRUE(download("/unsized", parent / "u.jar").ok());
  EXPECT_EQ(progress.brief(), (Strings{"Server jar:0", "Server jar:100"}));
  ASSERT_TRUE(download("/empty", parent / "e.jar").ok());
  EXPECT_TRUE(fs::exists(parent / "e.jar"));
  EXPECT_EQ(fs::file_size(parent / "e.jar"), 0u);
  ASSERT_TRUE(download("/thirds", parent / "t.jar").ok());
  const auto events = progress.events();
  // Counted from the end because the log still holds the earlier downloads. This one sends 0,
  // 33.3, 66.7, 100 and the closing 100, so the third from last is two bytes of three. The final
  // digits fix the arithmetic too: 2/3 times 100 gives ...66 as a double, while 200/3 would give
  // ...67.
  EXPECT_EQ(json::write_compact(events.at(events.size() - 3)), R"({"label":"Server jar","percent":66.66666666666666})");

  const size_t before = progress.events().size();
  EXPECT_EQ(download("/missing", parent / "m.jar").error(), "Download failed with status 404 Not Found");
  EXPECT_FALSE(fs::exists(parent / "m.jar"));
  EXPECT_EQ(progress.events().size(), before + 1);  // only the 0 before the request

  // The download does not make missing folders; the system's own error comes back in words.
  EXPECT_EQ(download("/empty", parent / "no-such-folder" / "x.jar").error(), "No such file or directory (os error 2)");
  // Here no HTTP reply comes at all, so the message carries the transport's reason instead of a
  // status. Only its start is compared, as the rest is worded by the network layer.
  auto refused = test::run_task(*app, download_with_progress(*app, "http://127.0.0.1:9/x", parent / "r.jar", "L"));
  EXPECT_TRUE(refused.error().starts_with("Download failed: ")) << refused.error();
}

// A body served without end stops at the cap and one that trickles at the pace: each fails with its
// reason, sends no event after it and leaves nothing at the name or beside it; a server being
// created goes with it.
TEST_F(ServerCreation, DownloadsStopAtTheirCapAndTheirPace) {
  fs::create_directories(parent);
  // 64 * 1024 is the 65536 that the expected message names.
  app->part<ServerDownloadLimits>().max_file_bytes = 64 * 1024;
  app->part<DownloadPace>() = DownloadPace{1s, 1024};
  svc.http.route("GET", "/endless", StandInReply{.body = std::string(4096, 'e'), .endless = true});
  // 16 bytes every 100 ms is about 160 bytes a second, well under the 1024 set above, and the body
  // would need several minutes to arrive, so only the pace can end it in time. The announced
  // 1,000,000 bytes are over the cap as well, yet the pace is the expected reason: the cap is met
  // by bytes received, not by the length announced.
  svc.http.route("GET", "/trickle",
                 StandInReply{.headers = {{"Content-Length", "1000000"}},
                              .body = std::string(64 * 1024, 't'),
                              .chunk_size = 16,
                              .chunk_interval = 100ms});
  const std::pair<const char*, const char*> cases[] = {
      {"/endless", "Download failed: Response is larger than 65536 bytes"},
      {"/trickle", "Download failed: The download is too slow: "},
  };
  for (const auto& [path, says] : cases) {
    SCOPED_TRACE(path);
    Status s = test::run_task(*app, download_with_progress(*app, svc.http.url(path), parent / "a.jar", "L"), 30s);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().starts_with(says)) << s.error();
    // The listing of the whole parent, not a check of a.jar alone, also catches a partial file
    // kept under another name.
    EXPECT_EQ(test::names_in(parent), Strings{});
    const auto events = progress.events();
    ASSERT_FALSE(events.empty());
    // The last event belongs to the case just run, since each download opens with a 0. Staying
    // below 100 shows that a failed download sends no closing event.
    EXPECT_LT(events.back().at("percent").get<double>(), 100.0);
  }

  svc.vanilla("1.20.1", "jar");
  // Set after svc.vanilla so that this endless reply is the one served for the jar, while the
  // manifest and the version's details stay valid.
  svc.http.route("GET", "/jars/server-1.20.1.jar", StandInReply{.body = std::string(4096, 'e'), .endless = true});
  EXPECT_EQ(test::error_of(create("vanilla", "1.20.1")), "Download failed: Response is larger than 65536 bytes");
  EXPECT_EQ(test::names_in(parent), Strings{});
}

TEST_F(ServerCreation, JarDistributions) {
  const std::string jar = test::file_bytes(test::fake_server_jar());
  svc.vanilla("1.20.1", jar, test::sha1_hex(jar));
  svc.paper("1.21.1", jar, test::sha256_hex(jar));
  // No digest is handed over for Fabric, so its jar is accepted without a comparison; the other
  // two are checked against SHA-1 and SHA-256.
  svc.fabric("1.20.4", jar);
  const struct {
    const char* platform;
    const char* version;
    const char* file;
  } cases[] = {
      {"vanilla", "1.20.1", "server.jar"},
      {"paper", "1.21.1", "paper-1.21.1.jar"},
      {"fabric", "1.20.4", "fabric-server-1.20.4.jar"},
  };
  for (const auto& c : cases) {
    Result<std::string> folder = create(c.platform, c.version, c.platform);
    // Goes on to the next distribution, so one failure does not hide the others, and keeps the
    // checks below from reading a folder that was never returned.
    if (!test::succeeded(folder, c.platform)) continue;
    EXPECT_EQ(*folder, (parent / c.platform).string());
    EXPECT_EQ(test::file_bytes(parent / c.platform / c.file), jar) << c.platform;
    EXPECT_EQ(test::file_bytes(parent / c.platform / "eula.txt"), "eula=true\n");
    const ServerConfig config = load_server_config(*folder);
    EXPECT_EQ(config.created_mc_version, c.version);
    EXPECT_EQ(config.game_type, GameType::Minecraft);
    EXPECT_FALSE(fs::exists(parent / c.platform / "server.properties"));
  }
  EXPECT_EQ(progress.brief().front(), "Server jar:0");
  // The right jar on disk does not prove that the right thing was asked for, as all three services
  // serve the same bytes. The requests do: Paper's carries the version in its query, and Fabric's
  // names the game, loader and installer versions in that order.
  Strings targets;
  for (const auto& r : svc.http.requests()) targets.push_back(r.target);
  EXPECT_NE(std::find(targets.begin(), targets.end(), "/api/paper?version=1.21.1"), targets.end());
  EXPECT_NE(std::find(targets.begin(), targets.end(), "/v2/versions/loader/1.20.4/0.16.5/1.0.1/server/jar"),
            targets.end());
}

TEST_F(ServerCreation, PublishedDigestsGuardTheJar) {
  const std::string jar = "not the jar the service described";
  svc.vanilla("1.20.1", jar, test::sha1_hex("something else"));
  svc.paper("1.21.1", jar, test::sha256_hex("something else"));
  // The download itself succeeds here with status 200; it is the comparison afterwards that fails,
  // and the message names the algorithm the service publishes.
  EXPECT_EQ(create("vanilla", "1.20.1").error(), "Server jar download does not match its published SHA-1 checksum");
  EXPECT_EQ(create("paper", "1.21.1").error(), "Server jar download does not match its published SHA-256 checksum");
  EXPECT_FALSE(fs::exists(parent / "s"));
  svc.vanilla("1.20.1", jar, test::sha1_hex(jar));  // upper-case hex is the same digest
  // Replaces only the version's details; the manifest and the jar set just before stay as they
  // are. The digest is the jar's true one with a-f turned into A-F, so a comparison that minds
  // letter case would refuse a good download.
  svc.http.route("GET", "/v1/1.20.1.json",
                 StandInReply::json(nlohmann::json{
                     {"downloads",
                      {{"server",
                        {{"url", svc.http.url("/jars/server-1.20.1.jar")},
                         {"sha1", [&] {
                            auto h = test::sha1_hex(jar);
                            for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                            return h;
                          }()}}}}}}.dump()));
  EXPECT_TRUE(create("vanilla", "1.20.1").ok());
}

TEST_F(ServerCreation, RefusalsTouchNothing) {
  // A folder and a plain file at the wanted name are refused alike, and the file must keep its
  // contents.
  fs::create_directories(parent / "taken");
  test::write_file(parent / "file", "keep");
  EXPECT_EQ(create("vanilla", "1.20.1", "taken").error(),
            (parent / "taken").string() + " already exists. Choose a different name or location.");
  EXPECT_EQ(create("vanilla", "1.20.1", "file").error(),
            (parent / "file").string() + " already exists. Choose a different name or location.");
  EXPECT_EQ(test::file_bytes(parent / "file"), "keep");
  EXPECT_EQ(create("vanilla", "1.20.1", "").error(), "The server name can't be empty.");
  // Backslash and colon are refused on this platform too, where the file system would take them as
  // ordinary characters.
  for (const char* bad : {"..", ".", "a/b", "../escape", "c:x", "back\\slash"})
    EXPECT_EQ(test::error_of(create("vanilla", "1.20.1", bad)),
              std::string(bad) + " can't be used as a folder name: use a single name without /, \\, : or NUL.");
  // This is where "../escape" would have landed: one level above the parent folder.
  EXPECT_FALSE(fs::exists(dir.path() / "escape"));
  // The version names the jar: one from a service, a modpack or a recipe passes the name rule.
  EXPECT_EQ(create("fabric", "1.20\n\u202e").error(),
            "Refusing unsafe file name: A name can't contain line breaks or other control characters.");
  EXPECT_FALSE(fs::exists(parent / "s"));
  // No service was asked, so all the refusals above come before the first request. A check moved
  // behind a lookup would fail here.
  EXPECT_EQ(svc.http.request_count(), 0u);
}

TEST_F(ServerCreation, FailuresRemoveTheFolder) {
  svc.vanilla("1.20.1", "jar");
  svc.http.route(
      "GET", "/api/paper",
      StandInReply{.status = 503, .headers = {{"Content-Type", "text/plain"}}, .body = "down for maintenance"});
  svc.http.route("GET", "/net/minecraftforge/forge/promotions_slim.json",
                 StandInReply{.status = 404, .headers = {{"Content-Type", "text/html"}}, .body = "<html>404</html>"});
  svc.http.route("GET", "/v2/versions/loader/1.20.4", StandInReply::json("[]"));
  // Each case stops at a different step before any jar is fetched. Platform names are matched with
  // their letter case, 9.9 is absent from a manifest that lists only 1.20.1, and a version with a
  // slash is refused rather than put into a request. Forge's HTML page fails at column 1 because
  // "<" cannot begin JSON, and Fabric's empty list leaves no loader to choose.
  const std::pair<std::pair<const char*, const char*>, std::string> cases[] = {
      {{"Vanilla", "1.20.1"}, "Unknown platform: Vanilla"},
      {{"vanilla", "9.9"}, "Version 9.9 not found in manifest"},
      {{"paper", "1.21.1"},
       "PaperMC builds API returned an error (HTTP 503 Service Unavailable): down for maintenance"},
      {{"paper", "1.21/../x"}, "Invalid version: 1.21/../x"},
      {{"forge", "1.20.1"}, "Failed to parse Forge promotions: expected value at line 1 column 1"},
      {{"fabric", "1.20.4"}, "No stable Fabric loader version found"},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(test::error_of(create(args.first, args.second)), message) << args.first;
    EXPECT_FALSE(fs::exists(parent / "s")) << args.first;
  }
  // A jar that cannot be downloaded: the part-made folder goes, the parent stays.
  svc.http.route("GET", "/jars/server-1.20.1.jar", StandInReply{.status = 404});
  EXPECT_EQ(create("vanilla", "1.20.1").error(), "Download failed with status 404 Not Found");
  EXPECT_FALSE(fs::exists(parent / "s"));
  // This test never made the parent itself, so the creation did, and its clean-up must take only
  // the server's own folder.
  EXPECT_TRUE(fs::is_directory(parent));
  // No Java runtime: nothing is made.
  const fs::path data = app->data_dir();
  // Undoes the seeding of SetUp, so the creation has to fetch the runtime and fails there. The
  // vanilla routes are still in place, but the failure comes before a server folder exists under
  // its name.
  fs::remove_all(data / "java");
  EXPECT_TRUE(create("vanilla", "1.20.1").error().starts_with("Failed to download Java 17: "));
  EXPECT_FALSE(fs::exists(parent / "s"));
}

TEST_F(ServerCreation, ForgeInstallerRun) {
  // The text sets properties for the fake installer. The value begins after the first "=", so it
  // is told to write "eula=false" into its eula.txt, which lets the check below tell the
  // installer's file from the creation's.
  svc.forge("1.20.1", "47.2.0", test::fake_installer("eula=eula=false\n"));
  Result<std::string> folder = create("forge", "1.20.1");
  ASSERT_TRUE(folder.ok()) << folder.error();
  const fs::path f = *folder;
  EXPECT_TRUE(fs::exists(f / "libraries/net/minecraftforge/forge/1.20.1-47.2.0/unix_args.txt"));
  EXPECT_TRUE(fs::exists(f / "libraries/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-server.jar"));
  // The installer and its log serve only the run and are gone from a finished server.
  EXPECT_FALSE(fs::exists(f / "forge-installer.jar"));
  EXPECT_FALSE(fs::exists(f / "forge-installer.jar.log"));
  EXPECT_EQ(test::file_bytes(f / "eula.txt"), "eula=true\n");  // the installer's own is replaced
  const Strings events = progress.brief();
  // Two events from the download and two from the installer are the least there can be. Without
  // this stop, taking the last two of a shorter list would read out of bounds.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), "Forge installer:0");
  EXPECT_EQ(Strings(events.end() - 2, events.end()),
            (Strings{"Installing Forge server+:0", "Installing Forge server:100"}));
  // The "+" in the brief form above stands for "indeterminate": the installer's share of work is
  // unknown, so its start is 0 with that mark, and the end is a plain 100.
  EXPECT_EQ(json::write_compact(progress.events().at(events.size() - 2)),
            R"({"indeterminate":true,"label":"Installing Forge server","percent":0.0})");
}

TEST_F(ServerCreation, NeoForgeInstallerRun) {
  // A NeoForge version carries the game version without its leading "1.", so a request for 1.20.4
  // has to find 20.4.80.
  svc.neoforge("20.4.80", test::fake_installer("loader=neoforge\nversion=20.4.80\n"));
  Result<std::string> folder = create("neoforge", "1.20.4");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_TRUE(fs::exists(fs::path(*folder) / "libraries/net/neoforged/neoforge/20.4.80/unix_args.txt"));
  EXPECT_FALSE(fs::exists(fs::path(*folder) / "neoforge-installer.jar"));
  EXPECT_EQ(progress.brief().back(), "Installing NeoForge server:100");
}

TEST_F(ServerCreation, FailingInstallers) {
  // The reason is taken from stderr when it holds more than white space, else from stdout, else it
  // is the exit code alone. In the second case both streams have text and stderr wins, trimmed of
  // its line breaks, spaces and tab.
  const std::pair<std::string, std::string> cases[] = {
      {"exit_code=1\nstdout=\n", "Forge installer exited with an error: no output (exit code 1)"},
      {"exit_code=3\nstdout=progress line\nstderr=\\n  Could not download libraries \\t\\n",
       "Forge installer exited with an error: Could not download libraries"},
      {"exit_code=2\nstdout=  only on stdout\\n", "Forge installer exited with an error: only on stdout"},
  };
  for (const auto& [props, message] : cases) {
    svc.forge("1.20.1", "47.2.0", test::fake_installer(props));
    EXPECT_EQ(test::error_of(create("forge", "1.20.1")), message) << props;
    EXPECT_FALSE(fs::exists(parent / "s"));
    // A failed installer still sends its closing 100, unlike a failed download, so an
    // indeterminate bar does not stay up.
    EXPECT_EQ(progress.brief().back(), "Installing Forge server:100");
  }
}

// An installer is a child within bounds: one that floods its output and then hangs, and one that
// keeps talking past the ceiling, are ended with words, keeping only the end of what they wrote,
// and the page hears that they run meanwhile. The installer here is a shell script standing in for
// the Java runtime's "-jar" run.
TEST_F(ServerCreation, InstallersRunWithinBounds) {
  // A reference into the App's own settings: the limits changed in the loop below apply to the
  // next run without a new App.
  OutputBounds& bounds = app->part<InstallerBounds>().installer;
  bounds.kept_bytes = 4096;
  bounds.progress_every = 50ms;
  const fs::path java = app->data_dir() / "java" / "17" / "bin" / "java";
  // The seeded runtime is a link to the fake game server. Its target is read before the link is
  // removed, because the script needs it for runs other than "-jar".
  const std::string real_java = fs::read_symlink(java).string();
  struct Case {
    const char* run;  // what the installer does
    std::chrono::milliseconds quiet, ceiling;
    std::string message;
  };
  // Each case leaves one limit short and sets the other to ten minutes, so only the intended one
  // can end the run. In the first, 500 ms of silence follows the flood, of which 4096 bytes are
  // kept; the bare echo ends the flood's line so that "last words" stands alone as the line
  // quoted. In the second, output every 20 ms keeps the silence limit from firing until the
  // ceiling of 1500 ms.
  const Case cases[] = {
      // 64 MB of output in a burst, then silence.
      {"head -c 64000000 /dev/zero | tr '\\0' x; echo; echo last words; sleep 30", 500ms, 10min,
       "The Forge installer showed no progress (no output) for 500 ms and was stopped. Its last output: last "
       "words. Check your connection and try again."},
      {"while :; do echo still going; sleep 0.02; done", 10min, 1500ms,
       "The Forge installer was still running after 1500 ms and was stopped. Its last output: still going. Check "
       "your connection and try again."},
  };
  for (const Case& c : cases) {
    bounds.quiet_limit = c.quiet;
    bounds.ceiling = c.ceiling;
    // The link goes first so that the script takes its place, instead of possibly being written
    // through it into the fake server that other runs use.
    fs::remove(java);
    // Only a first argument of "-jar" plays the installer; other calls are handed on with their
    // arguments unchanged. The exit code of 0 is never reached, as both scripts run until they are
    // stopped.
    test::write_file(java, "#!/bin/sh\nif [ \"$1\" = -jar ]; then " + std::string(c.run) + "; exit 0; fi\nexec " +
                               real_java + " \"$@\"\n");
    fs::permissions(java, fs::perms::owner_all);
    svc.forge("1.20.1", "47.2.0", test::fake_installer(""));
    EXPECT_EQ(test::error_of(create("forge", "1.20.1")), c.message) << c.run;
    EXPECT_FALSE(fs::exists(parent / "s"));
    const Strings events = progress.brief();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const std::string& e) {
      return e.starts_with("Installing Forge server (running ");
    })) << "no progress while it ran";
  }
}

TEST(ServerCreationText, DescribeProcessFailure) {
  // The fields are exit code, stdout and stderr. The second case has only a line break and an
  // ideographic space in stderr, which count as blank, so stdout speaks. In the last, a byte that
  // is not UTF-8 becomes the replacement character, so that the message stays valid text.
  const struct {
    ProgramOutput out;
    std::string expected;
  } cases[] = {
      {{1, "out", " err \n"}, "err"},
      {{1, " \t out\n", "\n \u3000"}, "out"},
      {{7, "", ""}, "no output (exit code 7)"},
      {{1, "", "bad \xff byte"}, "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_process_failure(c.out), c.expected);
  // Paper and Fabric put the version into the jar's name, which is why the version must pass the
  // file name rule; other platforms such as Forge get the fixed name.
  EXPECT_EQ(server_jar_file_name("paper", "1.21.1"), "paper-1.21.1.jar");
  EXPECT_EQ(server_jar_file_name("fabric", "1.20"), "fabric-server-1.20.jar");
  EXPECT_EQ(server_jar_file_name("forge", "1.20"), "server.jar");
}

// A made folder under a hidden name in `parent`, recorded as work in progress of the App-less
// journal `journal`.
PendingFolder staged_folder(const fs::path& journal, const fs::path& parent) {
  auto made = PendingFolder::make(journal, parent, "new");
  EXPECT_TRUE(made.ok()) << made.error();
  // Hands the folder over to the caller, who then owns it and its journal entry; dereferencing
  // gives an lvalue, so the move has to be spelled out.
  return std::move(*made);
}

TEST(ServerCreationText, CleanupThatCannotRemoveSaysWhere) {
  test::TempDir dir;
  PendingFolder staged = staged_folder(dir.path() / "journal", dir.path());
  // A copy taken before the clean-up, since the expected message and the restored permissions need
  // the path afterwards.
  const fs::path folder = staged.path();
  test::write_file(folder / "stuck", "x");
  // A file that cannot be removed: an immutable one (not even root removes it); or, for a user who
  // may not make a file immutable (that takes root), one in a folder the user may not write.
  const int fd = ::open((folder / "stuck").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The present flags are read first and the immutable bit is added to them, so the file's other
  // flags survive both the setting and the later clearing.
  int flags = 0;
  int failed = 0;  // why the file could not be made immutable
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
      (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0))
    failed = errno;
  std::string system_error = "Operation not permitted (os error 1)";
  // Removing a file needs write permission on its folder, not on the file, so a read-only folder
  // blocks it with error 13 where the immutable flag gives error 1. Root is left out because it
  // passes permission checks.
  if (failed == EPERM && ::geteuid() != 0) {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    system_error = "Permission denied (os error 13)";
  } else if (failed) {
    ::close(fd);
    GTEST_SKIP() << "the file cannot be made immutable here: " << std::strerror(failed)
                 << (failed == EPERM ? "" : " (the file system keeps no such flag)")
                 << ", and root may remove a file from a folder it has no write permission for";
  }
  Result<std::string> r = cleanup_failed_creation(err("Download failed: x"), staged, dir.path() / "half");
  if (!failed) {
    // Both obstacles are lifted before anything is compared: a failed check must not leave behind
    // a file that the temporary folder's own removal cannot delete.
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  ::close(fd);
  fs::permissions(folder, fs::perms::owner_all);
  // The message names the hidden folder where the leftovers really are, not "half", a name the
  // folder never took.
  EXPECT_EQ(test::error_of(r), "Download failed: x (additionally, failed to clean up the partially-created folder at " +
                                   folder.string() + ": " + system_error + " - you may need to delete it manually)");
  // Whole: the folder takes its name.
  PendingFolder next = staged_folder(dir.path() / "journal", dir.path());
  // With a good status the staged folder is renamed to its final name, and that path is the
  // result.
  EXPECT_EQ(*cleanup_failed_creation(ok(), next, dir.path() / "whole"), (dir.path() / "whole").string());
  EXPECT_TRUE(fs::is_directory(dir.path() / "whole"));
}

TEST(ServerCreationText, CleanupTakesATreeDeeperThanTheOpenFileLimit) {
  test::TempDir dir;
  PendingFolder staged = staged_folder(dir.path() / "journal", dir.path());
  const fs::path folder = staged.path();
  // The tree is built before the limit on open files is lowered. A removal that held one
  // descriptor open per level would run out somewhere in the 400 levels.
  ASSERT_TRUE(test::make_deep_tree(folder, 400, "d", "x", "x"));
  test::FewOpenFiles few;
  ASSERT_TRUE(few.lowered());
  // The original error comes back with nothing added, which means that the removal succeeded.
  EXPECT_EQ(test::error_of(cleanup_failed_creation(err("Download failed: x"), staged, dir.path() / "half")),
            "Download failed: x");
  // Looks at the name itself without following it, so even a dangling link left there would count
  // as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
}

// What stands at the name when a creation fails or ends, put there by someone else while it ran
// (a copy, a retry, another creation), is theirs: the creation removes only the folder it made, and
// a name taken meanwhile is an error in words.
TEST_F(ServerCreation, AFolderPutAtTheNameMeanwhileStaysWhole) {
  const std::string jar = test::file_bytes(test::fake_server_jar());
  const fs::path target = parent / "s";
  // 21 files make a partial deletion visible in the count. The target is captured by value, so the
  // copy inside the route handlers does not depend on this scope's variable.
  auto put_users_folder = [target] {
    for (int i = 0; i < 21; ++i) test::write_file(target / ("f" + std::to_string(i)), "the user's");
  };
  // The Java runtime is fetched (and fails) while the user's folder lands at the name.
  const fs::path java17 = app->data_dir() / "java" / "17", aside = app->data_dir() / "java-17-aside";
  // Moved aside rather than deleted, as the second half of the test needs the runtime back.
  fs::rename(java17, aside);
  app->endpoints().set("adoptium", svc.http.url());
  // The handler runs while the creation waits for its reply, which places the user's folder after
  // the check of the name at the start. Several requests may match the pattern, so the folder is
  // written only once.
  svc.http.route("GET", "/v3/*", [&](const test::RecordedRequest&) {
    if (!fs::exists(target)) put_users_folder();
    return StandInReply{.status = 404, .body = "gone"};
  });
  svc.vanilla("1.20.1", jar);
  const Result<std::string> on_java = create("vanilla", "1.20.1");
  ASSERT_FALSE(on_java.ok());
  EXPECT_EQ(test::files_below(target).size(), 21u) << on_java.error();
  // Only the user's folder is left: the hidden one the creation worked in is not beside it.
  EXPECT_EQ(test::names_in(parent), Strings{"s"});

  // The jar arrives whole, but the name was taken while it came: the user's folder stays.
  fs::remove_all(target);
  fs::rename(aside, java17);
  // Here the folder lands during the jar's download, so the early check passes and the conflict
  // shows only when the finished server is to take its name. That step must refuse, not merge or
  // replace.
  svc.http.route("GET", "/jars/server-1.20.1.jar", [&](const test::RecordedRequest&) {
    put_users_folder();
    return StandInReply{.body = jar};
  });
  const Result<std::string> taken = create("vanilla", "1.20.1");
  EXPECT_EQ(test::error_of(taken), target.string() + " already exists. Choose a different name or location.");
  EXPECT_EQ(test::files_below(target).size(), 21u);
  EXPECT_EQ(test::names_in(parent), Strings{"s"});
  // The record of work in progress is empty after both failures, so no later clean-up will go
  // looking for these folders.
  EXPECT_EQ(test::names_in(pending_work_folder(app->data_dir())), Strings{});
}

// A creation waiting on a slow download holds up no other command.
TEST_F(ServerCreation, OtherCommandsAnswerMeanwhile) {
  svc.vanilla("1.20.1", std::string(4000, 'j'));
  // Four chunks 400 ms apart keep the creation busy for more than a second, time enough for
  // another command to be answered.
  svc.http.route("GET", "/jars/server-1.20.1.jar",
                 StandInReply{.body = std::string(4000, 'j'), .chunk_size = 1000, .chunk_interval = 400ms});
  test::PendingCall creation;
  CommandRequest req;
  req.name = "create_server";
  req.args = {{"platform", "vanilla"}, {"mcVersion", "1.20.1"}, {"parentFolder", parent.string()}, {"name", "slow"}};
  req.answer = creation.channel();
  // Sent through the registry with an answer channel instead of the fixture's create, which would
  // wait for the end and leave no moment to ask anything else.
  dispatch(*app, command_registry(), std::move(req));
  // The first event shows that the creation has reached its download; asking sooner could pass
  // without the two ever overlapping.
  ASSERT_TRUE(test::wait_until([&] { return !progress.events().empty(); }));
  test::Answer known = test::call(*app, command_registry(), "get_known_servers");
  EXPECT_TRUE(known.ok) << known.payload;
  // Checked after the other command's answer: still no answer here proves that the two overlapped
  // and were not simply run in turn.
  EXPECT_FALSE(creation.answered_now());
  auto done = creation.wait(30s);
  ASSERT_TRUE(done && done->ok) << (done ? done->payload : "no answer");
  // The answer is JSON, so the path is compared as a quoted and escaped string.
  EXPECT_EQ(done->payload, nlohmann::json((parent / "slow").string()).dump());
}

}  // namespace
}  // namespace kw
