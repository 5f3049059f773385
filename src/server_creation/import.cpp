#include "server_creation/import.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "lib/files.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "server_files/properties.h"
#include "settings/detection.h"
#include "settings/server_settings.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoFolder = "That folder doesn't exist.";

// The entry's file name in lower case; "" for a name that is not UTF-8.
std::string lower_file_name(const fs::path& p) {
  std::string name = p.filename().string();
  if (!is_valid_utf8(name)) return {};
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return name;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool is_folder(const std::string& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec);
}

// The platform a jar's name suggests.
std::string platform_of_jar_name(std::string_view name) {
  if (contains(name, "paper")) return "paper";
  if (contains(name, "fabric")) return "fabric";
  if (contains(name, "neoforge")) return "neoforge";
  if (contains(name, "forge")) return "forge";
  if (name == "server.jar" || contains(name, "vanilla") || contains(name, "minecraft_server")) return "vanilla";
  return "unknown";
}

// Whether the folder's eula.txt accepts the EULA as the game reads it: its `eula` entry is "true"
// in any letter case. A link at its name is not read: it may lead anywhere.
bool eula_accepted(const ServerRoot& root) {
  ReadOutcome eula = root.read("eula.txt");
  if (!eula.text || !is_valid_utf8(*eula.text)) return false;
  bool accepted = false;
  for (const PropertyEntry& e : parse_properties(*eula.text))
    if (e.key == "eula") accepted = ascii_lower(e.value) == "true";
  return accepted;
}

// The argument file a Forge or NeoForge installer laid out (the folder then has no server jar at
// its top), with the platform it belongs to.
std::optional<std::pair<fs::path, std::string>> loader_args_file(const ServerRoot& root) {
  if (auto neoforge = find_neoforge_args_file(root))
    return std::make_pair(root.path() / neoforge->relative, std::string("neoforge"));
  if (auto forge = find_forge_args_file(root))
    return std::make_pair(root.path() / forge->relative, std::string("forge"));
  return std::nullopt;
}

// Whether `relative` names an entry of the folder that is not a link.
bool has_entry(const ServerRoot& root, std::string_view relative) {
  struct stat st {};
  return root.stat_at(relative, st) == 0 && !S_ISLNK(st.st_mode);
}

}  // namespace

bool is_preferred_server_jar_name(const fs::path& jar) {
  const std::string name = lower_file_name(jar);
  return contains(name, "paper") || contains(name, "fabric") || name == "server.jar";
}

std::optional<fs::path> find_server_jar_for_import(const ServerRoot& root) {
  std::vector<ServerRoot::Entry> entries;
  if (root.list("", entries) != 0) return std::nullopt;
  std::optional<fs::path> first;
  for (const ServerRoot::Entry& e : entries) {
    const fs::path p = root.path() / e.name;
    if (S_ISLNK(e.st.st_mode) || p.extension() != ".jar") continue;
    if (is_preferred_server_jar_name(p)) return p;
    if (!first) first = p;
  }
  return first;
}

std::optional<std::string> extract_minecraft_version(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto run_char = [&](size_t k) { return (text[k] >= '0' && text[k] <= '9') || text[k] == '.'; };
    if (!run_char(i)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && run_char(end)) ++end;
    std::string_view run = text.substr(i, end - i);
    while (!run.empty() && run.back() == '.') run.remove_suffix(1);
    if (run.size() > 2 && run.starts_with("1.")) return std::string(run);
    i = end;
  }
  return std::nullopt;
}

Result<InstallScan> scan_existing_install(const std::string& folder) {
  if (!is_folder(folder)) return err(std::string(kNoFolder));
  // The folder becomes a server folder: it is looked at below its handle, no link followed.
  Result<ServerRoot> root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  const bool has_properties = has_entry(*root, kServerPropertiesFileName);
  const std::optional<fs::path> jar = find_server_jar_for_import(*root);
  const bool accepted = eula_accepted(*root);
  const std::string level = read_server_property(folder, "level-name").value_or("world");
  const bool has_world = root->is_folder(level);
  if (!jar) {
    const auto args = loader_args_file(*root);
    if (!args) return InstallScan{"unknown", std::nullopt, std::nullopt, false, "low", accepted};
    // The version from the loader's library folder, as the program reads it when it runs.
    const std::optional<std::string> version = detect_server_info(folder, ServerConfig{}).version;
    return InstallScan{
        args->second, version, args->first.string(), has_world, has_properties && version ? "high" : "low", accepted};
  }

  InstallScan scan;
  scan.eula_accepted = accepted;
  ReadOutcome history = root->read("version_history.json");
  std::optional<std::string> version;
  if (history.text && is_valid_utf8(*history.text)) version = extract_minecraft_version(*history.text);
  if (version) {
    scan.platform = "paper";
  } else {
    const std::string name = lower_file_name(*jar);
    version = extract_minecraft_version(name);
    scan.platform = platform_of_jar_name(name);
  }
  scan.mc_version = version;
  scan.has_world = has_world;
  scan.confidence = has_properties && version && scan.platform != "unknown" ? "high" : "low";
  scan.jar_path = jar->string();
  return scan;
}

Status import_existing_server(const std::string& folder, const std::string& platform, const std::string& mc_version) {
  if (!is_folder(folder)) return err(std::string(kNoFolder));
  // No version at all is left for the server's own files to tell; a wrong one would be shown and
  // downloaded as if it were one.
  if (platform != "rust" && !mc_version.empty() && !is_minecraft_version(mc_version))
    return err(not_a_minecraft_version(mc_version));
  Result<ServerRoot> root = ServerRoot::open(folder);
  if (!root) return std::move(root).take_error();
  if (!find_server_jar_for_import(*root) && !loader_args_file(*root)) return err("No server jar found in that folder.");
  // Whatever stands at the name (a link included) is the user's and stays.
  struct stat st {};
  if (root->stat_at("eula.txt", st) != 0)
    if (Status s = root->write("eula.txt", "eula=true\n"); !s) return s;
  if (Status s = set_created_mc_version(folder, mc_version); !s) return s;
  return set_server_game_type(folder, platform == "rust" ? GameType::Rust : GameType::Minecraft);
}

}  // namespace kw
