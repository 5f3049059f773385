/*
 * Finds out which API classes a server's jars contain and describes the server in words for a
 * prompt. Loading locates the server jar and fingerprints plugins/ and mods/, then returns the
 * cached lists if all three identifying values match. Otherwise it scans the jars, keeps names
 * under the platform's prefixes, sorts them, and writes the cache for the next call. Folder access
 * goes mostly through one opened ServerRoot, and a jar is scanned through a handle opened below
 * it.
 */
#include "claude_client/context.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "lib/beneath.h"
#include "lib/files.h"
#include "lib/server_root.h"
#include "lib/zip_reader.h"
#include "records/json.h"
#include "settings/detection.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// A jar inside a jar is read into memory whole; larger ones are skipped.
constexpr std::uint64_t kMaxInnerJarBytes = std::uint64_t(512) << 20;

// The first three fields identify the jars the lists were built from; load_server_context compares
// them all before it uses the two lists.
struct CacheFile {
  std::string server_jar_name;
  std::uint64_t server_jar_size = 0;
  std::string dependency_fingerprint;
  std::vector<std::string> classes;
  std::vector<std::string> all_classes;
};
// `all_classes` came after the first form of the file; a file without it is rebuilt once.
KW_RECORD(CacheFile, "CacheFile", KW_REQUIRED(server_jar_name), KW_REQUIRED(server_jar_size),
          KW_REQUIRED(dependency_fingerprint), KW_REQUIRED(classes), KW_REQUIRED(all_classes));

// A jar of plugins/ or mods/: its path below the server folder, its name and size.
struct Jar {
  std::string relative, name;
  std::uint64_t size = 0;
};

// The regular files of `sub` whose extension is exactly ".jar", in listing order. A link is
// skipped, and so is the whole folder when it is a link: it may lead anywhere.
std::vector<Jar> dependency_jars(const ServerRoot& root, const char* sub) {
  std::vector<ServerRoot::Entry> entries;
  std::vector<Jar> out;
  // A folder that can't be listed, such as a missing mods/, gives no jars instead of an error.
  if (root.list(sub, entries) != 0) return out;
  // Braced initialisers run left to right, so the path is built from e.name before the name is
  // moved out.
  for (auto& e : entries)
    if (S_ISREG(e.st.st_mode) && fs::path(e.name).extension() == ".jar")
      out.push_back({std::string(sub) + "/" + e.name, std::move(e.name), static_cast<std::uint64_t>(e.st.st_size)});
  return out;
}

std::string fingerprint_of(const ServerRoot& root) {
  std::vector<std::string> parts;
  for (const char* sub : {"plugins", "mods"})
    for (const Jar& j : dependency_jars(root, sub)) parts.push_back(j.name + ":" + std::to_string(j.size));
  // Sorting makes the text independent of listing order: a.jar of 10 bytes and b.jar of 20 always
  // give "a.jar:10,b.jar:20".
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

// The classes of the jar `relative`, opened below the server folder with no link followed.
std::vector<std::string> scan_jar_at(const ServerRoot& root, const std::string& relative) {
  bool not_regular = false;
  // The scan is given a path to this open file, so it reads the very file that was checked here.
  // The handle must stay open until the scan returns.
  UniqueFd jar(open_regular_file_beneath(root.fd(), relative, not_regular));
  if (!jar) return {};
  return scan_jar_classes(path_of_open_file(jar.get()));
}

// Appends to `out` without sorting or removing repeats. The call for an inner jar passes
// open_inner as false, which ends the recursion after one level.
void add_classes(const ZipReader& zip, std::vector<std::string>& out, bool open_inner) {
  const std::uint64_t n = zip.entry_count();
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::string name = zip.name(i);
    if (name.ends_with(".class")) {
      if (auto c = class_name_of_entry(name)) out.push_back(std::move(*c));
    } else if (open_inner && name.ends_with(".jar")) {
      // An inner jar that is too large or unreadable is passed over, and the remaining entries are
      // still scanned.
      auto bytes = zip.read(i, kMaxInnerJarBytes);
      if (!bytes) continue;
      auto inner = ZipReader::open_bytes(std::move(*bytes));
      if (inner) add_classes(*inner, out, false);
    }
  }
}

}  // namespace

