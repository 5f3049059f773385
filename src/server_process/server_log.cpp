#include "server_process/server_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "lib/app.h"
#include "lib/files.h"
#include "lib/utf8.h"
#include "platform/process.h"
#include "rcon/rcon.h"
#include "server_process/status.h"

namespace kw {

Task<Result<std::string>> send_server_command(App& app, ServerState& state, std::string folder, std::string command) {
  auto running = co_await is_server_running_async(app, state, folder);
  if (!running) co_return std::move(running).take_error();
  if (!*running) co_return err("Server is not running");
  auto params = co_await load_rcon_params(app, folder);
  if (!params) co_return std::move(params).take_error();
  co_return co_await run_rcon_command(params->port, params->password, std::move(command));
}

Result<LogChunk> read_server_log(const std::string& folder, uint64_t offset) {
  return read_log_page(folder, offset, kLogPageBytes);
}

Result<LogChunk> read_log_page(const std::string& folder, uint64_t offset, size_t page_bytes) {
  const std::filesystem::path path = std::filesystem::path(folder) / "logs" / "latest.log";
  bool not_regular = false;
  const int fd = open_regular_file(path, not_regular);
  if (fd < 0 && not_regular) return err(not_regular_file_text(path));
  if (fd < 0) return LogChunk{};
  Fd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(os_error_text(errno));
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  // A file shorter than the offset was replaced or truncated since: read it from its start.
  const uint64_t start = offset <= length ? offset : 0;
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return err(os_error_text(errno));
  // One page at most: a long log comes in pages, each call going on from the offset answered.
  std::string bytes(page_bytes, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  // A line longer than a whole page is answered in pieces, so that reading always moves on. A
  // piece ends where a character does; the next one starts with the rest of the line.
  if (got == page_bytes && bytes.find('\n') == std::string::npos) {
    size_t cut = utf8_whole_prefix(bytes);
    if (cut == 0) cut = got;  // a page smaller than one character: moving on comes first
    LogChunk piece;
    piece.next_offset = start + cut;
    piece.lines.push_back(decode_utf8_lenient(std::string_view(bytes).substr(0, cut)));
    return piece;
  }
  LogChunk chunk;
  // Only whole lines: what follows the last line feed is a line still being written, read whole
  // (from the offset answered here) by a later call.
  const size_t end = bytes.rfind('\n');
  if (end == std::string::npos) {
    chunk.next_offset = start;
    return chunk;
  }
  chunk.next_offset = start + end + 1;
  const std::string text = decode_utf8_lenient(std::string_view(bytes).substr(0, end + 1));
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    chunk.lines.emplace_back(line);
    rest.remove_prefix(nl + 1);
  }
  return chunk;
}

}  // namespace kw
