// Hostile input from the page and from a server folder: folder arguments that are not absolute
// server folders, names with NUL or control characters, special files where the core reads, files
// too large to read whole, the RCON password's file mode and its duplicate keys, logs read in
// pages, a line without an end in every reader of logs (kept in part, in a small address space), a
// call too large to parse, and processes that leave their session to outlive a server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/command_registry.h"
#include "command_relay/status_report.h"
#include "lib/command.h"
#include "lib/files.h"
#include "lib/line_reader.h"
#include "log_diagnostics/diagnostics.h"
#include "platform/process.h"
#include "player_history/player_history.h"
#include "player_lists/player_lists.h"
#include "rcon/rcon.h"
#include "server_files/properties.h"
#include "server_process/server_log.h"
#include "settings/running_check.h"
#include "settings/server_config.h"
#include "support/address_space.h"
#include "support/call.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/outcomes.h"
#include "support/sanitized.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using json::Value;
using namespace std::chrono_literals;

struct HostileInput : ::testing::Test {
  test::TempDir dir;
  fs::path data = dir.path() / "data";
  App app{AppOptions{data, true, 2}};
  // No server of these tests runs.
  HostileInput() {
    set_server_running_check(app, [](const std::string&) -> Result<bool> { return false; });
  }
  test::Answer call(const std::string& name, Value args = Value::object()) {
    return test::call(app, command_registry(), name, std::move(args));
  }
  // A folder in the test's own folder holding `file` (none: empty).
  std::string make_folder(const std::string& name, const std::string& file = "server.properties") {
    fs::create_directories(dir.path() / name);
    if (!file.empty()) std::ofstream(dir.path() / name / file) << "motd=x\n";
    return (dir.path() / name).string();
  }
};

// ---- folder arguments

TEST_F(HostileInput, FolderArgumentsMustBeAbsolutePathsWithoutDotsOrNul) {
  const std::string f = make_folder("srv");
  const struct {
    std::string folder, error;
  } cases[] = {
      {".", "The folder must be given as an absolute path: ."},
      {"srv", "The folder must be given as an absolute path: srv"},
      {"", "No folder was given."},
      {f + "/..", "The folder path can't contain \".\" or \"..\" components: " + f + "/.."},
      {f + "/./", "The folder path can't contain \".\" or \"..\" components: " + f + "/./"},
      {f + std::string("\0junk", 5), "A folder path can't contain a NUL character."},
  };
  // Every kind of command that takes a folder: a registration, a delete, a setter, a getter, an
  // asynchronous one.
  for (const char* command :
       {"set_saved_server_folder", "delete_server", "set_server_ram_mb", "get_server_info", "start_server"}) {
    for (const auto& c : cases) {
      if (c.folder.empty() && std::string(command) == "set_saved_server_folder") continue;  // clears it
      auto a = call(command, {{"folder", c.folder}, {"ramMb", 2048}});
      EXPECT_FALSE(a.ok) << command << " " << c.folder;
      EXPECT_EQ(a.payload, c.error) << command;
    }
  }
  // Nothing was made or removed in the working folder or beside the server.
  EXPECT_FALSE(fs::exists("kettleway-server-config.json"));
  EXPECT_TRUE(fs::exists(fs::path(f) / "server.properties"));
  EXPECT_TRUE(call("set_saved_server_folder", {{"folder", ""}}).ok);
  // Lists of folders, and a folder beside another argument, are held to the same rule.
  EXPECT_EQ(call("set_secondary_backup_dir", {{"folder", f}, {"dir", "backups"}}).payload,
            "The folder must be given as an absolute path: backups");
  EXPECT_TRUE(call("set_secondary_backup_dir", {{"folder", f}, {"dir", "  "}}).ok);
}

