// The program's command line: what each launch asks for, decided before anything starts, and the
// built program run as a child with a home and XDG folders of its own, reaching nothing outside
// loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "platform/program_run.h"
#include "support/files.h"
#include "support/sanitized.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(LaunchArguments, WhatEachLaunchAsksFor) {
  struct Case {
    std::vector<std::string> args;  // after the program path
    LaunchAction action;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{}, LaunchAction::Run, ""},
      {{"--headless"}, LaunchAction::Run, ""},
      {{"kettleway://connect?state=abc"}, LaunchAction::Run, ""},
      {{"KETTLEWAY:connect"}, LaunchAction::Run, ""},
      {{"--headless", "kettleway://connect?state=abc"}, LaunchAction::Run, ""},
      {{"--help"}, LaunchAction::Help, ""},
      {{"-h"}, LaunchAction::Help, ""},
      {{"--version"}, LaunchAction::Version, ""},
      {{"--version", "--help"}, LaunchAction::Help, ""},
      {{"--helpme"}, LaunchAction::Misuse, "unknown option '--helpme'"},
      {{"--help", "-x"}, LaunchAction::Misuse, "unknown option '-x'"},
      {{"--headless=1"}, LaunchAction::Misuse, "unknown option '--headless=1'"},
      {{"serve"}, LaunchAction::Misuse, "unexpected argument 'serve' (not a kettleway: link)"},
      {{"https://example.com/"},
       LaunchAction::Misuse,
       "unexpected argument 'https://example.com/' (not a kettleway: link)"},
      // What the terminal would act on is shown, not sent: escape sequences, other control
      // characters, C1 controls, bytes that are not UTF-8; a backslash is doubled.
      {{"--\x1b[2J\x1b]0;pwned\x07"}, LaunchAction::Misuse, "unknown option '--\\x1b[2J\\x1b]0;pwned\\x07'"},
      {{"a\r\nb\tc\x7f"},
       LaunchAction::Misuse,
       "unexpected argument 'a\\x0d\\x0ab\\x09c\\x7f' (not a kettleway: link)"},
      {{"-\xc2\x9b"
        "2J\xff\\x1b"},
       LaunchAction::Misuse,
       "unknown option '-\\u{009b}2J\\xff\\\\x1b'"},
      {{"-gr\xc3\xbc\xc3\x9f"
        "e"},
       LaunchAction::Misuse,
       "unknown option '-gr\xc3\xbc\xc3\x9f"
       "e'"},
      // A long one is cut after 200 characters (not inside one), and says so.
      {{"-" + std::string(100000, 'A')},
       LaunchAction::Misuse,
       "unknown option '-" + std::string(199, 'A') + "... (cut; 100001 bytes in all)'"},
      {{std::string(199, 'b') + "\xc3\xa9\xc3\xa9"},
       LaunchAction::Misuse,
       "unexpected argument '" + std::string(199, 'b') +
           "\xc3\xa9... (cut; 203 bytes in all)' (not a kettleway: link)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{"/opt/kettleway/kettleway"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const LaunchArgs got = parse_launch_args(argv);
    const std::string shown = argv.size() > 1 ? argv[1] : "(none)";
    EXPECT_EQ(got.action, c.action) << shown;
    EXPECT_EQ(got.problem, c.problem) << shown;
  }
}

// The built program, run with `args` in folders of its own (no display, requests past loopback
// sent to a closed local port). Its standard error is kept in a file of the folder.
struct ProgramRun {
  TempDir dir;
  std::optional<ExitCode> exit_code;
  std::string out;
  std::string err;

  explicit ProgramRun(const std::vector<std::string>& args) {
    const fs::path program = fs::path(KW_BINARY_DIR) / "kettleway";
    if (!fs::exists(program)) {
      ADD_FAILURE() << program << " is missing: build the program first";
      return;
    }
    for (const char* sub : {"home", "data", "cache", "config", "run"}) fs::create_directories(dir / sub);
    fs::permissions(dir / "run", fs::perms::owner_all);
    std::vector<std::string> line = {"-c",
                                     "f=$1; shift; exec \"$@\" 2>\"$f\"",
                                     "sh",
                                     (dir / "stderr").string(),
                                     "env",
                                     "-u",
                                     "DISPLAY",
                                     "-u",
                                     "WAYLAND_DISPLAY",
                                     "-u",
                                     "KETTLEWAY_HEADLESS",
                                     "HOME=" + (dir / "home").string(),
                                     "XDG_DATA_HOME=" + (dir / "data").string(),
                                     "XDG_CACHE_HOME=" + (dir / "cache").string(),
                                     "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                     "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                     "https_proxy=http://127.0.0.1:9",
                                     "http_proxy=http://127.0.0.1:9",
                                     "no_proxy=127.0.0.1,localhost",
                                     program.string()};
    line.insert(line.end(), args.begin(), args.end());
    // A program that started in spite of the option runs until this limit ends it.
    auto ran = run_program_limited("sh", line, std::chrono::seconds(60), true);
    if (!ran) {
      ADD_FAILURE() << ran.error();
      return;
    }
    exit_code = ran->exit_code;
    out = ran->out;
    err = test::read_file(dir / "stderr");
  }
  // What the program left in its folders: nothing when it started nothing.
  std::vector<std::string> left() const {
    std::vector<std::string> found;
    for (const char* sub : {"home", "data", "cache", "config", "run"})
      for (const auto& e : fs::recursive_directory_iterator(dir / sub)) found.push_back(e.path().string());
    return found;
  }
};

