// The metrics history: the TPS reply reading, the day window of the history file, its written form,
// damaged files, and one sampler pass over real fake game servers.
#include "metrics_history/metrics_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "lib/app.h"
#include "lib/files.h"
#include "lib/history_file.h"
#include "platform/process.h"
#include "rcon/rcon.h"
#include "rcon_test_support.h"
#include "server_process/server_state.h"
#include "settings/known_servers.h"
#include "settings/server_config.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// Gives one history line without its line break, so that a case can choose \n, \r\n or no ending
// at all. The rest must start with a comma and close the brace.
std::string line(uint64_t ts, const char* rest = ",\"cpu_percent\":1.0,\"memory_mb\":1,\"tps\":null}") {
  return "{\"ts_unix\":" + std::to_string(ts) + rest;
}

TEST(ParseTpsAfter, RepliesOfTheGameServers) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string text, marker;
    std::optional<float> want;
  } cases[] = {
      // Paper: past the ':' after the marker, the first figure; colour codes only separate.
      {"\xC2\xA7"
       "6TPS from last 1m, 5m, 15m: \xC2\xA7"
       "a20.0, \xC2\xA7"
       "a19.8, \xC2\xA7"
       "a19.95",
       "TPS", 20.0f},
      {"TPS from last 1m, 5m, 15m: *21.5, 19.8", "TPS", 21.5f},  // no upper bound
      {"Overall: Mean tick time: 2.500 ms. Mean TPS: 20.000", "Mean TPS:", 20.0f},
      // Several lines joined: a later ':' does not move the reading past the marker's own figure.
      {"Dim minecraft:overworld (minecraft:overworld): Mean tick time: 2.500 ms. Mean TPS: 19.500"
       "Dim minecraft:the_nether (minecraft:the_nether): Mean tick time: 2.500 ms. Mean TPS: 20.000",
       "Mean TPS:", 19.5f},
      {"TPS: 20.", "TPS", 20.0f},
      {"TPS: x.5", "TPS", 0.5f},
      {"TPS: . 1.2.3 7", "TPS", 7.0f},               // a lone point and 1.2.3 do not read
      {"TPS no colon 18.25 then", "TPS", 18.25f},    // without a ':' the rest stays
      {"TPS: " + std::string(60, '9'), "TPS", inf},  // too long for a float
      {"tps: 20.0", "TPS", std::nullopt},            // the marker's case matters
      {"Unknown or incomplete command, see below for errortps<--[HERE]", "TPS", std::nullopt},
      {"forge tps<--[HERE]", "Mean TPS:", std::nullopt},
      {"TPS: none", "TPS", std::nullopt},
  };
  // The optional floats are compared with no tolerance: infinity equals infinity, and a text
  // without a reading must give nullopt, so a 0.0 in its place would fail.
  for (const auto& c : cases) EXPECT_EQ(parse_tps_after(c.text, c.marker), c.want) << c.text;
}

// The members are initialised in this order, so dir has to stay first: folder and file are built
// from its path.
struct MetricsFile : ::testing::Test {
  test::TempDir dir;
  std::string folder = dir.path().string();
  fs::path file = dir.path() / "kettleway-metrics.jsonl";
};

TEST_F(MetricsFile, FirstSampleIsWrittenCompactWithShortestFloats) {
  append_metrics_sample(folder, {1000, 12.5f, 512, 20.0f});
  // The text is compared byte for byte: no spaces, the keys in this order, a whole float keeping
  // its point (20.0), and a line break at the end.
  EXPECT_EQ(test::read_file(file), "{\"ts_unix\":1000,\"cpu_percent\":12.5,\"memory_mb\":512,\"tps\":20.0}\n");
  append_metrics_sample(folder, {1010, 0.1f, 0, std::nullopt});
  // JSON has no NaN or infinity, so both are written as null. For tps that is an ordinary absent
  // figure, but cpu_percent needs a number.
  append_metrics_sample(folder, {1020, NAN, 3, std::numeric_limits<float>::infinity()});
  EXPECT_EQ(test::read_file(file),
            "{\"ts_unix\":1000,\"cpu_percent\":12.5,\"memory_mb\":512,\"tps\":20.0}\n"
            "{\"ts_unix\":1010,\"cpu_percent\":0.1,\"memory_mb\":0,\"tps\":null}\n"
            "{\"ts_unix\":1020,\"cpu_percent\":null,\"memory_mb\":3,\"tps\":null}\n");
  // The sample with no finite CPU figure does not read back.
  EXPECT_EQ(get_metrics_history(folder),
            (std::vector<MetricsSample>{{1000, 12.5f, 512, 20.0f}, {1010, 0.1f, 0, std::nullopt}}));
}

