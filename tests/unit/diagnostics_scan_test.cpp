// The log diagnostics over a server folder: the piecewise file reader (checked against the
// line-list rules), the literal finder, the choice of crash reports, the sources' order, the
// command, and the sample output of the fake game server.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/command_registry.h"
#include "lib/command.h"
#include "lib/line_reader.h"
#include "log_diagnostics/diagnostics.h"
#include "log_diagnostics/rules.h"
#include "ping_fake_server.h"
#include "server_process/console.h"
#include "support/call.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The reading rule of the diagnostics: split at "\n", one "\r" before it dropped, no empty last
// line after a final "\n".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> codes_of(const std::vector<DiagnosticFinding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.code + " " + f.file);
  return out;
}

std::string fixture(const std::string& name) {
  return test::slurp(fs::path(KW_SOURCE_DIR) / "tests/unit/fixtures/logs" / name);
}

TEST(DiagnosticsFinder, FindsTheEarliestLiteralLikeAPlainSearch) {
  // The trigger literals, and the same with a two-byte one, which no three-byte piece can screen
  // (the plain search then does all the work).
  std::vector<std::string_view> screened(diagnostics::kTriggerLiterals.begin(), diagnostics::kTriggerLiterals.end());
  std::vector<std::string_view> plain = screened;
  plain.push_back("ch");
  std::mt19937 rng(7);
  const std::string alphabet = "abcdeoOMWAwhich missing!ID:Watchdogcorrupted \n[]";
  for (int round = 0; round < 300; ++round) {
    const auto& literals = round % 5 ? screened : plain;
    std::string text(rng() % 400, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    for (int k = rng() % 3; k > 0; --k) {
      std::string_view lit = literals[rng() % literals.size()];
      size_t at = rng() % (text.size() + 1);
      // Sometimes cut the literal by the end of the text.
      text.insert(at, rng() % 4 ? std::string(lit) : std::string(lit.substr(0, lit.size() - 1)));
    }
    diagnostics::LiteralFinder finder(literals);
    if (round % 2) finder.tune(text);
    const uint64_t mask = round % 3 ? ~0ULL >> (64 - literals.size()) : 0xDA5A5ULL;
    finder.set_active(mask);
    for (size_t from = 0; from <= text.size(); from += 1 + rng() % 50) {
      size_t expected = text.size();
      for (size_t i = 0; i < literals.size(); ++i) {
        if (!(mask >> i & 1)) continue;
        expected = std::min(expected, std::min(text.find(literals[i], from), text.size()));
      }
      const char* got = finder.find(text.data() + from, text.data() + text.size());
      ASSERT_EQ(size_t(got - text.data()), expected) << "round " << round << " from " << from;
    }
  }
}

TEST(DiagnosticsFinder, AnOverlappingLiteralDoesNotHideAnEarlierStart) {
  // "defg" lies inside "abcdefghij", whose screening piece is its rare end "hij": the piece of the
  // later literal is met first, yet the earlier start is the answer.
  diagnostics::LiteralFinder finder({"abcdefghij", "defg"});
  finder.tune(std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c') + std::string(1000, 'd') +
              std::string(1000, 'e') + std::string(1000, 'f') + std::string(1000, 'g') + std::string(1000, 'x'));
  for (size_t pad : {0, 5, 30, 31, 60, 100}) {
    const std::string text = std::string(pad, 'x') + "abcdefghij" + std::string(100, 'x');
    EXPECT_EQ(size_t(finder.find(text.data(), text.data() + text.size()) - text.data()), pad) << pad;
  }
}

// Lines for random logs: plain lines, every sign the rules know, blocks, noise and line endings.
const std::vector<std::string> kPool = {
    "[10:00:00] [Server thread/INFO]: Player joined the game",
    "[10:00:01] [Server thread/INFO]: <Alex> hi",
    "",
    "\r",
    "plain line with a CR\r",
    "java.lang.OutOfMemoryError: Java heap space",
    "Address already in use",
    "Exception in thread \"main\" x",
    "java.lang.NoClassDefFoundError: org/lwjgl/glfw/GLFW",
    "java.lang.ClassNotFoundException: org.lwjgl.Sys",
    "NoClassDefFoundError ClassNotFoundException",
    "Watchdog",
    "data is corrupted",
    "Advancement corrupted",
    "[main/ERROR]: A potential solution has been determined:",
    "\t - Install fabric-api, any version.",
    "\t - Install alpha.",
    "\t - Mod 'Alpha Extra' (alpha-extra) 1.0 requires version 2.0 or later of mod 'Alpha' (alpha), which is missing!",
    "\tMod ID: 'beta', Requested by: 'alpha', Expected range: '[2.0,)', Actual version: '[MISSING]'",
    "\tMod ID: 'gamma', Requested by: 'alpha', Actual version: '1.0'",
    "Mod ID: 'x' without the other label",
    "x which is missing!",
    "é ü 漢字 é — a line in other scripts, with a Watchdog",
    "A fatal error has been detected by the Java Runtime Environment",
};

TEST(DiagnosticsFile, PiecewiseReadingAgreesWithTheLineRules) {
  test::TempDir dir;
  std::mt19937 rng(11);
  std::vector<std::string> texts = {fixture("all-codes.log"), "", "\n", "a\r\r\nb", "corrupted", "x\ncorrupted\n"};
  for (int round = 0; round < 60; ++round) {
    std::string text;
    const int lines = 1 + int(rng() % 120);
    for (int k = 0; k < lines; ++k) {
      text += kPool[rng() % kPool.size()];
      if (k + 1 < lines || rng() % 2) text += (rng() % 5 ? "\n" : "\r\n");
    }
    texts.push_back(std::move(text));
  }
  const size_t read_sizes[] = {1, 5, 64, 1000, 0};
  for (size_t t = 0; t < texts.size(); ++t) {
    const fs::path file = dir / ("log" + std::to_string(t));
    write_file(file, texts[t]);
    const auto expected = analyze_log_lines("logs/latest.log", split_lines(texts[t]));
    for (size_t rs : read_sizes) {
      auto got = diagnostics::analyze_log_file(file, "logs/latest.log", rs);
      ASSERT_TRUE(got.has_value()) << t;
      ASSERT_EQ(*got, expected) << "text " << t << " read size " << rs << "\n" << texts[t];
    }
  }
}

TEST(DiagnosticsFile, LineEndingsAndUnreadableFiles) {
  test::TempDir dir;
  write_file(dir / "crlf.log", "a\r\nb\r\r\nWatchdog\r\nd\n");
  auto found = analyze_log_file(dir / "crlf.log", "logs/latest.log");
  ASSERT_TRUE(found && found->size() == 1);
  EXPECT_EQ((*found)[0].context, (std::vector<std::string>{"a", "b\r", "Watchdog", "d"}));

  write_file(dir / "last.log", "corrupted\r");  // no line feed: the carriage return stays
  found = analyze_log_file(dir / "last.log", "x");
  ASSERT_TRUE(found && found->size() == 1);
  EXPECT_EQ((*found)[0].line, "corrupted\r");

  const std::string bad_bytes[] = {"corrupted\n\xff\n", "\xc3", "\xed\xa0\x80", "\xc0\xaf", "ok\n\xf4\x90\x80\x80"};
  for (const auto& bytes : bad_bytes) {
    write_file(dir / "bad.log", bytes);
    EXPECT_FALSE(analyze_log_file(dir / "bad.log", "x").has_value());
    EXPECT_FALSE(diagnostics::analyze_log_file(dir / "bad.log", "x", 1).has_value());
  }
  EXPECT_FALSE(analyze_log_file(dir / "missing.log", "x").has_value());
  EXPECT_FALSE(analyze_log_file(dir.path(), "x").has_value());  // a folder
  write_file(dir / "empty.log", "");
  EXPECT_EQ(analyze_log_file(dir / "empty.log", "x"), std::vector<DiagnosticFinding>{});
}

TEST(DiagnosticsFile, ALongLogIsReadInPieces) {
  // 40 MB of ordinary lines with signs near the start, across piece boundaries and at the end.
  test::TempDir dir;
  const fs::path file = dir / "big.log";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string filler = "[10:00:00] [Server thread/INFO]: Saving chunks for level 'ServerLevel[world]'\n";
    out << "java.lang.OutOfMemoryError\n";
    for (int i = 0; i < 520000; ++i) {
      out << filler;
      if (i == 270000) out << "Mod ID: 'b', Requested by: 'a'\n";
    }
    out << "Watchdog";
  }
  auto found = analyze_log_file(file, "logs/latest.log");
  ASSERT_TRUE(found);
  EXPECT_EQ(codes_of(*found), (std::vector<std::string>{"KETL-001 logs/latest.log", "KETL-019 logs/latest.log",
                                                        "KETL-014 logs/latest.log"}));
  EXPECT_EQ((*found)[1].context.size(), 5u);
  EXPECT_EQ((*found)[2].context.size(), 3u);
}