TEST_F(HostileInput, OnlyAnExistingFolderIsRegistered) {
  const std::string file = (dir.path() / "notes.txt").string();
  std::ofstream(file) << "x";
  EXPECT_EQ(call("set_saved_server_folder", {{"folder", file}}).payload, "That's not a folder: " + file);
  const std::string missing = (dir.path() / "missing").string();
  EXPECT_EQ(call("set_saved_server_folder", {{"folder", missing}}).payload, "The folder doesn't exist: " + missing);
  EXPECT_EQ(call("get_known_servers").payload, "[]");
  const std::string f = make_folder("srv");
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
  EXPECT_EQ(call("get_known_servers").payload, Value::array({f}).dump());
}

TEST_F(HostileInput, DeleteTakesOnlyAKnownFolderHoldingAServer) {
  const std::string user = make_folder("photos", "server.jar");  // a server when it was added
  const std::string holds_data = dir.path().string();
  std::ofstream(dir.path() / "server.properties") << "x";
  const std::string rust = make_folder("rust", "RustDedicated");
  const std::string jar = make_folder("jar", "Server.JAR");
  const std::string ours = make_folder("ours", "kettleway-server-config.json");
  for (const auto& f : {user, holds_data, rust, jar, ours})
    ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
  // Its server went since: photos are all it holds now.
  fs::remove(fs::path(user) / "server.jar");
  std::ofstream(fs::path(user) / "holiday.jpg") << "x";

  EXPECT_EQ(call("delete_server", {{"folder", user}}).payload,
            "Refusing to delete " + user + ": it holds no server files.");
  EXPECT_EQ(call("delete_server", {{"folder", holds_data}}).payload,
            "Refusing to delete " + holds_data + ": it holds the program's own data folder.");
  EXPECT_TRUE(fs::exists(fs::path(user) / "holiday.jpg"));
  EXPECT_TRUE(fs::exists(data));
  for (const auto& f : {rust, jar, ours}) {
    auto a = call("delete_server", {{"folder", f}});
    EXPECT_TRUE(a.ok) << f << ": " << a.payload;
    EXPECT_FALSE(fs::exists(f));
  }
}

// ---- names