// With a new sample at 100000 the cut-off is 100000 - 86400 = 13600, so 13600 stays and 13599
// goes. At 80000 the same subtraction in uint64_t would wrap to a huge number, so the cut-off has
// to stop at 0 for the samples 0 and 50 to survive.
TEST_F(MetricsFile, AnAppendKeepsOneDayBeforeTheNewSample) {
  struct Case {
    const char* what;
    std::string before;
    uint64_t new_ts;
    std::vector<uint64_t> kept;  // the ts_unix of the file's lines after the append, in order
  } cases[] = {
      {"exactly a day older stays, a second more goes",
       line(100000 - 86401) + "\n" + line(100000 - 86400) + "\n" + line(99990) + "\n",
       100000,
       {13600, 99990, 100000}},
      {"a new sample in the first day keeps everything", line(0) + "\n" + line(50) + "\n", 80000, {0, 50, 80000}},
      {"later samples stay, in file order",
       line(500000) + "\n" + line(400000) + "\n",
       450000,
       {500000, 400000, 450000}},
      {"damaged, non-UTF-8 and overlong lines go, the rest stays",
       line(10) + "\nnot json\n" + line(20, ",\"cpu_percent\":\"x\",\"memory_mb\":1}") + "\n{\"ts_unix\":\xFF}\n" +
           std::string(kMaxHistoryLineBytes + 5, ' ') + "\n\r\n" + line(30) + "\r\n" + line(40),
       50,
       {10, 30, 40, 50}},
      {"an extra key and an absent tps read; the array form reads",
       line(1, ",\"cpu_percent\":2.0,\"memory_mb\":3,\"extra\":[1]}") + "\n[2,1.5,4]\n",
       5,
       {1, 2, 5}},
  };
  for (const auto& c : cases) {
    // All rows share one path, so the file is replaced first and nothing from the previous row's
    // append counts.
    test::write_file(file, c.before);
    append_metrics_sample(folder, {c.new_ts, 1.0f, 1, std::nullopt});
    std::vector<uint64_t> got;
    // The timestamps are collected in file order, so the comparison also shows that an append does
    // not sort: 500000 stays ahead of 400000.
    for_each_history_line(file, [&](std::string_view l) { got.push_back(json::from_text<MetricsSample>(l)->ts_unix); });
    EXPECT_EQ(got, c.kept) << c.what;
    // Timestamps alone do not show the line endings, so the raw text is checked too: lines that
    // came with \r\n must be written back with a plain \n.
    const std::string text = test::read_file(file);
    EXPECT_TRUE(text.ends_with("}\n") && text.find("\r") == std::string::npos) << c.what;
  }
}

TEST_F(MetricsFile, HistoryIsSortedStablyAndSkipsWhatDoesNotRead) {
  EXPECT_TRUE(get_metrics_history(folder).empty());  // no file
  // Two samples share the timestamp 30 with CPU figures 1.0 and 3.0, which shows whether equal
  // timestamps keep their file order. The last line has no line break.
  test::write_file(file,
                   line(30, ",\"cpu_percent\":1.0,\"memory_mb\":1}") + "\n" + "garbage\n" +
                       line(10, ",\"cpu_percent\":2.0,\"memory_mb\":1,\"tps\":19.5}") + "\r\n\xC3\x28\n" +
                       line(30, ",\"cpu_percent\":3.0,\"memory_mb\":1}") + "\n" +
                       line(20, ",\"cpu_percent\":4.0,\"memory_mb\":1,\"ts_unix\":5}"));  // a key twice: unreadable
  EXPECT_EQ(
      get_metrics_history(folder),
      (std::vector<MetricsSample>{{10, 2.0f, 1, 19.5f}, {30, 1.0f, 1, std::nullopt}, {30, 3.0f, 1, std::nullopt}}));
}

TEST_F(MetricsFile, AFileThatCannotBeReadIsLeftAlone) {
  fs::create_directories(file);  // opens, but reading fails
  // The append must give up here: putting a new file in place of one it could not read would lose
  // the history.
  append_metrics_sample(folder, {100, 1.0f, 1, std::nullopt});
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_TRUE(get_metrics_history(folder).empty());
  // The one entry is the directory made above; a file left beside it would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no temp file left
}

// ---- one pass of the sampler over fake game servers run as this program's children

Task<int> one_pass(App& app) {
  // The test goes on only once this await returns. In this app the loop ends after a single pass,
  // which the sample counts of 1 and then 2 below confirm.
  co_await metrics_sampler_loop(app);
  co_return 0;
}

struct SamplerPass : ::testing::Test {
  // Declared before app so that it is destroyed after it, while the app's data folder still
  // exists.
  test::TempDir dir;
  App app{AppOptions{dir.path() / "data", true, 2}};
  std::vector<std::string> started;

  // gtest runs this after a failed ASSERT too, so the servers in the map do not outlive the test.
  // The kill comes before the wait, which would otherwise last until the server ended by itself.
  void TearDown() override {
    auto running = app.state().running.lock();
    for (auto& [folder, server] : *running) {
      (void)server.child->kill();
      (void)server.child->wait();
    }
    running->clear();
  }

