#include "server_process/server_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "lib/app.h"
#include "lib/files.h"
#include "lib/line_reader.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "platform/process.h"
#include "rcon/rcon.h"
#include "server_process/console.h"
#include "server_process/status.h"
#include "settings/detection.h"
#include "settings/server_config.h"

namespace kw {

std::string_view stop_word_of(GameType game) { return game == GameType::Rust ? "quit" : "stop"; }

bool platform_matches_commands_in_any_case(std::string_view platform) {
  return platform == "Paper" || platform == "Purpur" || platform == "Spigot" || platform == "Bukkit" ||
         platform == kPlatformBukkitUndetected;
}

namespace {

// The line without Minecraft's optional leading "/".
std::string_view command_word(GameType game, std::string_view command) {
  if (game == GameType::Minecraft && command.starts_with('/')) command.remove_prefix(1);
  return command;
}

// Whether the line is the stop word in some letter case, on any platform of the game.
bool may_be_stop(GameType game, std::string_view command) {
  const std::string_view word = command_word(game, command);
  return word == stop_word_of(game) || (game == GameType::Minecraft && ascii_lower(word) == stop_word_of(game));
}

}  // namespace

bool is_stop_console_command(GameType game, std::string_view platform, std::string_view command) {
  const std::string_view word = command_word(game, command);
  if (word == stop_word_of(game)) return true;
  return game == GameType::Minecraft && platform_matches_commands_in_any_case(platform) &&
         ascii_lower(word) == stop_word_of(game);
}

Task<Result<std::string>> send_server_command(App& app, ServerState& state, std::string folder, std::string command,
                                              KeyringPrompt prompt) {
  auto running = co_await is_server_running_async(app, state, folder);
  if (!running) co_return std::move(running).take_error();
  if (!*running) co_return err("Server is not running");
  auto params = co_await load_rcon_params(app, folder, prompt);
  if (!params) co_return std::move(params).take_error();
  // The game, and its platform, are read only for a line that may be a stop in one of them.
  bool stop = false;
  if (may_be_stop(GameType::Minecraft, command) || may_be_stop(GameType::Rust, command)) {
    auto judge = [folder, command] {
      const ServerConfig config = load_server_config(folder);
      if (is_stop_console_command(config.game_type, "", command)) return true;
      if (!may_be_stop(config.game_type, command)) return false;
      return is_stop_console_command(config.game_type, detect_server_info(folder, config).platform, command);
    };
    stop = co_await app.runtime().run_blocking(std::move(judge));
  }
  // Where the log ends before the word goes: the server's stopping line comes after it.
  uint64_t log_offset = 0;
  if (stop) log_offset = co_await app.runtime().run_blocking([folder] { return server_log_size(folder); });
  RconAttempt sent = co_await run_rcon_command_attempt(params->port, params->password, std::move(command));
  // Marked once it went out, whatever the answer: a server going down may close the connection
  // before it replies.
  if (stop && (sent.command_sent || sent.reply)) (void)mark_console_stop(app, folder, log_offset);
  co_return std::move(sent.reply);
}

bool is_stopping_line(std::string_view line) {
  const size_t at = line.find("]: ");
  if (at == std::string_view::npos || !line.starts_with('[')) return false;
  std::string_view message = line.substr(at + 3);
  while (!message.empty() && (message.back() == ' ' || message.back() == '\r')) message.remove_suffix(1);
  return message == "Stopping the server" || message == "Stopping server";
}

uint64_t server_log_size(const std::string& folder) {
  auto root = ServerRoot::open(folder);
  if (!root) return 0;
  bool not_regular = false;
  const int fd = open_regular_file_beneath(root->fd(), kServerLogPath, not_regular);
  if (fd < 0) return 0;
  Fd file(fd);
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

Result<LogChunk> read_server_log(const std::string& folder, uint64_t offset) {
  return read_log_page(folder, offset, kLogPageBytes);
}

Result<LogChunk> read_log_page(const std::string& folder, uint64_t offset, size_t page_bytes, size_t line_bytes) {
  auto root = ServerRoot::open(folder);
  if (!root) return LogChunk{};
  return read_log_page(*root, offset, page_bytes, line_bytes);
}

Result<LogChunk> read_log_page(const ServerRoot& root, uint64_t offset, size_t page_bytes, size_t line_bytes) {
  // Opened below the server folder with no link followed: a link there may lead anywhere.
  bool not_regular = false;
  const int fd = open_regular_file_beneath(root.fd(), kServerLogPath, not_regular);
  if (fd < 0 && not_regular) return err(not_regular_file_text(std::string(kServerLogPath)));
  if (fd < 0 && (errno == ELOOP || errno == EXDEV)) return root_error(errno, kServerLogPath);
  if (fd < 0) return LogChunk{};
  Fd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(os_error_text(errno));
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  // A file shorter than the offset was replaced or truncated since: read it from its start.
  const uint64_t start = offset <= length ? offset : 0;
  // An offset inside a line is where an earlier call stopped in a cut line not yet ended: the rest
  // of that line is skipped.
  bool inside_line = false;
  if (start > 0) {
    char before = '\n';
    ssize_t n;
    do n = ::pread(fd, &before, 1, static_cast<off_t>(start - 1));
    while (n < 0 && errno == EINTR);
    if (n < 0) return err(os_error_text(errno));
    inside_line = n == 1 && before != '\n';
  }
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return err(os_error_text(errno));
  LineReader reader(fd, start, line_bytes);
  LogChunk chunk;
  chunk.next_offset = start;
  for (LineReader::Line line; reader.next(line);) {
    if (inside_line) {
      inside_line = false;
      chunk.next_offset = line.end;
      continue;
    }
    // A line still being written comes whole with a later call, from the offset answered here; a
    // cut one is answered at once (only its first part is ever shown).
    if (!line.ended && !line.cut) break;
    // One page at most, but always at least one line: each call moves on. A cut line has been
    // read through already, so it is never left to the next call.
    if (!line.cut && !chunk.lines.empty() && line.end - start > page_bytes) break;
    std::string text = decode_utf8_lenient(line.text);
    if (line.cut) text += kCutLineNote;
    chunk.lines.push_back(std::move(text));
    chunk.next_offset = line.end;
    if (line.end - start >= page_bytes) break;
  }
  if (reader.error()) return err(os_error_text(reader.error()));
  return chunk;
}

}  // namespace kw