TEST_F(HostileInput, NamesWithNulControlOrBidiCharactersAreRefused) {
  const std::string f = make_folder("nn");
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
  const std::pair<std::string, std::string> cases[] = {
      {std::string("nn\0zz", 5), "A name can't contain a NUL character."},
      {"a\nb", "A name can't contain line breaks or other control characters."},
      {"a\rb", "A name can't contain line breaks or other control characters."},
      {"a\tb", "A name can't contain line breaks or other control characters."},
      {"a\xC2\x85"
       "b",
       "A name can't contain line breaks or other control characters."},
      {"gpj.\xE2\x80\xAE"
       "exe",
       "A name can't contain bidirectional text controls."},
      {"a\xE2\x81\xA6"
       "b",
       "A name can't contain bidirectional text controls."},
  };
  for (const auto& [name, error] : cases) {
    auto a = call("rename_server_folder", {{"folder", f}, {"newName", name}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, error);
  }
  EXPECT_TRUE(fs::is_directory(f));
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
  // A name that is only text outside those is taken.
  auto a = call("rename_server_folder", {{"folder", f}, {"newName", "Überwelt \xE2\x9C\x93"}});
  EXPECT_TRUE(a.ok) << a.payload;
  // NUL anywhere in another path or name argument is refused as well.
  EXPECT_EQ(
      call("read_server_file_text", {{"folder", f}, {"subdir", ""}, {"filename", std::string("a\0b", 3)}}).payload,
      "The text can't contain a NUL character.");
}

// A player's name that a console command would split (a ban's reason after the blank) or that
// holds control characters is refused before anything is stored; letter case is the game's to judge.
TEST_F(HostileInput, PlayerNamesACommandWouldSplitAreRefused) {
  const std::string f = make_folder("bans");
  for (const std::string name : {"bad name!", "", "a\tb",
                                 "a\xC2\xA0"
                                 "b",
                                 "a\xE3\x80\x80"
                                 "b",
                                 "a\x7F", "a\xC2\x85"})
    EXPECT_EQ(call("add_temp_ban", {{"folder", f}, {"player", name}, {"unbanAtUnix", 5}}).payload,
              "A player name can't be empty or hold spaces or control characters.")
        << name;
  EXPECT_EQ(call("get_temp_bans", {{"folder", f}}).payload, "[]");
  EXPECT_TRUE(call("add_temp_ban", {{"folder", f}, {"player", "steve_2"}, {"unbanAtUnix", 5}}).ok);
  EXPECT_EQ(call("get_temp_bans", {{"folder", f}}).payload, R"([{"player":"steve_2","unban_at_unix":5}])");
}

// Every player name the program records or acts on is one the game could have: no line break that
// would forge a second console line, no name past the game's length to swell the configuration. A
// name read from an offline-mode server's own list keeps its other characters.
TEST_F(HostileInput, PlayerNamesAreOnesTheGameCouldHave) {
  const std::string f = make_folder("players");
  const std::string rust = make_folder("rust", "RustDedicated");
  ASSERT_TRUE(update_server_config(rust, [](ServerConfig& c) { c.game_type = GameType::Rust; }).ok());
  const auto record = [&](const std::string& folder, const std::string& name) {
    return std::vector<test::Answer>{
        call("record_player_seen", {{"folder", folder}, {"player", name}}),
        call("record_player_session", {{"folder", folder}, {"name", name}, {"joinTs", 1}, {"leaveTs", 2}}),
        call("add_temp_ban", {{"folder", folder}, {"player", name}, {"unbanAtUnix", 5}}),
    };
  };
  const std::string spaces = "A player name can't be empty or hold spaces or control characters.";
  const std::string too_long = "A player name can't be longer than 16 characters.";
  const std::pair<std::string, std::string> refused[] = {
      {"a\nstop", spaces},
      {"a\rb", spaces},
      {"Abcdefghijklmnopq", too_long},  // 17
      {std::string(3u << 20, 'x'), too_long},
      {"\xC3\xA9" + std::string(16, 'e'), too_long},  // 17 characters, whatever their bytes
  };
  for (const auto& [name, error] : refused) {
    SCOPED_TRACE(name.substr(0, 20));
    for (const auto& a : record(f, name)) EXPECT_EQ(a.payload, error);
  }
  const ServerConfig stored = load_server_config(f);
  EXPECT_TRUE(stored.seen_players.empty());
  EXPECT_TRUE(stored.temp_bans.empty());
  EXPECT_EQ(call("get_player_history", {{"folder", f}}).payload, "[]");

  // 16 characters, and the other characters an offline-mode server lets a name have.
  for (const std::string name : {"Abcdefghijklmnop", "J\xC3\xB6rg-\xC3\xA9t\xC3\xA9.x"})
    for (const auto& a : record(f, name)) EXPECT_TRUE(a.ok) << name << ": " << a.payload;
  EXPECT_EQ(load_server_config(f).seen_players,
            (std::vector<std::string>{"Abcdefghijklmnop", "J\xC3\xB6rg-\xC3\xA9t\xC3\xA9.x"}));
  // Another game allows longer names, up to its own length.
  for (const auto& a : record(rust, "Abcdefghijklmnopq")) EXPECT_TRUE(a.ok) << a.payload;
  for (const auto& a : record(rust, std::string(33, 'r')))
    EXPECT_EQ(a.payload, "A player name can't be longer than 32 characters.");
}

// The name rule wherever a new name is given: the server folder's new name and a new folder in it.
// Invisible and blank characters are refused, a joiner stays between two emoji only.
TEST_F(HostileInput, NamesWithInvisibleOrBlankCharactersAreRefused) {
  std::string f = make_folder("names");
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
  const std::string invisible = "A name can't contain invisible formatting characters.";
  const std::string blank = "A name can't contain blank characters other than the ordinary space.";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a\u200Bb", invisible},  // zero-width space
      {"a\uFEFFb", invisible},  // byte order mark
      {"a\u202Eb", "A name can't contain bidirectional text controls."},
      {"a\u200Db", invisible},  // a joiner between letters
      {"a\u034Fb", invisible},  // combining grapheme joiner
      {"a\u115Fb", invisible},  // the Hangul fillers
      {"a\u1160b", invisible},
      {"a\u3164b", invisible},
      {"\u3164", invisible},
      {"a\uFFA0b", invisible},
      {"a\u2800b", blank},  // braille pattern blank
      {"\u2800", blank},
      {"a\u00A0b", blank},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467 family", std::nullopt},
      {"Überwelt", std::nullopt},
      {"\u041C\u0438\u0440", std::nullopt},
      {"\u4E16\u754C", std::nullopt},
      {"\u0627\u0644\u0639\u0627\u0644\u0645", std::nullopt},
  };
  for (const auto& [name, problem] : cases) {
    auto made = call("create_server_folder", {{"folder", f}, {"name", name}});
    EXPECT_EQ(made.ok, !problem) << name;
    EXPECT_EQ(made.payload, problem.value_or("null")) << name;
    EXPECT_EQ(fs::is_directory(fs::path(f) / name), !problem) << name;
    // A file saved under a new name from the editor passes the same rule.
    auto written =
        call("write_server_file_text", {{"folder", f}, {"subdir", ""}, {"filename", name + ".txt"}, {"contents", "x"}});
    EXPECT_EQ(written.payload, problem.value_or("null")) << name;
    EXPECT_EQ(fs::exists(fs::path(f) / (name + ".txt")), !problem) << name;
    auto renamed = call("rename_server_folder", {{"folder", f}, {"newName", name}});
    EXPECT_EQ(renamed.ok, !problem) << name;
    if (problem) {
      EXPECT_EQ(renamed.payload, *problem) << name;
      EXPECT_TRUE(fs::is_directory(f)) << name;
    } else if (renamed.ok) {
      f = Value::parse(renamed.payload).get<std::string>();
      EXPECT_EQ(fs::path(f).filename(), name);
    }
  }
  // A file that is there already keeps being saved, whatever made its name.
  const std::string odd = "odd\u200B.txt";
  std::ofstream(fs::path(f) / odd) << "old";
  EXPECT_TRUE(
      call("write_server_file_text", {{"folder", f}, {"subdir", ""}, {"filename", odd}, {"contents", "new"}}).ok);
  EXPECT_EQ(test::read_file(fs::path(f) / odd), "new");
  // Nothing but the names that pass was made beside the server folder.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u) << "the data folder and the server folder";
}