  std::string make_folder(const std::string& name) {
    const std::string folder = (dir.path() / name).string();
    fs::create_directories(folder);
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_TRUE(update_server_config(folder, [](ServerConfig&) {}).ok());  // a server folder, to be known
    EXPECT_TRUE(set_saved_server_folder(app, folder).ok());
    return folder;
  }

  // Starts the fake server in `folder` as start_server leaves it: a child in `running`.
  void start(const std::string& folder, const std::string& switches, bool with_rcon) {
    test::write_file(fs::path(folder) / "server.properties",
                     "server-port=" + std::to_string(test::FakeServer::free_game_port()) + "\n");
    test::write_file(fs::path(folder) / "fake-server.properties", switches);
    // RCON is set up before the spawn so that its settings are in place when the server starts. A
    // failed ASSERT leaves only this function, not the test that called it.
    if (with_rcon) ASSERT_TRUE(test::run_task(app.runtime().executor(), ensure_rcon_configured(app, folder)).ok());
    SpawnOptions opts;
    opts.program = "java";  // from PATH
    // The first switch stops the JVM from keeping its performance data file, and the second keeps
    // the heap small, as four servers run at once.
    opts.args = {"-XX:-UsePerfData", "-Xmx64m", "-jar", test::FakeServer::jar().string(), "nogui"};
    opts.cwd = folder;
    // Nothing here reads the output, and a pipe that nobody empties would block the child once it
    // is full. wait_ready looks at the log file instead.
    opts.pipe_stdout = false;
    opts.pipe_stderr = false;
    auto child = spawn_process(opts);
    ASSERT_TRUE(child.ok()) << child.error();
    // Taken out before the child is moved into the map, since this pointer no longer holds the
    // process after that.
    Fd in = (*child)->take_stdin();
    app.state().running.lock()->emplace(folder, RunningServer{std::move(*child), std::move(in), std::nullopt});
    started.push_back(folder);
  }

  // Polls the log for up to 30 seconds and gives false on a timeout, so that the caller's ASSERT
  // can name the folder. The steady clock keeps a change of the system time from altering the
  // wait.
  bool wait_ready(const std::string& folder, const std::string& marker) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (test::read_file(fs::path(folder) / "logs" / "latest.log").find(marker) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(SamplerPass, SamplesEachRunningServerWithItsTps) {
  test::FakeServer probe;
  if (!probe.available()) GTEST_SKIP() << probe.why_unavailable();
  app.state().timings.stats_prime_pause = std::chrono::milliseconds(50);

  // All five folders are known to the app but only four are started: being known is not enough to
  // be sampled.
  const std::string paper = make_folder("paper"), forge = make_folder("forge"), vanilla = make_folder("vanilla"),
                    no_rcon = make_folder("no-rcon"), stopped = make_folder("stopped");
  start(paper, "flavour=paper\ntps=19.5,18.0,17.0\n", true);
  start(forge, "flavour=forge\nforge_tps_dimensions=true\ntps=18.25\n", true);
  start(vanilla, "", true);
  start(no_rcon, "flavour=paper\n", false);  // never set up: no stored password
  // A pass that ran before RCON was listening could miss the TPS. The server without RCON is
  // awaited by its start-up line instead.
  for (const auto& f : {paper, forge, vanilla}) ASSERT_TRUE(wait_ready(f, "RCON running on")) << f;
  ASSERT_TRUE(wait_ready(no_rcon, "]: Done (")) << no_rcon;

  const uint64_t before = unix_now();
  test::run_task(app.runtime().executor(), one_pass(app));
  const uint64_t after = unix_now();

  struct Want {
    std::string folder;
    std::optional<float> tps;
  } wants[] = {{paper, 19.5f}, {forge, 18.25f}, {vanilla, std::nullopt}, {no_rcon, std::nullopt}};
  for (const auto& w : wants) {
    auto samples = get_metrics_history(w.folder);
    // An ASSERT, because samples[0] below needs at least one element.
    ASSERT_EQ(samples.size(), 1u) << w.folder;
    EXPECT_EQ(samples[0].tps, w.tps) << w.folder;
    // The bounds are inclusive because the whole pass can fall within one second.
    EXPECT_GE(samples[0].ts_unix, before);
    EXPECT_LE(samples[0].ts_unix, after);
    EXPECT_GT(samples[0].memory_mb, 0u) << w.folder;
    EXPECT_TRUE(std::isfinite(samples[0].cpu_percent) && samples[0].cpu_percent >= 0) << w.folder;
  }
  EXPECT_FALSE(fs::exists(fs::path(stopped) / "kettleway-metrics.jsonl"));

  // A second pass appends to the history.
  test::run_task(app.runtime().executor(), one_pass(app));
  EXPECT_EQ(get_metrics_history(paper).size(), 2u);
}

}  // namespace
}  // namespace kw
