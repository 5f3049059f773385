#include "server_creation/import.h"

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

bool exists_entry(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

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
// in any letter case.
bool eula_accepted(const std::string& folder) {
  ReadOutcome eula = read_whole_file(fs::path(folder) / "eula.txt");
  if (!eula.text || !is_valid_utf8(*eula.text)) return false;
  bool accepted = false;
  for (const PropertyEntry& e : parse_properties(*eula.text))
    if (e.key == "eula") accepted = ascii_lower(e.value) == "true";
  return accepted;
}

// The argument file a Forge or NeoForge installer laid out (the folder then has no server jar at
// its top), with the platform it belongs to.
std::optional<std::pair<fs::path, std::string>> loader_args_file(const std::string& folder) {
  if (auto neoforge = find_neoforge_args_file(folder)) return std::make_pair(*neoforge, std::string("neoforge"));
  if (auto forge = find_forge_args_file(folder)) return std::make_pair(*forge, std::string("forge"));
  return std::nullopt;
}

}  // namespace

bool is_preferred_server_jar_name(const fs::path& jar) {
  const std::string name = lower_file_name(jar);
  return contains(name, "paper") || contains(name, "fabric") || name == "server.jar";
}

std::optional<fs::path> find_server_jar_for_import(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> first;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    if (p.extension() != ".jar") continue;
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
  const bool has_properties = exists_entry(fs::path(folder) / kServerPropertiesFileName);
  const std::optional<fs::path> jar = find_server_jar_for_import(folder);
  const bool accepted = eula_accepted(folder);
  const std::string level = read_server_property(folder, "level-name").value_or("world");
  std::error_code ec;
  const bool has_world = fs::is_directory(fs::path(folder) / level, ec);
  if (!jar) {
    const auto args = loader_args_file(folder);
    if (!args) return InstallScan{"unknown", std::nullopt, std::nullopt, false, "low", accepted};
    // The version from the loader's library folder, as the program reads it when it runs.
    const std::optional<std::string> version = detect_server_info(folder, ServerConfig{}).version;
    return InstallScan{
        args->second, version, args->first.string(), has_world, has_properties && version ? "high" : "low", accepted};
  }

  InstallScan scan;
  scan.eula_accepted = accepted;
  ReadOutcome history = read_whole_file(fs::path(folder) / "version_history.json");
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
  if (!find_server_jar_for_import(folder) && !loader_args_file(folder))
    return err("No server jar found in that folder.");
  const fs::path eula = fs::path(folder) / "eula.txt";
  if (!exists_entry(eula))
    if (Status s = write_file_atomically(eula, "eula=true\n"); !s) return s;
  if (Status s = set_created_mc_version(folder, mc_version); !s) return s;
  return set_server_game_type(folder, platform == "rust" ? GameType::Rust : GameType::Minecraft);
}

}  // namespace kw