TEST_F(HostileInput, RenameTakesOnlyARegisteredFolder) {
  const std::string f = make_folder("srv");
  const std::string file = (dir.path() / "notes.txt").string();
  std::ofstream(file) << "x";
  EXPECT_EQ(call("rename_server_folder", {{"folder", f}, {"newName", "x"}}).payload,
            "Refusing to rename " + f + ": it is not a known server folder.");
  // A plain file that got into the list before folders were checked.
  const fs::path data2 = dir.path() / "data2";
  fs::create_directories(data2);
  std::ofstream(data2 / "kettleway-settings.json") << Value{{"known_servers", Value::array({f, file})}}.dump();
  App fresh{AppOptions{data2, true, 2}};
  set_server_running_check(fresh, [](const std::string&) -> Result<bool> { return false; });
  EXPECT_EQ(test::call(fresh, command_registry(), "rename_server_folder", {{"folder", file}, {"newName", "x"}}).payload,
            "Refusing to rename " + file + ": it is not a folder.");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::is_directory(f));
}

// ---- links where the logs are

// A link at the logs, the log or the crash reports leads no reader out: the console's replay, the
// relay's new lines and the diagnostics read only what is in the server folder itself.
TEST_F(HostileInput, LogReadersFollowNoLink) {
  const std::string kSign = "java.lang.OutOfMemoryError";
  const std::string kLine = "[12:00:00] [Server thread/ERROR]: " + kSign;
  const std::string kReport = "crash-reports/crash-2024-01-01.txt";
  const fs::path outside = dir.path() / "outside";
  test::write_file(outside / "latest.log", kLine + "\n");
  test::write_file(outside / "crash-2024-01-01.txt", kSign + "\n");
  const struct Case {
    const char* link;  // null: the files themselves, in the folder
    const char* to;    // below `outside`
  } cases[] = {
      {nullptr, nullptr},
      {"logs", ""},
      {"logs/latest.log", "latest.log"},
      {"crash-reports", ""},
      {kReport.c_str(), "crash-2024-01-01.txt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path f = make_folder("srv" + std::to_string(n++), "");
    const std::string what = c.link ? c.link : "no link";
    if (c.link) {
      fs::create_directories((f / c.link).parent_path());
      fs::create_symlink(outside / c.to, f / c.link);
    } else {
      test::write_file(f / "logs/latest.log", kLine + "\n");
      test::write_file(f / kReport, kSign + "\n");
    }
    const bool log_linked = c.link && std::string_view(c.link).starts_with("logs");
    const std::vector<std::string> lines = c.link ? std::vector<std::string>{} : std::vector<std::string>{kLine};

    auto replay = read_server_log(f.string(), 0);
    if (log_linked) EXPECT_EQ(test::error_of(replay), "Refusing unsafe path: logs/latest.log") << what;
    else EXPECT_EQ(replay.ok() ? replay->lines : std::vector<std::string>{replay.error()}, lines) << what;
    EXPECT_EQ(take_new_console_lines(app, f.string()), lines) << what;
    std::vector<std::string> read;
    for (const auto& finding : scan_server_folder(f.string(), {})) read.push_back(finding.file);
    const std::vector<std::string> both = {"logs/latest.log", kReport};
    EXPECT_EQ(read, c.link ? std::vector<std::string>{} : both) << what;
  }
}

// ---- special and large files

// A named pipe wherever the core reads a file: each read ends at once with an error or a default,
// and other commands go on answering.
TEST_F(HostileInput, NamedPipesAreNeverRead) {
  const std::string f = make_folder("srv", "server.jar");  // a server, to be known
  ASSERT_TRUE(call("set_saved_server_folder", {{"folder", f}}).ok);
  fs::remove(fs::path(f) / "server.jar");
  fs::create_directories(fs::path(f) / "logs");
  for (const char* name : {"logs/latest.log", "kettleway-server-config.json", "whitelist.json", "server.properties"})
    ASSERT_EQ(::mkfifo((fs::path(f) / name).c_str(), 0600), 0) << name;

  auto log = call("read_server_log", {{"folder", f}, {"offset", 0}});
  EXPECT_FALSE(log.ok);
  EXPECT_EQ(log.payload, "latest.log is not a regular file (a pipe, device or socket is never read)");
  auto whitelist = call("read_whitelist", {{"folder", f}});
  EXPECT_FALSE(whitelist.ok);
  EXPECT_EQ(whitelist.payload, "whitelist.json: not a regular file (a pipe, device or socket is never read)");
  auto props =
      call("set_server_properties", {{"folder", f}, {"entries", Value::array({{{"key", "motd"}, {"value", "x"}}})}});
  EXPECT_FALSE(props.ok);
  EXPECT_EQ(props.payload, "server.properties: not a regular file (a pipe, device or socket is never read)");
  EXPECT_TRUE(call("get_server_ram_mb", {{"folder", f}}).ok);
  EXPECT_TRUE(call("get_known_servers").ok);
  EXPECT_TRUE(call("get_platform").ok);
}

TEST_F(HostileInput, OversizedListsAndSettingsFilesAreRefused) {
  const std::string f = make_folder("srv", "");
  std::string big = "[";
  while (big.size() <= kMaxPlayerListBytes) big += R"({"uuid":"00000000-0000-0000-0000-000000000000","name":"Alex"},)";
  big += R"({"uuid":"u","name":"B"}])";
  std::ofstream(fs::path(f) / "whitelist.json") << big;
  auto a = call("read_whitelist", {{"folder", f}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "whitelist.json: the file is larger than 8 MB");
  std::ofstream(fs::path(f) / "ops.json") << "[]";
  EXPECT_EQ(call("read_ops", {{"folder", f}}).payload, "[]");

  ReadOutcome r = read_whole_file(fs::path(f) / "whitelist.json", 1024);
  EXPECT_FALSE(r.text);
  EXPECT_EQ(r.refused, ReadOutcome::Refused::TooLarge);
}

// A long log comes in pages, each call going on where the last ended, and every line comes once; a
// line longer than the limit comes as its first part with the note.
TEST_F(HostileInput, LogsAreReadInBoundedPages) {
  const std::string f = make_folder("srv", "");
  fs::create_directories(fs::path(f) / "logs");
  std::string text;
  std::vector<std::string> lines;
  for (int i = 0; text.size() < 3 * kLogPageBytes; ++i) {
    lines.push_back("[12:00:00] [Server thread/INFO]: line " + std::to_string(i) + std::string(100, 'x'));
    text += lines.back() + "\n";
  }
  const std::string huge(kLogPageBytes + 10, 'y');
  text += huge + "\nlast\n";
  std::ofstream(fs::path(f) / "logs/latest.log", std::ios::binary) << text;

  std::vector<std::string> got;
  uint64_t offset = 0;
  int calls = 0;
  while (offset < text.size() && calls < 100) {
    auto chunk = read_server_log(f, offset);
    ASSERT_TRUE(chunk.ok()) << chunk.error();
    const bool cut = std::any_of(chunk->lines.begin(), chunk->lines.end(),
                                 [](const std::string& l) { return l.ends_with(kCutLineNote); });
    if (!cut) EXPECT_LE(chunk->next_offset - offset, kLogPageBytes);
    ASSERT_GT(chunk->next_offset, offset);
    offset = chunk->next_offset;
    got.insert(got.end(), chunk->lines.begin(), chunk->lines.end());
    ++calls;
  }
  EXPECT_GE(calls, 4);
  ASSERT_EQ(got.size(), lines.size() + 2);
  EXPECT_TRUE(std::equal(lines.begin(), lines.end(), got.begin()));
  EXPECT_EQ(got[lines.size()], std::string(kMaxLineBytes, 'y') + std::string(kCutLineNote));
  EXPECT_EQ(got.back(), "last");
}

// ---- lines without an end

// A file of `gap` zero bytes (sparse: no disk used) with no line feed, then `tail`.
void write_endless_line(const fs::path& file, std::uint64_t gap, const std::string& tail) {
  fs::create_directories(file.parent_path());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(gap)), 0);
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(gap)), static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