// A line longer than the limit is known by its first part, whatever the read size: a sign in it is
// found and shown with the note, one past the limit is not, and the cut lines are counted.
TEST(DiagnosticsFile, ALongLineIsKnownByItsFirstPart) {
  test::TempDir dir;
  const std::string pad(kMaxLineBytes, 'x');
  write_file(dir / "cut.log", "Watchdog " + pad + "java.lang.OutOfMemoryError\nafter\n" + pad + "corrupted\n");
  const std::string first = ("Watchdog " + pad).substr(0, kMaxLineBytes) + std::string(kCutLineNote);
  const std::string third = pad + std::string(kCutLineNote);
  for (size_t rs : {1000, 0}) {
    std::uint64_t cuts = 0;
    auto found = diagnostics::analyze_log_file(dir / "cut.log", "x", rs, &cuts);
    ASSERT_TRUE(found);
    EXPECT_EQ(cuts, 2u);
    ASSERT_EQ(codes_of(*found), (std::vector<std::string>{"KETL-014 x"}));
    EXPECT_TRUE((*found)[0].line == first) << (*found)[0].line.size();
    EXPECT_TRUE((*found)[0].context == (std::vector<std::string>{first, "after", third}));
  }
}

struct ServerFolder : ::testing::Test {
  test::TempDir dir;
  std::string folder = (dir.path() / "server").string();
  fs::path at(const std::string& rel) const { return fs::path(folder) / rel; }
};

