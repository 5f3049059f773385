#include "settings/detection.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "lib/files.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "records/json.h"
#include "settings/server_config.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

bool ends_with_jar(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".jar") == 0;
}

// Whether an entry of a folder listing is a jar of the server: named like one, and not a link (a
// link may lead anywhere; it is no jar to launch or count).
bool is_jar_entry(const ServerRoot::Entry& e) { return !S_ISLNK(e.st.st_mode) && ends_with_jar(e.name); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Lower-cases as Unicode does, as far as it matters to finding ASCII words in a name: A-Z, and the
// two capitals whose small forms are ASCII letters (KELVIN SIGN to k, capital I with dot above to i
// and a combining dot).
std::string lower_name(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c + 32));
    } else if (s.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else if (s.substr(i, 2) == "\xC4\xB0") {
      out += "i\xCC\x87";
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// The names in the folder `relative` of the server folder, in listing order; none when it cannot be
// listed, or when the folder or one on its way is a link. Only the names are used: nothing is
// reached through an entry that is a link.
std::vector<std::string> names_at(const ServerRoot* root, std::string_view relative) {
  if (!root) return {};
  UniqueFd dir = root->open_folder_at(relative);
  return dir ? folder_names(dir.get()) : std::vector<std::string>{};
}

std::optional<std::string> version_from_history(const ServerRoot* root) {
  if (!root) return std::nullopt;
  ReadOutcome r = root->read("version_history.json");
  if (!r.text) return std::nullopt;
  auto v = json::parse(*r.text);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  auto it = v->find("currentVersion");
  if (it == v->end() || !it->is_string()) return std::nullopt;
  const std::string& current = it->get_ref<const std::string&>();
  std::string_view text = current;
  if (size_t mc = text.find("MC: "); mc != std::string_view::npos) {
    text = text.substr(mc + 4);
    text = text.substr(0, text.find(')'));
  }
  text = trim_unicode(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<std::string> neoforge_to_minecraft_version(std::string_view v) {
  size_t dot = v.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view a = v.substr(0, dot);
  std::string_view rest = v.substr(dot + 1);
  std::string_view b = rest.substr(0, rest.find('.'));
  if (!parse_u32_decimal(a) || !parse_u32_decimal(b)) return std::nullopt;
  if (b == "0") return "1." + std::string(a);
  return "1." + std::string(a) + "." + std::string(b);
}

std::optional<std::string> find_mc_version_in_text(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (!is_digit(s[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    int dots = 0;
    while (j < s.size() && (is_digit(s[j]) || (s[j] == '.' && dots < 2))) {
      if (s[j] == '.') ++dots;
      ++j;
    }
    std::string_view run = s.substr(i, j - i);
    while (!run.empty() && run.back() == '.') run.remove_suffix(1);
    int parts = 0;
    bool good = true;
    size_t start = 0;
    while (true) {
      size_t end = run.find('.', start);
      size_t len = (end == std::string_view::npos ? run.size() : end) - start;
      if (len < 1 || len > 2) good = false;
      ++parts;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    if (good && parts >= 2) return std::string(run);
    i = j;
  }
  return std::nullopt;
}

Result<std::string> find_server_jar(const ServerRoot& root) {
  std::vector<ServerRoot::Entry> entries;
  if (int e = root.list("", entries)) return err("Could not read server folder: " + os_error_text(e));
  std::vector<std::string> jars;
  for (const auto& e : entries)
    if (is_jar_entry(e)) jars.push_back(decode_utf8_lenient(e.name));
  if (jars.empty())
    return err("No .jar file found in " + root.path().string() +
               ". Make sure this folder contains your Minecraft server jar.");
  std::sort(jars.begin(), jars.end());  // bytes, case-sensitive
  for (const auto& j : jars)
    if (ascii_lower(j).find("installer") == std::string::npos) return j;
  return jars.front();
}

Result<std::string> find_server_jar(const std::string& folder) {
  Result<ServerRoot> root = ServerRoot::open(folder);
  if (!root) return err("Could not read server folder: " + root.error());
  return find_server_jar(*root);
}

std::vector<std::string> list_jar_files(const ServerRoot& root, const std::string& subfolder) {
  std::vector<ServerRoot::Entry> entries;
  std::vector<std::string> out;
  if (root.list(subfolder, entries) != 0) return out;
  for (const auto& e : entries)
    if (is_jar_entry(e)) out.push_back(decode_utf8_lenient(e.name));
  return out;
}

std::vector<std::string> list_jar_files(const std::string& folder, const std::string& subfolder) {
  Result<ServerRoot> root = ServerRoot::open(folder);
  return root ? list_jar_files(*root, subfolder) : std::vector<std::string>{};
}

namespace {

// The first name along `relative` that is a link, or the whole text when none is found (the link
// may have gone again).
std::string first_link_along(const ServerRoot& root, const std::string& relative) {
  std::string at;
  for (const std::string& part : path_components(relative)) {
    at += (at.empty() ? "" : "/") + part;
    struct stat st {};
    if (root.stat_at(at, st) != 0) break;
    if (S_ISLNK(st.st_mode)) return at;
  }
  return relative;
}

// The search below `start`: the first argument file, a regular file (relative to the root). The
// first link met where the search would have looked (an argument file's name, a folder to search, a
// folder on the way to `start`) goes to `link` when it holds none yet; a link is never looked
// through, so it is neither an argument file nor a folder of the search.
std::optional<std::string> search_args_file(const ServerRoot& root, const std::string& start, std::uint8_t depth,
                                            std::optional<std::string>& link) {
  if (depth == 0) return std::nullopt;
  UniqueFd dir = root.open_folder_at(start);
  if (!dir) {
    if ((errno == ELOOP || errno == EXDEV) && !link) link = first_link_along(root, start);
    return std::nullopt;
  }
  const std::string prefix = start.empty() ? std::string() : start + "/";
  for (const char* name : {"unix_args.txt", "win_args.txt"}) {
    struct stat st {};
    if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) return prefix + name;
    if (S_ISLNK(st.st_mode) && !link) link = prefix + name;
  }
  if (depth == 1) return std::nullopt;
  for (const std::string& name : folder_names(dir.get())) {
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      if (!link) link = prefix + name;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    if (auto found = search_args_file(root, prefix + name, static_cast<std::uint8_t>(depth - 1), link)) return found;
  }
  return std::nullopt;
}

constexpr const char* kForgeLibraries = "libraries/net/minecraftforge/forge";
constexpr const char* kNeoForgeLibraries = "libraries/net/neoforged/neoforge";
constexpr std::uint8_t kArgsFileDepth = 4;

// The argument file below `start`, never a link.
std::optional<ArgsFileFind> args_file_below(const ServerRoot& root, const char* start) {
  std::optional<std::string> link;
  if (auto file = search_args_file(root, start, kArgsFileDepth, link)) return ArgsFileFind{std::move(*file), false};
  return std::nullopt;
}

}  // namespace

std::optional<ArgsFileFind> walk_args_file(const ServerRoot& root, const std::string& start, std::uint8_t depth) {
  std::optional<std::string> link;
  if (auto file = search_args_file(root, start, depth, link)) return ArgsFileFind{std::move(*file), false};
  if (link) return ArgsFileFind{std::move(*link), true};
  return std::nullopt;
}

std::optional<ArgsFileFind> find_forge_args_file(const ServerRoot& root) {
  return args_file_below(root, kForgeLibraries);
}

std::optional<ArgsFileFind> find_neoforge_args_file(const ServerRoot& root) {
  return args_file_below(root, kNeoForgeLibraries);
}

std::optional<std::string> args_file_search_link(const ServerRoot& root) {
  for (const char* start : {kForgeLibraries, kNeoForgeLibraries}) {
    std::optional<ArgsFileFind> met = walk_args_file(root, start, kArgsFileDepth);
    if (met && !met->link) return std::nullopt;
    if (met) return met->relative;
  }
  return std::nullopt;
}

namespace {

std::optional<fs::path> args_file_path(const std::string& folder,
                                       std::optional<ArgsFileFind> (*find)(const ServerRoot&)) {
  Result<ServerRoot> root = ServerRoot::open(folder);
  if (!root) return std::nullopt;
  std::optional<ArgsFileFind> found = find(*root);
  if (!found) return std::nullopt;
  return fs::path(folder) / found->relative;
}

}  // namespace

std::optional<fs::path> find_forge_args_file(const std::string& folder) {
  return args_file_path(folder, &find_forge_args_file);
}

std::optional<fs::path> find_neoforge_args_file(const std::string& folder) {
  return args_file_path(folder, &find_neoforge_args_file);
}

ServerInfo get_server_info(const std::string& folder) { return detect_server_info(folder, load_server_config(folder)); }

ServerInfo detect_server_info(const std::string& folder, const ServerConfig& config) {
  // A folder that can't be opened holds nothing to tell from.
  Result<ServerRoot> opened = ServerRoot::open(folder);
  const ServerRoot* root = opened ? &*opened : nullptr;
  std::optional<std::string> jar;
  if (root)
    if (Result<std::string> found = find_server_jar(*root)) jar = std::move(*found);
  const std::string name = jar ? lower_name(*jar) : std::string();
  const bool has_mods = root && root->is_folder("mods");
  const bool has_plugins = root && root->is_folder("plugins");
  const bool forge_args = root && find_forge_args_file(*root).has_value();
  const bool neoforge_args = root && find_neoforge_args_file(*root).has_value();

  std::string platform;
  if (contains(name, "fabric")) platform = "Fabric";
  else if (contains(name, "neoforge") || neoforge_args) platform = "NeoForge";
  else if (contains(name, "forge") || forge_args) platform = "Forge";
  else if (contains(name, "purpur")) platform = "Purpur";
  else if (contains(name, "paper")) platform = "Paper";
  else if (contains(name, "spigot")) platform = "Spigot";
  else if (contains(name, "bukkit")) platform = "Bukkit";
  else if (has_mods) platform = kPlatformModdedUndetected;
  else if (has_plugins) platform = kPlatformBukkitUndetected;
  else platform = "Vanilla";

  auto version = [&]() -> std::optional<std::string> {
    if (config.manual_mc_version) return config.manual_mc_version;
    if (auto v = version_from_history(root)) return v;
    if (jar)
      if (auto v = find_mc_version_in_text(*jar)) return v;
    for (auto& n : names_at(root, "libraries/net/minecraft/server"))
      if (!n.empty()) return n;
    for (const auto& n : names_at(root, "libraries/net/minecraftforge/forge")) {
      std::string part = n.substr(0, n.find('-'));
      if (find_mc_version_in_text(part)) return part;
    }
    for (const auto& n : names_at(root, "libraries/net/neoforged/neoforge"))
      if (auto v = neoforge_to_minecraft_version(n)) return v;
    return config.created_mc_version;
  }();
  return ServerInfo{std::move(platform), std::move(version)};
}

}  // namespace kw