// Lines as a failure shows them: a run of zero bytes at a line's start by its length.
std::vector<std::string> brief(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    const size_t zeros = std::min(line.find_first_not_of('\0'), line.size());
    out.push_back(zeros ? "<" + std::to_string(zeros) + " zero bytes>" + line.substr(zeros) : line);
  }
  return out;
}

// The kept part of a line of zero bytes, as shown and as brief() gives it.
const std::string kCutZeros = "<" + std::to_string(kMaxLineBytes) + " zero bytes>" + std::string(kCutLineNote);

// Every line with where it ends, whatever the size of the reads: a line longer than the limit is
// cut between characters and the rest of it dropped, its end still found.
TEST(LineReader, CutsLongLinesAndFindsTheirEnds) {
  struct Out {
    std::string text;
    bool cut, ended;
    std::uint64_t end;
    bool operator==(const Out&) const = default;
  };
  const std::string euro = "\xE2\x82\xAC";
  const struct {
    std::string file;
    std::vector<Out> lines;
  } cases[] = {
      {"", {}},
      {"ab\r\ncd", {{"ab", false, true, 4}, {"cd", false, false, 6}}},
      {"abcdef\n\nxy\n", {{"abcd", true, true, 7}, {"", false, true, 8}, {"xy", false, true, 11}}},
      {"abcd\nabcde\r\n", {{"abcd", false, true, 5}, {"abcd", true, true, 12}}},
      {"abcdefghij", {{"abcd", true, false, 10}}},  // never ended
      {"ab" + euro + "cd\nz", {{"ab", true, true, 8}, {"z", false, false, 9}}},
      {"\x80\x80\x80\x80\x80\x80\n", {{"\x80\x80\x80\x80", true, true, 7}}},  // no character to keep whole
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::write_file(dir / "f", c.file);
    for (std::size_t read_size : {1, 2, 3, 7, 4096}) {
      SCOPED_TRACE(::testing::PrintToString(c.file) + " read size " + std::to_string(read_size));
      const int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      LineReader reader(fd, 0, 4, read_size);
      std::vector<Out> got;
      for (LineReader::Line l; reader.next(l);) got.push_back({std::string(l.text), l.cut, l.ended, l.end});
      ::close(fd);
      EXPECT_EQ(reader.error(), 0);
      EXPECT_EQ(got, c.lines);
      EXPECT_EQ(reader.cut_lines(),
                static_cast<std::uint64_t>(std::count_if(got.begin(), got.end(), [](const Out& o) { return o.cut; })));
    }
  }
}

