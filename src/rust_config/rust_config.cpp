#include "rust_config/rust_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "lib/files.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "records/game_type.h"
#include "server_files/properties.h"
#include "settings/server_config.h"

namespace kw {

namespace {

constexpr std::string_view kCfgFolder = "cfg";
constexpr std::string_view kCfgFile = "cfg/server.cfg";

// Whether the line holds `key`: trimmed, it begins with the key and white space follows (or, when
// `bare_counts`, nothing follows). On a match `rest` is what follows the key.
bool line_holds(std::string_view line, std::string_view key, bool bare_counts, std::string_view& rest) {
  std::string_view t = trim_unicode(line);
  if (t.substr(0, key.size()) != key) return false;
  rest = t.substr(key.size());
  // `t` ends in no white space, so the rest starts with white space exactly when trimming shortens it.
  if (rest.empty()) return bare_counts;
  return trim_unicode(rest).size() < rest.size();
}

}  // namespace

namespace {

// The settings text `text` with `key` set to `value`: its line replaced, or one added at the end.
std::string with_setting(std::string_view text, std::string_view key, std::string_view value) {
  std::string setting;
  setting.append(key).append(" \"").append(value).append("\"");
  std::string out;
  bool found = false;
  for (std::string_view line : split_setting_lines(text)) {
    std::string_view rest;
    if (line_holds(line, key, false, rest)) {
      out += setting;
      found = true;
    } else {
      out.append(line);
    }
    out += '\n';
  }
  if (!found) out.append(setting).append("\n");
  return out;
}

}  // namespace

Status set_rust_cfg_value(const std::string& folder, std::string_view key, std::string_view value) {
  {
    // A value already set (a start's RCON settings, set by the start before) is only a read, which
    // waits for no lock: the file is only ever replaced whole.
    auto root = ServerRoot::open(folder);
    if (!root) return std::move(root).take_error();
    const ReadOutcome now = root->read(kCfgFile);
    struct stat st {};
    if (now.text && with_setting(*now.text, key, value) == *now.text && root->stat_at(kCfgFile, st) == 0 &&
        S_ISREG(st.st_mode) && (st.st_mode & 077) == 0)
      return ok();
  }
  // Read-change-write under the folder's lock, so that two changes at once both land.
  auto lock = lock_server_folder(folder);
  if (!lock) return std::move(lock).take_error();
  auto root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  ReadOutcome r = root->read(kCfgFile);
  // A link on the way is never read or written through: the file holds the RCON password.
  if (r.error == ELOOP || r.error == EXDEV) return root_error(r.error, kCfgFile);
  // A file that is there but cannot be read keeps its contents.
  if (!r.text && r.error != ENOENT && r.error != ENOTDIR)
    return err(r.refused == ReadOutcome::Refused::No ? os_error_text(r.error) : "server.cfg: " + r.error_text());
  const std::string out = with_setting(r.text ? *r.text : std::string_view(), key, value);

  if (!root->make_folders(kCfgFolder)) return root_error(errno, kCfgFolder);
  // The file holds the RCON password: it is readable by its owner only.
  return root->write(kCfgFile, out, FileMode::Private);
}

std::optional<std::string> read_rust_cfg_value(const std::string& folder, std::string_view key) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::nullopt;
  ReadOutcome r = root->read(kCfgFile);
  if (!r.text || !is_valid_utf8(*r.text)) return std::nullopt;
  for (std::string_view line : split_setting_lines(*r.text)) {
    std::string_view rest;
    if (!line_holds(line, key, true, rest)) continue;
    std::string_view v = trim_unicode(rest);
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return std::string(v);
  }
  return std::nullopt;
}

std::optional<uint16_t> read_game_port(const std::string& folder, GameType game) {
  const std::optional<std::string> v =
      game == GameType::Rust ? read_rust_cfg_value(folder, "server.port") : read_server_property(folder, "server-port");
  return v ? parse_port_value(*v) : std::nullopt;
}

std::optional<uint16_t> read_server_port(const std::string& folder) {
  return read_game_port(folder, load_server_config(folder).game_type);
}

}  // namespace kw

namespace kw {

std::vector<std::pair<std::string, std::filesystem::path>> rust_identity_folder(const std::string& folder) {
  const std::string rel = "server/" + std::string(kRustIdentity);
  const std::filesystem::path p = std::filesystem::path(folder) / rel;
  std::error_code ec;
  if (!std::filesystem::is_directory(p, ec)) return {};
  return {{rel, p}};
}

}  // namespace kw