// A "$" marks a nested or anonymous class, so "org/x/Y$1.class" gives none.
std::optional<std::string> class_name_of_entry(std::string_view entry) {
  if (!entry.ends_with(".class") || entry.find('$') != std::string_view::npos) return std::nullopt;
  while (entry.ends_with(".class")) entry.remove_suffix(6);
  std::string name(entry);
  std::replace(name.begin(), name.end(), '/', '.');
  return name;
}

std::vector<std::string> scan_jar_classes(const fs::path& jar) {
  std::vector<std::string> out;
  auto zip = ZipReader::open(jar);
  if (zip) add_classes(*zip, out, true);
  return out;
}

// A folder that can't be opened gives the same empty text as one without plugin or mod jars.
std::string dependency_fingerprint(const std::string& folder) {
  auto root = ServerRoot::open(folder);
  return root ? fingerprint_of(*root) : std::string();
}

// Platforms that match neither word, Vanilla and unknown ones included, get the Bukkit prefixes.
// kApiPrefixes in prompts.cpp lists the same six; a prefix added only here would be scanned for
// but not checked in generated imports.
std::vector<std::string_view> api_prefixes_for(std::string_view platform) {
  if (platform.find("Fabric") != std::string_view::npos) return {"net.fabricmc.fabric.api.", "net.fabricmc.api."};
  if (platform.find("Forge") != std::string_view::npos)
    return {"net.minecraftforge.event.", "net.minecraftforge.eventbus."};
  return {"org.bukkit.event.", "org.bukkit.plugin."};
}

std::optional<ServerContext> load_server_context(const std::string& folder) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::nullopt;
  auto jar_name = find_server_jar(*root);
  if (!jar_name) return std::nullopt;
  struct stat st {};
  // A server jar that can't be examined or isn't a regular file counts as size 0; loading still
  // goes on.
  const std::uint64_t jar_size =
      root->stat_at(*jar_name, st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  const std::string fingerprint = fingerprint_of(*root);

  if (auto text = root->read(kContextCacheFileName).text) {
    auto cache = json::from_text<CacheFile>(*text);
    if (cache && cache->server_jar_name == *jar_name && cache->server_jar_size == jar_size &&
        cache->dependency_fingerprint == fingerprint)
      return ServerContext{std::move(cache->classes), std::move(cache->all_classes)};
  }

  const auto prefixes = api_prefixes_for(get_server_info(folder).platform);
  std::vector<std::string> found;
  // Takes the names by value so matches can be moved into `found`. The break is needed because n
  // is empty or unspecified after the move and must not be tested against the next prefix.
  auto keep = [&](std::vector<std::string> names) {
    for (auto& n : names)
      for (auto p : prefixes)
        if (n.starts_with(p)) {
          found.push_back(std::move(n));
          break;
        }
  };
  keep(scan_jar_at(*root, *jar_name));
  for (const char* sub : {"plugins", "mods"})
    for (const Jar& j : dependency_jars(*root, sub)) keep(scan_jar_at(*root, j.relative));
  // std::unique removes only neighbouring repeats, so the sort must come first.
  // check_generated_java also relies on this order for its binary search.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());

  ServerContext ctx;
  // With 350 classes found, the prompt list gets the first 200 in sorted order and all_classes
  // keeps the 350.
  ctx.classes.assign(found.begin(), found.begin() + std::min(found.size(), kPromptClassLimit));
  ctx.all_classes = std::move(found);
  const CacheFile cache{*jar_name, jar_size, fingerprint, ctx.classes, ctx.all_classes};
  (void)root->write(kContextCacheFileName, json::to_indented(cache));
  return ctx;
}

// A folder with plugins or mods but no recognised server jar is still described, with the jar line
// reading "not detected".
std::optional<std::string> describe_server_for_ai(const std::string& folder) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::nullopt;
  auto jar = find_server_jar(*root);
  const auto plugins = list_jar_files(*root, "plugins");
  const auto mods = list_jar_files(*root, "mods");
  if (!jar && plugins.empty() && mods.empty()) return std::nullopt;
  auto joined = [](const std::vector<std::string>& names) {
    if (names.empty()) return std::string("none found");
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
  };
  const ServerInfo info = get_server_info(folder);
  return "Detected server platform: " + info.platform +
         "\nDetected Minecraft version: " + info.version.value_or("unknown") +
         "\nServer jar: " + (jar ? *jar : std::string("not detected")) + "\nInstalled plugins: " + joined(plugins) +
         "\nInstalled mods: " + joined(mods);
}

}  // namespace kw
