#include "server_files/world.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "lib/beneath.h"
#include "lib/files.h"
#include "lib/program_files.h"
#include "lib/safe_path.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "server_files/properties.h"
#include "settings/detection.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// The entries of the server folder's `sub` whose extension is exactly ".jar", links aside; none
// when the folder is a link.
uint64_t count_jars(const ServerRoot& root, const char* sub) {
  std::vector<ServerRoot::Entry> entries;
  if (root.list(sub, entries) != 0) return 0;
  return uint64_t(std::count_if(entries.begin(), entries.end(), [](const ServerRoot::Entry& e) {
    return !S_ISLNK(e.st.st_mode) && fs::path(e.name).extension() == ".jar";
  }));
}

}  // namespace

std::optional<std::string> level_name_problem(std::string_view level) {
  if (level.empty()) return std::nullopt;
  // The folders on its way, as a path reaches them: "." and empty steps stay where they are.
  const std::vector<std::string> parts = outside_path_components(level);
  auto refused = [&](std::string_view why) {
    return "The world name (level-name in server.properties) can't be \"" + std::string(level) +
           "\": " + std::string(why);
  };
  if (parts.empty()) return refused("that is the server folder itself, which holds the backups folder.");
  if (parts[0] == "backups")
    return refused(parts.size() == 1 ? "that is the backups folder." : "that is inside the backups folder.");
  if (is_program_name(parts[0])) return refused("that name is kept for Kettleway's own files.");
  return std::nullopt;
}

std::string level_name(const std::string& folder) {
  return read_server_property(folder, "level-name").value_or("world");
}

std::vector<std::string> world_folder_names(const std::string& folder, std::string* problem) {
  const std::string level = level_name(folder);
  if (auto why = level_name_problem(level)) {
    if (problem) *problem = std::move(*why);
    return {};
  }
  // The level name is text from a file of the folder: it names folders of the server only when it
  // stays inside by its text and the folders on its way are folders of the server, reached below
  // its handle with no link among them (a link there is refused in the path rule's words, never
  // followed to see where it leads). The world folders themselves may be links (in or out); what is
  // done with such a name is for its user to decide, and a link leading out must not make the
  // server seem to have no worlds at all.
  if (level.empty() || !is_safe_relative_text(level)) return {};
  const std::string parent = fs::path(level).parent_path().generic_string();
  if (!parent.empty()) {
    Result<ServerRoot> root = ServerRoot::open(folder);
    if (!root) return {};
    std::optional<std::string> inside = root_relative(parent);
    if (!inside) return {};
    if (!inside->empty()) {
      UniqueFd on_the_way = root->open_folder_at(*inside);
      const int code = on_the_way ? 0 : errno;
      if (code == ELOOP || code == EXDEV) {
        if (problem) *problem = root_error(code, parent).message;
        return {};
      }
    }
  }
  return {level, level + "_nether", level + "_the_end"};
}

uint64_t directory_size(int folder) {
  uint64_t total = 0;
  (void)walk_beneath(folder, WalkErrors::Skip, [&](const BeneathEntry& e) {
    total += uint64_t(e.st.st_size);
    return ok();
  });
  return total;
}

std::optional<uint16_t> read_map_port(const ServerRoot& root, std::string_view file, std::string_view key) {
  ReadOutcome r = root.read(file);
  if (!r.text || !is_valid_utf8(*r.text)) return std::nullopt;
  for (std::string_view line : split_setting_lines(*r.text)) {
    std::string_view t = trim_unicode(line);
    if (!t.starts_with(key)) continue;
    const std::string_view rest = trim_unicode(t.substr(key.size()));
    if (rest.empty() || (rest.front() != '=' && rest.front() != ':')) continue;
    if (auto port = parse_port_value(trim_unicode(rest.substr(1)))) return port;
  }
  return std::nullopt;
}

WorldInfo get_world_info(const std::string& folder) {
  WorldInfo info;
  info.level_name = level_name(folder);
  info.seed = read_server_property(folder, "level-seed");
  auto root = ServerRoot::open(folder);
  if (!root) return info;
  // A world folder that is a link, or is reached through one, is no dimension of this server: what
  // it leads to may be anywhere.
  for (const std::string& name : world_folder_names(folder)) {
    UniqueFd dir = root->open_folder_at(name);
    if (!dir) continue;
    info.dimensions.push_back(name);
    info.world_size_bytes += directory_size(dir.get());
  }
  info.mods_count = count_jars(*root, "mods");
  info.plugins_count = count_jars(*root, "plugins");
  return info;
}

std::optional<LiveMapInfo> get_live_map_info(const std::string& folder) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::nullopt;
  const std::vector<std::string> jars = list_jar_files(*root, "plugins");
  auto any_holds = [&](std::string_view word) {
    return std::any_of(jars.begin(), jars.end(), [&](std::string name) {
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      return name.find(word) != std::string::npos;
    });
  };
  auto info = [](const char* plugin, uint16_t port) {
    return LiveMapInfo{plugin, "http://localhost:" + std::to_string(port)};
  };
  if (any_holds("dynmap"))
    return info("dynmap", read_map_port(*root, "plugins/dynmap/configuration.txt", "webserver-port").value_or(8123));
  if (any_holds("bluemap"))
    return info("bluemap", read_map_port(*root, "plugins/BlueMap/webserver.conf", "port").value_or(8100));
  return std::nullopt;
}

}  // namespace kw