TEST(EndlessLine, EveryLogReaderKeepsABoundedPartOfIt) {
  constexpr std::uint64_t kGap = 1ull << 30;
  const std::string kSign = "java.lang.OutOfMemoryError";
  const struct Case {
    const char* reader;
    const char* file;
    std::string tail;
    std::function<void(const std::string& folder)> check;
  } cases[] = {
      {"diagnostics scan", "logs/latest.log", "\n" + kSign + "\n",
       [&](const std::string& folder) {
         const auto found = scan_server_folder(folder, {});
         ASSERT_EQ(found.size(), 1u);
         EXPECT_EQ(found[0].file, "logs/latest.log");
         EXPECT_EQ(brief(found[0].context), (std::vector<std::string>{kCutZeros, kSign}));
       }},
      {"crash report", "crash-reports/crash-2024-01-01.txt", "\n" + kSign + "\n",
       [&](const std::string& folder) {
         const auto found = scan_server_folder(folder, {});
         ASSERT_EQ(found.size(), 1u);
         EXPECT_EQ(found[0].file, "crash-reports/crash-2024-01-01.txt");
         EXPECT_EQ(brief(found[0].context), (std::vector<std::string>{kCutZeros, kSign}));
       }},
      {"log replay", "logs/latest.log", "\n[12:00:00] [Server thread/INFO]: Alex joined the game\n",
       [&](const std::string& folder) {
         auto first = read_server_log(folder, 0);
         ASSERT_TRUE(first.ok()) << first.error();
         EXPECT_EQ(brief(first->lines), std::vector<std::string>{kCutZeros});
         EXPECT_EQ(first->next_offset, kGap + 1);
         auto second = read_server_log(folder, first->next_offset);
         ASSERT_TRUE(second.ok()) << second.error();
         EXPECT_EQ(second->lines, std::vector<std::string>{"[12:00:00] [Server thread/INFO]: Alex joined the game"});
       }},
      {"play-session history", "kettleway-player-history.jsonl",
       "\n"
       R"({"name":"Alex","join_ts":1,"leave_ts":2})"
       "\n",
       [&](const std::string& folder) {
         EXPECT_EQ(get_player_history(folder), (std::vector<PlayerSession>{{"Alex", 1, 2}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    test::TempDir dir;
    const std::string folder = (dir / "server").string();
    write_endless_line(fs::path(folder) / c.file, kGap, c.tail);
    test::AddressSpaceLimit limit(300ull << 20);
    try {
      c.check(folder);
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "the reader ran out of its 300 MB";
    }
    EXPECT_FALSE(limit.exceeded()) << "the reader held " << limit.peak() << " bytes at once";
  }
}

// ---- the RCON password on disk

TEST_F(HostileInput, RconSettingsAreWrittenPrivatelyAndOverEveryDuplicate) {
  const std::string f = make_folder("srv", "");
  const fs::path props = fs::path(f) / "server.properties";
  const struct {
    std::string before, after;
  } cases[] = {
      {"rcon.password=old\nmotd=A\nrcon.password=older\n",
       "rcon.password=pw\nmotd=A\nrcon.password=pw\nenable-rcon=true\nrcon.port=25585\n"},
      // A line continued by a trailing backslash is one property, as the game reads it.
      {"motd=A \\\n  B\nrcon.pass\\\n word = x\\\\\nrcon.port:1\n",
       "motd=A \\\n  B\nrcon.password=pw\nrcon.port=25585\nenable-rcon=true\n"},
      // Keys the game splits at white space or ":", and escaped characters in a key.
      {"  rcon.password old\nrcon\\.password:y\n# rcon.password=comment\n",
       "rcon.password=pw\nrcon.password=pw\n# rcon.password=comment\nenable-rcon=true\nrcon.port=25585\n"},
  };
  for (const auto& c : cases) {
    std::ofstream(props, std::ios::binary | std::ios::trunc) << c.before;
    ::chmod(props.c_str(), 0644);
    ASSERT_TRUE(write_rcon_settings(f, GameType::Minecraft, 25585, "pw").ok());
    EXPECT_EQ(test::read_file(props), c.after) << c.before;
    struct stat st {};
    ASSERT_EQ(::stat(props.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The general rule is unchanged: the first of two lines is the one a setting changes.
  std::ofstream(props, std::ios::binary | std::ios::trunc) << "motd=a\nmotd=b\n";
  ASSERT_TRUE(write_server_properties(f, {{"motd", "c"}}).ok());
  EXPECT_EQ(test::read_file(props), "motd=c\nmotd=b\n");
}

// Files named as temporary files of writes once were (a writer gone, an old one whose pid came round
// again, one of a live process, one that only looks alike) are files like any other: a write into
// their folder leaves them all.
TEST_F(HostileInput, TemporaryFilesArePrivateAndNoFileGoesForItsName) {
  const fs::path folder = make_folder("srv", "");
  const fs::path gone = folder / ".server.properties.tmp-999999999-3";
  const fs::path old = folder / (".whitelist.json.tmp-" + std::to_string(::getpid()) + "-7");
  const fs::path live = folder / (".x.json.tmp-" + std::to_string(::getpid()) + "-8");
  const fs::path other = folder / ".notes.tmp-x-1";
  for (const auto& p : {gone, old, live, other}) std::ofstream(p) << "secret";
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(old, long_ago);
  ASSERT_TRUE(write_file_atomically(folder / "server.properties", "rcon.password=pw\n").ok());
  for (const auto& p : {gone, old, live, other}) EXPECT_EQ(test::read_file(p), "secret") << p;
  ASSERT_TRUE(write_file_atomically(folder / "server.properties", "x", FileMode::Private).ok());
  struct stat st {};
  ASSERT_EQ(::stat((folder / "server.properties").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---- calls and processes

TEST(CallSize, ACallLargerThanTheLimitIsRefusedWithItsSize) {
  EXPECT_EQ(call_size_problem(kMaxCallBytes), std::nullopt);
  EXPECT_EQ(call_size_problem(50u << 20), "The call is too large (50 MB; at most 16 MB).");
  EXPECT_EQ(call_size_problem(17'000'000), "The call is too large (16.2 MB; at most 16 MB).");
  EXPECT_EQ(call_size_problem(kMaxCallBytes + 1), "The call is too large (16.1 MB; at most 16 MB).");
}

// A process that leaves its session (setsid) and its parent still carries its mark, and ends with
// the child that started it.
TEST(Orphans, AProcessThatLeftItsSessionEndsWithItsStarter) {
  test::TempDir dir;
  const fs::path pid_file = dir.path() / "escaped.pid";
  SpawnOptions o;
  o.program = "sh";
  o.args = {"-c",
            "setsid sh -c 'echo $$ > \"$0\"; exec sleep 60' \"$0\" </dev/null >/dev/null 2>&1 &"
            " while [ ! -s \"$0\" ]; do sleep 0.05; done",
            pid_file.string()};
  o.pipe_stdin = o.pipe_stdout = o.pipe_stderr = false;
  auto child = spawn_process(o);
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE((*child)->wait().ok());
  const pid_t escaped = std::stoi(test::read_file(pid_file));
  const bool ended = test::wait_until([&] { return test::process_ended(static_cast<uint32_t>(escaped)); });
  if (!ended) ::kill(escaped, SIGKILL);
  EXPECT_TRUE(ended) << "the process that left its session outlived its starter";
}

}  // namespace
}  // namespace kw