// What the README tells of the data folder, the lock on it and the local API's answers, the help
// tells too: a user without the README has only this.
TEST(LaunchArguments, TheHelpSaysWhereTheDataAndTheLogAre) {
  const std::string help = usage_text();
  std::string flat = help;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  for (const char* said : {"$XDG_DATA_HOME/com.talmo.kettleway",
                           "~/.local/share/com.talmo.kettleway",
                           "when XDG_DATA_HOME is unset or not an absolute path",
                           "~/.cache/com.talmo.kettleway",
                           "kettleway-server-config.json",
                           "Its log goes to standard error",
                           "kettleway.lock",
                           "\"Another Kettleway is using this data folder (...)\" and ends with 1",
                           "$XDG_RUNTIME_DIR/com.talmo.kettleway.sock",
                           "/tmp/kettleway-runtime-UID/ when XDG_RUNTIME_DIR is unset",  // path-check: text only
                           "503 at once when the keyring can't be read now",
                           "gets its 401 at once, without the keyring",
                           "does not answer at all waits for it up to 10 s",
                           "waits for them to end",
                           "the program's last lines name it (name and process id), its record stays until it has "
                           "ended, and the next run knows it as still stopping",
                           "(SIGHUP) does the same, except for a Kettleway started under nohup",
                           "403 for a request with an Origin header or another Host",
                           "413 for a body over 64 KiB",
                           "it asks every server it started or found running to stop, listed or not",
                           "a closed window goes at once",
                           "2 for a misuse of the command line",
                           "1 when a start is refused",
                           "101 when it cannot set itself up"})
    EXPECT_NE(flat.find(said), std::string::npos) << said;
  for (size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 100u) << "a line wider than a terminal: " << help.substr(start, end - start);
}

// The lines a started program prints: that it runs and in which mode, how to stop it, where its
// data and its log are, and what the local API answers, or why it is off.
TEST(LaunchArguments, TheRunningLinesSayHowToStopItAndWhereThingsAre) {
  using Mode = RunningFacts::Mode;
  struct Case {
    RunningFacts facts;
    std::vector<std::string> said, not_said;
  };
  const std::string in_use = "Local API server failed to start on port 39271: Address already in use";
  const std::vector<Case> cases = {
      {{Mode::Window, "/home/u/.local/share/com.talmo.kettleway", true, "127.0.0.1:39271"},  // path-check: text only
       {"Kettleway is running in its window.\n", "close the window, or press Ctrl-C",
        "Its data: /home/u/.local/share/com.talmo.kettleway; its log: this terminal (standard error).",
        "Local API: http://127.0.0.1:39271", "Settings -> Advanced", "answers 503"},
       {}},
      {{Mode::Headless, "/d", true, "127.0.0.1:39271"},
       {"Kettleway is running headless", "a second launch shows it", "Local API: http://127.0.0.1:39271"},
       {}},
      {{Mode::NoDisplay, "/d", false, in_use},
       {"without a window (no display)", "press Ctrl-C here", "Local API: off (" + in_use + ")."},
       {"close the window", "http://"}},
  };
  for (const auto& c : cases) {
    const std::string text = running_text(c.facts);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("the running servers are asked to stop and waited for (at most 8 s)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("when this terminal closes (SIGHUP), unless it was started under nohup"), std::string::npos)
        << text;
    for (const auto& s : c.said) EXPECT_NE(text.find(s), std::string::npos) << s << " in\n" << text;
    for (const auto& s : c.not_said) EXPECT_EQ(text.find(s), std::string::npos) << s << " in\n" << text;
  }
}

// The desktop program is built beside the tests, except in a build that leaves it out (the
// ThreadSanitizer build holds only what it runs).
struct ProgramCommandLine : ::testing::Test {
  void SetUp() override {
    if (!test::kProgramsBuilt) GTEST_SKIP() << "this build leaves the desktop program out";
  }
};

TEST_F(ProgramCommandLine, HelpAndVersionPrintAndEndStartingNothing) {
  for (const char* option : {"--help", "-h"}) {
    ProgramRun help({option});
    EXPECT_EQ(help.exit_code, std::optional<ExitCode>(0)) << option;
    EXPECT_EQ(help.out, usage_text()) << option;
    EXPECT_NE(help.out.find("--headless"), std::string::npos);
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_NE(help.out.find("kettleway://"), std::string::npos);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.left(), std::vector<std::string>{});
  }

  ProgramRun version({"--version"});
  EXPECT_EQ(version.exit_code, std::optional<ExitCode>(0));
  EXPECT_EQ(version.out, std::string("kettleway ") + KW_VERSION + "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.left(), std::vector<std::string>{});
}

// A misuse says what was wrong in one line on standard error, and where the usage is; the usage
// itself would push that line off a small terminal.
TEST_F(ProgramCommandLine, AnUnknownArgumentIsNamedInOneLineOnStandardErrorAndEndsWith2) {
  for (const std::string arg : {"--bogus", "serve", "--\x1b]0;title\x07\x1b[2J"}) {
    ProgramRun misuse({arg});
    EXPECT_EQ(misuse.exit_code, std::optional<ExitCode>(2)) << arg;
    EXPECT_EQ(misuse.out, "") << arg;
    const std::string problem = parse_launch_args(std::vector<std::string>{"kettleway", arg}).problem;
    EXPECT_EQ(misuse.err, "kettleway: " + problem + " (kettleway --help shows the usage)\n") << arg;
    EXPECT_EQ(misuse.err.find('\x1b'), std::string::npos) << "an escape sequence reached the terminal";
    EXPECT_EQ(misuse.left(), std::vector<std::string>{}) << arg;
  }
}

}  // namespace
}  // namespace kw