TEST_F(ServerFolder, SourcesInOrderAndTheTwoNewestCrashReports) {
  write_file(at("logs/latest.log"), "java.lang.OutOfMemoryError\n");
  write_file(at("crash-reports/crash-2024-05-01_10.00.00-server.txt"), "Watchdog 01\n");
  write_file(at("crash-reports/crash-2024-05-03_10.00.00-server.txt"), "Watchdog 03\ncorrupted\n");
  write_file(at("crash-reports/crash-2024-05-02_10.00.00-server.txt"), "Watchdog 02\n");
  write_file(at("crash-reports/crash-2024-05-04_10.00.00-server.TXT"), "Watchdog 04\n");
  write_file(at("crash-reports/crash-2024-05-05_10.00.00-server.txt.bak"), "Watchdog 05\n");
  const auto found = scan_server_folder(folder, {"x", "java.lang.OutOfMemoryError"});
  EXPECT_EQ(codes_of(found), (std::vector<std::string>{
                                 "KETL-001 logs/latest.log",
                                 "KETL-014 crash-reports/crash-2024-05-03_10.00.00-server.txt",
                                 "KETL-016 crash-reports/crash-2024-05-03_10.00.00-server.txt",
                                 "KETL-014 crash-reports/crash-2024-05-02_10.00.00-server.txt",
                                 "KETL-001 console output",
                             }));
  EXPECT_EQ(found[1].line, "Watchdog 03");
}

TEST_F(ServerFolder, UnreadableSourcesOnlyDropOut) {
  // A name whose only "." comes first has no extension; an unreadable entry is skipped.
  write_file(at("crash-reports/.txt"), "Watchdog hidden\n");
  write_file(at("crash-reports/b.txt"), "Watchdog b\n");
  fs::create_directories(at("crash-reports/c.txt"));
  write_file(at("logs/latest.log"), "OutOfMemoryError\n\x80\n");
  auto found = scan_server_folder(folder, {"StackOverflowError"});
  EXPECT_EQ(codes_of(found), (std::vector<std::string>{"KETL-014 crash-reports/b.txt", "KETL-013 console output"}));

  // Crash-report names that are not UTF-8 are labelled with U+FFFD.
  write_file(at("crash-reports/d\xff.txt"), "corrupted\n");
  found = scan_server_folder(folder, {});
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].file, "crash-reports/d\xEF\xBF\xBD.txt");

  EXPECT_TRUE(scan_server_folder((dir.path() / "none").string(), {}).empty());
}

TEST_F(ServerFolder, TheCommandAddsTheConsoleCapture) {
  write_file(at("logs/latest.log"), "corrupted\n");
  App app{AppOptions{dir.path() / "data", true, 1}};
  push_console_line(app.state(), folder, "Watchdog");
  push_console_line(app.state(), folder + "/", "OutOfMemoryError");  // another folder text
  auto a = test::call(app, command_registry(), "scan_server_logs", {{"folder", folder}});
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(
      a.payload,
      R"([{"file":"logs/latest.log","code":"KETL-016","explanation":"Something on disk (a world file, mod )"
      R"(cache, etc.) is reporting as corrupted.","line":"corrupted","context":["corrupted"],"is_solution":true},)"
      R"({"file":"console output","code":"KETL-014","explanation":"The server's watchdog force-killed it for )"
      R"(freezing - a mod or plugin likely hung a game tick.","line":"Watchdog","context":["Watchdog"],)"
      R"("is_solution":true}])");

  a = test::call(app, command_registry(), "scan_server_logs", {{"folder", (dir.path() / "none").string()}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.payload, "[]");
}

// The fake game server prints the sample of every code; its latest.log and crash report give the
// findings that the fixture lines give (KETL-004 goes to standard error only, as the JVM prints it).
TEST_F(ServerFolder, SampleOutputOfTheFakeServer) {
  ASSERT_TRUE(fs::exists(test::FakeServerProcess::jar())) << "build the target fake_server_jar";
  const char* codes[] = {"KETL-001", "KETL-002", "KETL-003", "KETL-004", "KETL-005", "KETL-006",      "KETL-007",
                         "KETL-008", "KETL-009", "KETL-010", "KETL-011", "KETL-012", "KETL-013",      "KETL-014",
                         "KETL-015", "KETL-016", "KETL-017", "KETL-018", "KETL-019", "KETL-019-forge"};
  std::string switches;
  int n = 0;
  for (const char* c : codes) switches += "ready." + std::to_string(++n) + "=fake error " + c + "\n";
  switches += "ready." + std::to_string(++n) + "=fake crash\n";
  test::FakeServerProcess server(folder, test::free_loopback_port(), switches);
  ASSERT_TRUE(server.start());
  ASSERT_EQ(server.wait_exit(), 1) << server.console();

  const auto found = scan_server_folder(folder, {});
  const auto expected = analyze_log_lines("logs/latest.log", split_lines(fixture("all-codes.log")));
  // Lines as printed, without the clock of the log prefix.
  auto strip_clock = [](std::string s) { return s.size() > 11 && s[0] == '[' && s[9] == ']' ? s.substr(11) : s; };
  std::vector<std::pair<std::string, std::string>> got_lines, want_lines;
  for (const auto& f : found)
    if (f.file == "logs/latest.log") got_lines.emplace_back(f.code, strip_clock(f.line));
  for (const auto& f : expected)
    if (f.code != "KETL-004") want_lines.emplace_back(f.code, strip_clock(f.line));
  EXPECT_EQ(got_lines, want_lines);
  // The crash report's own exception line carries no sign; the report is still read.
  bool report_seen = false;
  for (const auto& e : fs::directory_iterator(at("crash-reports"))) report_seen |= e.path().extension() == ".txt";
  EXPECT_TRUE(report_seen);
  // KETL-004 comes from the console (standard error).
  const auto console = analyze_log_lines("console output", split_lines(server.console()));
  bool startup = false;
  for (const auto& f : console) startup |= f.code == "KETL-004";
  EXPECT_TRUE(startup);
}

}  // namespace
}  // namespace kw
